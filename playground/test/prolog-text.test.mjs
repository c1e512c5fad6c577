// The page's reading of queries and replies, without a browser: column order, quoting, the end
// token, and the JSON reader that keeps large integers exact.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import {
  atomNeedsQuotes,
  completeQuery,
  readJson,
  resultsTable,
  scanQuery,
  writeAtom,
  writeValue,
  JsonNumber,
} from "../src/prolog-text.js";
import { normalizeServer } from "../src/service.js";

describe("variables of a query", () => {
  const variables = (text) => scanQuery(text).variables;

  it("come in the order of their first appearance", () => {
    assert.deepEqual(variables("abuelo(Z, A), padre(A, B)."), ["Z", "A", "B"]);
  });
  it("leave out the anonymous variable, keep _X", () => {
    assert.deepEqual(variables("member(_, L), foo(_X, _), bar(_1)."), ["L", "_X", "_1"]);
  });
  it("are not found in quoted atoms, strings, back-quoted text or comments", () => {
    assert.deepEqual(variables(`X = 'Y', Z = "W", V = \`U\`, % T\n /* S */ R = 1.`), ["X", "Z", "V", "R"]);
  });
  it("are not found after escapes and doubled quotes inside quotes", () => {
    assert.deepEqual(variables(`X = 'it''s A', Y = 'a\\'B', Z = "q\\"C".`), ["X", "Y", "Z"]);
  });
  it("are not found in character codes", () => {
    assert.deepEqual(variables("X = 0'A, Y = 0''', Z = 0'\\n, W = 0' ."), ["X", "Y", "Z", "W"]);
  });
  it("are not parts of atom names or numbers", () => {
    assert.deepEqual(variables("foo_Bar(X), Y is 0x1F + 1.5e10 + 2.0E-3."), ["X", "Y"]);
  });
  it("stop at the end token", () => {
    assert.deepEqual(variables("X = 1. Y = 2."), ["X"]);
    assert.deepEqual(variables("X = '.'. Y"), ["X"]);
    assert.deepEqual(variables("X =.. [f, Y]."), ["X", "Y"]);
  });
  it("include upper-case letters beyond ASCII", () => {
    assert.deepEqual(variables("Ñandú = ñandú, Été = 1."), ["Ñandú", "Été"]);
  });
});

describe("the full stop of a query", () => {
  it("is added when missing", () => {
    assert.equal(completeQuery("abuelo(A, N)"), "abuelo(A, N).");
    assert.equal(completeQuery("  X = 1  "), "X = 1.");
  });
  it("is not added twice", () => {
    assert.equal(completeQuery("X = 1."), "X = 1.");
    assert.equal(completeQuery("X = 1. % fin"), "X = 1. % fin");
  });
  it("stands apart from a symbol character and a line comment", () => {
    assert.equal(completeQuery("X = ?"), "X = ? .");
    assert.equal(completeQuery("X = a % comentario"), "X = a % comentario\n.");
  });
  it("is added after a quoted atom ending in a full stop", () => {
    assert.equal(completeQuery("X = '.'"), "X = '.'.");
  });
});

describe("atoms written as Prolog writes them", () => {
  it("stay bare when they read back as themselves", () => {
    for (const name of ["a", "hello_World1", "niña", "[]", "{}", "!", ";", "=..", "-->", "\\+", "+"]) {
      assert.equal(atomNeedsQuotes(name), false, name);
    }
  });
  it("are quoted otherwise", () => {
    for (const name of ["", "hello world", "Hello", "_x", "1a", ",", "|", ".", "/*", "a-b", "[", "é "]) {
      assert.equal(atomNeedsQuotes(name), true, JSON.stringify(name));
    }
  });
  it("escape quotes, backslashes and control characters", () => {
    assert.equal(writeAtom("it's"), "'it\\'s'");
    assert.equal(writeAtom("a\\b"), "'a\\\\b'");
    assert.equal(writeAtom("línea\nnueva\t"), "'línea\\nnueva\\t'");
    assert.equal(writeAtom("\x01"), "'\\x1\\'");
  });
});

describe("solution values", () => {
  it("write unbound variables as _, lists as Prolog lists", () => {
    assert.equal(writeValue(null), "_");
    assert.equal(writeValue([]), "[]");
    assert.equal(writeValue(["a", "B", [new JsonNumber("1"), null], "hello world"]), "[a,'B',[1,_],'hello world']");
  });
  it("keep numbers as the service wrote them, floats with an exponent in Prolog's form", () => {
    assert.equal(writeValue(new JsonNumber("9223372036854775807")), "9223372036854775807");
    assert.equal(writeValue(new JsonNumber("-2.5")), "-2.5");
    assert.equal(writeValue(new JsonNumber("1e-7")), "1.0e-7");
    assert.equal(writeValue(new JsonNumber("1e+21")), "1.0e21");
    assert.equal(writeValue(new JsonNumber("1.5e-10")), "1.5e-10");
  });
});

describe("the JSON reader", () => {
  it("keeps the members' order and the numbers' text", () => {
    const value = readJson('{"b":1,"a":[true,false,null,"x\\u003cy\\n"],"c":-0.5e3}');
    assert.deepEqual([...value.keys()], ["b", "a", "c"]);
    assert.deepEqual(value.get("a"), [true, false, null, "x<y\n"]);
    assert.equal(value.get("c").text, "-0.5e3");
  });
  it("reads surrogate pairs", () => {
    assert.equal(readJson('"\\ud83d\\ude00"'), "😀");
  });
  it("refuses what is not JSON", () => {
    assert.throws(() => readJson("{"), SyntaxError);
    assert.throws(() => readJson("[1,]"), SyntaxError);
    assert.throws(() => readJson('{"a":1} x'), SyntaxError);
  });
});

describe("a /query reply as a table", () => {
  it("puts the columns in the order of the query, not the reply's sorted order", () => {
    const table = resultsTable("abuelo(Z, A).", '{"results":[{"A":"lucia","Z":"ana"},{"A":"tomas","Z":"ana"}]}\n');
    assert.deepEqual(table.columns, ["Z", "A"]);
    assert.deepEqual(table.rows, [["ana", "lucia"], ["ana", "tomas"]]);
  });
  it("reads the two messages as true and false", () => {
    assert.equal(resultsTable("true.", '{"results":[{"message":"La consulta es correcta"}]}').answer, true);
    const none = resultsTable("fail.", '{"results":[{"message":"No se encontraron resultados"}]}');
    assert.equal(none.answer, false);
    assert.equal(none.rows.length, 0);
  });
  it("reads solutions without named variables as true rows", () => {
    const table = resultsTable("member(_, [a,b]).", '{"results":[{},{}]}');
    assert.equal(table.answer, true);
    assert.equal(table.rows.length, 2);
  });
  it("keeps a reply name the query text did not show", () => {
    assert.deepEqual(resultsTable("X = 1.", '{"results":[{"X":1,"Y":2}]}').columns, ["X", "Y"]);
  });
});

describe("the service's address", () => {
  it("is taken with or without scheme and final slash", () => {
    assert.equal(normalizeServer("localhost:8000"), "http://localhost:8000");
    assert.equal(normalizeServer("http://127.0.0.1:9000/"), "http://127.0.0.1:9000");
    assert.equal(normalizeServer(" https://example.test/prolog/ "), "https://example.test/prolog");
  });
  it("is refused when it is no http address", () => {
    assert.equal(normalizeServer(""), null);
    assert.equal(normalizeServer("ftp://host"), null);
    assert.equal(normalizeServer("http://"), null);
  });
});
