// The engine's Prolog corpus (tests/prolog, the format in tests/README.md) run against the
// WebAssembly build under Node.js, through the same facade the page uses: every case must end as
// it does in the native build (tests/prolog/corpus_test.cpp), except the few that
// tests/prolog/tests.cmake lists as needing what the browser build deliberately lacks.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { before, describe, it } from "node:test";
import { Interpreter, decodeText } from "../src/engine/interpreter.js";
import { loadEngine, repoDir } from "./support.mjs";

const corpusDir = resolve(repoDir, "tests/prolog");
// A case that runs longer than this is stopped, as the native driver's watchdog stops it.
const CASE_TIME_LIMIT_MS = 20_000;
const SOLUTION_LIMIT = 20;

// The corpus files and the cases left out, both from the list the native build reads.
function corpusList() {
  const text = readFileSync(resolve(corpusDir, "tests.cmake"), "utf8");
  const list = (name) => {
    const match = new RegExp(`set\\(${name}\\s([^)]*)\\)`).exec(text);
    assert.ok(match, `tests.cmake sets ${name}`);
    return match[1].replace(/#.*$/gm, "").split(/\s+/).filter(Boolean);
  };
  return { files: list("CORPUS_FILES"), leftOut: new Set(list("CORPUS_NOT_IN_WEBASSEMBLY")) };
}

// Variable numbers (_123) compare as _.
const normalize = (text) => text.replace(/_\d+/g, "_");

function loadCases(files) {
  const cases = [];
  for (const file of files) {
    const lines = readFileSync(resolve(corpusDir, file), "utf8").split("\n");
    if (lines[lines.length - 1] === "") lines.pop();
    let program = "";
    let loadError = "";
    let memoryLimit = 0;
    let earlier = [];
    let current = null;
    for (let i = 0; i < lines.length; i++) {
      const line = lines[i];
      const number = i + 1;
      if (line.startsWith("%")) continue;
      if (line === "program:") {
        program = "";
        loadError = "";
        memoryLimit = 0;
        current = null;
        for (i++; i < lines.length && lines[i] !== "end."; i++) program += lines[i] + "\n";
        earlier = [];
        continue;
      }
      if (line.startsWith("load error: ")) {
        loadError = line.slice(12);
        continue;
      }
      if (line.startsWith("memory limit: ")) {
        memoryLimit = Number(line.slice(14)) * 1024 * 1024;
        continue;
      }
      if (line.startsWith("?- ")) {
        current = { name: `${file}:${number}`, program, earlier: [...earlier], loadError, memoryLimit, query: line.slice(3), expected: [] };
        cases.push(current);
        earlier.push(line.slice(3));
        continue;
      }
      if (line === "") {
        current = null;
        continue;
      }
      if (current) current.expected.push(line);
    }
  }
  return cases;
}

function bindings(interpreter) {
  const terms = interpreter.terms();
  return terms.length === 0 ? "true" : terms.map(({ name, text }) => `${name} = ${text}`).join(", ");
}

// The outcome lines of a case, as the native driver writes them.
function runCase(module, c) {
  const p = new Interpreter(module);
  try {
    p.setTimeLimit(CASE_TIME_LIMIT_MS);
    if (c.memoryLimit) p.setMemoryLimit(c.memoryLimit);
    const loaded = p.compile(c.program);
    if (!c.loadError) assert.ok(loaded.ok, `program failed to load: ${loaded.error && decodeText(loaded.error)}`);
    else {
      assert.ok(!loaded.ok, `program loaded, expected: ${c.loadError}`);
      assert.equal(normalize(decodeText(loaded.error)), normalize(c.loadError));
    }
    for (const text of c.earlier) {
      if (p.startQuery(text) === null) {
        for (let i = 0; i < SOLUTION_LIMIT && p.next().solution; i++);
        p.closeQuery();
      }
    }
    const actual = [];
    const startError = p.startQuery(c.query);
    if (startError) return [`error: ${normalize(decodeText(startError))}`];
    let more = false;
    let alternatives = true;
    let step;
    while ((step = p.next()).solution) {
      if (actual.length === SOLUTION_LIMIT) {
        more = true;
        break;
      }
      actual.push(normalize(bindings(p)));
      alternatives = p.alternativesLeft();
    }
    if (step.halted !== undefined) actual.push(`halted: ${step.halted}`);
    else if (more) actual.push("...");
    else if (step.error) actual.push(`error: ${normalize(decodeText(step.error))}`);
    else if (!alternatives && c.expected.at(-1) === "deterministic") actual.push("deterministic");
    else actual.push("false");
    p.closeQuery();
    return actual;
  } finally {
    p.destroy();
  }
}

const { files, leftOut } = corpusList();
const cases = loadCases(files);
let module;

before(async () => {
  module = await loadEngine();
});

describe("the Prolog corpus in the WebAssembly build", () => {
  it("leaves out only cases that exist", () => {
    const names = new Set(cases.map((c) => c.name));
    assert.deepEqual([...leftOut].filter((name) => !names.has(name)), []);
  });
  for (const c of cases) {
    it(c.name, { skip: leftOut.has(c.name) && "needs what the WebAssembly build lacks (tests.cmake)" }, () => {
      let actual = runCase(module, c);
      let expected = c.expected;
      if (expected.at(-1) === "..." && actual.length > expected.length && actual.at(-1) === "...") {
        actual = [...actual.slice(0, expected.length - 1), "..."];
      }
      assert.deepEqual(actual, expected, `query: ${c.query}`);
    });
  }
});
