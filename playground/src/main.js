// The playground page: the program editor, loading and adding to the program, queries with their
// results as a table, the download, and where Prolog runs: the service (its status and address),
// or the engine in this page (backend.js), with an output pane for what programs write.
import { LocalBackend, serviceBackend } from "./backend.js";
import { createEditor } from "./editor.js";
import { EXAMPLES } from "./examples.js";
import { completeQuery, resultsTable, writeValue } from "./prolog-text.js";
import { DEFAULT_SERVER, normalizeServer, request } from "./service.js";

const STORAGE = {
  server: "prolog-playground.server",
  backend: "prolog-playground.backend",
  program: "prolog-playground.program",
  history: "prolog-playground.history",
  example: "prolog-playground.example",
};
// The output pane keeps this many characters of the newest output.
const OUTPUT_LIMIT = 200_000;
const HISTORY_LIMIT = 100;
const ROW_LIMIT = 1000;
// A query that takes longer than this shows its running time and the button to abandon it.
const TIMER_DELAY_MS = 250;
// While the service does not answer, it is asked again this often.
const RECHECK_MS = 5000;

const $ = (id) => document.getElementById(id);

const storage = {
  get(key) {
    try {
      return window.localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  set(key, value) {
    try {
      window.localStorage.setItem(key, value);
    } catch {
      // Storage refused (private mode, quota): the page works on without it.
    }
  },
};

function el(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (name === "class") node.className = value;
    else node.setAttribute(name, value);
  }
  for (const child of children) node.append(child);
  return node;
}

function seconds(ms) {
  return (ms / 1000).toFixed(1).replace(".", ",") + " s";
}

function milliseconds(ms) {
  return ms < 10 ? `${ms.toFixed(1).replace(".", ",")} ms` : `${Math.round(ms)} ms`;
}

function plural(count, one, many) {
  return `${count} ${count === 1 ? one : many}`;
}

// The reply's own text, without the line feed that ends the service's error replies.
function replyText(result) {
  return result.text.replace(/\n$/, "");
}

// --- Where Prolog runs: the service, or this page ---------------------------------------------

let server = DEFAULT_SERVER;
let recheckTimer = null;
// The back end requests go to (backend.js): the service at `server`, or the engine in this page.
let backend = serviceBackend(server);
let localBackend = null;

function initialServer() {
  const fromPage = new URLSearchParams(window.location.search).get("server");
  return normalizeServer(fromPage) ?? normalizeServer(storage.get(STORAGE.server)) ?? DEFAULT_SERVER;
}

// The status line is a live region: it is only written when it changes, so that a screen reader
// does not hear the same news again.
function setStatus(kind, text) {
  if ($("status").dataset.state === kind && $("status-text").textContent === text) return;
  $("status").dataset.state = kind;
  $("status-text").textContent = text;
}

function unreachableText() {
  return `El servicio no responde en ${server}. Arráncalo con make run, o cambia la dirección.`;
}

const LOCAL_UP = "Prolog se ejecuta en esta página (WebAssembly): el programa y las consultas son solo de esta pestaña.";

function localDownText(reason) {
  return `No se pudo arrancar Prolog en esta página: ${reason}`;
}

// Every request goes through here: the status line follows whether the back end answered, and the
// timing line shows how long the request took.
async function call(method, path, options) {
  const used = backend;
  const result = await used.request(method, path, options);
  if (used !== backend) return { ...result, failure: result.failure ?? "switched" };
  if (result.failure === "network") {
    setStatus("down", unreachableText());
    scheduleRecheck();
  } else if (result.failure === "engine") {
    setStatus("down", localDownText(result.reason));
  } else if (result.failure !== "aborted") {
    if ($("status").dataset.state !== "up") setStatus("up", backend.kind === "local" ? LOCAL_UP : `El servicio responde en ${server}.`);
  }
  const outcomes = { network: "sin respuesta", aborted: "abandonada", engine: "sin intérprete", halted: "halt", fault: "fallo" };
  const outcome = outcomes[result.failure] ?? `${result.status}`;
  const where = backend.kind === "local" ? " · en este navegador" : "";
  $("timing").textContent = `Última petición: ${method} ${path} · ${outcome} · ${milliseconds(result.ms)}${where}`;
  return result;
}

// Asks the service whether it answers. `quiet`: without saying so first, as when a service that
// did not answer is asked again.
async function checkService({ quiet = false } = {}) {
  clearTimeout(recheckTimer);
  if (backend.kind !== "server") return;
  if (!quiet) setStatus("checking", `Comprobando el servicio en ${server}…`);
  const result = await call("OPTIONS", "/query");
  if (result.failure === null) setStatus("up", `El servicio responde en ${server} (${milliseconds(result.ms)}).`);
}

function scheduleRecheck() {
  clearTimeout(recheckTimer);
  recheckTimer = setTimeout(() => {
    if (backend.kind === "server" && $("status").dataset.state === "down") checkService({ quiet: true });
  }, RECHECK_MS);
}

function getLocalBackend() {
  localBackend ??= new LocalBackend({ onOutput: (text) => appendOutput(text), onRestart: restarted });
  return localBackend;
}

// The choice of back end, shown in the radio buttons and by the parts of the page that belong to
// one of them (data-mode). `keep`: the person chose it, and the next visit starts with it.
async function useBackend(kind, { keep = false } = {}) {
  if (keep) storage.set(STORAGE.backend, kind);
  document.body.dataset.backend = kind;
  for (const radio of document.querySelectorAll('input[name="backend"]')) radio.checked = radio.value === kind;
  if (kind === "server") {
    backend = serviceBackend(server);
    return checkService();
  }
  clearTimeout(recheckTimer);
  backend = getLocalBackend();
  setStatus("checking", "Preparando Prolog en esta página…");
  try {
    await backend.start();
    if (backend.kind === "local") {
      setStatus("up", LOCAL_UP);
      $("memory-limit").textContent = `${Math.round(localBackend.memoryLimit / 1024 / 1024)} MiB`;
    }
  } catch (error) {
    if (backend.kind === "local") setStatus("down", localDownText(String(error.message ?? error)));
  }
}

// Where the page starts: ?local, or ?server= given in its address, else the choice kept in this
// browser, else the service when it answers and this page when it does not.
async function chooseBackend() {
  const params = new URLSearchParams(window.location.search);
  if (params.has("local")) return useBackend("local");
  if (params.has("server")) return useBackend("server");
  const kept = storage.get(STORAGE.backend);
  if (kept === "local" || kept === "server") return useBackend(kept);
  document.body.dataset.backend = "server";
  setStatus("checking", `Comprobando el servicio en ${server}…`);
  const answer = await request(server, "OPTIONS", "/query");
  return useBackend(answer.failure === null ? "server" : "local");
}

function setupBackendChoice() {
  for (const radio of document.querySelectorAll('input[name="backend"]')) {
    radio.addEventListener("change", () => {
      if (!radio.checked) return;
      useBackend(radio.value, { keep: true });
      const where = radio.value === "local" ? "en esta página" : "en el servicio";
      showLine("program-result", "info", `Prolog se ejecuta ahora ${where}.`, "Carga el programa para usarlo allí: cada lado tiene su propio intérprete.");
    });
  }
}

function setupServerForm() {
  server = initialServer();
  backend = serviceBackend(server);
  $("server").value = server;
  $("server-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const chosen = normalizeServer($("server").value);
    if (!chosen) {
      setStatus("down", "La dirección no es válida: escribe algo como http://localhost:8000.");
      $("server").setAttribute("aria-invalid", "true");
      return;
    }
    $("server").removeAttribute("aria-invalid");
    server = chosen;
    backend = serviceBackend(server);
    $("server").value = server;
    storage.set(STORAGE.server, server);
    // An address given in the page's URL would win on the next visit: it follows the change.
    const url = new URL(window.location.href);
    if (url.searchParams.has("server")) {
      url.searchParams.set("server", server);
      window.history.replaceState(null, "", url);
    }
    checkService();
  });
}

// --- The output pane (local mode) -------------------------------------------------------------

function appendOutput(text, kind = null) {
  const pane = $("output");
  const last = pane.lastChild;
  if (!kind && last && last.nodeType === Node.TEXT_NODE) last.appendData(text);
  else pane.append(kind ? el("span", { class: kind }, text) : document.createTextNode(text));
  // The oldest output goes first once there is too much of it.
  let excess = pane.textContent.length - OUTPUT_LIMIT;
  while (excess > 0 && pane.firstChild) {
    const first = pane.firstChild;
    if (first.textContent.length <= excess) {
      excess -= first.textContent.length;
      first.remove();
    } else {
      first.textContent = first.textContent.slice(excess);
      excess = 0;
    }
  }
  pane.scrollTop = pane.scrollHeight;
}

function restarted(reason) {
  const line =
    reason === "halted"
      ? "— halt: el intérprete terminó; hay uno nuevo, sin programa —\n"
      : "— intérprete nuevo: el programa se ha compilado otra vez —\n";
  const pane = $("output");
  appendOutput((pane.textContent && !pane.textContent.endsWith("\n") ? "\n" : "") + line, "restart");
}

function setupOutput() {
  $("clear-output").addEventListener("click", () => $("output").replaceChildren());
}

// --- Result lines: green, red or neutral ----------------------------------------------------

function showLine(target, kind, text, detail) {
  const node = $(target);
  node.replaceChildren();
  node.dataset.kind = kind;
  node.append(el("span", { class: "reply" }, text));
  if (detail) node.append(el("span", { class: "detail" }, detail));
}

// A request that got no reply: the service did not answer, the page's engine could not start, or
// the program called halt.
function showUnreachable(target, result) {
  if (result?.failure === "halted") return showLine(target, "error", "El programa llamó a halt.", haltText(result));
  if (result?.failure === "engine") return showLine(target, "error", "No se pudo arrancar Prolog en esta página.", result.reason);
  if (result?.failure === "fault") return showLine(target, "error", "El intérprete de esta página falló y se ha reiniciado.", result.reason);
  if (result?.failure === "switched") return showLine(target, "info", "La petición quedó sin respuesta: Prolog se ejecuta ahora en otro sitio.");
  showLine(target, "error", "No se pudo conectar con el servicio.", unreachableText());
}

function haltText(result) {
  return `Terminó con el estado ${result.haltStatus}. El intérprete de esta página es ahora uno nuevo, sin programa, como un servicio arrancado de nuevo.`;
}

// The reason of a failed load, which only this page's engine can give: its text, and where it
// stopped in the program as line and column.
function compileReason(failure, text) {
  const at = failure.place.errorAt ?? failure.place.termStart;
  if (at === null) return `Motivo: ${failure.error}`;
  const { line, column } = lineAndColumn(text, at);
  return `Motivo: ${failure.error} (línea ${line}, columna ${column})`;
}

// The line and column (from 1, in characters) of a byte offset into the UTF-8 form of `text`.
function lineAndColumn(text, offset) {
  const before = new TextDecoder().decode(new TextEncoder().encode(text).subarray(0, offset));
  const lines = before.split("\n");
  return { line: lines.length, column: [...lines[lines.length - 1]].length + 1 };
}

// --- The program ----------------------------------------------------------------------------

let editor;
let saveTimer = null;

function currentExample() {
  return EXAMPLES.find((example) => example.id === storage.get(STORAGE.example)) ?? EXAMPLES[0];
}

function showSuggestions(example) {
  const list = $("suggestion-list");
  list.replaceChildren();
  for (const query of example.queries) {
    const button = el("button", { type: "button", class: "suggestion" }, query);
    button.addEventListener("click", () => {
      $("query").value = query;
      $("query").focus();
    });
    list.append(button);
  }
}

function setupProgram() {
  editor = createEditor({
    parent: $("editor"),
    text: storage.get(STORAGE.program) ?? EXAMPLES[0].text,
    label: "Programa Prolog",
    onChange(text) {
      clearTimeout(saveTimer);
      saveTimer = setTimeout(() => storage.set(STORAGE.program, text), 300);
    },
    onRun: loadProgram,
  });
  $("editor").querySelector(".cm-content").setAttribute("aria-describedby", "editor-help");

  for (const example of EXAMPLES) {
    $("example").append(el("option", { value: example.id }, example.title));
  }
  $("example").value = currentExample().id;
  showSuggestions(currentExample());
  $("open-example").addEventListener("click", () => {
    const example = EXAMPLES.find((candidate) => candidate.id === $("example").value);
    editor.setText(example.text);
    storage.set(STORAGE.example, example.id);
    showSuggestions(example);
    showLine("program-result", "info", `Ejemplo abierto: ${example.title}.`, "Pulsa «Cargar programa» para enviarlo al servicio (Ctrl+Z lo deshace).");
  });

  $("open-file").addEventListener("click", () => $("file").click());
  $("file").addEventListener("change", async () => {
    const file = $("file").files[0];
    if (!file) return;
    const text = await file.text();
    editor.setText(text);
    $("file").value = "";
    showLine("program-result", "info", `Archivo abierto: ${file.name}.`, "Pulsa «Cargar programa» para enviarlo al servicio (Ctrl+Z lo deshace).");
  });

  $("load").addEventListener("click", loadProgram);
  $("download").addEventListener("click", downloadProgram);
  $("add-form").addEventListener("submit", (event) => {
    event.preventDefault();
    addClause();
  });
}

async function loadProgram() {
  showLine("program-result", "pending", "Cargando el programa…");
  const text = editor.getText();
  const result = await call("POST", "/load", { body: text });
  if (result.failure) return showUnreachable("program-result", result);
  if (result.ok) return showLine("program-result", "ok", replyText(result));
  let detail = null;
  if (result.compileFailure) detail = compileReason(result.compileFailure, text);
  else if (result.status === 500) detail = "El servicio no envía el motivo: está en su consola (la línea «Error al cargar el código Prolog: …»).";
  showLine("program-result", "error", replyText(result), detail);
}

async function downloadProgram() {
  const result = await call("GET", "/download", { asBlob: true });
  if (result.failure) return showUnreachable("program-result", result);
  if (!result.ok) return showLine("program-result", "error", (await result.blob.text()).trim());
  const link = el("a", { href: URL.createObjectURL(result.blob), download: "code.pl" });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10_000);
  const whose = backend.kind === "local" ? "del intérprete de esta página" : "del servicio";
  showLine("program-result", "ok", `Programa ${whose} descargado como code.pl (${plural(result.blob.size, "byte", "bytes")}).`);
}

async function addClause() {
  showLine("add-result", "pending", "Añadiendo la cláusula…");
  const result = await call("POST", "/add", { body: $("clause").value });
  if (result.failure) return showUnreachable("add-result", result);
  if (!result.ok) return showLine("add-result", "error", replyText(result));
  const reply = replyText(result);
  $("clause").value = "";
  const whose = backend.kind === "local" ? "del intérprete de esta página" : "del servicio";
  const program = await call("GET", "/download");
  if (program.failure || !program.ok) {
    return showLine("add-result", "error", reply, `No se pudo traer el programa ${whose} para mostrarlo en el editor.`);
  }
  editor.setText(program.text);
  showLine("add-result", "ok", reply, `El editor muestra ahora el programa ${whose} (Ctrl+Z lo deshace).`);
}

// --- Queries ----------------------------------------------------------------------------------

let running = null; // { controller, started, timer }
let history = [];
let historyIndex = 0;
let draft = "";

function loadHistory() {
  try {
    const stored = JSON.parse(storage.get(STORAGE.history) ?? "[]");
    history = Array.isArray(stored) ? stored.filter((item) => typeof item === "string") : [];
  } catch {
    history = [];
  }
  historyIndex = history.length;
}

function remember(query) {
  if (history[history.length - 1] !== query) history.push(query);
  if (history.length > HISTORY_LIMIT) history = history.slice(-HISTORY_LIMIT);
  storage.set(STORAGE.history, JSON.stringify(history));
  historyIndex = history.length;
  draft = "";
}

function browseHistory(step) {
  const input = $("query");
  if (history.length === 0) return;
  if (historyIndex === history.length) draft = input.value;
  const next = Math.min(history.length, Math.max(0, historyIndex + step));
  if (next === historyIndex) return;
  historyIndex = next;
  input.value = historyIndex === history.length ? draft : history[historyIndex];
  input.setSelectionRange(input.value.length, input.value.length);
}

function announce(text) {
  // Emptied first, so that the same text twice is announced twice.
  $("announce").textContent = "";
  setTimeout(() => ($("announce").textContent = text), 50);
}

function setupQuery() {
  loadHistory();
  $("query-form").addEventListener("submit", (event) => {
    event.preventDefault();
    runQuery();
  });
  $("query").addEventListener("keydown", (event) => {
    if (event.key === "ArrowUp") {
      event.preventDefault();
      browseHistory(-1);
    } else if (event.key === "ArrowDown") {
      event.preventDefault();
      browseHistory(1);
    } else if (event.key === "Escape" && running) {
      event.preventDefault();
      abandonQuery();
    }
  });
  $("abandon").addEventListener("click", abandonQuery);
}

function setRunning(state) {
  running = state;
  $("run").disabled = Boolean(state);
  $("abandon").hidden = !state;
  if (!state) $("timer").hidden = true;
}

function abandonQuery() {
  if (running) running.controller.abort();
}

async function runQuery() {
  if (running) {
    announce("Ya hay una consulta en curso: espera a que termine o abandónala.");
    return;
  }
  const typed = $("query").value.trim();
  if (typed === "") {
    showQueryError("Escribe una consulta, por ejemplo: member(X, [a, b, c]).", null);
    return;
  }
  const query = completeQuery(typed);
  remember(typed);

  const controller = new AbortController();
  const started = performance.now();
  const timer = setInterval(() => {
    const elapsed = performance.now() - started;
    if (elapsed < TIMER_DELAY_MS) return;
    $("timer").hidden = false;
    $("timer").textContent = `Ejecutando… ${seconds(elapsed)}`;
  }, 100);
  setRunning({ controller, started, timer });
  $("results").setAttribute("aria-busy", "true");

  const result = await call("POST", "/query", { body: JSON.stringify({ query }), json: true, signal: controller.signal });
  clearInterval(timer);
  setRunning(null);
  $("results").removeAttribute("aria-busy");

  if (result.failure === "aborted") {
    showQueryNotice(
      `Consulta abandonada tras ${seconds(result.ms)}.`,
      backend.kind === "local"
        ? "El intérprete de esta página se ha detenido y empieza de nuevo con el programa compilado otra vez: lo que las consultas añadieron (assert) se ha perdido."
        : "El servicio sigue con ella hasta que termine o llegue a su límite de tiempo; mientras tanto, las demás peticiones esperan."
    );
    return;
  }
  if (result.failure === "halted") {
    showQueryNotice("El programa llamó a halt.", haltText(result));
    return;
  }
  if (result.failure === "engine") {
    showQueryError("No se pudo arrancar Prolog en esta página.", result.reason);
    return;
  }
  if (result.failure === "fault") {
    showQueryError("El intérprete de esta página falló y se ha reiniciado, con el programa compilado otra vez.", result.reason);
    return;
  }
  if (result.failure === "switched") {
    showQueryNotice("La consulta quedó sin respuesta.", "Prolog se ejecuta ahora en otro sitio.");
    return;
  }
  if (result.failure === "network") {
    showQueryError("No se pudo conectar con el servicio.", unreachableText());
    return;
  }
  if (!result.ok) {
    showQueryError(replyText(result), hintFor(replyText(result)), query);
    return;
  }
  let table;
  try {
    table = resultsTable(query, result.text);
  } catch (error) {
    showQueryError("La respuesta del servicio no se pudo leer.", String(error.message ?? error), query);
    return;
  }
  showTable(query, table, result.ms);
}

// A word of explanation for the errors a learner meets most.
function hintFor(text) {
  if (text.includes("resource_error(time_limit)")) return backend.kind === "local" ? "La consulta superó el límite de tiempo (30 s) y se detuvo." : "La consulta superó el límite de tiempo del servicio y se detuvo.";
  if (text.includes("resource_error(memory)")) return "La respuesta sería demasiado grande.";
  if (text.includes("existence_error(procedure")) return "El predicado no existe: ¿está cargado el programa y escrito igual el nombre?";
  if (text.startsWith("Error al escanear resultados")) {
    return "El servicio solo devuelve átomos, números y listas: un término compuesto, como f(a), no tiene respuesta.";
  }
  if (text.includes("instantiation_error")) return "Algún argumento necesitaba un valor y era una variable libre.";
  if (/EOF$/.test(text)) return "La consulta está incompleta.";
  return null;
}

function queryLine(query) {
  return el("p", { class: "asked" }, el("span", { class: "prompt", "aria-hidden": "true" }, "?- "), el("code", {}, query));
}

function showQueryError(text, detail, query) {
  const box = el("div", { class: "query-error" }, el("p", { class: "error-title" }, "Error"), el("pre", {}, text));
  if (detail) box.append(el("p", { class: "detail" }, detail));
  $("results").replaceChildren(...(query ? [queryLine(query)] : []), box);
  announce(`Error. ${text}${detail ? ". " + detail : ""}`);
}

function showQueryNotice(text, detail) {
  $("results").replaceChildren(el("div", { class: "query-notice" }, el("p", {}, text), el("p", { class: "detail" }, detail)));
  announce(`${text} ${detail}`);
}

function answerCell(answer) {
  return el("td", { class: answer ? "answer-true" : "answer-false" }, el("code", {}, answer ? "true" : "false"));
}

function showTable(query, table, ms) {
  const count = table.rows.length;
  const summary =
    table.message ?? (count === 0 ? "Sin soluciones" : plural(count, "solución", "soluciones"));
  const caption = el("caption", {}, `${summary} · ${milliseconds(ms)}`);
  const head = el("tr", {}, el("th", { scope: "col", class: "index" }, "#"));
  if (table.columns.length === 0) head.append(el("th", { scope: "col" }, "Respuesta"));
  for (const name of table.columns) head.append(el("th", { scope: "col" }, name));

  const body = el("tbody");
  if (table.answer === false) {
    body.append(el("tr", {}, el("th", { scope: "row", class: "index" }, "1"), answerCell(false)));
  }
  table.rows.slice(0, ROW_LIMIT).forEach((row, index) => {
    const line = el("tr", {}, el("th", { scope: "row", class: "index" }, String(index + 1)));
    if (table.columns.length === 0) line.append(answerCell(true));
    for (const value of row) {
      const text = writeValue(value);
      line.append(el("td", value === null ? { class: "unbound" } : {}, el("code", {}, text)));
    }
    body.append(line);
  });

  const parts = [queryLine(query), el("div", { class: "table-scroll", tabindex: "0", role: "region", "aria-label": "Soluciones" },
    el("table", { class: "solutions" }, caption, el("thead", {}, head), body))];
  if (count > ROW_LIMIT) parts.push(el("p", { class: "detail" }, `Se muestran las primeras ${ROW_LIMIT} de ${count} soluciones.`));
  $("results").replaceChildren(...parts);

  if (table.answer === true) announce(`true. ${summary}`);
  else if (table.answer === false) announce(`false. ${summary}`);
  else {
    const first = table.rows[0].map((value, index) => `${table.columns[index]} = ${writeValue(value)}`).join(", ");
    announce(`${summary}. La primera: ${first}.`);
  }
}

// --- Start ------------------------------------------------------------------------------------

function start() {
  $("not-built").remove();
  setupServerForm();
  setupBackendChoice();
  setupProgram();
  setupQuery();
  setupOutput();
  chooseBackend();
}

start();
