// What the browser tests share: the real service started on a free port, Debian's Chromium driven
// by playwright-core, the page opened against that service, and where screenshots go.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import { dirname, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const playgroundDir = resolve(here, "..");
export const repoDir = resolve(playgroundDir, "..");

// Set by `make test-playground`; the defaults fit the release build of `make build`.
const launcherPath = process.env.PLAYGROUND_LAUNCHER ?? resolve(repoDir, "build/tests/playground_launcher");
export const artifactsDir = process.env.PLAYGROUND_ARTIFACTS ?? resolve(repoDir, "build/playground");
// The service's bound on each request's work in these tests, instead of its 30 seconds.
export const TIME_LIMIT_MS = 3000;

function chromiumPath() {
  const candidates = [process.env.CHROMIUM, "/usr/lib/chromium/chromium", "/usr/bin/chromium", "/usr/bin/chromium-browser"];
  const found = candidates.find((candidate) => candidate && existsSync(candidate));
  if (!found) throw new Error("Chromium not found: install Debian's chromium package (make test does) or set CHROMIUM");
  return found;
}

// The engine's WebAssembly module, as `make wasm` builds it.
export const engineModulePath = process.env.PROLOG_ENGINE_JS ?? resolve(repoDir, "build-wasm/src/wasm/prolog-engine.js");

// The service, as its own process: `url` to reach it, `output()` what it has printed so far (its
// diagnostic lines), `stop()`.
export async function startService({ timeLimitMs = TIME_LIMIT_MS } = {}) {
  if (!existsSync(launcherPath)) {
    throw new Error(`${launcherPath} is missing: build it with make build (or set PLAYGROUND_LAUNCHER)`);
  }
  const child = spawn(launcherPath, ["--time-limit-ms", String(timeLimitMs)], { stdio: ["pipe", "pipe", "inherit"] });
  let output = "";
  const port = await new Promise((resolvePort, reject) => {
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`the launcher ended with status ${code} before it served`)));
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk) => {
      output += chunk;
      const firstLine = /^(\d+)\n/.exec(output);
      if (firstLine) resolvePort(Number(firstLine[1]));
    });
  });
  child.removeAllListeners("exit");
  return {
    url: `http://127.0.0.1:${port}`,
    output: () => output,
    async stop() {
      if (child.exitCode !== null) return;
      const ended = new Promise((done) => child.once("exit", done));
      child.stdin.end();
      const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
      await ended;
      clearTimeout(timer);
    },
  };
}

// The engine's module instantiated under Node.js; `options` are the module's (onOutput, say).
export async function loadEngine(options = {}) {
  if (!existsSync(engineModulePath)) throw new Error(`${engineModulePath} is missing: build it with make wasm (or set PROLOG_ENGINE_JS)`);
  const createPrologEngine = createRequire(import.meta.url)(engineModulePath);
  return createPrologEngine(options);
}

// A loopback port on which nothing listens.
export async function closedPort() {
  const server = createServer();
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address();
  await new Promise((done) => server.close(done));
  return port;
}

export async function launchBrowser() {
  // playwright-core adds --headless, --no-sandbox (as root), a fresh --user-data-dir and the flags
  // that keep Chromium off the network: background networking, component updates, sync.
  return chromium.launch({
    executablePath: chromiumPath(),
    args: [
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// A fresh page (fresh local storage) in `browser` on the page's file, talking to `serverUrl`; every
// URL it requests goes to `requested`, its script errors to page.errors (closePage checks them).
export async function openPageIn(browser, serverUrl, requested, contextOptions) {
  const context = await browser.newContext(contextOptions);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error));
  page.on("request", (request) => requested.push(request.url()));
  await page.goto(pageUrl(serverUrl));
  page.errors = errors;
  return page;
}

export async function closePage(page) {
  assert.deepEqual(page.errors, [], "the page raised no script error");
  await page.context().close();
}

export function pageUrl(serverUrl) {
  const url = pathToFileURL(resolve(playgroundDir, "index.html"));
  if (serverUrl !== undefined) url.searchParams.set("server", serverUrl);
  return url.href;
}

export function screenshotPath(name) {
  mkdirSync(artifactsDir, { recursive: true });
  return resolve(artifactsDir, name);
}

// --- What the browser tests do on the page --------------------------------------------------

// Replaces the editor's text as a paste would. Beside a busy processor a select-all can be lost:
// the text is emptied (and looked at) first.
export async function typeProgram(page, text) {
  await page.locator(".cm-content").click();
  for (let tries = 0; tries < 3 && (await editorText(page)) !== ""; tries++) {
    await page.keyboard.press("Control+A");
    await page.keyboard.press("Delete");
  }
  await page.keyboard.insertText(text);
}

export async function editorText(page) {
  return page.locator(".cm-content").evaluate((content) =>
    Array.from(content.querySelectorAll(".cm-line"), (line) => line.textContent).join("\n")
  );
}

export async function openExample(page, title) {
  await page.getByRole("combobox", { name: "Ejemplo" }).selectOption({ label: title });
  await page.getByRole("button", { name: "Abrir ejemplo" }).click();
}

export async function loadProgram(page) {
  await page.getByRole("button", { name: "Cargar programa" }).click();
  await page.locator('#program-result:not([data-kind="pending"])').waitFor();
  return page.locator("#program-result");
}

// Runs a query by typing it and pressing Enter; waits for its outcome.
export async function runQuery(page, query) {
  const field = page.getByRole("textbox", { name: /^Consulta/ });
  await field.fill(query);
  await field.press("Enter");
  await page.locator("#run:not([disabled])").waitFor();
}

// What the live region announces. The page empties it and sets the text a moment later (so that
// the same text twice is announced twice): wait for the text.
export async function announcement(page) {
  const region = page.locator("#announce:not(:empty)");
  await region.waitFor();
  return region.innerText();
}

// The results table: its column headings (after #) and its rows of cell texts.
export async function readTable(page) {
  return page.locator("table.solutions").evaluate((table) => ({
    caption: table.caption.textContent,
    columns: Array.from(table.tHead.rows[0].cells).slice(1).map((cell) => cell.textContent),
    rows: Array.from(table.tBodies[0].rows, (row) => Array.from(row.cells).slice(1).map((cell) => cell.textContent)),
  }));
}
