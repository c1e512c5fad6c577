// What the page reads from Prolog text by itself, with no interpreter: the procedures a program
// defines (for suggestions and "did you mean"), and what a query may do besides answering
// (write output, change the database, call halt), followed through the program's own
// procedures by name. It is a reading of the text, not of the running program: a goal built at
// run time (call/N on a term made by =..) is not seen.
import { charClass, CharClass, isAlphanumeric } from "./prolog-text.js";

// The tokens of a text that matter here: atoms (names, symbol runs, solo characters, quoted
// atoms unquoted), variables, punctuation, and end tokens; numbers, strings and comments are
// stepped over. `open`: a "(" that follows a name with no layout between (a compound's bracket).
export function tokens(text) {
  const chars = Array.from(text);
  const out = [];
  let i = 0;
  const at = (k) => chars[k];
  const cls = (k) => charClass(chars[k]);
  while (i < chars.length) {
    const ch = at(i);
    const c = cls(i);
    if (c === CharClass.Layout) {
      i++;
    } else if (c === CharClass.Percent) {
      while (i < chars.length && at(i) !== "\n") i++;
    } else if (ch === "/" && at(i + 1) === "*") {
      i += 2;
      while (i < chars.length && !(at(i) === "*" && at(i + 1) === "/")) i++;
      i += 2;
    } else if (c === CharClass.Digit) {
      if (ch === "0" && at(i + 1) === "'") {
        i += at(i + 2) === "\\" ? 4 : at(i + 2) === "'" && at(i + 3) === "'" ? 4 : 3;
      } else {
        while (i < chars.length && (isAlphanumeric(cls(i)) || (at(i) === "." && charClass(at(i + 1)) === CharClass.Digit))) i++;
      }
      out.push({ type: "number" });
    } else if (c === CharClass.Capital || c === CharClass.Small) {
      const start = i;
      while (i < chars.length && isAlphanumeric(cls(i))) i++;
      out.push({ type: c === CharClass.Capital ? "var" : "atom", text: chars.slice(start, i).join("") });
    } else if (c === CharClass.Quote) {
      const quote = ch;
      let value = "";
      i++;
      while (i < chars.length) {
        if (at(i) === "\\") {
          value += at(i + 1) ?? "";
          i += 2;
        } else if (at(i) === quote && at(i + 1) === quote) {
          value += quote;
          i += 2;
        } else if (at(i) === quote) {
          i++;
          break;
        } else value += at(i++);
      }
      out.push(quote === "'" ? { type: "atom", text: value } : { type: "string" });
    } else if (c === CharClass.Symbol) {
      const start = i;
      while (i < chars.length && cls(i) === CharClass.Symbol) i++;
      const run = chars.slice(start, i).join("");
      if (run === "." && (i >= chars.length || cls(i) === CharClass.Layout || cls(i) === CharClass.Percent)) out.push({ type: "end" });
      else out.push({ type: "atom", text: run });
    } else if (ch === "(" ) {
      const previous = out[out.length - 1];
      const glued = previous && previous.type === "atom" && i > 0 && cls(i - 1) !== CharClass.Layout;
      out.push({ type: "punct", text: "(", open: glued });
      i++;
    } else if (c === CharClass.Punctuation || c === CharClass.Solo) {
      out.push(ch === "!" || ch === ";" ? { type: "atom", text: ch } : { type: "punct", text: ch });
      i++;
    } else {
      i++;
    }
  }
  return out;
}

// The clauses of a program text: { head: { name, arity } or null for a directive, body: the
// atom names after the head }, in the order written.
export function clauses(text) {
  const result = [];
  let current = [];
  for (const token of tokens(text)) {
    if (token.type === "end") {
      if (current.length > 0) result.push(readClause(current));
      current = [];
    } else current.push(token);
  }
  if (current.length > 0) result.push(readClause(current));
  return result;
}

function readClause(list) {
  const names = (from) => list.slice(from).filter((t) => t.type === "atom").map((t) => t.text);
  const first = list[0];
  if (first.type === "atom" && first.text === ":-") return { head: null, body: names(1) };
  if (first.type !== "atom") return { head: null, body: [] };
  let arity = 0;
  let end = 1;
  if (list[1]?.type === "punct" && list[1].open) {
    let depth = 0;
    arity = 1;
    for (end = 1; end < list.length; end++) {
      const t = list[end];
      if (t.type === "punct" && "([{".includes(t.text)) depth++;
      else if (t.type === "punct" && ")]}".includes(t.text)) {
        depth--;
        if (depth === 0) {
          end++;
          break;
        }
      } else if (t.type === "punct" && t.text === "," && depth === 1) arity++;
    }
  }
  const neck = list[end];
  const grammar = neck?.type === "atom" && neck.text === "-->";
  return { head: { name: first.text, arity: arity + (grammar ? 2 : 0) }, body: names(end + 1) };
}

// The procedures a program text defines, each once, in the order of their first clause.
export function definedPredicates(text) {
  const seen = new Map();
  for (const { head } of clauses(text)) {
    if (head && !seen.has(`${head.name}/${head.arity}`)) seen.set(`${head.name}/${head.arity}`, head);
  }
  return [...seen.values()];
}

const OUTPUT = new Set(["write", "writeq", "print", "write_canonical", "write_term", "nl", "put_char", "put_code", "put_byte", "tab", "format", "writeln", "portray_clause", "listing"]);
const STATE = new Set(["asserta", "assertz", "assert", "retract", "retractall", "abolish", "set_prolog_flag", "op", "char_conversion", "open", "consult", "ensure_loaded", "read", "read_term", "get_char", "get_code", "get_byte"]);

// What a query may do besides answering: { output, state, halt }, each true when the query, or a
// procedure of the program that it names (and so on through the program), names a predicate that
// writes output, changes the database, flags, operators or files, reads input, or calls halt.
export function queryEffects(query, program = "") {
  const bodies = new Map();
  for (const { head, body } of clauses(program)) {
    if (!head) continue;
    if (!bodies.has(head.name)) bodies.set(head.name, []);
    bodies.get(head.name).push(...body);
  }
  const seen = new Set();
  const waiting = tokens(query).filter((t) => t.type === "atom").map((t) => t.text);
  while (waiting.length > 0) {
    const name = waiting.pop();
    if (seen.has(name)) continue;
    seen.add(name);
    for (const next of bodies.get(name) ?? []) waiting.push(next);
  }
  const any = (set) => [...seen].some((name) => set.has(name));
  return { output: any(OUTPUT), state: any(STATE), halt: seen.has("halt"), names: seen };
}

// Queries to try on a program: a call of each procedure it defines, with fresh variables as
// arguments, at most `count` of them.
export function suggestedQueries(program, count = 4) {
  const letters = ["X", "Y", "Z", "W", "V", "U", "T", "S"];
  return definedPredicates(program)
    .filter(({ name }) => /^[a-z][A-Za-z0-9_]*$/.test(name))
    .slice(0, count)
    .map(({ name, arity }) => (arity === 0 ? `${name}.` : `${name}(${Array.from({ length: arity }, (_, i) => letters[i] ?? `A${i}`).join(", ")}).`));
}
