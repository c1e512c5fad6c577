// Answers as a Prolog top level writes them, from a service whose replies hold only atoms, numbers
// and lists. The page sends a query of its own around the person's: it runs their goal once per
// solution, up to a limit, and has the interpreter's writer (writeq) write each solution's
// bindings into one of its in-memory files, which it reads back as an atom. The reply then holds
// one list of atoms, which this module turns into solutions, variables named _A, _B... with their
// sharing kept.
//
// What the wrapper leaves behind: no clause, no operator, no flag, no open stream; one empty file
// named by ANSWER_FILE in the interpreter's in-memory file system (files cannot be removed, and a
// load empties the file system), and the atoms it made.
//
// The person's text goes in as a quoted atom and is read by read_term/3, so that it is read
// exactly as the service reads a query (operators, flags, variable names) and none of its
// variables meets the wrapper's own. A text that cannot be read answers UNREADABLE: the page then
// sends the text as it is, and the service's reply gives the reader's own message.
import { charClass, CharClass, isAlphanumeric } from "./prolog-text.js";

export const ANSWER_FILE = "$playground";

// The elements of the reply's list begin with one of these.
// (A lone ? in a query is refused by the service's reader, quoted or not.)
const SOLUTION = "s";
const ERROR = "e";
const MORE = "m";
const UNREADABLE = "u";

// An atom between quotes, whatever its text: the person's query goes into the wrapper this way.
export function quotedAtom(text) {
  let out = "'";
  for (const ch of text) {
    const code = ch.codePointAt(0);
    if (ch === "\\") out += "\\\\";
    else if (ch === "'") out += "\\'";
    else if (ch === "\n") out += "\\n";
    else if (ch === "\t") out += "\\t";
    else if (code < 0x20 || code === 0x7f) out += "\\x" + code.toString(16) + "\\";
    else out += ch;
  }
  return out + "'";
}

// Goals that write Term into the answer file and read it back as the atom Atom. `v` prefixes the
// wrapper's own variable names, so that two uses do not share them.
function writtenAtom(term, atom, options, v) {
  const file = quotedAtom(ANSWER_FILE);
  return (
    `open(${file}, write, ${v}W), ` +
    `catch(write_term(${v}W, ${term}, ${options}), ${v}E, (close(${v}W), throw(${v}E))), close(${v}W), ` +
    `open(${file}, read, ${v}R), ` +
    `findall(${v}C, (repeat, get_char(${v}R, ${v}C), (${v}C == end_of_file -> !, fail ; true)), ${v}Cs), ` +
    `close(${v}R), atom_chars(${atom}, ${v}Cs)`
  );
}

// The query the page sends for `query` (a query with its end token): at most `limit` solutions,
// and one more looked for, to tell whether there are more.
//
// An error raised before the first solution goes on to the service, which answers it as it
// answers the query sent as it is; one raised after some solutions comes back written by write/1
// after them, as a top level shows it. The answer file is empty until the first solution is
// written into it, and that is how the wrapper tells the two apart.
//
// `unbindVarContext`: an error raised by the person's goal before it enters any procedure names
// var/1 (the last procedure call_nth/2 enters before it calls the goal) where the service would
// leave the context unbound; when the query and its program never mention var, the page asks for
// such a context to be unbound again.
export function wrapQuery(query, { limit, unbindVarContext = false }) {
  const file = quotedAtom(ANSWER_FILE);
  const ball = unbindVarContext ? "(B = error(F, Ctx), Ctx == var/1 -> B1 = error(F, _) ; B1 = B)" : "B1 = B";
  return (
    `findall(A, (` +
    `open(${file}, write, W0), write(W0, ${quotedAtom(query)}), close(W0), ` +
    `open(${file}, read, R0), catch(read_term(R0, G, [variable_names(Vs)]), B0, true), close(R0), ` +
    `open(${file}, write, W1), close(W1), ` +
    `( nonvar(B0) -> A = ${UNREADABLE} ` +
    `; catch(( call_nth(G, N), ` +
    `( N > ${limit} -> !, A = ${MORE} ` +
    `; ${writtenAtom("Vs", "T", "[quoted(true), numbervars(true)]", "S")}, atom_concat(${SOLUTION}, T, A) ) ), ` +
    `B, ( ${ball}, ` +
    `open(${file}, read, R2), get_char(R2, C2), close(R2), ` +
    `( C2 == end_of_file -> throw(B1) ; true ), ` +
    `${writtenAtom("B1", "T1", "[numbervars(true)]", "X")}, atom_concat(${ERROR}, T1, A) ) ) ` +
    `) ), L), ` +
    // The file is left empty.
    `\\+ \\+ (open(${file}, write, W9), close(W9)).`
  );
}

// What the reply to a wrapped query says: { unreadable: true } (the text is to be sent as it is),
// or { solutions, more, error }: `solutions` each [{ name, text }] in the order the variables first
// occur in the query, `more` whether the goal had a solution past the limit, `error` the text of
// an error raised after the solutions (as the service writes it), or null.
export function readWrappedReply(elements) {
  if (!Array.isArray(elements)) throw new SyntaxError("la respuesta no trae la lista de soluciones");
  const solutions = [];
  let more = false;
  let error = null;
  for (const element of elements) {
    if (typeof element !== "string" || element === "") throw new SyntaxError("un elemento de la respuesta no es un átomo");
    const body = element.slice(1);
    switch (element[0]) {
      case UNREADABLE:
        return { unreadable: true };
      case MORE:
        more = true;
        break;
      case ERROR:
        error = body;
        break;
      case SOLUTION:
        solutions.push(solutionBindings(body));
        break;
      default:
        throw new SyntaxError("un elemento de la respuesta no se entiende");
    }
  }
  return { solutions, more, error };
}

// The writer's names for fresh variables (_ and a number, as _17) in writeq texts, outside quoted
// atoms, renamed _A, _B... in the order they first occur across the texts, skipping the names in
// `avoid`.
export function nameVariables(texts, avoid = []) {
  const taken = new Set(avoid);
  const names = new Map();
  let next = 0;
  const fresh = () => {
    for (;;) {
      const n = next++;
      const name = "_" + String.fromCharCode(65 + (n % 26)) + (n >= 26 ? String(Math.floor(n / 26)) : "");
      if (!taken.has(name)) return name;
    }
  };
  return texts.map((text) => renameIn(text, names, fresh));
}

function renameIn(text, names, fresh) {
  let out = "";
  const chars = Array.from(text);
  for (let i = 0; i < chars.length; ) {
    const ch = chars[i];
    if (ch === "'") {
      const end = quotedEnd(chars, i);
      out += chars.slice(i, end).join("");
      i = end;
      continue;
    }
    if (ch === "_" && !(i > 0 && isAlphanumeric(charClass(chars[i - 1])))) {
      let end = i + 1;
      while (end < chars.length && isAlphanumeric(charClass(chars[end]))) end++;
      const token = chars.slice(i, end).join("");
      if (/^_\d+$/.test(token)) {
        if (!names.has(token)) names.set(token, fresh());
        out += names.get(token);
      } else {
        out += token;
      }
      i = end;
      continue;
    }
    out += ch;
    i++;
  }
  return out;
}

// The index just past the quoted atom whose opening quote is at `start`.
function quotedEnd(chars, start) {
  let i = start + 1;
  while (i < chars.length) {
    if (chars[i] === "\\") i += 2;
    else if (chars[i] === "'" && chars[i + 1] === "'") i += 2;
    else if (chars[i] === "'") return i + 1;
    else i++;
  }
  return i;
}

// The items of a list as writeq writes it ([a,f(b,c),'x,y']): split at the commas that stand
// directly inside its brackets.
export function listItems(text) {
  const chars = Array.from(text.trim());
  if (chars[0] !== "[" || chars[chars.length - 1] !== "]") throw new SyntaxError("se esperaba una lista");
  const items = [];
  let depth = 0;
  let start = 1;
  for (let i = 1; i < chars.length - 1; ) {
    const ch = chars[i];
    if (ch === "'") {
      i = quotedEnd(chars, i);
      continue;
    }
    if (ch === "(" || ch === "[" || ch === "{") depth++;
    else if (ch === ")" || ch === "]" || ch === "}") depth--;
    else if (ch === "," && depth === 0) {
      items.push(chars.slice(start, i).join(""));
      start = i + 1;
    }
    i++;
  }
  if (chars.length > 2) items.push(chars.slice(start, chars.length - 1).join(""));
  return items;
}

// ['X'=1+2,'Y'=_17] as [{ name: "X", text: "1+2" }, { name: "Y", text: "_A" }]: the fresh
// variables named across the whole solution, so that a variable shared by two bindings has one
// name, and none takes the name of one of the query's variables.
export function solutionBindings(text) {
  const pairs = listItems(text).map((item) => {
    const chars = Array.from(item);
    if (chars[0] !== "'") throw new SyntaxError("se esperaba el nombre de una variable");
    const end = quotedEnd(chars, 0);
    const name = chars
      .slice(1, end - 1)
      .join("")
      .replace(/\\(.)/g, "$1")
      .replace(/''/g, "'");
    if (chars[end] !== "=") throw new SyntaxError("se esperaba =");
    return { name, text: chars.slice(end + 1).join("").trim() };
  });
  const named = nameVariables(pairs.map(({ text: value }) => value), pairs.map(({ name }) => name));
  return pairs.map(({ name }, index) => ({ name, text: named[index] }));
}

// A solution as a top level writes it: X = 1+2, Y = _A. A variable left unbound (its value is a
// fresh variable that occurs nowhere else in the solution) is left out; none left gives "true".
export function solutionText(solution) {
  const occurrences = (name) => solution.reduce((count, { text }) => count + (text.match(new RegExp(`(?<![\\p{L}\\p{N}_])${name}(?![\\p{L}\\p{N}_])`, "gu")) ?? []).length, 0);
  const shown = solution.filter(({ text }) => !/^_[A-Z]\d*$/.test(text) || occurrences(text) > 1);
  return shown.length === 0 ? "true" : shown.map(({ name, text }) => `${name} = ${text}`).join(", ");
}
