// What the page's wrapped query costs beside the query sent as it is: queries of 1,000 solutions
// through the real service (build/tests/playground_launcher), each timed from request to reply,
// the best of several runs. The plain query's solutions must have a JSON form, so the queries
// bind atoms, numbers and lists; the wrapped one writes each solution as text besides. Also what
// the page's look at the program after each query costs: one GET /download, of a small program
// and of one of 1,000 clauses.
//
//   node bench/wrapper-cost.mjs [repeats]
import { wrapQuery } from "../src/answers.js";
import { startService } from "../test/support.mjs";

const repeats = Number(process.argv[2] ?? "20");
const service = await startService({ timeLimitMs: 30_000 });

async function best(query, path = "/query") {
  let fastest = Infinity;
  for (let i = 0; i < repeats; i++) {
    const started = performance.now();
    const reply = path === "/query" ? await fetch(service.url + path, { method: "POST", body: JSON.stringify({ query }) }) : await fetch(service.url + path);
    await reply.text();
    if (reply.status !== 200) throw new Error(`${query ?? path}: ${reply.status}`);
    fastest = Math.min(fastest, performance.now() - started);
  }
  return fastest;
}

try {
  const queries = ["between(1, 1000, X).", "between(1, 1000, X), atom_length(abc, N), L = [X, a, 'b c', [N]]."];
  for (const query of queries) {
    const plain = await best(query);
    const wrapped = await best(wrapQuery(query, { limit: 1000 }));
    console.log(`${query}\n  as it is: ${plain.toFixed(1)} ms   wrapped: ${wrapped.toFixed(1)} ms   (+${(wrapped - plain).toFixed(1)} ms for 1,000 solutions)`);
  }
  for (const clauses of [10, 1000]) {
    const program = Array.from({ length: clauses }, (_, i) => `progenitor(persona_${i}, persona_${i + 1}).\n`).join("");
    await fetch(service.url + "/load", { method: "POST", body: program });
    console.log(`GET /download of ${clauses} clauses (${program.length} bytes): ${(await best(null, "/download")).toFixed(2)} ms`);
  }
} finally {
  await service.stop();
}
