// One table of requests, run against the service and against the page's local back end (the
// engine's WebAssembly module behind local-service.js, under Node.js): every step must give the
// same status and the same body, and the lines the service prints on its console must be the
// local back end's console lines. Where the service's behaviour is written down (the replies of
// the load, add, query and solution-value routes), the step says what it must be, so that the two
// cannot agree on a wrong answer.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { LocalService } from "../src/engine/local-service.js";
import { loadEngine, startService } from "./support.mjs";

const TIME_LIMIT_MS = 1500;

let service;
let local;
// What the local back end printed, its console lines and the interpreter's output in order.
let localPrinted = "";

before(async () => {
  const [started, module] = await Promise.all([
    startService({ timeLimitMs: TIME_LIMIT_MS }),
    loadEngine({ onOutput: (fd, bytes) => (localPrinted += new TextDecoder().decode(bytes)) }),
  ]);
  service = started;
  local = new LocalService(module, { onConsole: (text) => (localPrinted += text), timeLimitMs: TIME_LIMIT_MS });
});

after(async () => {
  local?.destroy();
  await service?.stop();
});

const q = (text) => JSON.stringify({ query: text });
const load = (text, expect) => ({ method: "POST", path: "/load", body: text, expect });
const add = (text, expect) => ({ method: "POST", path: "/add", body: text, expect });
const query = (text, expect) => ({ method: "POST", path: "/query", body: q(text), expect });
const raw = (body, expect) => ({ method: "POST", path: "/query", body, expect });
const download = (expect) => ({ method: "GET", path: "/download", body: undefined, expect });
const ok = (body) => [200, body];
const results = (json) => [200, JSON.stringify(json) + "\n"];
const failed = (status, text) => [status, text + "\n"];
const LOADED = ok("Código Prolog cargado exitosamente");
const ADDED = ok("Hecho agregado correctamente");
const CORRECT = results({ results: [{ message: "La consulta es correcta" }] });
const NONE = results({ results: [{ message: "No se encontraron resultados" }] });

const FAMILY = "progenitor(ana, carlos).\nprogenitor(carlos, lucia).\n\nabuelo(A, N) :- progenitor(A, P), progenitor(P, N).\n";

const cases = [
  ["an empty load, and the download of it", [load("", LOADED), download(ok("")), query("current_predicate(member/2).", CORRECT)]],
  ["a load, its queries and its download", [load(FAMILY, LOADED), query("abuelo(X, Y).", results({ results: [{ X: "ana", Y: "lucia" }] })), download(ok(FAMILY))]],
  ["a load with a syntax error keeps the text, installs nothing", [
    load("bien(1).\nmal(:- .\n", failed(500, "Error al cargar el código Prolog")),
    download(ok("bien(1).\nmal(:- .\n")),
    query("bien(X)."),
  ]],
  ["every way a load fails", [
    load("a(1).\nb.\na(2).\n", failed(500, "Error al cargar el código Prolog")),
    load("X :- true.\n"),
    load("3.\n"),
    load("p :- 1.\n"),
    load(":- fail.\n"),
    load(":- initialization(fail).\np(1).\n"),
    query("p(X).", results({ results: [{ X: 1 }] })),
    load(":- ensure_loaded(nowhere).\n"),
    load(":- dynamic counter/1.\n"),
    load(":- use_module(library(lists)).\n"),
    load("q(?).\n"),
    load("\ufeffp.\n"),
  ]],
  ["a directive that writes, carriage returns, a program read again", [
    load(":- write(hola), nl.\r\np(1).\r\np(2).\r\n", LOADED),
    query("p(X).", results({ results: [{ X: 1 }, { X: 2 }] })),
    load(":- write(hola), nl.\r\np(1).\r\np(2).\r\n", LOADED),
    query("findall(X, p(X), L).", results({ results: [{ L: [1, 2], X: null }] })),
  ]],
  ["adds to an empty program and to one that ends in a line feed", [
    load(""),
    add("p(1).", ADDED),
    download(ok("\np(1).")),
    load("q(1).\n"),
    add("  p(2).\n\n", ADDED),
    download(ok("q(1).\n\np(2).")),
  ]],
  ["add places the clause before the first of its name", [
    load("p(1).\n  p(2).\r\nq(1).\np(3).\n"),
    add("p(0).", failed(500, "Error al agregar el hecho: p/1 is discontiguous")),
    load("q(1).\n  p(1).\r\np(2).\n"),
    add("p(0).", ADDED),
    download(ok("q(1).\np(0).\n  p(1).\r\np(2).\n")),
    query("p(X).", results({ results: [{ X: 0 }, { X: 1 }, { X: 2 }] })),
  ]],
  ["what add refuses, and what it takes as it is", [
    load("pa(1).\npadre(x).\n"),
    add("", failed(400, "Hecho o regla inválido")),
    add(" \n\t ", failed(400, "Hecho o regla inválido")),
    add("llueve.", failed(400, "Hecho o regla inválido")),
    add("p :- q.", failed(400, "Hecho o regla inválido")),
    add("pa(0).", ADDED),
    add("padre(y)", ),
    download(),
    add("p :- write(x).", ADDED),
    add("(a :- b).", ),
    add("q(1). q(2).", ADDED),
    download(),
  ]],
  ["a name with two arities, a comment and a clause that continues", [
    load("f(1).\n/* f(9) is no clause\nf(8).\n*/\ng :-\n f(2).\nf(a, b).\n"),
    add("f(0).", ),
    download(),
    add("f(x, y).", ),
    download(),
  ]],
  ["multifile clauses accumulate with each add", [
    load(":- multifile(m/1).\nm(1).\n"),
    add("n(1).", ADDED),
    add("n(2).", ADDED),
    query("findall(X, m(X), L).", results({ results: [{ L: [1, 1, 1], X: null }] })),
  ]],
  ["an add that fails keeps the program", [
    load("p(1).\n"),
    add("p(2) :- .", ),
    download(ok("p(1).\n")),
    add("p(3)", ),
    download(ok("p(1).\n")),
  ]],
  ["a query asserts what the download does not show", [
    load("p(1).\n"),
    query("assertz(q(7)).", CORRECT),
    query("q(X).", results({ results: [{ X: 7 }] })),
    download(ok("p(1).\n")),
    query("assertz(p(2)).", failed(500, "Error en la consulta error(permission_error(modify,static_procedure,p/1),assertz/1)")),
  ]],
  ["the query route's bodies", [
    load(""),
    { method: "GET", path: "/query", body: undefined, expect: failed(405, "Método no permitido") },
    raw("", failed(400, "Consulta inválida")),
    raw('{"query": 5}', failed(400, "Consulta inválida")),
    raw('["true."]', failed(400, "Consulta inválida")),
    raw("{}", failed(500, "Error en la consulta EOF")),
    raw('{"query": null}', failed(500, "Error en la consulta EOF")),
    raw("null", failed(500, "Error en la consulta EOF")),
    raw('{"QUERY": "true."}', CORRECT),
    raw('{"query": "true.", "extra": [1, 2]}', CORRECT),
    raw('{"query": "X = 1."} and then anything', results({ results: [{ X: 1 }] })),
    raw('{"query": "X = 1.", "Query": "X = 2."}', results({ results: [{ X: 2 }] })),
    raw('{"query": "X = \\u00e9."}', results({ results: [{ X: "é" }] })),
    raw('{"query": "true.", }'),
    raw('{"query": "\\ud800."}'),
  ]],
  ["answers and messages", [
    load(""),
    query("true.", CORRECT),
    query("fail.", NONE),
    query("member(_, [a,b]).", results({ results: [{}, {}] })),
    query("member(_, [a]).", CORRECT),
    query("X = 1 ; X = 2.", results({ results: [{ X: 1 }, { X: 2 }] })),
    query("X = Y.", results({ results: [{ X: null, Y: null }] })),
    query("member(_X, [1]).", results({ results: [{ _X: 1 }] })),
    query("Z = 1, A = 2, a = _B.", results({ results: [{ A: 2, Z: 1, _B: "a" }] })),
    query("X = 1. and more", results({ results: [{ X: 1 }] })),
  ]],
  ["query syntax errors", [
    load(""),
    query("X = 1", failed(500, "Error en la consulta unexpected token: integer(1)")),
    query("true", failed(500, "Error en la consulta EOF")),
    query("X = ", failed(500, "Error en la consulta EOF")),
    query("X = ? .", failed(500, "Error en la consulta not enough arguments for placeholders")),
    query("X = ?.", failed(500, "Error en la consulta EOF")),
    query("member(X,[1,2])", failed(500, "Error en la consulta unexpected token: close())")),
    query("foo(", failed(500, "Error en la consulta EOF")),
    query("X = 9223372036854775808."),
  ]],
  ["errors while solving", [
    load("p :- q.\n"),
    query("foo(1)."),
    query("X is foo + 1.", failed(500, "Error en la consulta error(type_error(evaluable,foo/0),is/2)")),
    query("atom_length(X, L).", failed(500, "Error en la consulta error(instantiation_error,atom_length/2)")),
    query("X = 1, foo."),
    query("p.", failed(500, "Error en la consulta error(existence_error(procedure,q/0),p/0)")),
    query("writeln(hello)."),
    query("(X = 1 ; X is 1 / 0)."),
    query("X is 9223372036854775807 + 1."),
    query("catch(throw(mine), E, true).", results({ results: [{ E: "mine" }] })),
    query("throw(f(X, 'a b'))."),
  ]],
  ["solution values", [
    load(""),
    query("X = [].", results({ results: [{ X: [] }] })),
    query("X = '[]'.", results({ results: [{ X: [] }] })),
    query("X = ''.", results({ results: [{ X: "" }] })),
    query("X = 'hello world'.", results({ results: [{ X: "hello world" }] })),
    query('X = "abc".', results({ results: [{ X: ["a", "b", "c"] }] })),
    query('X = "".', results({ results: [{ X: [] }] })),
    query("X = [1, 2.5, a, [b], Y].", results({ results: [{ X: [1, 2.5, "a", ["b"], null], Y: null }] })),
    query("X = -3.", results({ results: [{ X: -3 }] })),
    query("X = 9223372036854775807.", ok('{"results":[{"X":9223372036854775807}]}\n')),
    query("X = -9223372036854775808."),
    query("atom_codes(abc, L).", results({ results: [{ L: [97, 98, 99] }] })),
    query("L = [a|T], T = [b].", results({ results: [{ L: ["a", "b"], T: ["b"] }] })),
    query("X = [a|T].", failed(500, "Error al escanear resultados: conversion failed")),
    query("X = [a|b].", failed(500, "Error al escanear resultados: conversion failed")),
    query("X = [a|X].", failed(500, "Error al escanear resultados: conversion failed")),
    query("X = f(a).", failed(500, "Error al escanear resultados: conversion failed")),
    query("X = [f(a)].", failed(500, "Error al escanear resultados: conversion failed")),
    query("X = a-b.", failed(500, "Error al escanear resultados: conversion failed")),
    query("current_output(S).", failed(500, "Error al escanear resultados: conversion failed")),
    query("X = 1, Y = f(a).", failed(500, "Error al escanear resultados: conversion failed")),
    query("X = [[[[[[[[[[[[]]]]]]]]]]]].", ok('{"results":[{"X":[[[[[[[[[[[[]]]]]]]]]]]]}]}\n')),
    query("length(L, 3), L = [a|_].", results({ results: [{ L: ["a", null, null] }] })),
  ]],
  ["floats as the service writes them", [
    load(""),
    query("X = 2.0.", ok('{"results":[{"X":2}]}\n')),
    query("X = 1.0e-7.", ok('{"results":[{"X":1e-7}]}\n')),
    query("X = -0.0.", ok('{"results":[{"X":-0}]}\n')),
    query("X = 0.1, Y is 0.1 + 0.2, Z = 1.0e21, W = 1.0e20, V = 1.5e-10, U = 0.000001."),
    query("X is 2 ** 0.5, Y is pi, Z is 10.0 ** 300, W is -1.0 / 3."),
    query("X = 1.0e400."),
    query("X is inf."),
    query("X is nan."),
    query("X = [1.0e400]."),
  ]],
  ["text escaped as the service escapes it", [
    load(""),
    query("X = 'a<b'.", ok('{"results":[{"X":"a\\u003cb"}]}\n')),
    query("X = 'quote\" back\\\\ tab\\t nl\\n amp& gt> cr\\r bell\\a'."),
    query("X = 'é ñ 😀 \\x2028\\ \\x2029\\ \\x7f\\'."),
    query("atom_codes(X, [0xD800, 0x61]), atom_length(X, N)."),
    query("atom_codes(X, [0x0, 0x1f, 0x20])."),
    query("X = \"é\", set_prolog_flag(double_quotes, codes)."),
    query("X = \"é\"."),
    query("set_prolog_flag(double_quotes, atom)."),
    query('X = "é".'),
    query('X = "".'),
  ]],
  ["double quotes set by the program", [
    load(":- set_prolog_flag(double_quotes, codes).\n"),
    query('X = "ab".', results({ results: [{ X: [97, 98] }] })),
  ]],
  ["a query that writes", [
    load(""),
    query("write(hello), nl, X = 1.", results({ results: [{ X: 1 }] })),
    query("print('é'), write_canonical([a|'B']), nl."),
  ]],
  ["an error after the first solution drops it", [
    load(""),
    query("(X = 1 ; atom_length(_, _))."),
  ]],
  ["the time bound", [
    load("loop :- loop.\n"),
    query("repeat, fail."),
    query("loop."),
    query("X = after.", results({ results: [{ X: "after" }] })),
  ]],
  ["other methods and paths", [
    { method: "GET", path: "/load", body: undefined, expect: failed(405, "Método no permitido") },
    { method: "patch", path: "/load", body: "p.", expect: failed(405, "Método no permitido") },
    { method: "POST", path: "/download", body: undefined, expect: failed(405, "Método no permitido") },
    { method: "GET", path: "/add", body: undefined, expect: failed(405, "Método no permitido") },
    { method: "GET", path: "/nowhere", body: undefined, expect: failed(404, "404 page not found") },
    { method: "OPTIONS", path: "/query", body: undefined, expect: [200, ""] },
    { method: "POST", path: "/load?x=1", body: "p(1).\n", expect: LOADED },
  ]],
];

async function serviceStep(step) {
  const reply = await fetch(service.url + step.path, { method: step.method, body: step.body });
  return { status: reply.status, body: await reply.text() };
}

function localStep(step) {
  const reply = local.request(step.method, step.path, step.body ?? "");
  return { status: reply.status, body: new TextDecoder().decode(reply.body) };
}

// The service's console arrives through a pipe: what it has printed is awaited a little.
async function serviceConsoleAfter(mark, expected) {
  for (let waited = 0; waited < 2000 && !service.output().slice(mark).includes(expected); waited += 20) {
    await new Promise((done) => setTimeout(done, 20));
  }
  return service.output().slice(mark);
}

describe("the local back end answers as the service does", () => {
  for (const [title, steps] of cases) {
    it(title, async () => {
      for (const step of steps) {
        const label = `${step.method} ${step.path} ${JSON.stringify(step.body ?? "")}`;
        const consoleMark = service.output().length;
        localPrinted = "";
        const fromService = await serviceStep(step);
        const fromLocal = localStep(step);
        assert.deepEqual(fromLocal, fromService, label);
        if (step.expect) assert.deepEqual(fromService, { status: step.expect[0], body: step.expect[1] }, label);
        if (localPrinted) {
          const printed = await serviceConsoleAfter(consoleMark, localPrinted);
          assert.ok(printed.includes(localPrinted), `${label}: the service printed ${JSON.stringify(printed)}, not ${JSON.stringify(localPrinted)}`);
        }
      }
    });
  }
});

describe("the local back end on its own", () => {
  // What the service's console gives a reading goal and the page's does not: the page has no
  // console to type into, so standard input is at its end from the start.
  it("reads its standard input at its end", () => {
    local.request("POST", "/load", "");
    for (const [text, answer] of [
      ["read(X).", { X: "end_of_file" }],
      ["get_char(C).", { C: "end_of_file" }],
      ["at_end_of_stream.", null],
    ]) {
      const reply = local.request("POST", "/query", q(text));
      const expected = answer ? { results: [answer] } : { results: [{ message: "La consulta es correcta" }] };
      assert.deepEqual({ status: reply.status, body: JSON.parse(new TextDecoder().decode(reply.body)) }, { status: 200, body: expected }, text);
    }
  });

  // A browser tab's budget, where the service takes half of the machine's memory: 10 million list
  // cells fit in it, 40 million (640 MB) do not, and the query may catch that.
  it("has a tab's memory budget, past which work ends with resource_error(memory)", () => {
    assert.equal(local.interpreter.memoryLimit(), 512 * 1024 * 1024);
    local.request("POST", "/load", "");
    const answer = (text) => new TextDecoder().decode(local.request("POST", "/query", q(text)).body);
    assert.equal(answer("length(L, 10000000), fail."), '{"results":[{"message":"No se encontraron resultados"}]}\n');
    assert.equal(answer("catch(length(L, 40000000), error(resource_error(R), _), true)."), '{"results":[{"L":null,"R":"memory"}]}\n');
    assert.equal(answer("length(L, 40000000)."), "Error en la consulta error(resource_error(memory),length/2)\n");
  });

  // The service's process ends at halt/0,1, with no reply; the page's interpreter ends instead and
  // a fresh one, with no program, takes its place.
  it("answers halt with no reply and a fresh interpreter", () => {
    for (const [path, body] of [
      ["/load", ":- write(bye), nl, halt(3).\np.\n"],
      ["/load", "p.\n:- initialization(halt(4)).\n"],
      ["/add", "q(1) :- true.\n:- halt(5)."],
      ["/query", q("findall(X, (member(X, [1, 2]), X > 1, halt(6)), L).")],
    ]) {
      local.request("POST", "/load", "p.\n");
      const answer = local.request("POST", path, body);
      assert.equal(answer.halted, Number(/halt\((\d)\)/.exec(body)[1]), body);
      assert.equal(local.request("GET", "/download").body.length, 0);
      assert.match(new TextDecoder().decode(local.request("POST", "/query", q("p.")).body), /^Error en la consulta error\(existence_error\(procedure,p\/0\),_\d+\)\n$/);
    }
  });

  // The worker warms V8 up before its first request; nothing of it may be left to see.
  it("is a fresh interpreter with no program after warming up", () => {
    local.request("POST", "/load", "mine(1).\n");
    local.warmUp();
    const download = local.request("GET", "/download");
    assert.equal(download.body.length, 0);
    const reply = local.request("POST", "/query", q("current_predicate(warm/1) ; current_predicate(mine/1)."));
    assert.equal(new TextDecoder().decode(reply.body), '{"results":[{"message":"No se encontraron resultados"}]}\n');
  });
});
