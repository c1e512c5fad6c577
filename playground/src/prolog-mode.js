// Prolog for the editor: a stream tokenizer (atoms, variables, strings, numbers, comments,
// operators, brackets, the end of each clause) and the indentation of a clause's body.
import { StreamLanguage, LanguageSupport } from "@codemirror/language";
import { CharClass, charClass, isAlphanumeric } from "./prolog-text.js";

// Names that are operators when they stand alone, as `X is Y + 1` or `A mod B`.
const WORD_OPERATORS = new Set(["is", "mod", "rem", "div", "divs", "divu", "xor", "rdiv", "dynamic", "discontiguous", "initialization"]);

// The next code point of the stream, without taking it.
function peekChar(stream) {
  const code = stream.string.codePointAt(stream.pos);
  return code === undefined ? undefined : String.fromCodePoint(code);
}

function nextChar(stream) {
  const ch = peekChar(stream);
  if (ch !== undefined) stream.pos += ch.length;
  return ch;
}

function eatWhileClass(stream, test) {
  let ate = false;
  for (let ch = peekChar(stream); ch !== undefined && test(charClass(ch)); ch = peekChar(stream)) {
    stream.pos += ch.length;
    ate = true;
  }
  return ate;
}

// Inside a quoted item that may go on over several lines (a backslash at the end of a line
// continues it): returns once the closing quote has been taken, or at the end of the line.
function readQuoted(stream, state, quote) {
  while (!stream.eol()) {
    const ch = stream.next();
    if (ch === "\\") {
      if (stream.eol()) return;
      stream.next();
    } else if (ch === quote) {
      if (stream.peek() === quote) {
        stream.next();
      } else {
        state.quote = null;
        return;
      }
    }
  }
  // A quoted item does not end with its line unless the line ends in a continuation: either way
  // the tokenizer keeps it open, and the reader's verdict comes from the service.
}

const QUOTE_STYLE = { "'": "atom", '"': "string", "`": "string.special" };

function startState() {
  // depth: brackets open in the current clause; inClause: the clause has begun (and its end token
  // has not come yet); inBody: its neck (:- or -->) has come; quote: the quote of an item still
  // open at the end of the last line; inBlockComment: a /* comment is still open.
  return { depth: 0, inClause: false, inBody: false, quote: null, inBlockComment: false };
}

function token(stream, state) {
  if (state.inBlockComment) {
    if (stream.skipTo("*/")) {
      stream.pos += 2;
      state.inBlockComment = false;
    } else {
      stream.skipToEnd();
    }
    return "comment";
  }
  if (state.quote) {
    const quote = state.quote;
    readQuoted(stream, state, quote);
    return QUOTE_STYLE[quote];
  }
  if (stream.eatSpace()) return null;
  const ch = peekChar(stream);
  const cls = charClass(ch);

  if (ch === "%") {
    stream.skipToEnd();
    return "comment";
  }
  if (ch === "/" && stream.string.charAt(stream.pos + 1) === "*") {
    stream.pos += 2;
    state.inBlockComment = true;
    return token(stream, state) ?? "comment";
  }
  state.inClause = true;
  if (cls === CharClass.Quote) {
    stream.next();
    state.quote = ch;
    readQuoted(stream, state, ch);
    return QUOTE_STYLE[ch];
  }
  if (cls === CharClass.Digit) {
    if (stream.match(/^0'(\\([0-7]+\\|x[0-9a-fA-F]+\\|.)|''|'|.)/u)) return "number";
    if (stream.match(/^0x[0-9a-fA-F]+|^0o[0-7]+|^0b[01]+/)) return "number";
    stream.match(/^\d+(_\d+)*(\.\d+([eE][+-]?\d+)?)?/);
    return "number";
  }
  if (cls === CharClass.Capital) {
    eatWhileClass(stream, isAlphanumeric);
    return "variableName";
  }
  if (cls === CharClass.Small) {
    const start = stream.pos;
    eatWhileClass(stream, isAlphanumeric);
    const word = stream.string.slice(start, stream.pos);
    if (stream.peek() === "(") return state.inBody ? "atom" : "atom.definition";
    if (WORD_OPERATORS.has(word)) return "operator";
    return "atom";
  }
  if (cls === CharClass.Symbol) {
    const start = stream.pos;
    eatWhileClass(stream, (c) => c === CharClass.Symbol);
    const run = stream.string.slice(start, stream.pos);
    const next = stream.string.charAt(stream.pos);
    if (run === "." && (next === "" || charClass(next) === CharClass.Layout || next === "%")) {
      state.inClause = false;
      state.inBody = false;
      state.depth = 0;
      return "punctuation";
    }
    if (run === ":-" || run === "-->" || run === "?-") {
      state.inBody = true;
      return "keyword";
    }
    return "operator";
  }
  if (ch === "!") {
    stream.next();
    return "keyword";
  }
  if (cls === CharClass.Solo) {
    stream.next();
    return ch === "|" ? "operator" : "punctuation";
  }
  if (cls === CharClass.Punctuation) {
    stream.next();
    if ("([{".includes(ch)) state.depth++;
    else state.depth = Math.max(0, state.depth - 1);
    return "bracket";
  }
  nextChar(stream);
  return "invalid";
}

// A line that begins by closing a bracket, or with the bar of a disjunction or an if-then-else,
// stands one level out: under the bracket it belongs to.
const OUTDENTED = /^\s*([)\]}]|;|\||->)/;

// The indentation of a new line: none between clauses; one unit in a clause's body, one more for
// each bracket still open, one less for a line that is outdented.
function indent(state, textAfter, context) {
  if (!state.inClause || state.inBlockComment) return 0;
  const closing = OUTDENTED.test(textAfter) ? 1 : 0;
  const levels = (state.inBody || state.depth > 0 ? 1 : 0) + state.depth - closing;
  return Math.max(0, levels) * context.unit;
}

export const prologLanguage = StreamLanguage.define({
  name: "prolog",
  startState,
  token,
  indent,
  copyState: (state) => ({ ...state }),
  languageData: {
    commentTokens: { line: "%", block: { open: "/*", close: "*/" } },
    indentOnInput: /^\s*([)\]}]|;|\||->)$/,
  },
});

export function prolog() {
  return new LanguageSupport(prologLanguage);
}
