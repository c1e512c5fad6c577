// Prolog text as the page needs it, with no browser involved: the character classes of the
// service's reader, the variables of a query in the order they first appear, and solution values
// written back as Prolog would write them (quoted only where Prolog quotes).

const SYMBOL_CHARS = "+-*/\\^<>=~:.?@#&$";
const SOLO_CHARS = "!,;|";
const PUNCTUATION_CHARS = "()[]{}";
// White space beyond ASCII that the reader takes as layout.
const WIDE_LAYOUT = new Set([0x85, 0xa0, 0x1680, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000]);

export const CharClass = Object.freeze({
  Invalid: "invalid",
  Layout: "layout",
  Small: "small", // begins an atom name: a-z and letters beyond ASCII that are not upper case
  Capital: "capital", // begins a variable: A-Z, _ and upper-case letters beyond ASCII
  Digit: "digit",
  Symbol: "symbol",
  Solo: "solo",
  Punctuation: "punctuation",
  Quote: "quote",
  Percent: "percent",
});

// The class of one character (a string holding one code point), as the service's reader sees it.
export function charClass(ch) {
  if (ch === undefined || ch === "") return CharClass.Invalid;
  const code = ch.codePointAt(0);
  if (code < 128) {
    if (" \t\n\r\v\f".includes(ch)) return CharClass.Layout;
    if (ch >= "a" && ch <= "z") return CharClass.Small;
    if ((ch >= "A" && ch <= "Z") || ch === "_") return CharClass.Capital;
    if (ch >= "0" && ch <= "9") return CharClass.Digit;
    if (SYMBOL_CHARS.includes(ch)) return CharClass.Symbol;
    if (SOLO_CHARS.includes(ch)) return CharClass.Solo;
    if (PUNCTUATION_CHARS.includes(ch)) return CharClass.Punctuation;
    if (ch === "'" || ch === '"' || ch === "`") return CharClass.Quote;
    if (ch === "%") return CharClass.Percent;
    return CharClass.Invalid;
  }
  if (WIDE_LAYOUT.has(code) || (code >= 0x2000 && code <= 0x200a)) return CharClass.Layout;
  if (/[\p{Lu}\p{Lt}]/u.test(ch)) return CharClass.Capital;
  if (/[\p{L}\p{M}\p{N}\p{Pc}]/u.test(ch)) return CharClass.Small;
  if (/[\p{S}\p{P}]/u.test(ch)) return CharClass.Symbol;
  if (/\p{Z}/u.test(ch)) return CharClass.Layout;
  return CharClass.Invalid;
}

export function isAlphanumeric(cls) {
  return cls === CharClass.Small || cls === CharClass.Capital || cls === CharClass.Digit;
}

// A cursor over the code points of a text.
class Scanner {
  constructor(text) {
    this.chars = Array.from(text);
    this.pos = 0;
  }
  get done() {
    return this.pos >= this.chars.length;
  }
  peek(offset = 0) {
    return this.chars[this.pos + offset];
  }
  classAt(offset = 0) {
    return charClass(this.peek(offset));
  }
  skipWhile(test) {
    const start = this.pos;
    while (!this.done && test(this.peek())) this.pos++;
    return this.chars.slice(start, this.pos).join("");
  }
  // Past a quoted item whose opening quote is at the cursor: escapes and doubled quotes stay inside.
  skipQuoted() {
    const quote = this.peek();
    this.pos++;
    while (!this.done) {
      const ch = this.peek();
      if (ch === "\\") {
        this.pos += 2;
      } else if (ch === quote) {
        if (this.peek(1) === quote) {
          this.pos += 2;
        } else {
          this.pos++;
          return;
        }
      } else {
        this.pos++;
      }
    }
  }
}

// The named variables of a query in the order in which they first appear, read the way the
// service reads the query: quoted atoms, strings, character codes (0'c) and comments hold no
// variable, `_` alone is anonymous and never reported, and nothing after the end token counts.
//
// Also tells whether the text holds an end token (`ended`) and what a full stop appended to it
// would need: a line break after a line comment, a blank after a symbol character.
export function scanQuery(text) {
  const s = new Scanner(text);
  const variables = [];
  let ended = false;
  let inLineComment = false;
  let lastClass = null;
  while (!s.done) {
    const ch = s.peek();
    const cls = s.classAt();
    inLineComment = false;
    if (cls === CharClass.Layout) {
      s.pos++;
      continue;
    }
    if (cls === CharClass.Percent) {
      s.skipWhile((c) => c !== "\n");
      inLineComment = s.done;
      continue;
    }
    if (ch === "/" && s.peek(1) === "*") {
      s.pos += 2;
      while (!s.done && !(s.peek() === "*" && s.peek(1) === "/")) s.pos++;
      s.pos += 2;
      continue;
    }
    lastClass = cls;
    if (cls === CharClass.Digit) {
      if (ch === "0" && s.peek(1) === "'") {
        // A character code: 0'a, 0'\n, 0''' (or 0'' for the quote itself).
        s.pos += 2;
        if (s.peek() === "\\") {
          s.pos++;
          if (s.peek() === "x" || charClass(s.peek()) === CharClass.Digit) {
            s.skipWhile((c) => c !== "\\");
          }
          s.pos++;
        } else if (s.peek() === "'") {
          s.pos += s.peek(1) === "'" ? 2 : 1;
        } else {
          s.pos++;
        }
        continue;
      }
      s.skipWhile((c) => isAlphanumeric(charClass(c)));
      if (s.peek() === "." && charClass(s.peek(1)) === CharClass.Digit) {
        s.pos++;
        s.skipWhile((c) => isAlphanumeric(charClass(c)));
        if ((s.peek(-1) === "e" || s.peek(-1) === "E") && (s.peek() === "+" || s.peek() === "-")) {
          s.pos++;
          s.skipWhile((c) => charClass(c) === CharClass.Digit);
        }
      }
      continue;
    }
    if (cls === CharClass.Capital) {
      const name = s.skipWhile((c) => isAlphanumeric(charClass(c)));
      if (name !== "_" && !variables.includes(name)) variables.push(name);
      continue;
    }
    if (cls === CharClass.Small) {
      s.skipWhile((c) => isAlphanumeric(charClass(c)));
      continue;
    }
    if (cls === CharClass.Quote) {
      s.skipQuoted();
      continue;
    }
    if (cls === CharClass.Symbol) {
      const run = s.skipWhile((c) => charClass(c) === CharClass.Symbol);
      const next = s.peek();
      if (run === "." && (next === undefined || charClass(next) === CharClass.Layout || next === "%")) {
        ended = true;
        break;
      }
      continue;
    }
    s.pos++;
  }
  return { variables, ended, inLineComment, endsInSymbol: lastClass === CharClass.Symbol };
}

// The query as the service must receive it: with an end token. A query typed without its final
// full stop gets one, placed so that it stands as a token of its own.
export function completeQuery(text) {
  const trimmed = text.trim();
  const scan = scanQuery(trimmed);
  if (scan.ended || trimmed === "") return trimmed;
  if (scan.inLineComment) return trimmed + "\n.";
  return trimmed + (scan.endsInSymbol ? " ." : ".");
}

// The order of a results table's columns: the variables of the query in the order in which they
// first appear, and after them any name of the reply that the query text did not show (in the
// reply's order), so that no value is ever left out.
export function columnOrder(queryVariables, replyNames) {
  const inReply = new Set(replyNames);
  const columns = queryVariables.filter((name) => inReply.has(name));
  for (const name of replyNames) {
    if (!columns.includes(name)) columns.push(name);
  }
  return columns;
}

// Whether an atom must be written between quotes to be read back as itself: as the service's own
// writer decides it.
export function atomNeedsQuotes(name) {
  if (name === "") return true;
  if (name === "[]" || name === "{}" || name === "!" || name === ";") return false;
  const chars = Array.from(name);
  const first = charClass(chars[0]);
  if (first === CharClass.Small) {
    return !chars.slice(1).every((c) => isAlphanumeric(charClass(c)));
  }
  if (first === CharClass.Symbol) {
    if (name === "." || name.startsWith("/*")) return true;
    return !chars.every((c) => charClass(c) === CharClass.Symbol);
  }
  return true;
}

const ESCAPES = {
  "\\": "\\\\",
  "'": "\\'",
  "\x07": "\\a",
  "\b": "\\b",
  "\t": "\\t",
  "\n": "\\n",
  "\v": "\\v",
  "\f": "\\f",
  "\r": "\\r",
};

// An atom as writeq/1 writes it.
export function writeAtom(name) {
  if (!atomNeedsQuotes(name)) return name;
  let out = "'";
  for (const ch of name) {
    const code = ch.codePointAt(0);
    if (ESCAPES[ch]) out += ESCAPES[ch];
    else if (code < 0x20 || code === 0x7f) out += "\\x" + code.toString(16).toUpperCase() + "\\";
    else out += ch;
  }
  return out + "'";
}

// A number as the reply gave it, in Prolog's float form where the reply used an exponent without
// a fraction (1e-7 is the float 1.0e-7).
export function writeNumber(text) {
  const exponent = /^(-?\d+)[eE]\+?(-?\d+)$/.exec(text);
  if (exponent) return `${exponent[1]}.0e${exponent[2]}`;
  return text;
}

// One solution value of a reply (as readJson() gives it) written as Prolog writes it: an unbound
// variable as `_`, an atom quoted where needed, a list between brackets.
export function writeValue(value) {
  if (value === null) return "_";
  if (typeof value === "string") return writeAtom(value);
  if (Array.isArray(value)) return "[" + value.map(writeValue).join(",") + "]";
  if (value instanceof JsonNumber) return writeNumber(value.text);
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  return String(value);
}

// A JSON number kept as the text the service wrote, so that 64-bit integers stay exact.
export class JsonNumber {
  constructor(text) {
    this.text = text;
  }
  toString() {
    return this.text;
  }
}

// Reads one JSON text. Objects become Maps (their members in the order written), numbers
// JsonNumbers; strings, arrays, true, false and null are JavaScript's own. Throws a SyntaxError.
export function readJson(text) {
  let pos = 0;
  const fail = (what) => {
    throw new SyntaxError(`JSON: ${what} en la posición ${pos}`);
  };
  const skipSpace = () => {
    while (pos < text.length && " \t\n\r".includes(text[pos])) pos++;
  };
  const expect = (word) => {
    if (text.startsWith(word, pos)) pos += word.length;
    else fail(`se esperaba ${word}`);
  };
  const readString = () => {
    pos++;
    let out = "";
    for (;;) {
      if (pos >= text.length) fail("texto sin cerrar");
      const ch = text[pos++];
      if (ch === '"') return out;
      if (ch !== "\\") {
        out += ch;
        continue;
      }
      const escape = text[pos++];
      const simple = { '"': '"', "\\": "\\", "/": "/", b: "\b", f: "\f", n: "\n", r: "\r", t: "\t" }[escape];
      if (simple !== undefined) {
        out += simple;
      } else if (escape === "u") {
        const hex = text.slice(pos, pos + 4);
        if (!/^[0-9a-fA-F]{4}$/.test(hex)) fail("escape \\u incorrecto");
        out += String.fromCharCode(parseInt(hex, 16));
        pos += 4;
      } else {
        fail("escape incorrecto");
      }
    }
  };
  const readValue = () => {
    skipSpace();
    const ch = text[pos];
    if (ch === "{") {
      pos++;
      const map = new Map();
      skipSpace();
      if (text[pos] === "}") {
        pos++;
        return map;
      }
      for (;;) {
        skipSpace();
        if (text[pos] !== '"') fail("se esperaba un nombre");
        const key = readString();
        skipSpace();
        expect(":");
        map.set(key, readValue());
        skipSpace();
        if (text[pos] === ",") pos++;
        else if (text[pos] === "}") {
          pos++;
          return map;
        } else fail("se esperaba , o }");
      }
    }
    if (ch === "[") {
      pos++;
      const list = [];
      skipSpace();
      if (text[pos] === "]") {
        pos++;
        return list;
      }
      for (;;) {
        list.push(readValue());
        skipSpace();
        if (text[pos] === ",") pos++;
        else if (text[pos] === "]") {
          pos++;
          return list;
        } else fail("se esperaba , o ]");
      }
    }
    if (ch === '"') return readString();
    if (ch === "t") return expect("true"), true;
    if (ch === "f") return expect("false"), false;
    if (ch === "n") return expect("null"), null;
    const number = /^-?(0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?/.exec(text.slice(pos));
    if (!number) fail("valor inesperado");
    pos += number[0].length;
    return new JsonNumber(number[0]);
  };
  const value = readValue();
  skipSpace();
  if (pos !== text.length) fail("texto de más");
  return value;
}

// The two replies of /query that are messages rather than solutions.
export const MESSAGE_TRUE = "La consulta es correcta";
export const MESSAGE_FALSE = "No se encontraron resultados";

// A /query reply body made into a table: `columns` (variable names in the order of the query) and
// `rows` (each an array of values in column order), or `answer` true/false for the two message
// replies and for solutions that bind no named variable.
export function resultsTable(queryText, replyBody) {
  const reply = readJson(replyBody);
  if (!(reply instanceof Map) || !Array.isArray(reply.get("results"))) {
    throw new SyntaxError("la respuesta no tiene la forma {\"results\": [...]}");
  }
  const results = reply.get("results");
  if (results.length === 1 && results[0] instanceof Map && results[0].size === 1 && results[0].has("message")) {
    const message = results[0].get("message");
    if (message === MESSAGE_TRUE) return { columns: [], rows: [[]], answer: true, message };
    if (message === MESSAGE_FALSE) return { columns: [], rows: [], answer: false, message };
  }
  const names = [];
  for (const solution of results) {
    for (const name of solution.keys()) {
      if (!names.includes(name)) names.push(name);
    }
  }
  const columns = columnOrder(scanQuery(queryText).variables, names);
  const rows = results.map((solution) => columns.map((name) => (solution.has(name) ? solution.get(name) : null)));
  return { columns, rows, answer: columns.length === 0 ? true : null, message: null };
}
