// The playground page: the program editor, loading and adding to the program (a failed load's
// reason found and marked), queries with their answers as a top level writes them, a page at a
// time, errors explained, the download, and where Prolog runs: the service (its status and address),
// or the engine in this page (backend.js), with an output pane for what programs write.
import predicateList from "../../docs/predicates.json";
import { readWrappedReply, solutionText, wrapQuery } from "./answers.js";
import { LocalBackend, serviceBackend } from "./backend.js";
import { createEditor } from "./editor.js";
import { EXAMPLES } from "./examples.js";
import { explainLoadError, explainQueryError } from "./hints.js";
import { DESCRIPTIONS } from "./predicates-es.js";
import { definedPredicates, queryEffects, suggestedQueries, tokens } from "./program-info.js";
import { completeQuery, MESSAGE_FALSE, MESSAGE_TRUE, readJson, resultsTable, writeValue } from "./prolog-text.js";
import { DEFAULT_SERVER, normalizeServer, request } from "./service.js";

// The interpreter's predicates, from its own registry (docs/predicates.json, bundled at build).
const PREDICATES = predicateList.predicates;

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

// --- Places in the program text -------------------------------------------------------------

// The offset in UTF-16 code units (the editor's) of a byte offset into the UTF-8 form of `text`.
function charOffset(text, byteOffset) {
  return new TextDecoder().decode(new TextEncoder().encode(text).subarray(0, byteOffset)).length;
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
let suggestTimer = null;
// The program text as this page last put it into the back end (a load, or the program shown
// after an add), and whether that load failed; null while this page has loaded nothing.
let loaded = null;
// Whether the back end's program (its /download) was found to differ from `loaded`: another
// client (another tab, another student) loaded or added since.
let changedElsewhere = false;
// A page that talks to the service compiles a failed program in an engine of its own to find
// out why (the service only prints the reason on its console).
let diagnosisBackend = null;

function currentExample() {
  return EXAMPLES.find((example) => example.id === storage.get(STORAGE.example)) ?? EXAMPLES[0];
}

// The queries offered to try: an example's own, when the editor holds that example; else a call
// of each procedure the editor's program defines.
function showSuggestions() {
  const text = editor.getText();
  const example = EXAMPLES.find((candidate) => candidate.text.trim() === text.trim());
  const queries = example ? example.queries : suggestedQueries(text);
  const list = $("suggestion-list");
  list.replaceChildren();
  $("suggestions").hidden = queries.length === 0;
  for (const query of queries) {
    const button = el("button", { type: "button", class: "suggestion" }, query);
    button.addEventListener("click", () => {
      $("query").value = query;
      $("query").focus();
    });
    list.append(button);
  }
}

// The badge beside the program's heading: whether the editor's text is what the back end holds.
function updateBadge() {
  const badge = $("sync-badge");
  let state;
  let text;
  if (changedElsewhere) [state, text] = ["elsewhere", "otro cliente cambió el programa"];
  else if (loaded === null) [state, text] = ["none", "sin cargar"];
  else if (editor.getText() !== loaded.text) [state, text] = ["changed", "cambios sin cargar"];
  else if (loaded.failed) [state, text] = ["failed", "no se pudo cargar"];
  else [state, text] = ["loaded", "cargado"];
  if (badge.dataset.state === state) return;
  badge.dataset.state = state;
  badge.textContent = text;
}

// Whether the back end still holds what this page loaded: one GET /download, after each query
// (a query cannot change the program text, only a load or an add can). Only the service has
// other clients.
async function checkProgram() {
  if (backend.kind !== "server" || loaded === null) return;
  const result = await backend.request("GET", "/download");
  if (result.failure || !result.ok) return;
  changedElsewhere = result.text !== loaded.text;
  // How long the look took, for whoever measures it (the tests wait for it too).
  window.lastProgramCheckMs = result.ms;
  updateBadge();
}

function setupProgram() {
  editor = createEditor({
    parent: $("editor"),
    text: storage.get(STORAGE.program) ?? EXAMPLES[0].text,
    label: "Programa Prolog",
    onChange(text) {
      clearTimeout(saveTimer);
      saveTimer = setTimeout(() => storage.set(STORAGE.program, text), 300);
      clearTimeout(suggestTimer);
      suggestTimer = setTimeout(showSuggestions, 300);
      updateBadge();
    },
    onRun: loadProgram,
  });
  $("editor").querySelector(".cm-content").setAttribute("aria-describedby", "editor-help");

  for (const example of EXAMPLES) {
    $("example").append(el("option", { value: example.id }, example.title));
  }
  $("example").value = currentExample().id;
  showSuggestions();
  $("open-example").addEventListener("click", () => {
    const example = EXAMPLES.find((candidate) => candidate.id === $("example").value);
    editor.setText(example.text);
    storage.set(STORAGE.example, example.id);
    showSuggestions();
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

// A result line with the reason of a failed load: the place, the explanation, and the
// interpreter's own text in a disclosure.
function showLoadFailure(reply, failure, text) {
  const node = $("program-result");
  node.replaceChildren();
  node.dataset.kind = "error";
  node.append(el("span", { class: "reply" }, reply));
  const at = failure.place.errorAt ?? failure.place.termStart;
  const where = at === null ? "" : (({ line, column }) => `Línea ${line}, columna ${column}: `)(lineAndColumn(text, at));
  node.append(el("span", { class: "detail reason" }, where + explainLoadError(failure.error)));
  node.append(el("details", { class: "raw" }, el("summary", {}, "Texto del intérprete"), el("pre", {}, failure.error)));
  if (failure.place.termStart !== null) {
    const from = charOffset(text, failure.place.termStart);
    const to = failure.place.termEnd === null ? from : charOffset(text, failure.place.termEnd);
    editor.markError({ from, to, at: failure.place.errorAt === null ? null : charOffset(text, failure.place.errorAt) });
  }
}

// Why the service refused a program: the same text compiled in this page's own engine, which
// gives the reader's place and the interpreter's message. null when that cannot be had.
async function diagnoseLoad(text) {
  diagnosisBackend ??= new LocalBackend({});
  const result = await diagnosisBackend.request("POST", "/load", { body: text });
  if (result.failure) return { unknown: result.failure === "engine" ? "no hay intérprete en esta página (falta dist/engine.js)" : "el intérprete de esta página no respondió" };
  if (result.compileFailure) return result.compileFailure;
  return { unknown: "en esta página el programa se carga sin error, así que el motivo está en el servicio (su memoria o su tiempo)" };
}

async function loadProgram() {
  showLine("program-result", "pending", "Cargando el programa…");
  editor.clearMarks();
  const text = editor.getText();
  const result = await call("POST", "/load", { body: text });
  if (result.failure) return showUnreachable("program-result", result);
  // A body the service could not read changes nothing.
  if (result.status !== 200 && result.status !== 500) return showLine("program-result", "error", replyText(result));
  // Loaded or not, the rejected text is the program the back end holds now.
  loaded = { text, failed: !result.ok };
  changedElsewhere = false;
  updateBadge();
  if (result.ok) return showLine("program-result", "ok", replyText(result));
  let failure = result.compileFailure;
  if (!failure) {
    showLine("program-result", "error", replyText(result), "Buscando el motivo…");
    failure = await diagnoseLoad(text);
  }
  if (failure.unknown) {
    return showLine("program-result", "error", replyText(result), `No se pudo averiguar el motivo: ${failure.unknown}. El servicio lo escribe en su consola (la línea «Error al cargar el código Prolog: …»).`);
  }
  showLoadFailure(replyText(result), failure, text);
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

// Where the back end puts an added clause: before the first line that starts as it does up to
// its first "(", else at the end. The line number (from 1) it takes in `text`.
function clauseLine(text, clause) {
  const lines = text.split("\n");
  const prefix = clause.slice(0, clause.indexOf("(") + 1);
  const index = lines.findIndex((line) => line.startsWith(prefix));
  return index < 0 ? null : index + 1;
}

async function addClause() {
  const clause = $("clause").value.trim();
  showLine("add-result", "pending", "Añadiendo la cláusula…");
  const result = await call("POST", "/add", { body: clause });
  if (result.failure) return showUnreachable("add-result", result);
  if (!result.ok) {
    if (result.status === 400 && replyText(result) === "Hecho o regla inválido") return showNoBracket(clause);
    return showLine("add-result", "error", replyText(result));
  }
  const reply = replyText(result);
  $("clause").value = "";
  const whose = backend.kind === "local" ? "del intérprete de esta página" : "del servicio";
  const unloaded = loaded === null || editor.getText() !== loaded.text;
  // What the back end holds now, which the badge compares with from here on.
  const program = await call("GET", "/download");
  if (program.failure || !program.ok) {
    return showLine("add-result", "error", reply, `No se pudo traer el programa ${whose} para mostrarlo en el editor.`);
  }
  loaded = { text: program.text, failed: false };
  changedElsewhere = false;
  if (unloaded) {
    // The editor holds edits the back end does not have: they stay, and the clause goes into the
    // editor's text where the back end put it into its own.
    const text = editor.getText();
    const before = clauseLine(text, clause);
    const lines = text.split("\n");
    let number;
    if (before !== null) {
      lines.splice(before - 1, 0, clause);
      number = before;
    } else {
      if (lines[lines.length - 1] === "") lines.pop();
      lines.push(clause, "");
      number = lines.length - 1;
    }
    editor.setText(lines.join("\n"));
    editor.markInserted(number);
    updateBadge();
    return showLine(
      "add-result",
      "ok",
      reply,
      `El editor tenía cambios sin cargar: se conservan, y la cláusula está también en el editor (resaltada). El programa ${whose} no tiene esos cambios: pulsa «Cargar programa» para enviárselos.`
    );
  }
  editor.setText(program.text);
  updateBadge();
  const number = program.text.split("\n").indexOf(clause) + 1;
  if (number > 0) editor.markInserted(number);
  showLine("add-result", "ok", reply, `El editor muestra ahora el programa ${whose}, con la cláusula resaltada (Ctrl+Z lo deshace).`);
}

// /add refuses a clause with no "(" (a fact like llueve.): why, and the way that works.
function showNoBracket(clause) {
  showLine(
    "add-result",
    "error",
    "Hecho o regla inválido",
    "El servicio solo añade cláusulas con paréntesis, como progenitor(ana, luis). Una como llueve. se escribe en el programa, que luego se carga con «Cargar programa»."
  );
  if (!clause) return;
  const button = el("button", { type: "button", class: "inline" }, "Escribirla al final del programa");
  button.addEventListener("click", () => {
    const text = editor.getText();
    const lines = text.split("\n");
    if (lines[lines.length - 1] === "") lines.pop();
    lines.push(clause, "");
    editor.setText(lines.join("\n"));
    editor.markInserted(lines.length - 1);
    $("clause").value = "";
    showLine("add-result", "info", "La cláusula está al final del programa, en el editor (resaltada).", "Pulsa «Cargar programa» para enviarla.");
  });
  $("add-result").append(button);
}

// --- The list of predicates -------------------------------------------------------------------

function setupPredicates() {
  const dialog = $("predicates");
  const list = $("predicate-list");
  const sections = [
    ["Predicados integrados", PREDICATES.filter((p) => !p.library)],
    ["Predicados de la biblioteca", PREDICATES.filter((p) => p.library)],
  ];
  for (const [title, entries] of sections) {
    const rows = entries.map((p) =>
      el(
        "tr",
        { "data-name": `${p.name}/${p.arity}` },
        el("td", {}, el("code", {}, `${p.name}/${p.arity}`)),
        el("td", {}, el("code", {}, p.template)),
        el("td", {}, DESCRIPTIONS[`${p.name}/${p.arity}`] ?? "")
      )
    );
    list.append(
      el("h3", {}, `${title} (${entries.length})`),
      el("table", { class: "predicate-table" }, el("thead", {}, el("tr", {}, el("th", { scope: "col" }, "Predicado"), el("th", { scope: "col" }, "Plantilla"), el("th", { scope: "col" }, "Qué hace"))), el("tbody", {}, ...rows))
    );
  }
  $("predicate-filter").addEventListener("input", () => {
    const wanted = $("predicate-filter").value.trim().toLowerCase();
    for (const row of list.querySelectorAll("tr[data-name]")) row.hidden = wanted !== "" && !row.textContent.toLowerCase().includes(wanted);
  });
  $("open-predicates").addEventListener("click", () => {
    dialog.showModal();
    $("predicate-filter").focus();
  });
  $("close-predicates").addEventListener("click", () => dialog.close());
}

// --- Queries ----------------------------------------------------------------------------------

let running = null; // { controller, started, timer }
let history = [];
let historyIndex = 0;
let draft = "";
// How many solutions a query shows first, and how many more each "Más" button asks for.
const FIRST_PAGE = 10;
const MORE_STEPS = [10, 100, 1000];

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
    const typed = $("query").value.trim();
    if (typed !== "") remember(typed);
    runQuery(typed, FIRST_PAGE);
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

// Abandoning aborts the request: the browser closes its connection, and the service stops the
// work within a tenth of a second (the local back end ends its worker). What was shown goes at
// once.
function abandonQuery() {
  if (!running) return;
  const elapsed = performance.now() - running.started;
  running.controller.abort();
  showQueryNotice(`Consulta abandonada tras ${seconds(elapsed)}.`, abandonedText());
}

function abandonedText() {
  return backend.kind === "local"
    ? "El intérprete de esta página se ha detenido y empieza de nuevo con el programa compilado otra vez: lo que las consultas añadieron (assert) se ha perdido."
    : "El servicio la detiene al ver cerrada la conexión: la siguiente petición no espera.";
}

// Runs `typed` (as typed, without its full stop perhaps), showing at most `limit` solutions.
async function runQuery(typed, limit) {
  if (running) {
    announce("Ya hay una consulta en curso: espera a que termine o abandónala.");
    return;
  }
  if (typed === "") {
    showQueryError("Escribe una consulta, por ejemplo: member(X, [a, b, c]).", null);
    return;
  }
  const query = completeQuery(typed);
  const effects = queryEffects(query, loaded?.text ?? editor.getText());
  if (effects.halt && backend.kind === "server" && !window.confirm("La consulta llama a halt: termina el servicio, para todos los que lo usan, y su programa se pierde. ¿Enviarla?")) {
    showQueryNotice("Consulta no enviada.", "Llamaba a halt, que termina el servicio.");
    return;
  }
  // The service's reader refuses a lone ? in a query (quoted or not), read_term/3 does not: such a
  // query goes as typed, to get the service's own answer.
  const plain = $("plain").checked || tokens(query).some((token) => token.type === "atom" && token.text === "?");

  const controller = new AbortController();
  const started = performance.now();
  const timer = setInterval(() => {
    const elapsed = performance.now() - started;
    if (elapsed < TIMER_DELAY_MS) return;
    $("timer").hidden = false;
    $("timer-text").textContent = `Ejecutando… ${seconds(elapsed)} de 30 s`;
    $("timer-bar").value = Math.min(30, elapsed / 1000);
  }, 100);
  setRunning({ controller, started, timer });
  // The answer of the query before is not left on show as if it were this one's.
  $("results").replaceChildren(queryLine(query), el("p", { class: "pending" }, "Ejecutando…"));
  $("results").setAttribute("aria-busy", "true");

  const ask = (text) => call("POST", "/query", { body: JSON.stringify({ query: text }), json: true, signal: controller.signal });
  let result = await ask(plain ? query : wrapQuery(query, { limit, unbindVarContext: !effects.names.has("var") }));
  let answer = null;
  if (!plain && !result.failure && result.ok) {
    try {
      answer = readWrappedReply(readJson(result.text).get("results")[0].get("L"));
    } catch (error) {
      answer = { broken: String(error.message ?? error) };
    }
    // A text the reader refuses: the service's own reply to it says why, as it says it.
    if (answer.unreadable) {
      result = await ask(query);
      answer = null;
    }
  }
  clearInterval(timer);
  const abandoned = running?.controller.signal.aborted;
  setRunning(null);
  $("results").removeAttribute("aria-busy");

  if (result.failure === "aborted" || abandoned) return;
  if (result.failure === "halted") return showQueryNotice("El programa llamó a halt.", haltText(result));
  if (result.failure === "engine") return showQueryError("No se pudo arrancar Prolog en esta página.", result.reason);
  if (result.failure === "fault") return showQueryError("El intérprete de esta página falló y se ha reiniciado, con el programa compilado otra vez.", result.reason);
  if (result.failure === "switched") return showQueryNotice("La consulta quedó sin respuesta.", "Prolog se ejecuta ahora en otro sitio.");
  if (result.failure === "network") return showQueryError("No se pudo conectar con el servicio.", unreachableText());
  checkProgram();
  if (!result.ok) return showQueryFailure(replyText(result), query);
  if (answer?.broken) return showQueryError("La respuesta del servicio no se pudo leer.", answer.broken, query);
  if (answer) return showAnswers(query, typed, answer, limit, result.ms, effects);
  let table;
  try {
    table = resultsTable(query, result.text);
  } catch (error) {
    showQueryError("La respuesta del servicio no se pudo leer.", String(error.message ?? error), query);
    return;
  }
  showTable(query, table, result.ms, effects, result.text);
}

// The procedures a query may call, for "did you mean": the interpreter's predicates, and those
// of the program this page loaded (or the editor's).
function knownPredicates() {
  return [...PREDICATES, ...definedPredicates(loaded?.text ?? editor.getText())];
}

// An error reply: a line of explanation, a hint, and the reply's own text in a disclosure.
function showQueryFailure(text, query) {
  const prefix = "Error en la consulta ";
  const scan = "Error al escanear resultados: ";
  const error = text.startsWith(prefix) ? text.slice(prefix.length) : text.startsWith(scan) ? text.slice(scan.length) : text;
  let { summary, hint } = explainQueryError(error, knownPredicates());
  const missing = /existence_error\(procedure,(.+)\/(\d+)\)/.exec(error);
  if (missing) {
    const defines = (text) => definedPredicates(text).some(({ name, arity }) => name === missing[1] && arity === Number(missing[2]));
    if (defines(editor.getText()) && !(loaded && defines(loaded.text))) hint = `${missing[1]}/${missing[2]} está en el editor, pero no en el programa cargado: pulsa «Cargar programa».`;
  }
  showQueryError(text, [summary, hint].filter(Boolean).join(" "), query, summary, hint);
}

function queryLine(query) {
  return el("p", { class: "asked" }, el("span", { class: "prompt", "aria-hidden": "true" }, "?- "), el("code", {}, query));
}

// An error box. With `summary`, the explanation comes first and the raw text goes into a
// disclosure; without it, the text is the message and `detail` is said under it.
function errorBox(text, detail, summary = null, hint = null) {
  const box = el("div", { class: "query-error" }, el("p", { class: "error-title" }, "Error"));
  if (summary) {
    box.append(el("p", { class: "summary" }, summary));
    if (hint) box.append(el("p", { class: "detail hint" }, hint));
    box.append(el("details", { class: "raw" }, el("summary", {}, "Texto del intérprete"), el("pre", {}, text)));
  } else {
    box.append(el("pre", {}, text));
    if (detail) box.append(el("p", { class: "detail" }, detail));
  }
  return box;
}

function showQueryError(text, detail, query, summary = null, hint = null) {
  $("results").replaceChildren(...(query ? [queryLine(query)] : []), errorBox(text, detail, summary, hint));
  announce(`Error. ${summary ?? text}${hint || detail ? ". " + (hint ?? detail) : ""}`);
}

function showQueryNotice(text, detail) {
  $("results").replaceChildren(el("div", { class: "query-notice" }, el("p", {}, text), el("p", { class: "detail" }, detail)));
  announce(`${text} ${detail}`);
}

function answerCell(answer) {
  return el("td", { class: answer ? "answer-true" : "answer-false" }, el("code", {}, answer ? "true" : "false"));
}

// Values longer than this fold, with a button that shows them whole.
const FOLD_AT = 240;

// A value's text as code: a break allowed after each comma outside quotes (a long list wraps
// between its elements, never inside an atom), fresh variables (_A) marked, a long text folded.
function valueCode(text) {
  const code = el("code", {});
  const fill = (shown) => {
    code.replaceChildren();
    for (const part of valueParts(shown)) {
      if (part.variable) code.append(el("span", { class: "var" }, part.text));
      else code.append(part.text);
      if (part.comma) code.append(el("wbr"));
    }
  };
  if ([...text].length <= FOLD_AT) {
    fill(text);
    return code;
  }
  fill([...text].slice(0, FOLD_AT).join("") + "…");
  const whole = el("button", { type: "button", class: "inline fold" }, "ver todo");
  whole.addEventListener("click", () => {
    fill(text);
    whole.remove();
  });
  return el("span", {}, code, " ", whole);
}

// `text` in pieces: plain text ending at a comma outside quotes ({ comma: true }), and fresh
// variables ({ variable: true }).
function valueParts(text) {
  const parts = [];
  let plain = "";
  const chars = Array.from(text);
  const flush = (fields = {}) => {
    if (plain || fields.comma) parts.push({ text: plain, ...fields });
    plain = "";
  };
  for (let i = 0; i < chars.length; ) {
    const ch = chars[i];
    if (ch === "'") {
      let end = i + 1;
      while (end < chars.length && chars[end] !== "'") end += chars[end] === "\\" ? 2 : 1;
      plain += chars.slice(i, end + 1).join("");
      i = end + 1;
    } else if (ch === "_" && !/[\p{L}\p{N}_]/u.test(chars[i - 1] ?? "")) {
      let end = i + 1;
      while (end < chars.length && /[\p{L}\p{N}_]/u.test(chars[end])) end++;
      flush();
      parts.push({ text: chars.slice(i, end).join(""), variable: true });
      i = end;
    } else if (ch === ",") {
      plain += ch;
      flush({ comma: true });
      i++;
    } else {
      plain += ch;
      i++;
    }
  }
  flush();
  return parts;
}

// The note shown once beside an answer: where a query's output goes, and what asking for more
// repeats.
function effectNotes(effects, more) {
  const notes = [];
  if (effects.output && backend.kind === "server") {
    notes.push("Esta consulta escribe (write/1, nl/0…): lo que escribe sale en la consola del servicio, no en esta página. En «En este navegador» sale en el panel «Salida».");
  }
  if (more && (effects.state || effects.output)) {
    notes.push("Pedir más vuelve a ejecutar la consulta desde el principio (el servicio no guarda consultas a medias): lo que hace además de responder (assert, write…) se repite.");
  }
  return notes.map((text) => el("p", { class: "note" }, text));
}

// Solutions as a top level writes them, a table with one column per variable of the query.
function showAnswers(query, typed, answer, limit, ms, effects) {
  const { solutions, more, error } = answer;
  const count = solutions.length;
  const columns = count > 0 ? solutions[0].map(({ name }) => name) : [];
  let summary;
  if (count === 0) summary = error ? "Error antes de la primera solución" : MESSAGE_FALSE;
  else if (more) summary = `Las ${count} primeras soluciones; hay más`;
  else if (error) summary = `${plural(count, "solución", "soluciones")} y después un error`;
  else if (columns.length === 0 && count === 1) summary = MESSAGE_TRUE;
  else summary = plural(count, "solución", "soluciones");
  const caption = el("caption", {}, `${summary} · ${milliseconds(ms)}`);
  const head = el("tr", {}, el("th", { scope: "col", class: "index" }, "#"));
  if (columns.length === 0) head.append(el("th", { scope: "col" }, "Respuesta"));
  for (const name of columns) head.append(el("th", { scope: "col" }, name));

  const body = el("tbody");
  if (count === 0 && !error) body.append(el("tr", {}, el("th", { scope: "row", class: "index" }, "1"), answerCell(false)));
  solutions.forEach((solution, index) => {
    const line = el("tr", {}, el("th", { scope: "row", class: "index" }, String(index + 1)));
    if (columns.length === 0) line.append(answerCell(true));
    for (const { text } of solution) line.append(el("td", /^_[A-Z]\d*$/.test(text) ? { class: "unbound" } : {}, valueCode(text)));
    body.append(line);
  });
  const parts = [queryLine(query)];
  if (count > 0 || !error) {
    parts.push(el("div", { class: "table-scroll", tabindex: "0", role: "region", "aria-label": "Soluciones" }, el("table", { class: "solutions" }, caption, el("thead", {}, head), body)));
  }
  if (error) {
    const { summary: said, hint } = explainQueryError(error, knownPredicates());
    parts.push(errorBox(`Error en la consulta ${error}`, null, said, hint));
  }
  if (more) {
    const buttons = el("div", { class: "more", role: "group", "aria-label": "Pedir más soluciones" });
    for (const step of MORE_STEPS) {
      const button = el("button", { type: "button" }, `Más (${step})`);
      button.addEventListener("click", () => runQuery(typed, limit + step));
      buttons.append(button);
    }
    parts.push(el("p", { class: "list-state cut" }, `La lista está cortada: se muestran las ${count} primeras soluciones.`), buttons);
  } else if (count > 0 && !error) {
    parts.push(el("p", { class: "list-state complete" }, count === 1 ? "La lista está completa: no hay más soluciones." : `La lista está completa: son todas las soluciones (${count}).`));
  }
  parts.push(...effectNotes(effects, more));
  $("results").replaceChildren(...parts);

  if (count === 0) announce(error ? `Error. ${explainQueryError(error, knownPredicates()).summary}` : `false. ${summary}`);
  else if (columns.length === 0) announce(`true. ${summary}`);
  else announce(`${summary}. La primera: ${solutionText(solutions[0])}.`);
}

// The service's reply as it is (plain mode): atoms, numbers and lists only.
function showTable(query, table, ms, effects, json) {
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
      line.append(el("td", value === null ? { class: "unbound" } : {}, valueCode(text)));
    }
    body.append(line);
  });

  const parts = [queryLine(query), el("div", { class: "table-scroll", tabindex: "0", role: "region", "aria-label": "Soluciones" },
    el("table", { class: "solutions" }, caption, el("thead", {}, head), body))];
  if (count > ROW_LIMIT) parts.push(el("p", { class: "detail" }, `Se muestran las primeras ${ROW_LIMIT} de ${count} soluciones.`));
  parts.push(el("details", { class: "raw" }, el("summary", {}, "JSON de la respuesta"), el("pre", {}, json.length > 100_000 ? json.slice(0, 100_000) + "…" : json)));
  parts.push(...effectNotes(effects, false));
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
  setupPredicates();
  setupOutput();
  chooseBackend();
}

start();
