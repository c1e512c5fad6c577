// Runs one benchmark program in the engine's WebAssembly build under Node.js, as bench/prolog_run
// does in the native build: loads the file, runs `run` the given number of times and prints the
// best user CPU time in seconds (what SWI-Prolog's statistics(cputime, _) counts). The first run
// also gives V8 the time to compile the module's hot code fully, which later runs then use.
//
//   node bench/engine-run.mjs program.pl [repeats]
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { Interpreter, decodeText } from "../src/engine/interpreter.js";

const [file, repeatsText = "3"] = process.argv.slice(2);
if (!file) {
  console.error("usage: node bench/engine-run.mjs program.pl [repeats]");
  process.exit(2);
}
const enginePath = process.env.PROLOG_ENGINE_JS ?? resolve(fileURLToPath(new URL("../..", import.meta.url)), "build-wasm/src/wasm/prolog-engine.js");
const createPrologEngine = createRequire(import.meta.url)(enginePath);
const module = await createPrologEngine({ onOutput: (fd, bytes) => process.stderr.write(bytes) });
const prolog = new Interpreter(module);
// A benchmark runs as long as it takes: no time bound of the page's.
prolog.setTimeLimit(0xffffffff);
const loaded = prolog.compile(readFileSync(file));
if (!loaded.ok) {
  console.error(`load failed: ${loaded.error ? decodeText(loaded.error) : "halt"}`);
  process.exit(1);
}
let best = Infinity;
for (let i = 0; i < Number(repeatsText); i++) {
  const started = process.cpuUsage();
  const error = prolog.startQuery("run.");
  const step = error ? { solution: false, error } : prolog.next();
  const seconds = process.cpuUsage(started).user / 1e6;
  if (!step.solution) {
    console.error(`run failed: ${step.error ? decodeText(step.error) : "no solution"}`);
    process.exit(1);
  }
  prolog.closeQuery();
  best = Math.min(best, seconds);
}
console.log(best.toFixed(4));
