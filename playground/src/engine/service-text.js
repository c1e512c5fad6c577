// The service's own rules for text, on UTF-8 bytes as the service applies them: the white space
// it trims, the clause placement of /add, and the JSON of /query (reading a request's one value,
// writing the results). The service's C++ is the reference (src/store, src/query); the acceptance
// table in test/local-service.test.mjs holds the two to the same bytes.

const enc = new TextEncoder();

// --- UTF-8 and white space ---------------------------------------------------------------------

// The code point that starts at `at` and its length, or length 0 where the bytes are no
// well-formed sequence (an overlong form, a surrogate, a value past U+10FFFF, or cut short).
export function decodeUtf8(bytes, at) {
  const lead = bytes[at];
  if (lead < 0x80) return { codePoint: lead, length: 1 };
  let length;
  let codePoint;
  let secondLow = 0x80;
  let secondHigh = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    codePoint = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    codePoint = lead & 0x0f;
    if (lead === 0xe0) secondLow = 0xa0;
    if (lead === 0xed) secondHigh = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    codePoint = lead & 0x07;
    if (lead === 0xf0) secondLow = 0x90;
    if (lead === 0xf4) secondHigh = 0x8f;
  } else {
    return { codePoint: 0, length: 0 };
  }
  if (bytes.length - at < length || bytes[at + 1] < secondLow || bytes[at + 1] > secondHigh) return { codePoint: 0, length: 0 };
  for (let i = 1; i < length; i++) {
    if ((bytes[at + i] & 0xc0) !== 0x80) return { codePoint: 0, length: 0 };
    codePoint = (codePoint << 6) | (bytes[at + i] & 0x3f);
  }
  return { codePoint, length };
}

// Unicode's White_Space property (not JavaScript's trim(), which takes U+FEFF and leaves U+0085).
export function isWhiteSpace(c) {
  return (
    (c >= 0x09 && c <= 0x0d) || c === 0x20 || c === 0x85 || c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000
  );
}

// The bytes without leading and trailing white space, as the service trims a clause and a line.
export function trimWhiteSpace(bytes) {
  let begin = 0;
  while (begin < bytes.length) {
    const character = decodeUtf8(bytes, begin);
    if (character.length === 0 || !isWhiteSpace(character.codePoint)) break;
    begin += character.length;
  }
  let end = bytes.length;
  while (end > begin) {
    // The last character starts at most three continuation bytes before the end.
    let start = end - 1;
    while (start > begin && end - start < 4 && (bytes[start] & 0xc0) === 0x80) start--;
    const character = decodeUtf8(bytes.subarray(0, end), start);
    if (character.length !== end - start || !isWhiteSpace(character.codePoint)) break;
    end = start;
  }
  return bytes.subarray(begin, end);
}

function startsWith(bytes, prefix) {
  if (prefix.length > bytes.length) return false;
  for (let i = 0; i < prefix.length; i++) if (bytes[i] !== prefix[i]) return false;
  return true;
}

function concat(...parts) {
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

// --- /add: where a clause goes --------------------------------------------------------------

const LINE_FEED = 0x0a;
const OPEN_PAREN = 0x28;

// The new program text: `fact` (trimmed, holding a "(") just ahead of the first line whose
// trimmed text begins with fact's name and "(" and at which a term of the text begins, else at
// the end after a line feed. `termStarts`: the offsets at which the text's terms begin, or null
// when the text could not be tokenized (then every line is a candidate).
export function placeClause(code, fact, termStarts) {
  const prefix = fact.subarray(0, fact.indexOf(OPEN_PAREN) + 1);
  const starts = termStarts ? new Set(termStarts) : null;
  let insertAt = -1;
  let lineStart = 0;
  for (;;) {
    let lineEnd = code.indexOf(LINE_FEED, lineStart);
    if (lineEnd < 0) lineEnd = code.length;
    const line = code.subarray(lineStart, lineEnd);
    const trimmed = trimWhiteSpace(line);
    if (startsWith(trimmed, prefix)) {
      // A line that continues a clause, or lies in a comment, looks the same as one that begins a
      // clause; inserting there would split a clause.
      const firstToken = lineStart + (trimmed.byteOffset - line.byteOffset);
      if (!starts || starts.has(firstToken)) {
        insertAt = lineStart;
        break;
      }
    }
    if (lineEnd === code.length) break;
    lineStart = lineEnd + 1;
  }
  const newLine = Uint8Array.of(LINE_FEED);
  if (insertAt >= 0) return concat(code.subarray(0, insertAt), fact, newLine, code.subarray(insertAt));
  return concat(code, newLine, fact);
}

// --- /query: the request ----------------------------------------------------------------------

// Nesting deeper than this is refused, as the service's reader refuses it.
const MAX_DEPTH = 4096;

class JsonFailure extends Error {}

const asciiLower = (text) => text.replace(/[A-Z]/g, (c) => c.toLowerCase());

// The query text of a request body (a string): one JSON value read from its start, which must be
// an object or null; a member whose key is "query" in any ASCII letter case sets the text when its
// value is a string (null leaves it), later ones winning; anything after the value is not read.
// { query } (a string, "" when no member set it), or { error } with the reader's reason.
export function readQueryRequest(body) {
  if (/^[ \t\r\n]*$/.test(body)) return { error: "EOF" };
  try {
    return { query: new JsonReader(body).request() };
  } catch (failure) {
    if (failure instanceof JsonFailure) return { error: failure.message };
    throw failure;
  }
}

// A reader of JSON as the service's reader reads it: no comments, no trailing commas, strings of
// well-formed UTF-16 (a surrogate escape must come in its pair), containers at most MAX_DEPTH deep.
class JsonReader {
  constructor(text) {
    this.text = text;
    this.at = 0;
  }

  // The service's reader says only this much of why (its console line is all that shows it).
  fail() {
    throw new JsonFailure(this.at >= this.text.length ? "unexpected EOF" : "invalid JSON: syntax error");
  }

  peek() {
    while (this.at < this.text.length && " \t\r\n".includes(this.text[this.at])) this.at++;
    return this.text[this.at];
  }

  expect(c) {
    if (this.peek() !== c) this.fail();
    this.at++;
  }

  // request = object | null. Any other value is refused at its start.
  request() {
    const c = this.peek();
    if (c === "n") {
      this.literal("null");
      return "";
    }
    if (c !== "{") {
      if (c !== undefined && '"[tf-0123456789'.includes(c)) throw new JsonFailure("the request is not a JSON object");
      this.fail();
    }
    let query = "";
    this.members(0, (key) => {
      if (asciiLower(key) !== "query") return this.value(1);
      const value = this.peek();
      if (value === '"') query = this.string();
      else if (value === "n") this.literal("null");
      else if (value !== undefined && '{[tf-0123456789'.includes(value)) throw new JsonFailure('the member "query" is not a string');
      else this.fail();
    });
    return query;
  }

  // object = "{" [ string ":" value { "," string ":" value } ] "}"; `member` reads each value.
  members(depth, member) {
    if (depth + 1 > MAX_DEPTH) this.fail();
    this.expect("{");
    if (this.peek() === "}") return void this.at++;
    for (;;) {
      if (this.peek() !== '"') this.fail();
      const key = this.string();
      this.expect(":");
      member(key);
      const next = this.peek();
      this.at++;
      if (next === "}") return;
      if (next !== ",") this.fail();
    }
  }

  // Any value, checked and passed over; `depth` containers are open around it.
  value(depth) {
    const c = this.peek();
    if (c === '"') return void this.string();
    if (c === "{") return this.members(depth, () => this.value(depth + 1));
    if (c === "[") {
      if (depth + 1 > MAX_DEPTH) this.fail();
      this.at++;
      if (this.peek() === "]") return void this.at++;
      for (;;) {
        this.value(depth + 1);
        const next = this.peek();
        this.at++;
        if (next === "]") return;
        if (next !== ",") this.fail();
      }
    }
    if (c === "t") return this.literal("true");
    if (c === "f") return this.literal("false");
    if (c === "n") return this.literal("null");
    const number = /^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?/.exec(this.text.slice(this.at, this.at + 4096));
    if (!number || number[0] === "" || number[0] === "-") this.fail();
    this.at += number[0].length;
  }

  literal(word) {
    for (const expected of word) {
      if (this.at >= this.text.length) this.fail();
      if (this.text[this.at] !== expected) this.fail();
      this.at++;
    }
  }

  // string = '"' { character | escape } '"', from its opening quote; its escapes decoded.
  string() {
    this.at++;
    let out = "";
    for (;;) {
      if (this.at >= this.text.length) this.fail();
      const c = this.text[this.at++];
      if (c === '"') return out;
      if (c < " ") this.fail();
      if (c !== "\\") {
        out += c;
        continue;
      }
      if (this.at >= this.text.length) this.fail();
      const escape = this.text[this.at++];
      const simple = { '"': '"', "\\": "\\", "/": "/", b: "\b", f: "\f", n: "\n", r: "\r", t: "\t" }[escape];
      if (simple !== undefined) {
        out += simple;
        continue;
      }
      if (escape !== "u") this.fail();
      const unit = this.hex4();
      if (unit >= 0xdc00 && unit <= 0xdfff) this.fail();
      if (unit < 0xd800 || unit > 0xdbff) {
        out += String.fromCharCode(unit);
        continue;
      }
      // A leading surrogate is followed by the escape of a trailing one.
      if (this.text[this.at] !== "\\" || this.text[this.at + 1] !== "u") this.fail();
      this.at += 2;
      const trail = this.hex4();
      if (trail < 0xdc00 || trail > 0xdfff) this.fail();
      out += String.fromCharCode(unit, trail);
    }
  }

  hex4() {
    let unit = 0;
    for (let i = 0; i < 4; i++) {
      if (this.at >= this.text.length) this.fail();
      const digit = parseInt(this.text[this.at], 16);
      if (Number.isNaN(digit)) this.fail();
      unit = unit * 16 + digit;
      this.at++;
    }
    return unit;
  }
}

// --- /query: the reply ------------------------------------------------------------------------

const HEX = "0123456789abcdef";

// Bytes written one after another, in a buffer that grows by doubling.
export class ByteWriter {
  constructor() {
    this.bytes = new Uint8Array(256);
    this.length = 0;
  }
  #room(more) {
    if (this.length + more <= this.bytes.length) return;
    let size = this.bytes.length * 2;
    while (size < this.length + more) size *= 2;
    const grown = new Uint8Array(size);
    grown.set(this.bytes.subarray(0, this.length));
    this.bytes = grown;
  }
  byte(value) {
    this.#room(1);
    this.bytes[this.length++] = value;
  }
  // Text of ASCII characters only.
  ascii(text) {
    this.#room(text.length);
    for (let i = 0; i < text.length; i++) this.bytes[this.length++] = text.charCodeAt(i);
  }
  append(bytes) {
    this.#room(bytes.length);
    this.bytes.set(bytes, this.length);
    this.length += bytes.length;
  }
  last() {
    return this.bytes[this.length - 1];
  }
  result() {
    return this.bytes.slice(0, this.length);
  }
}

// A JSON string of UTF-8 bytes: quote, backslash and control bytes escaped, "<", ">" and "&" as
// \u003c, \u003e and \u0026, U+2028 and U+2029 escaped, and every byte that is not part of
// well-formed UTF-8 as \ufffd.
export function writeJsonString(out, bytes) {
  out.byte(0x22);
  let at = 0;
  while (at < bytes.length) {
    const byte = bytes[at];
    if (byte >= 0x80) {
      const character = decodeUtf8(bytes, at);
      if (character.length === 0) {
        out.ascii("\\ufffd");
        at++;
      } else if (character.codePoint === 0x2028 || character.codePoint === 0x2029) {
        // Valid JSON, but a line terminator in JavaScript source.
        out.ascii(character.codePoint === 0x2028 ? "\\u2028" : "\\u2029");
        at += character.length;
      } else {
        out.append(bytes.subarray(at, at + character.length));
        at += character.length;
      }
      continue;
    }
    at++;
    switch (byte) {
      case 0x22:
        out.ascii('\\"');
        break;
      case 0x5c:
        out.ascii("\\\\");
        break;
      case 0x08:
        out.ascii("\\b");
        break;
      case 0x0c:
        out.ascii("\\f");
        break;
      case 0x0a:
        out.ascii("\\n");
        break;
      case 0x0d:
        out.ascii("\\r");
        break;
      case 0x09:
        out.ascii("\\t");
        break;
      default:
        // "<", ">" and "&" too, so that a reply pasted into HTML cannot open a tag.
        if (byte < 0x20 || byte === 0x3c || byte === 0x3e || byte === 0x26) out.ascii("\\u00" + HEX[byte >> 4] + HEX[byte & 15]);
        else out.byte(byte);
    }
  }
  out.byte(0x22);
}

// A float as the service writes it: the shortest decimal that reads back as the same double,
// without an exponent from 1e-6 up to (not including) 1e21 and with one outside, which is how
// JavaScript writes numbers too, except that negative zero is -0. Infinite and NaN values have no
// JSON: { error }.
export function jsonFloat(value) {
  if (Number.isNaN(value)) return { error: "json: unsupported value: NaN" };
  if (!Number.isFinite(value)) return { error: value > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf" };
  if (Object.is(value, -0)) return { text: "-0" };
  return { text: String(value) };
}

export const utf8 = (text) => enc.encode(text);
export { concat };
