// The page's own reading of Prolog, without a browser: the wrapped query that answers with
// Prolog text (run by the engine's WebAssembly build behind the local back end, which answers as
// the service does), the reading of its reply, and what the page reads from program text and
// error texts by itself.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { listItems, nameVariables, quotedAtom, readWrappedReply, solutionText, wrapQuery } from "../src/answers.js";
import { LocalService } from "../src/engine/local-service.js";
import { editDistance, explainLoadError, explainQueryError, nearestPredicate } from "../src/hints.js";
import { DESCRIPTIONS } from "../src/predicates-es.js";
import { clauses, definedPredicates, queryEffects, suggestedQueries } from "../src/program-info.js";
import predicateList from "../../docs/predicates.json" with { type: "json" };
import { loadEngine } from "./support.mjs";

let local;
let printed = "";

before(async () => {
  const module = await loadEngine({ onOutput: (fd, bytes) => (printed += new TextDecoder().decode(bytes)) });
  local = new LocalService(module, { timeLimitMs: 3000 });
});

after(() => local?.destroy());

const decode = (bytes) => new TextDecoder().decode(bytes);
function send(method, path, body) {
  const reply = local.request(method, path, body);
  return { status: reply.status, text: decode(reply.body) };
}
const load = (text) => assert.equal(send("POST", "/load", text).status, 200);
const plain = (query) => send("POST", "/query", JSON.stringify({ query }));
// The wrapped query's outcome: { solutions (texts as a top level writes them), more, error }, or
// the service's error reply { status, text }.
function wrapped(query, limit = 10) {
  const reply = plain(wrapQuery(query, { limit, unbindVarContext: !/\bvar\b/.test(query) }));
  if (reply.status !== 200) return reply;
  const answer = readWrappedReply(JSON.parse(reply.text).results[0].L);
  if (answer.unreadable) return answer;
  return { solutions: answer.solutions.map(solutionText), more: answer.more, error: answer.error };
}
const answers = (solutions, more = false) => ({ solutions, more, error: null });

describe("the wrapped query", () => {
  it("answers every term as writeq writes it, fresh variables named with their sharing kept", () => {
    load("abuelo(a, b).\nop_test(X) :- X = (p :- q).\n");
    const cases = [
      ["X = 1+2.", ["X = 1+2"]],
      ["findall(X-Y, member(X-Y, [a-1,b-2]), L).", ["L = [a-1,b-2]"]],
      ["X = f(Y), Z = Y.", ["X = f(_A), Y = _A, Z = _A"]],
      ["X = f(_A, _).", ["X = f(_B,_C), _A = _B"]],
      ["current_predicate(abuelo/N).", ["N = 2"]],
      ["op_test(T).", ["T = (p:-q)"]],
      ["X = 'hello world', Y = [a, 'B', [], \"ab\", 2.5, -3], Z = 'it''s', W = - (1), V = -(-(1)), U = '$VAR'(1).",
        ["X = 'hello world', Y = [a,'B',[],[a,b],2.5,-3], Z = 'it\\'s', W = - (1), V = - - (1), U = B"]],
      ["X = f(X).", ["X = f(...)"]],
      ["X = [a|T].", ["X = [a|_A], T = _A"]],
      ["X = \"\", Y = '', Z = {a,b}, W = (a,b), V = f(',', '|', ;).", ["X = [], Y = '', Z = {a,b}, W = (a,b), V = f(',','|',;)"]],
      ["true.", ["true"]],
      ["fail.", []],
      ["member(_, [a, b]).", ["true", "true"]],
      ["X = 9223372036854775807, Y = 1.0e10.", ["X = 9223372036854775807, Y = 1.0e+10"]],
    ];
    for (const [query, expected] of cases) assert.deepEqual(wrapped(query), answers(expected), query);
  });

  it("stops at its limit and says whether there are more", () => {
    assert.deepEqual(wrapped("length(L, N).", 3), answers(["L = [], N = 0", "L = [_A], N = 1", "L = [_A,_B], N = 2"], true));
    assert.deepEqual(wrapped("between(1, 3, X).", 3), answers(["X = 1", "X = 2", "X = 3"]));
    const many = wrapped("between(1, 100000, X).", 10);
    assert.equal(many.solutions.length, 10);
    assert.equal(many.more, true);
  });

  it("runs the goal once per solution, with its side effects and its cut", () => {
    load(":- dynamic(seen/1).\n");
    assert.deepEqual(wrapped("between(1, 5, X), assertz(seen(X)).", 2).solutions, ["X = 1", "X = 2"]);
    // Two solutions shown and a third looked for, to tell that there are more: three ran.
    assert.deepEqual(JSON.parse(plain("findall(X, seen(X), L).").text).results[0].L, [1, 2, 3]);
    assert.deepEqual(wrapped("member(X, [1, 2, 3]), !."), answers(["X = 1"]));
    assert.deepEqual(wrapped("(member(X, [1, 2, 3]), X > 1 -> Y = yes ; Y = no)."), answers(["X = 2, Y = yes"]));
    printed = "";
    wrapped("member(X, [a, b]), write(X), nl.");
    assert.equal(printed, "a\nb\n");
  });

  it("leaves an error before the first solution to the service, and shows one after them", () => {
    load("p(1).\n");
    const cases = ["foo(X).", "X is foo + 1.", "atom_length(X, Y).", "throw(mine).", "p(X), bar(X)."];
    const unnumbered = (text) => text.replace(/_\d+/g, "_");
    for (const query of cases) {
      const reply = wrapped(query);
      assert.equal(reply.status, 500, query);
      assert.equal(unnumbered(reply.text), unnumbered(plain(query).text), query);
    }
    assert.deepEqual(wrapped("X = 1 ; X = a, Y is X + 1."), { solutions: ["X = 1"], more: false, error: "error(type_error(evaluable,a/0),(is)/2)" });
    // A query that mentions var/1 keeps the context the wrapper's call leaves.
    assert.match(wrapped("var(X), foo.").text, /existence_error\(procedure,foo\/0\),var\/1\)/);
  });

  it("reads the query as the service does, and says when it cannot", () => {
    assert.deepEqual(wrapped("X = f(."), { unreadable: true });
    assert.deepEqual(wrapped("X = 1. Y = 2."), answers(["X = 1"]));
    assert.deepEqual(wrapped("X = 'a\\nb', Y = \"\\\\\"."), answers(["X = 'a\\nb', Y = [\\]"]));
    assert.deepEqual(wrapped("X = 'a\nb'."), { unreadable: true });
    // The person's variables never meet the wrapper's own (A, L, G, Vs, B, W0, ...).
    assert.deepEqual(wrapped("A = 1, L = 2, G = 3, Vs = 4, B = 5, W0 = 6, T = 7, N = 8, F = 9."), answers(["A = 1, L = 2, G = 3, Vs = 4, B = 5, W0 = 6, T = 7, N = 8, F = 9"]));
  });

  it("leaves no trace: the program, the procedures, the streams, operators and flags are as before", () => {
    const program = "p(1).\np(2).\n";
    load(program);
    const state = () =>
      plain(
        "findall([N, A], current_predicate(N/A), Ps), findall(S, stream_property(_, alias(S)), Ss), findall(M, stream_property(_, mode(M)), Ms), " +
          "findall([P, T, O], current_op(P, T, O), Os), findall([F, V], current_prolog_flag(F, V), Fs)."
      ).text;
    const before = state();
    wrapped("p(X), Y = f(X).");
    wrapped("foo.");
    wrapped("X = f(.");
    assert.equal(state(), before);
    assert.equal(send("GET", "/download").text, program);
    // The one file it uses is left empty.
    assert.equal(JSON.parse(plain("findall(C, (open('$playground', read, S), get_char(S, C), close(S)), [First]).").text).results[0].First, "end_of_file");
  });
});

describe("the reply's texts", () => {
  it("name fresh variables in order, across the bindings, past the query's own names", () => {
    assert.deepEqual(nameVariables(["f(_17,_3)", "[_3|_99]"], []), ["f(_A,_B)", "[_B|_C]"]);
    assert.deepEqual(nameVariables(["g(_5,_6)"], ["_A"]), ["g(_B,_C)"]);
    assert.deepEqual(nameVariables(["'_1'(a_1,_2,'x _3')"], []), ["'_1'(a_1,_A,'x _3')"]);
  });
  it("split a list at its own commas only", () => {
    assert.deepEqual(listItems("['X'=f(a,b),'Y'='c,d','Z'=[1,2],'W'={a,b},'V'='it\\'s, so']"), ["'X'=f(a,b)", "'Y'='c,d'", "'Z'=[1,2]", "'W'={a,b}", "'V'='it\\'s, so'"]);
    assert.deepEqual(listItems("[]"), []);
  });
  it("write a solution as a top level does", () => {
    const solution = (pairs) => pairs.map(([name, text]) => ({ name, text }));
    assert.equal(solutionText(solution([["X", "1+2"], ["Y", "_A"]])), "X = 1+2");
    assert.equal(solutionText(solution([["X", "_A"], ["Y", "_A"]])), "X = _A, Y = _A");
    assert.equal(solutionText([]), "true");
  });
  it("quote any text as an atom", () => {
    assert.equal(quotedAtom("a'b\\c\nd\x01"), "'a\\'b\\\\c\\nd\\x1\\'");
  });
});

describe("program text read by the page", () => {
  const program = `% familia
progenitor(ana, carlos).
abuelo(A, N) :- progenitor(A, P), progenitor(P, N).
:- dynamic(visto/1).
saluda :- write('hola'), nl.
frase --> [hola].
llama(X) :- saluda, X = 'a(b, c)'.
cuenta(N) :- assertz(visto(N)).
apaga :- halt.
`;
  it("finds the procedures defined, with their arity", () => {
    assert.deepEqual(
      definedPredicates(program).map(({ name, arity }) => `${name}/${arity}`),
      ["progenitor/2", "abuelo/2", "saluda/0", "frase/2", "llama/1", "cuenta/1", "apaga/0"]
    );
    assert.equal(clauses(program)[2].head, null);
    assert.deepEqual(suggestedQueries(program, 3), ["progenitor(X, Y).", "abuelo(X, Y).", "saluda."]);
  });
  it("follows a query through the program to what it may do", () => {
    const effects = (query) => {
      const { output, state, halt } = queryEffects(query, program);
      return { output, state, halt };
    };
    assert.deepEqual(effects("abuelo(X, Y)."), { output: false, state: false, halt: false });
    assert.deepEqual(effects("llama(X)."), { output: true, state: false, halt: false });
    assert.deepEqual(effects("cuenta(1)."), { output: false, state: true, halt: false });
    assert.deepEqual(effects("X = 1, apaga."), { output: false, state: false, halt: true });
    assert.deepEqual(effects("X = 'halt', write(X)."), { output: true, state: false, halt: true });
    assert.deepEqual(effects("X = \"halt\"."), { output: false, state: false, halt: false });
  });
});

describe("errors explained", () => {
  const candidates = [
    { name: "abuelo", arity: 2 },
    { name: "progenitor", arity: 2 },
    { name: "member", arity: 2 },
    { name: "append", arity: 3 },
    { name: "nl", arity: 0 },
  ];
  it("suggest the nearest predicate for a typo, or what other systems' names are here", () => {
    const hint = (text) => explainQueryError(text, candidates).hint;
    assert.equal(hint("error(existence_error(procedure,abuleo/2),_5)"), "¿Querías decir abuelo/2?");
    assert.equal(hint("error(existence_error(procedure,abuelo/3),_5)"), "¿Querías decir abuelo/2?");
    assert.equal(hint("error(existence_error(procedure,memebr/2),_5)"), "¿Querías decir member/2?");
    assert.match(hint("error(existence_error(procedure,writeln/1),_5)"), /write\(X\), nl/);
    assert.match(hint("error(existence_error(procedure,format/2),_5)"), /write\/1/);
    assert.match(hint("error(existence_error(procedure,assert/1),_5)"), /assertz\/1/);
    assert.match(hint("error(existence_error(procedure,reverse/2),_5)"), /defínelo/);
    assert.match(hint("error(existence_error(procedure,zzz/1),_5)"), /cargado/);
    assert.equal(nearestPredicate("ab", 2, candidates), null);
    assert.equal(editDistance("abuelo", "abuleo"), 1);
  });
  it("say in one line what each kind of error means", () => {
    const table = [
      ["error(instantiation_error,atom_length/2)", /variable libre/],
      ["error(type_error(evaluable,foo/0),is/2)", /foo\/0 no es una función aritmética/],
      ["error(type_error(integer,a),succ/2)", /Se esperaba un número entero y llegó a/],
      ["error(evaluation_error(zero_divisor),is/2)", /división por cero/],
      ["error(permission_error(modify,static_procedure,p/1),assertz/1)", /estático/],
      ["error(resource_error(time_limit),repeat/0)", /límite de tiempo/],
      ["unexpected token: graphic(=-)", /error de sintaxis/],
      ["EOF", /incompleta/],
      ["mine", /excepción/],
    ];
    for (const [text, expected] of table) assert.match(explainQueryError(text, candidates).summary, expected, text);
  });
  it("say for each way a load fails what went wrong", () => {
    const table = [
      ["unexpected token: letter digit(b)", /sintaxis/],
      ["EOF", /punto final/],
      ["a/1 is discontiguous", /a\/1 están separadas.*discontiguous\(a\/1\)/],
      ["failed directive: fail", /directiva :- fail falló/],
      ["failed initialization goal: fail", /initialization\(fail\)/],
      ["error(instantiation_error,_1)", /variable por cabeza/],
      ["error(type_error(callable,3),_1)", /3 no puede ser la cabeza/],
      ["error(existence_error(source_sink,nowhere),_1)", /No existe el archivo nowhere/],
      ["error(type_error(evaluable,foo/0),is/2)", /lanzó un error/],
    ];
    for (const [text, expected] of table) assert.match(explainLoadError(text), expected, text);
  });
});

describe("the list of predicates", () => {
  it("says in Spanish what each predicate of the interpreter's registry does, and no other", () => {
    const names = predicateList.predicates.map(({ name, arity }) => `${name}/${arity}`);
    assert.deepEqual(names.filter((name) => !DESCRIPTIONS[name]), []);
    assert.deepEqual(Object.keys(DESCRIPTIONS).filter((name) => !names.includes(name)), []);
  });
});
