// The page in local mode, in Debian's Chromium: Prolog runs in the page itself (the engine's
// WebAssembly build in a worker), opened from file:// with no service to talk to.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { closedPort, launchBrowser, pageUrl, screenshotPath, startService } from "./support.mjs";

let browser;
let service;
let nowhere;
const requested = [];

before(async () => {
  [browser, service] = await Promise.all([launchBrowser(), startService()]);
  nowhere = `http://127.0.0.1:${await closedPort()}`;
});

after(async () => {
  await browser?.close();
  await service?.stop();
});

// A fresh page (fresh storage) opened from its file with no ?server=. `server`: the address the
// browser has kept, by default one where nothing answers, so that the page finds no service.
async function openPage({ server = nowhere, query = "", viewport = { width: 1280, height: 900 } } = {}) {
  const context = await browser.newContext({ viewport, acceptDownloads: true });
  await context.addInitScript((address) => window.localStorage.setItem("prolog-playground.server", address), server);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error));
  page.on("request", (request) => requested.push(request.url()));
  await page.goto(pageUrl() + query);
  page.errors = errors;
  return page;
}

async function closePage(page) {
  assert.deepEqual(page.errors, [], "the page raised no script error");
  await page.context().close();
}

// The back end the browser keeps for the next visit.
function keptBackend(page) {
  return page.evaluate(() => window.localStorage.getItem("prolog-playground.backend"));
}

// On a timeout, says where the page stands instead: which back end, what the status line says and
// the choice the browser kept.
async function waitForLocal(page) {
  try {
    await page.locator('body[data-backend="local"] #status[data-state="up"]').waitFor({ timeout: 20_000 });
  } catch (error) {
    const state = await page.evaluate(() => ({
      backend: document.body.dataset.backend,
      status: document.getElementById("status").dataset.state,
      text: document.getElementById("status-text").textContent,
    }));
    state.kept = await keptBackend(page);
    throw new Error(`the page did not come up in local mode: ${JSON.stringify(state)}`, { cause: error });
  }
}

async function typeProgram(page, text) {
  await page.locator(".cm-content").click();
  await page.keyboard.press("Control+A");
  await page.keyboard.insertText(text);
}

async function loadProgram(page) {
  await page.getByRole("button", { name: "Cargar programa" }).click();
  await page.locator('#program-result:not([data-kind="pending"])').waitFor();
  return page.locator("#program-result");
}

async function runQuery(page, query) {
  const field = page.getByRole("textbox", { name: /^Consulta/ });
  await field.fill(query);
  await field.press("Enter");
  await page.locator("#run:not([disabled])").waitFor();
}

async function rows(page) {
  return page.locator("table.solutions tbody").evaluate((body) => Array.from(body.rows, (row) => Array.from(row.cells).slice(1).map((cell) => cell.textContent)));
}

describe("the page in local mode", () => {
  it("opens in local mode when no service answers, and runs the family example there", async () => {
    const page = await openPage();
    await waitForLocal(page);
    assert.ok(await page.getByRole("radio", { name: "En este navegador" }).isChecked());
    assert.match(await page.locator("#status").innerText(), /se ejecuta en esta página/);
    assert.ok(await page.locator("#server-form").isHidden(), "the service's address is not asked for");

    await page.getByRole("combobox", { name: "Ejemplo" }).selectOption({ label: "Relaciones familiares" });
    await page.getByRole("button", { name: "Abrir ejemplo" }).click();
    const reply = await loadProgram(page);
    assert.equal(await reply.locator(".reply").innerText(), "Código Prolog cargado exitosamente");
    await runQuery(page, "abuelo(Z, A)");
    assert.deepEqual((await rows(page)).slice(0, 2), [["ana", "lucia"], ["ana", "tomas"]]);
    assert.match(await page.locator("#timing").innerText(), /POST \/query · 200 · .* en este navegador/);

    // What write/1 writes shows in the output pane, in order, as it was written.
    await runQuery(page, "abuelo(ana, N), write(N), write(' '), fail ; nl, write(fin), nl");
    assert.equal(await page.locator("#output").innerText(), "lucia tomas mario \nfin\n");
    assert.ok(await page.getByRole("heading", { name: "Salida" }).isVisible());
    await page.screenshot({ path: screenshotPath("playground-local.png"), fullPage: true });

    // Abandoning ends the worker; a fresh one has the program compiled again and answers next.
    const field = page.getByRole("textbox", { name: /^Consulta/ });
    await field.fill("repeat, fail");
    await field.press("Enter");
    await page.locator("#timer:not([hidden])").waitFor();
    await page.getByRole("button", { name: "Abandonar" }).click();
    await page.locator(".query-notice").waitFor();
    assert.match(await page.locator(".query-notice").innerText(), /Consulta abandonada tras \d+,\d s\.\s+El intérprete de esta página .* compilado otra vez/);
    const started = Date.now();
    await runQuery(page, "abuelo(pedro, N)");
    assert.deepEqual(await rows(page), [["lucia"], ["tomas"], ["mario"]]);
    assert.ok(Date.now() - started < 5000, "the next query is answered at once");
    assert.match(await page.locator("#output").innerText(), /intérprete nuevo/);
    await closePage(page);
  });

  it("keeps separate programs in two pages side by side", async () => {
    const [left, right] = await Promise.all([openPage({ query: "?local" }), openPage({ query: "?local" })]);
    await Promise.all([waitForLocal(left), waitForLocal(right)]);
    await typeProgram(left, "lado(izquierdo).\n");
    await typeProgram(right, "lado(derecho).\n");
    await loadProgram(left);
    await loadProgram(right);
    await runQuery(left, "assertz(visto(izquierda))");
    await runQuery(left, "lado(L)");
    await runQuery(right, "lado(L)");
    assert.deepEqual(await rows(left), [["izquierdo"]]);
    assert.deepEqual(await rows(right), [["derecho"]]);
    await runQuery(right, "visto(X)");
    assert.match(await right.locator(".query-error pre").textContent(), /existence_error\(procedure,visto\/1\)/);
    await closePage(left);
    await closePage(right);
  });

  it("says why a load failed and where, adds, downloads, and survives halt", async () => {
    const page = await openPage({ query: "?local" });
    await waitForLocal(page);
    await typeProgram(page, "bien(1).\nmal(X) :- X = .\n");
    const reply = await loadProgram(page);
    assert.equal(await reply.getAttribute("data-kind"), "error");
    assert.equal(await reply.locator(".reply").innerText(), "Error al cargar el código Prolog");
    assert.match(await reply.locator(".reason").innerText(), /^Línea 2, columna 15: El programa tiene un error de sintaxis/);
    assert.equal(await reply.locator("details pre").textContent(), "unexpected token: end(.)");
    assert.deepEqual(await page.locator(".cm-error-line").allTextContents(), ["mal(X) :- X = ."]);
    assert.match(await page.locator("#output").innerText(), /^Error al cargar el código Prolog: unexpected token: end\(\.\)$/m);

    await typeProgram(page, "color(rojo).\ncolor(verde).\n");
    await loadProgram(page);
    await page.getByLabel("Añadir una cláusula").fill("color(azul).");
    await page.getByRole("button", { name: "Añadir", exact: true }).click();
    await page.locator('#add-result[data-kind="ok"]').waitFor();
    assert.match(await page.locator("#add-result").innerText(), /programa del intérprete de esta página/);
    await runQuery(page, "color(C)");
    assert.deepEqual(await rows(page), [["azul"], ["rojo"], ["verde"]]);
    const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Descargar code.pl" }).click()]);
    assert.equal(download.suggestedFilename(), "code.pl");

    await runQuery(page, "halt");
    assert.match(await page.locator(".query-notice").innerText(), /halt/);
    await runQuery(page, "color(C)");
    assert.match(await page.locator(".query-error pre").textContent(), /existence_error\(procedure,color\/1\)/);
    await closePage(page);
  });

  it("keeps the choice: ?local beside a service, and the server again once chosen", async () => {
    const page = await openPage({ server: service.url, query: "?local" });
    await waitForLocal(page);
    await page.getByRole("radio", { name: "Servidor" }).check();
    await page.locator('body[data-backend="server"] #status[data-state="up"]').waitFor();
    await page.getByRole("radio", { name: "En este navegador" }).check();
    await waitForLocal(page);
    assert.equal(await keptBackend(page), "local");
    // No ?local now: the kept choice wins over the service that answers.
    await page.goto(pageUrl());
    await waitForLocal(page);
    assert.ok(await page.getByRole("radio", { name: "En este navegador" }).isChecked());
    await closePage(page);

    // With nothing kept and the service answering, the page talks to the service.
    const fresh = await openPage({ server: service.url });
    await fresh.locator('body[data-backend="server"] #status[data-state="up"]').waitFor();
    await closePage(fresh);
  });

  it("works at 360 pixels wide, the output pane included", async () => {
    const page = await openPage({ query: "?local", viewport: { width: 360, height: 740 } });
    await waitForLocal(page);
    await page.getByRole("combobox", { name: "Ejemplo" }).selectOption({ label: "N reinas" });
    await page.getByRole("button", { name: "Abrir ejemplo" }).click();
    await loadProgram(page);
    await runQuery(page, "reinas(6, Filas), write(Filas), nl");
    assert.equal((await rows(page)).length, 4);
    assert.match(await page.locator("#output").innerText(), /^\[2,4,6,1,3,5\]$/m);
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= 360, `the page is ${width} px wide`);
    await page.screenshot({ path: screenshotPath("playground-local-360.png"), fullPage: true });
    await closePage(page);
  });

  it("sent no request beyond its own files, the engine's worker and the services it looked for", () => {
    const foreign = requested.filter((url) => !url.startsWith("file://") && !url.startsWith("blob:") && !url.startsWith("http://127.0.0.1:"));
    assert.deepEqual(foreign, []);
  });
});
