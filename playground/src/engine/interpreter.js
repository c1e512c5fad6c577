// One interpreter of the engine's WebAssembly module (src/wasm/facade.cpp), as JavaScript uses
// it: program text in, outcomes and solution values out. Texts cross as UTF-8 bytes and are kept
// as bytes (Uint8Array) where the service's replies depend on every byte of them.

const OUTCOME = { failed: 0, succeeded: 1, raised: 2, halted: 3 };
const NOT_KNOWN = 0xffffffff;

export const encodeText = (text) => new TextEncoder().encode(text);
// As a browser decodes a reply's body: each ill-formed sequence becomes U+FFFD.
export const decodeText = (bytes) => new TextDecoder().decode(bytes);

export class Interpreter {
  // `module`: what createPrologEngine() gave. Throws when the module has no memory left for one.
  constructor(module) {
    this.module = module;
    this.session = module._pl_create();
    if (!this.session) throw new Error("no hay memoria para un intérprete.");
  }

  destroy() {
    if (this.session) this.module._pl_destroy(this.session);
    this.session = 0;
  }

  // The bounds on each piece of work (a compile; a query from its start to its close), on the
  // interpreter's memory and on the length of an error's text.
  setTimeLimit(ms) {
    this.module._pl_set_time_limit(this.session, ms);
  }
  setMemoryLimit(bytes) {
    this.module._pl_set_memory_limit(this.session, bytes);
  }
  memoryLimit() {
    return this.module._pl_memory_limit(this.session) >>> 0;
  }
  setErrorTextLimit(bytes) {
    this.module._pl_set_error_text_limit(this.session, Math.min(bytes, 0xffffffff));
  }
  timePassed() {
    return this.module._pl_time_passed(this.session) !== 0;
  }

  // Program text (a string or UTF-8 bytes) compiled into this interpreter: { ok: true }, or
  // { ok: false, error, place } with the error's text as bytes and where the compile stopped
  // ({ termStart, termEnd, errorAt }: byte offsets into the text, null where not known), or
  // { halted: status } when a directive called halt.
  compile(text) {
    const outcome = this.#call("_pl_compile", text);
    if (outcome === OUTCOME.halted) return { halted: this.module._pl_halt_status(this.session) };
    if (outcome === OUTCOME.succeeded) return { ok: true };
    const at = (which) => {
      const offset = this.module._pl_compile_place(this.session, which) >>> 0;
      return offset === NOT_KNOWN ? null : offset;
    };
    return { ok: false, error: this.#reply(), place: { termStart: at(0), termEnd: at(1), errorAt: at(2) } };
  }

  // Reads a query and prepares its solutions: null, or the syntax error's text as bytes.
  startQuery(text) {
    return this.#call("_pl_query_start", text) === OUTCOME.succeeded ? null : this.#reply();
  }

  // The next solution of the started query: { solution: true }, { solution: false } when there
  // are no more, { error } (bytes) when solving ended with an error, or { halted: status }.
  next() {
    const outcome = this.module._pl_query_next(this.session);
    if (outcome === OUTCOME.succeeded) return { solution: true };
    if (outcome === OUTCOME.failed) return { solution: false };
    if (outcome === OUTCOME.raised) return { solution: false, error: this.#reply() };
    return { solution: false, halted: this.module._pl_halt_status(this.session) };
  }

  // The solution values of the current solution, as the service reads them: { values } with one
  // [name, value] pair per recorded variable in the byte order of the names, or { error } (bytes:
  // "conversion failed"). A value is { kind: "none" }, { kind: "text", bytes },
  // { kind: "integer", value } (a BigInt), { kind: "float", value } or { kind: "list", items }.
  values() {
    if (this.module._pl_query_values(this.session) !== OUTCOME.succeeded) return { error: this.#reply() };
    return { values: decodeValues(this.#reply()) };
  }

  // The bindings of the current solution written by the interpreter's writeq/1: [{ name, text }]
  // in the order the variables first occur in the query.
  terms() {
    this.module._pl_query_terms(this.session);
    const bytes = this.#reply();
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const terms = [];
    for (let at = 0; at < bytes.length; ) {
      const nameLength = view.getUint32(at, true);
      const name = decodeText(bytes.subarray(at + 4, at + 4 + nameLength));
      at += 4 + nameLength;
      const textLength = view.getUint32(at, true);
      terms.push({ name, text: decodeText(bytes.subarray(at + 4, at + 4 + textLength)) });
      at += 4 + textLength;
    }
    return terms;
  }

  // Whether the solution just given left something to backtrack into.
  alternativesLeft() {
    return this.module._pl_query_alternatives(this.session) !== 0;
  }

  closeQuery() {
    this.module._pl_query_close(this.session);
  }

  // The byte offsets at which the terms of a program text begin, or null when it cannot be read
  // to its end as tokens.
  termStarts(text) {
    if (this.#call("_pl_term_starts", text) !== OUTCOME.succeeded) return null;
    const bytes = this.#reply();
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const count = view.getUint32(0, true);
    return Array.from({ length: count }, (_, i) => view.getUint32(4 + 4 * i, true));
  }

  // Calls a facade function that reads its text from the input buffer.
  #call(name, text) {
    const bytes = typeof text === "string" ? encodeText(text) : text;
    const at = this.module._pl_input(this.session, bytes.length) >>> 0;
    this.module.HEAPU8.set(bytes, at);
    return this.module[name](this.session);
  }

  // A copy of the reply buffer: the memory may grow (and its buffer be replaced) by the next call.
  #reply() {
    const at = this.module._pl_reply(this.session) >>> 0;
    const length = this.module._pl_reply_length(this.session) >>> 0;
    return this.module.HEAPU8.slice(at, at + length);
  }
}

function decodeValues(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const pairs = [];
  let at = 0;
  const readBytes = () => {
    const length = view.getUint32(at, true);
    const slice = bytes.subarray(at + 4, at + 4 + length);
    at += 4 + length;
    return slice;
  };
  // Lists nest to any depth: the open lists are a stack, not JavaScript's call stack.
  const open = [];
  const put = (value) => {
    if (open.length > 0) open[open.length - 1].items.push(value);
    else pairs[pairs.length - 1][1] = value;
  };
  while (at < bytes.length) {
    const tag = String.fromCharCode(bytes[at++]);
    switch (tag) {
      case "V":
        pairs.push([decodeText(readBytes()), null]);
        break;
      case "N":
        put({ kind: "none" });
        break;
      case "T":
        put({ kind: "text", bytes: readBytes() });
        break;
      case "I":
        put({ kind: "integer", value: view.getBigInt64(at, true) });
        at += 8;
        break;
      case "F":
        put({ kind: "float", value: view.getFloat64(at, true) });
        at += 8;
        break;
      case "[": {
        const list = { kind: "list", items: [] };
        put(list);
        open.push(list);
        break;
      }
      case "]":
        open.pop();
        break;
      default:
        throw new Error(`solution values: unknown tag ${tag}`);
    }
  }
  return pairs;
}
