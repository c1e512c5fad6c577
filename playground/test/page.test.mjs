// The page in a real browser (Debian's Chromium) against the real service, along the paths a
// person takes: load a program, query it, read the table, add a clause, download, open a file,
// and meet the errors: a syntax error, a query error, the time bound, a service that is not there.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  announcement,
  closedPort,
  closePage,
  editorText,
  launchBrowser,
  loadProgram,
  openExample,
  openPageIn,
  pageUrl,
  playgroundDir,
  readTable,
  runQuery,
  screenshotPath,
  startService,
  TIME_LIMIT_MS,
  typeProgram,
} from "./support.mjs";

let service;
let browser;
// Every request any page made, checked at the end: none may leave for another host.
const requested = [];

before(async () => {
  [service, browser] = await Promise.all([startService(), launchBrowser()]);
});

after(async () => {
  await browser?.close();
  await service?.stop();
});

// A fresh page (fresh local storage) on the page's file, talking to `serverUrl`.
function openPage({ serverUrl = service.url, colorScheme = "light", viewport = { width: 1280, height: 900 } } = {}) {
  return openPageIn(browser, serverUrl, requested, { colorScheme, viewport, acceptDownloads: true });
}

async function waitForServiceUp(page) {
  await page.locator('#status[data-state="up"]').waitFor();
}

// Starts a query that only the service's time bound ends, and waits until the page shows its timer.
async function startEndlessQuery(page) {
  const field = page.getByRole("textbox", { name: /^Consulta/ });
  await field.fill("repeat, fail.");
  await field.press("Enter");
  await page.locator("#timer:not([hidden])").waitFor();
}

async function colourOf(locator) {
  return locator.evaluate((node) => getComputedStyle(node).color);
}

function isRed(colour) {
  const [r, g, b] = colour.match(/\d+/g).map(Number);
  return r > 150 && r > 2 * g && r > 2 * b;
}

function isGreen(colour) {
  const [r, g, b] = colour.match(/\d+/g).map(Number);
  return g > r && g > b;
}

describe("the playground page", () => {
  it("loads a program, runs a query with several solutions and shows them as a table", async () => {
    const page = await openPage();
    await waitForServiceUp(page);
    assert.match(await page.locator("#status").innerText(), /El servicio responde en http:\/\/127\.0\.0\.1:\d+/);

    await openExample(page, "Relaciones familiares");
    const reply = await loadProgram(page);
    assert.equal(await reply.locator(".reply").innerText(), "Código Prolog cargado exitosamente");
    assert.equal(await reply.getAttribute("data-kind"), "ok");
    assert.ok(isGreen(await colourOf(reply)));
    assert.match(await page.locator("#timing").innerText(), /POST \/load · 200 · [\d,]+ ms/);

    // Z comes before A in the query; the reply's keys come sorted (A, Z).
    await runQuery(page, "abuelo(Z, A)");
    const table = await readTable(page);
    assert.deepEqual(table.columns, ["Z", "A"]);
    assert.deepEqual(table.rows, [
      ["ana", "lucia"],
      ["ana", "tomas"],
      ["ana", "mario"],
      ["pedro", "lucia"],
      ["pedro", "tomas"],
      ["pedro", "mario"],
    ]);
    assert.match(table.caption, /^6 soluciones/);
    assert.equal(await page.locator(".asked code").innerText(), "abuelo(Z, A).");
    assert.match(await announcement(page), /6 soluciones\. La primera: Z = ana, A = lucia\./);

    await page.screenshot({ path: screenshotPath("playground-light.png"), fullPage: true });
    await page.emulateMedia({ colorScheme: "dark" });
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(background, "rgb(20, 23, 28)", "the dark scheme is in force");
    await page.screenshot({ path: screenshotPath("playground-dark.png"), fullPage: true });
    await closePage(page);
  });

  it("writes values as Prolog writes them", async () => {
    const page = await openPage();
    await runQuery(page, "X = 'hello world', Y = [a, 'B', [], \"ab\", 2.5, -3], Z = _, W = 'it''s', N = 9223372036854775807, E = ''");
    const table = await readTable(page);
    assert.deepEqual(table.columns, ["X", "Y", "Z", "W", "N", "E"]);
    assert.deepEqual(table.rows, [["'hello world'", "[a,'B',[],[a,b],2.5,-3]", "_A", "'it\\'s'", "9223372036854775807", "''"]]);
    // An unbound variable reads as a variable, not as a faint mark.
    assert.equal(await page.locator("td.unbound code").innerText(), "_A");

    await runQuery(page, "member(_, [a, b, c])");
    const anonymous = await readTable(page);
    assert.deepEqual(anonymous.columns, ["Respuesta"]);
    assert.deepEqual(anonymous.rows, [["true"], ["true"], ["true"]]);
    await closePage(page);
  });

  it("shows true and false for the two message replies", async () => {
    const page = await openPage();
    await openExample(page, "Relaciones familiares");
    await loadProgram(page);

    await runQuery(page, "abuelo(ana, lucia).");
    let table = await readTable(page);
    assert.deepEqual(table.rows, [["true"]]);
    assert.match(table.caption, /La consulta es correcta/);
    assert.ok(isGreen(await colourOf(page.locator("td.answer-true code"))));

    await runQuery(page, "abuelo(lucia, X).");
    table = await readTable(page);
    assert.deepEqual(table.rows, [["false"]]);
    assert.match(table.caption, /No se encontraron resultados/);
    assert.ok(isRed(await colourOf(page.locator("td.answer-false code"))));
    assert.match(await announcement(page), /^false/);
    await closePage(page);
  });

  it("shows an error reply in red, with its text", async () => {
    const page = await openPage();
    await runQuery(page, "no_existe(X).");
    const box = page.locator(".query-error");
    assert.match(await box.locator("pre").textContent(), /^Error en la consulta error\(existence_error\(procedure,no_existe\/1\),/);
    assert.ok(isRed(await colourOf(box)));
    assert.match(await box.locator(".summary").innerText(), /El predicado no_existe\/1 no existe/);
    assert.match(await announcement(page), /^Error\./);

    // The service's own reply, behind the switch: a compound term has no JSON form.
    await page.getByLabel("Respuesta JSON del servicio, tal cual").check();
    await runQuery(page, "X = f(a).");
    assert.equal(await box.locator("pre").textContent(), "Error al escanear resultados: conversion failed");
    assert.match(await box.locator(".summary").innerText(), /solo devuelve átomos, números y listas/);
    await runQuery(page, "X = [a, 1]");
    assert.deepEqual((await readTable(page)).rows, [["[a,1]"]]);
    assert.equal(await page.locator("#results details pre").textContent(), '{"results":[{"X":["a",1]}]}\n');
    await closePage(page);
  });

  it("adds a clause and shows the program as the service now holds it", async () => {
    const page = await openPage();
    await openExample(page, "Relaciones familiares");
    await loadProgram(page);

    await page.getByLabel("Añadir una cláusula").fill("progenitor(lucia, sara).");
    await page.getByRole("button", { name: "Añadir", exact: true }).click();
    await page.locator('#add-result[data-kind="ok"]').waitFor();
    assert.equal(await page.locator("#add-result .reply").innerText(), "Hecho agregado correctamente");
    assert.equal(await page.getByLabel("Añadir una cláusula").inputValue(), "");

    // The clause goes before the first clause of the same name.
    const lines = (await editorText(page)).split("\n");
    const added = lines.indexOf("progenitor(lucia, sara).");
    assert.ok(added > 0, "the editor shows the added clause");
    assert.equal(lines[added + 1], "progenitor(ana, carlos).");

    await runQuery(page, "abuelo(carlos, N).");
    assert.deepEqual((await readTable(page)).rows, [["sara"]]);

    // A clause the service refuses: the reply in red, the editor as it was.
    const before = await editorText(page);
    await page.getByLabel("Añadir una cláusula").fill("sin_parentesis.");
    await page.getByLabel("Añadir una cláusula").press("Enter");
    await page.locator('#add-result[data-kind="error"]').waitFor();
    assert.equal(await page.locator("#add-result .reply").innerText(), "Hecho o regla inválido");
    assert.equal(await editorText(page), before);
    await closePage(page);
  });

  it("downloads the service's program as code.pl", async () => {
    const page = await openPage();
    const program = "hecho(uno).\nhecho(dos).\n";
    await typeProgram(page, program);
    await loadProgram(page);

    const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Descargar code.pl" }).click()]);
    assert.equal(download.suggestedFilename(), "code.pl");
    assert.equal(await readFile(await download.path(), "utf8"), program);
    await page.locator('#program-result[data-kind="ok"]').waitFor();
    assert.match(await page.locator("#program-result").innerText(), /descargado como code\.pl \(24 bytes\)/);
    await closePage(page);
  });

  it("reports a syntax error on load, and says where the reason is", async () => {
    const page = await openPage();
    await typeProgram(page, "bien(1).\nmal(:- .\n");
    const reply = await loadProgram(page);
    assert.equal(await reply.getAttribute("data-kind"), "error");
    assert.equal(await reply.locator(".reply").innerText(), "Error al cargar el código Prolog");
    // The service tells the reason on its console only; the page finds it with its own engine.
    await reply.locator(".reason").waitFor();
    assert.match(await reply.locator(".reason").innerText(), /^Línea 2, columna \d+: /);
    assert.ok(isRed(await colourOf(reply)));
    assert.match(service.output(), /^Error al cargar el código Prolog: .+$/m);
    await closePage(page);
  });

  it("opens a local .pl file into the editor, and keeps the editor's text between visits", async () => {
    const page = await openPage();
    const text = "% desde un archivo\ncolor(rojo).\ncolor(verde).\n";
    const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.getByRole("button", { name: /Abrir archivo/ }).click()]);
    await chooser.setFiles({ name: "colores.pl", mimeType: "text/plain", buffer: Buffer.from(text) });
    await page.locator('#program-result[data-kind="info"]').waitFor();
    assert.equal(await editorText(page), text);
    assert.match(await page.locator("#program-result").innerText(), /colores\.pl/);

    await loadProgram(page);
    await runQuery(page, "color(C)");
    assert.deepEqual((await readTable(page)).rows, [["rojo"], ["verde"]]);

    // The storage is written shortly after a change; then a new visit finds the text again.
    await page.waitForTimeout(400);
    await page.reload();
    assert.equal(await editorText(page), text);
    await closePage(page);
  });

  it("edits Prolog: highlighting, line numbers, auto-indent, bracket matching, undo", async () => {
    const page = await openPage();
    await typeProgram(page, "");
    await page.keyboard.type("% uno\nsigno(X, S) :-\n(   X > 0\n-> S = \"mas\"\n; S = 'Menos', N = 0'a\n).\n");
    assert.deepEqual((await editorText(page)).split("\n"), [
      "% uno",
      "signo(X, S) :-",
      "    (   X > 0",
      "    -> S = \"mas\"",
      "    ; S = 'Menos', N = 0'a",
      "    ).",
      "",
    ]);
    const styled = await page.locator(".cm-content").evaluate((content) => {
      const byClass = {};
      for (const span of content.querySelectorAll("span[class^=tok-]")) (byClass[span.className] ??= []).push(span.textContent);
      return byClass;
    });
    assert.deepEqual(styled["tok-comment"], ["% uno"]);
    assert.deepEqual(styled["tok-head"], ["signo"]);
    assert.ok(styled["tok-variable"].includes("X") && styled["tok-variable"].includes("N"));
    assert.deepEqual(styled["tok-string"], ['"mas"']);
    assert.ok(styled["tok-atom"].includes("'Menos'"));
    assert.deepEqual(styled["tok-number"], ["0", "0'a"]);
    assert.ok(styled["tok-operator"].includes(">") && styled["tok-operator"].includes("->"));
    assert.deepEqual(styled["tok-keyword"], [":-"]);
    assert.equal(await page.locator(".cm-lineNumbers .cm-gutterElement", { hasText: /^7$/ }).count(), 1);

    // The cursor after the head's opening bracket: the bracket and its partner are marked.
    await page.keyboard.press("Control+Home");
    await page.keyboard.press("ArrowDown");
    for (let i = 0; i < 6; i++) await page.keyboard.press("ArrowRight");
    assert.deepEqual(await page.locator(".cm-matchingBracket").allTextContents(), ["(", ")"]);

    const beforeTyping = await editorText(page);
    await page.keyboard.press("Control+End");
    await page.keyboard.type("otro.");
    assert.notEqual(await editorText(page), beforeTyping);
    await page.keyboard.press("Control+z");
    assert.equal(await editorText(page), beforeTyping);
    await closePage(page);
  });

  it("keeps the query history, browsed with the arrow keys", async () => {
    const page = await openPage();
    await runQuery(page, "X = 1");
    await runQuery(page, "Y = 2");
    await page.reload();
    const field = page.getByRole("textbox", { name: /^Consulta/ });
    await field.fill("borrador");
    await field.press("ArrowUp");
    assert.equal(await field.inputValue(), "Y = 2");
    await field.press("ArrowUp");
    assert.equal(await field.inputValue(), "X = 1");
    await field.press("ArrowDown");
    assert.equal(await field.inputValue(), "Y = 2");
    await field.press("ArrowDown");
    assert.equal(await field.inputValue(), "borrador");
    await closePage(page);
  });

  it("shows a running timer for a query that runs to the service's time bound", async () => {
    const page = await openPage();
    await startEndlessQuery(page);
    assert.match(await page.locator("#timer").innerText(), /^Ejecutando… \d+,\d s de 30 s$/);
    assert.ok(await page.getByRole("button", { name: "Abandonar" }).isVisible());

    await page.locator(".query-error").waitFor({ timeout: TIME_LIMIT_MS + 5000 });
    assert.match(await page.locator(".query-error pre").textContent(), /^Error en la consulta error\(resource_error\(time_limit\),/);
    assert.match(await page.locator(".query-error .summary").innerText(), /límite de tiempo/);
    assert.ok(await page.locator("#timer").isHidden());
    await closePage(page);
  });

  it("abandons a long query, and the service is free at once", async () => {
    const page = await openPage();
    await runQuery(page, "X = antes");
    await startEndlessQuery(page);
    // The answer before is gone while this one runs; the time runs against the bound.
    assert.equal(await page.locator("table.solutions").count(), 0);
    assert.match(await page.locator("#timer").innerText(), /^Ejecutando… \d+,\d s de 30 s/);
    await page.screenshot({ path: screenshotPath("playground-running.png") });
    await page.getByRole("button", { name: "Abandonar" }).click();
    await page.locator(".query-notice").waitFor();
    assert.match(await page.locator(".query-notice").innerText(), /Consulta abandonada tras \d+,\d s\.\s+El servicio la detiene/);
    assert.ok(await page.locator("#run").isEnabled());

    // The service stops the abandoned work when the connection closes: the next query does not
    // wait for the time bound.
    const started = Date.now();
    await runQuery(page, "true.");
    const elapsed = Date.now() - started;
    assert.deepEqual((await readTable(page)).rows, [["true"]]);
    assert.ok(elapsed < 1000, `true. answered after ${elapsed} ms`);
    await closePage(page);
  });

  it("says when the service is not running", async () => {
    const down = `http://127.0.0.1:${await closedPort()}`;
    const page = await openPage({ serverUrl: down });
    await page.locator('#status[data-state="down"]').waitFor();
    assert.match(await page.locator("#status").innerText(), new RegExp(`no responde en ${down.replace(/\./g, "\\.")}`));
    assert.ok(isRed(await colourOf(page.locator("#status"))));

    const reply = await loadProgram(page);
    assert.equal(await reply.locator(".reply").innerText(), "No se pudo conectar con el servicio.");
    await runQuery(page, "true");
    assert.equal(await page.locator(".query-error pre").innerText(), "No se pudo conectar con el servicio.");
    assert.match(await page.locator("#timing").innerText(), /POST \/query · sin respuesta/);
    await closePage(page);
  });

  it("keeps a changed service address in the browser", async () => {
    const page = await openPage({ serverUrl: `http://127.0.0.1:${await closedPort()}` });
    await page.locator('#status[data-state="down"]').waitFor();
    const field = page.getByLabel("Dirección del servicio");
    await field.fill(service.url.replace("http://", "") + "/");
    await page.getByRole("button", { name: "Conectar" }).click();
    await waitForServiceUp(page);
    assert.equal(await field.inputValue(), service.url);

    // A visit without ?server= uses the address kept in the browser.
    await page.goto(pageUrl());
    await waitForServiceUp(page);
    assert.equal(await page.getByLabel("Dirección del servicio").inputValue(), service.url);
    await closePage(page);
  });

  it("works at 360 pixels wide in the dark scheme", async () => {
    const page = await openPage({ colorScheme: "dark", viewport: { width: 360, height: 740 } });
    await openExample(page, "N reinas");
    await loadProgram(page);
    await runQuery(page, "reinas(6, Filas)");
    assert.equal((await readTable(page)).rows.length, 4);
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= 360, `the page is ${width} px wide`);
    await page.screenshot({ path: screenshotPath("playground-360-dark.png"), fullPage: true });
    await closePage(page);
  });

  it("gives every control a name and reaches it with the keyboard", async () => {
    const page = await openPage();
    const unnamed = await page.evaluate(() =>
      Array.from(document.querySelectorAll("input:not([type=file]), select, button, [contenteditable=true]"))
        .filter((node) => {
          const byLabel = node.labels && Array.from(node.labels).some((label) => label.textContent.trim());
          const byAria = node.getAttribute("aria-label") || node.getAttribute("aria-labelledby");
          const byText = node.tagName === "BUTTON" && node.textContent.trim();
          return !(byLabel || byAria || byText);
        })
        .map((node) => node.outerHTML.slice(0, 80))
    );
    assert.deepEqual(unnamed, []);

    const reached = new Set();
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press("Tab");
      reached.add(await page.evaluate(() => document.activeElement.id || document.activeElement.className));
    }
    for (const id of ["server", "example", "open-example", "open-file", "load", "download", "clause", "query", "run"]) {
      assert.ok(reached.has(id), `Tab reaches #${id}`);
    }
    assert.ok([...reached].some((name) => String(name).includes("cm-content")), "Tab reaches the editor");

    // Keyboard only: load with Ctrl+Enter in the editor, then query.
    await page.locator(".cm-content").focus();
    await page.keyboard.press("Control+Enter");
    await page.locator('#program-result[data-kind="ok"]').waitFor();
    await closePage(page);
  });

  it("works served by a static file server too", async () => {
    const files = createServer(async (request, reply) => {
      const path = normalize(decodeURIComponent(new URL(request.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
      const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
      try {
        const body = await readFile(join(playgroundDir, path === "/" ? "index.html" : path));
        reply.writeHead(200, { "Content-Type": types[extname(path)] ?? "application/octet-stream" }).end(body);
      } catch {
        reply.writeHead(404).end();
      }
    });
    await new Promise((done) => files.listen(0, "127.0.0.1", done));
    try {
      const context = await browser.newContext();
      const page = await context.newPage();
      page.on("request", (request) => requested.push(request.url()));
      await page.goto(`http://127.0.0.1:${files.address().port}/index.html?server=${encodeURIComponent(service.url)}`);
      await waitForServiceUp(page);
      await runQuery(page, "X = 1 ; X = 2");
      assert.deepEqual((await readTable(page)).rows, [["1"], ["2"]]);
      await context.close();
    } finally {
      files.close();
    }
  });

  it("sent no request to any host but the service", () => {
    const foreign = requested.filter((url) => !url.startsWith("file://") && !url.startsWith("blob:") && !url.startsWith("http://127.0.0.1:"));
    assert.deepEqual(foreign, []);
    assert.ok(requested.some((url) => url.startsWith(service.url)));
  });
});
