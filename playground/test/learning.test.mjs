// The page as a student learning Prolog meets it, in Debian's Chromium against the real service:
// answers as Prolog text, a page of solutions at a time, the reason of a failed load marked in the
// editor, errors explained with suggestions, the list of predicates, the program's badge, adding
// a clause beside unloaded edits, halt confirmed, and long values shown whole or folded.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { announcement, closePage, editorText, launchBrowser, loadProgram, openExample, openPageIn, readTable, runQuery, screenshotPath, startService, typeProgram } from "./support.mjs";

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

// A fresh page (fresh local storage) on the page's file, talking to the service.
function openPage({ viewport = { width: 1280, height: 900 } } = {}) {
  return openPageIn(browser, service.url, requested, { viewport });
}

describe("the page a student learns with", () => {
  it("answers with Prolog text: operators, pairs, shared fresh variables", async () => {
    const page = await openPage();
    await runQuery(page, "X = 1+2");
    assert.deepEqual(await readTable(page), { caption: (await readTable(page)).caption, columns: ["X"], rows: [["1+2"]] });
    assert.match(await page.locator(".list-state").innerText(), /completa/);

    await runQuery(page, "findall(X-Y, member(X-Y, [a-1,b-2]), L)");
    assert.deepEqual((await readTable(page)).rows, [["_A", "_B", "[a-1,b-2]"]]);

    await runQuery(page, "X = f(Y, 'hola mundo'), Z = [Y|T]");
    const table = await readTable(page);
    assert.deepEqual(table.columns, ["X", "Y", "Z", "T"]);
    assert.deepEqual(table.rows, [["f(_A,'hola mundo')", "_A", "[_A|_B]", "_B"]]);
    assert.match(await announcement(page), /La primera: X = f\(_A,'hola mundo'\), Y = _A, Z = \[_A\|_B\], T = _B\./);
    assert.deepEqual(await page.locator("table.solutions td .var").allTextContents(), ["_A", "_A", "_A", "_B", "_B"]);
    await page.screenshot({ path: screenshotPath("playground-answers.png") });
    await closePage(page);
  });

  it("shows ten solutions of a generator first, and more when asked", async () => {
    const page = await openPage();
    await runQuery(page, "length(L, N)");
    let table = await readTable(page);
    assert.equal(table.rows.length, 10);
    assert.deepEqual(table.rows[2], ["[_A,_B]", "2"]);
    assert.match(await page.locator(".list-state").innerText(), /cortada: se muestran las 10 primeras/);
    await page.getByRole("button", { name: "Más (10)" }).click();
    await page.locator("#run:not([disabled])").waitFor();
    await page.locator("table.solutions tbody tr:nth-child(20)").waitFor();
    table = await readTable(page);
    assert.equal(table.rows.length, 20);
    assert.deepEqual(table.rows[19][1], "19");
    await page.screenshot({ path: screenshotPath("playground-more.png") });

    // A query that writes: where its output goes, and that asking for more repeats it.
    await runQuery(page, "between(1, 100000, X), write(X), nl");
    assert.equal((await readTable(page)).rows.length, 10);
    const notes = await page.locator(".note").allInnerTexts();
    assert.equal(notes.length, 2);
    assert.match(notes[0], /sale en la consola del servicio/);
    assert.match(notes[1], /vuelve a ejecutar la consulta desde el principio/);
    await closePage(page);
  });

  it("finds why a load failed, marks the clause and explains it", async () => {
    const page = await openPage();
    const cases = [
      ["hecho(1).\nhecho(2).\n\nregla(X) :- hecho(X.\notro(3).\n", "regla(X) :- hecho(X.", /^Línea 4, columna \d+: El programa tiene un error de sintaxis/, "playground-load-syntax.png"],
      ["a(1).\nb(1).\na(2).\n", "a(2).", /^Línea 3, columna 1: Las cláusulas de a\/1 están separadas/, null],
      ["a(1).\n:- 1 > 2.\nb.\n", ":- 1 > 2.", /^Línea 2, columna 1: La directiva :- 1>2 falló/, "playground-load-directive.png"],
    ];
    for (const [program, marked, reason, screenshot] of cases) {
      await typeProgram(page, program);
      const reply = await loadProgram(page);
      await reply.locator(".reason").waitFor();
      assert.equal(await reply.locator(".reply").innerText(), "Error al cargar el código Prolog");
      assert.match(await reply.locator(".reason").innerText(), reason);
      assert.deepEqual(await page.locator(".cm-error-line").allTextContents(), [marked]);
      assert.equal(await page.locator("#sync-badge").innerText(), "no se pudo cargar");
      if (screenshot) await page.screenshot({ path: screenshotPath(screenshot), fullPage: true });
    }
    // The queries offered follow the editor's program.
    await page.locator(".suggestion", { hasText: /^b\.$/ }).waitFor();
    assert.deepEqual(await page.locator(".suggestion").allInnerTexts(), ["a(X).", "b."]);
    // Editing takes the marks away.
    await page.keyboard.press("End");
    await page.keyboard.type(" ");
    assert.equal(await page.locator(".cm-error-line").count(), 0);
    await closePage(page);
  });

  it("explains errors, suggests the predicate meant and lists the predicates there are", async () => {
    const page = await openPage();
    await openExample(page, "Relaciones familiares");
    await loadProgram(page);
    await runQuery(page, "abuleo(X, Y)");
    assert.equal(await page.locator(".query-error .hint").innerText(), "¿Querías decir abuelo/2?");
    assert.ok(await page.locator(".query-error details pre").isHidden(), "the interpreter's text waits in a disclosure");
    await page.locator(".query-error details summary").click();
    assert.match(await page.locator(".query-error details pre").innerText(), /existence_error\(procedure,abuleo\/2\)/);
    await page.screenshot({ path: screenshotPath("playground-suggestion.png") });

    await runQuery(page, "writeln(hola)");
    assert.match(await page.locator(".query-error .hint").innerText(), /write\(X\), nl/);
    // The service's reader refuses a lone ?, and the page asks it as typed.
    await runQuery(page, "X = '?'");
    assert.match(await page.locator(".query-error pre").textContent(), /not enough arguments for placeholders/);
    await runQuery(page, "X is hola + 1");
    assert.match(await page.locator(".query-error .summary").innerText(), /hola\/0 no es una función aritmética/);

    await page.getByRole("button", { name: "Predicados disponibles" }).click();
    const dialog = page.getByRole("dialog", { name: "Predicados disponibles" });
    await dialog.waitFor();
    await dialog.getByLabel("Buscar").fill("call_nth");
    assert.deepEqual(await dialog.locator("tr[data-name]:visible td:first-child").allInnerTexts(), ["call_nth/2"]);
    await page.screenshot({ path: screenshotPath("playground-predicates.png") });
    await dialog.getByRole("button", { name: "Cerrar" }).click();
    await closePage(page);
  });

  it("says whether the editor's program is the service's, and when another client changed it", async () => {
    const page = await openPage();
    assert.equal(await page.locator("#sync-badge").innerText(), "sin cargar");
    await typeProgram(page, "mio(1).\n");
    await loadProgram(page);
    assert.equal(await page.locator("#sync-badge").innerText(), "cargado");
    await page.locator(".cm-content").click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("mio(2).");
    assert.equal(await page.locator("#sync-badge").innerText(), "cambios sin cargar");
    await page.keyboard.press("Control+z");
    assert.equal(await page.locator("#sync-badge").innerText(), "cargado");

    // Another client loads its own program; the next query finds out.
    const other = await fetch(service.url + "/load", { method: "POST", body: "suyo(1).\n" });
    assert.equal(other.status, 200);
    await runQuery(page, "true");
    await page.locator('#sync-badge[data-state="elsewhere"]').waitFor();
    assert.equal(await page.locator("#sync-badge").innerText(), "otro cliente cambió el programa");
    await page.screenshot({ path: screenshotPath("playground-badge.png") });
    await closePage(page);
  });

  it("adds a clause without losing unloaded edits, and says how to add one with no bracket", async () => {
    const page = await openPage();
    await typeProgram(page, "color(rojo).\ncolor(verde).\n");
    await loadProgram(page);
    await page.locator(".cm-content").click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("forma(circulo).\n");
    await page.getByLabel("Añadir una cláusula").fill("color(azul).");
    await page.getByRole("button", { name: "Añadir", exact: true }).click();
    await page.locator('#add-result[data-kind="ok"]').waitFor();
    assert.equal(await editorText(page), "color(azul).\ncolor(rojo).\ncolor(verde).\nforma(circulo).\n");
    assert.deepEqual(await page.locator(".cm-inserted-line").allTextContents(), ["color(azul)."]);
    assert.match(await page.locator("#add-result .detail").innerText(), /cambios sin cargar: se conservan/);
    await page.screenshot({ path: screenshotPath("playground-add-merge.png"), fullPage: true });
    // The service has the clause, not the edit.
    const held = await (await fetch(service.url + "/download")).text();
    assert.equal(held, "color(azul).\ncolor(rojo).\ncolor(verde).\n");
    // The page's own add is no other client's change.
    await runQuery(page, "color(X)");
    assert.deepEqual((await readTable(page)).rows, [["azul"], ["rojo"], ["verde"]]);
    await page.waitForFunction(() => window.lastProgramCheckMs !== undefined);
    assert.equal(await page.locator("#sync-badge").innerText(), "cambios sin cargar");

    await page.getByLabel("Añadir una cláusula").fill("llueve.");
    await page.getByRole("button", { name: "Añadir", exact: true }).click();
    await page.locator('#add-result[data-kind="error"]').waitFor();
    assert.match(await page.locator("#add-result .detail").innerText(), /solo añade cláusulas con paréntesis.*Cargar programa/);
    await page.getByRole("button", { name: "Escribirla al final del programa" }).click();
    assert.match(await editorText(page), /forma\(circulo\)\.\nllueve\.\n$/);
    assert.deepEqual(await page.locator(".cm-inserted-line").allTextContents(), ["llueve."]);
    await closePage(page);
  });

  it("asks before sending a query that calls halt", async () => {
    const page = await openPage();
    let asked = null;
    page.once("dialog", (dialog) => {
      asked = dialog.message();
      dialog.dismiss();
    });
    await runQuery(page, "write(adios), halt");
    assert.match(asked, /termina el servicio, para todos/);
    assert.match(await page.locator(".query-notice").innerText(), /Consulta no enviada/);
    await runQuery(page, "X = sigue");
    assert.deepEqual((await readTable(page)).rows, [["sigue"]]);
    await closePage(page);
  });

  it("wraps long lists between elements and folds very long values", async () => {
    const page = await openPage({ viewport: { width: 360, height: 740 } });
    await runQuery(page, "findall(palabra_larga-N, between(1, 12, N), L)");
    const cell = page.locator("table.solutions td code").last();
    assert.ok((await cell.locator("wbr").count()) >= 11, "a break is allowed after each comma");
    const lines = await cell.evaluate((code) => Math.round(code.getBoundingClientRect().height / parseFloat(getComputedStyle(code).lineHeight)));
    assert.ok(lines > 1, "the list wraps");
    const words = await cell.evaluate((code) => {
      const range = document.createRange();
      const text = code.textContent;
      // Each palabra_larga stays on one line: its first and last characters share a top.
      const tops = [];
      let at = 0;
      for (const node of code.childNodes) {
        if (node.nodeType !== Node.TEXT_NODE) continue;
        const i = node.data.indexOf("palabra_larga");
        if (i >= 0) {
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          const first = range.getBoundingClientRect().top;
          range.setStart(node, i + 12);
          range.setEnd(node, i + 13);
          tops.push(first === range.getBoundingClientRect().top);
        }
        at += node.data.length;
      }
      return { tops, length: text.length };
    });
    assert.ok(words.tops.length > 0 && words.tops.every(Boolean), "no atom is broken across lines");

    await runQuery(page, "findall(N, between(1, 400, N), L)");
    assert.match(await page.locator("table.solutions td code").last().innerText(), /…$/);
    await page.getByRole("button", { name: "ver todo" }).click();
    assert.match(await page.locator("table.solutions td code").last().innerText(), /,400\]$/);
    await closePage(page);
  });

  it("sent no request to any host but the service", () => {
    const foreign = requested.filter((url) => !url.startsWith("file://") && !url.startsWith("blob:") && !url.startsWith("http://127.0.0.1:"));
    assert.deepEqual(foreign, []);
  });
});
