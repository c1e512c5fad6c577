// The service's four routes over an interpreter of the engine's WebAssembly module: /load, /add,
// /query and /download answer with the status and the body the service gives (src/store and
// src/query are the reference), and what the service prints on its console (its diagnostic lines)
// goes to `console`. It runs wherever the module runs: in the page's worker, and under Node.js in
// the tests, which hold it to the service's replies case by case.
import { Interpreter, decodeText } from "./interpreter.js";
import { ByteWriter, concat, jsonFloat, placeClause, readQueryRequest, trimWhiteSpace, utf8, writeJsonString } from "./service-text.js";

// The service's bounds on one request's work (src/store/work_limits.h).
export const TIME_LIMIT_MS = 30_000;
export const REPLY_BYTES = 256 * 1024 * 1024;

const TOO_LARGE = "error(resource_error(memory),_0)";
const TIME_RAN_OUT = "error(resource_error(time_limit),_0)";
const SOLVING_ERROR_PREFIX = "Error en la consulta ";
const ADD_ERROR_PREFIX = "Error al agregar el hecho: ";

// Work for V8 to see before the first request (see warmUp).
const WARM_UP_PROGRAM = `
app([], L, L).
app([H|T], L, [H|R]) :- app(T, L, R).
nrev([], []).
nrev([H|T], R) :- nrev(T, RT), app(RT, [H], R).
range(N, N, [N]) :- !.
range(I, N, [I|T]) :- I1 is I + 1, range(I1, N, T).
pick(X, L, Y) :- member(X, L), Y is X * 2 + 1, X mod 3 =:= 0.
warm(0) :- !.
warm(N) :- range(1, 30, L), nrev(L, _), findall(X-Y, pick(X, L, Y), Ps), sort(Ps, _), keysort(Ps, _),
    atom_chars(A, [a, b, c]), atom_length(A, _), copy_term(f(L, _), _), N1 is N - 1, warm(N1).
`;

const CORS = {
  "Access-Control-Allow-Origin": "*",
  "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
  "Access-Control-Allow-Headers": "Content-Type",
};

// A reply: status, headers, body bytes.
function reply(status, body, headers = {}) {
  return { status, headers: { ...CORS, ...headers }, body: typeof body === "string" ? utf8(body) : body };
}

// The plain-text error reply: the message and a line feed.
function replyError(status, ...message) {
  const text = concat(...message.map((part) => (typeof part === "string" ? utf8(part) : part)), utf8("\n"));
  return reply(status, text, { "Content-Type": "text/plain; charset=utf-8", "X-Content-Type-Options": "nosniff" });
}

// The router's own reply to a path that no route has: without the cross-origin headers.
function notFound() {
  const answer = replyError(404, "404 page not found");
  for (const name of Object.keys(CORS)) delete answer.headers[name];
  return answer;
}

export class LocalService {
  // `module`: the engine's module (createPrologEngine()). `onConsole(text)`: the service's
  // console, for its diagnostic lines. `timeLimitMs`, `replyBytes`: the bounds on each request's
  // work.
  constructor(module, { onConsole = () => {}, timeLimitMs = TIME_LIMIT_MS, replyBytes = REPLY_BYTES } = {}) {
    this.module = module;
    this.onConsole = onConsole;
    this.timeLimitMs = timeLimitMs;
    this.replyBytes = replyBytes;
    this.code = new Uint8Array(0);
    this.interpreter = null;
    this.halted = null;
    this.initProlog();
  }

  // A fresh interpreter and an empty program text. The one it replaces goes first: the module's
  // memory holds one interpreter's stacks comfortably, not two.
  initProlog() {
    this.interpreter?.destroy();
    this.interpreter = new Interpreter(this.module);
    this.interpreter.setTimeLimit(this.timeLimitMs);
    this.code = new Uint8Array(0);
  }

  destroy() {
    this.interpreter?.destroy();
    this.interpreter = null;
  }

  // V8 first runs WebAssembly as code compiled in haste, and puts optimized code in place of a
  // function only for its next call, compiled meanwhile in the background. The machine's loop
  // runs a whole query in one call, so the first long query would run all its length (three
  // times slower) in the hasty code. A few short queries at start have the busiest functions
  // optimized before the first request; then the interpreter is a fresh one again.
  warmUp() {
    const loaded = this.interpreter.compile(WARM_UP_PROGRAM);
    if (!loaded.ok) throw new Error(`the warm-up program: ${decodeText(loaded.error)}`);
    for (let i = 0; i < 5; i++) {
      const failure = this.interpreter.startQuery("warm(300).");
      const step = failure ? { error: failure } : this.interpreter.next();
      this.interpreter.closeQuery();
      if (!step.solution) throw new Error(`the warm-up query: ${step.error ? decodeText(step.error) : "failed"}`);
    }
    this.initProlog();
  }

  // One request, as the service's router and its cross-origin wrapper take it: `body` a string or
  // bytes. The reply is { status, headers, body } with the body as bytes, and for a load or an add
  // that failed to compile also { compileFailure: { error, place } }, the reason the service only
  // prints (see Interpreter.compile). A request whose work called halt gets no reply but
  // { halted: status }, and the interpreter is then a fresh one with no program, as a service
  // started again would be.
  request(method, path, body = "") {
    const routes = { "/load": this.load, "/add": this.add, "/query": this.query, "/download": this.download };
    // The query string plays no part in the choice of route.
    const route = routes[path.split("?")[0]];
    if (!route) return notFound();
    if (method === "OPTIONS") return reply(200, new Uint8Array(0));
    const bytes = typeof body === "string" ? utf8(body) : body;
    const answer = route.call(this, method, bytes);
    if (this.halted !== null) {
      const status = this.halted;
      this.halted = null;
      this.initProlog();
      return { halted: status };
    }
    return answer;
  }

  diagnostic(prefix, text) {
    this.onConsole(`${prefix} ${typeof text === "string" ? text : decodeText(text)}\n`);
  }

  // Compiles `text` into the interpreter there is (Interpreter.compile's outcome). The text of a
  // compile's error is bounded by the room it has in the reply of /add, for /load too.
  compile(text) {
    this.interpreter.setErrorTextLimit(textRoom(this.replyBytes, ADD_ERROR_PREFIX.length + 1));
    const outcome = this.interpreter.compile(text);
    if (outcome.halted !== undefined) this.halted = outcome.halted;
    return outcome;
  }

  // POST /load: a fresh interpreter with the body as its program.
  load(method, body) {
    if (method !== "POST") return replyError(405, "Método no permitido");
    this.initProlog();
    this.code = body;
    const outcome = this.compile(this.code);
    if (this.halted !== null) return null;
    if (!outcome.ok) {
      // The client gets a fixed text; the compile's error goes to the console only.
      this.diagnostic("Error al cargar el código Prolog:", outcome.error);
      return { ...replyError(500, "Error al cargar el código Prolog"), compileFailure: { error: outcome.error, place: outcome.place } };
    }
    return reply(200, "Código Prolog cargado exitosamente");
  }

  // POST /add: the clause ahead of the first of its name, the whole text compiled again.
  add(method, body) {
    if (method !== "POST") return replyError(405, "Método no permitido");
    const fact = trimWhiteSpace(body);
    if (fact.length === 0 || fact.indexOf(0x28) < 0) return replyError(400, "Hecho o regla inválido");
    const newCode = placeClause(this.code, fact, this.interpreter.termStarts(this.code));
    const outcome = this.compile(newCode);
    if (this.halted !== null) return null;
    if (!outcome.ok) {
      this.diagnostic("Error al agregar el hecho:", outcome.error);
      // The program keeps the text it had: the clause was not added.
      return { ...replyError(500, ADD_ERROR_PREFIX, outcome.error), compileFailure: { error: outcome.error, place: outcome.place } };
    }
    this.code = newCode;
    return reply(200, "Hecho agregado correctamente");
  }

  // GET /download: the program text as the attachment code.pl.
  download(method) {
    if (method !== "GET") return replyError(405, "Método no permitido");
    return reply(200, this.code.slice(), { "Content-Disposition": "attachment; filename=code.pl", "Content-Type": "text/plain" });
  }

  // POST /query: every solution, collected one at a time, as {"results":[...]}.
  query(method, body) {
    if (method !== "POST") return replyError(405, "Método no permitido");
    const request = readQueryRequest(decodeText(body));
    if (request.error !== undefined) {
      this.diagnostic("Error al leer el cuerpo de la solicitud:", request.error);
      return replyError(400, "Consulta inválida");
    }
    const p = this.interpreter;
    p.setErrorTextLimit(textRoom(this.replyBytes, SOLVING_ERROR_PREFIX.length + 1));
    const solvingError = (text) => {
      this.diagnostic("Error en la consulta Prolog:", text);
      return replyError(500, SOLVING_ERROR_PREFIX, text);
    };
    const startError = p.startQuery(request.query);
    if (startError) return solvingError(startError);
    try {
      const writer = new ResultsWriter(this.replyBytes);
      for (;;) {
        const step = p.next();
        if (step.halted !== undefined) {
          this.halted = step.halted;
          return null;
        }
        if (!step.solution) {
          if (step.error) return solvingError(step.error);
          break;
        }
        const read = p.values();
        if (read.error) {
          this.diagnostic("Error al escanear resultados:", read.error);
          return replyError(500, "Error al escanear resultados: ", read.error);
        }
        writer.solution(read.values);
        if (writer.exceeded) return solvingError(TOO_LARGE);
        // The engine looks at its clock only every so many steps, and not while a solution is
        // converted and encoded here: between solutions the time is looked at here too.
        if (p.timePassed()) return solvingError(TIME_RAN_OUT);
      }
      // An infinite or NaN float has no JSON form; an empty 200 would pass for an answer.
      if (writer.failure) return solvingError(writer.failure);
      return reply(200, writer.finish(), { "Content-Type": "application/json" });
    } finally {
      p.closeQuery();
    }
  }
}

// The room left in a reply of at most `replyBytes` for a text framed by `framing` bytes.
function textRoom(replyBytes, framing) {
  return replyBytes > framing ? replyBytes - framing : 0;
}

// {"results":[...]} and a line feed, each solution encoded as it comes, within a bound on bytes.
class ResultsWriter {
  constructor(limit) {
    this.limit = limit;
    this.out = new ByteWriter();
    this.out.ascii('{"results":[');
    this.solutions = 0;
    this.anyMember = false;
    this.exceeded = false;
    this.failure = null;
  }

  // Counting the "]}" and line feed that finish() adds.
  withinBound() {
    if (this.out.length + 3 > this.limit) this.exceeded = true;
    return !this.exceeded;
  }

  solution(pairs) {
    this.solutions++;
    if (this.solutions > 1) this.out.byte(0x2c);
    this.out.byte(0x7b);
    if (!this.withinBound()) return;
    pairs.forEach(([name, value], index) => {
      if (this.exceeded) return;
      this.anyMember = true;
      if (index > 0) this.out.byte(0x2c);
      writeJsonString(this.out, utf8(name));
      this.out.byte(0x3a);
      if (this.withinBound()) this.value(value);
    });
    if (this.exceeded) return;
    this.out.byte(0x7d);
    this.withinBound();
  }

  // One value; lists nest to any depth, so their items wait on a stack of their own.
  value(root) {
    const stack = [{ items: [root], next: 0, list: false }];
    while (stack.length > 0 && !this.exceeded) {
      const top = stack[stack.length - 1];
      if (top.next === top.items.length) {
        stack.pop();
        if (top.list) this.out.byte(0x5d);
        this.withinBound();
        continue;
      }
      if (top.list && top.next > 0) this.out.byte(0x2c);
      const value = top.items[top.next++];
      switch (value.kind) {
        case "none":
          this.out.ascii("null");
          break;
        case "text":
          writeJsonString(this.out, value.bytes);
          break;
        case "integer":
          this.out.ascii(value.value.toString());
          break;
        case "float": {
          const written = jsonFloat(value.value);
          if (written.error) this.failure ??= written.error;
          else this.out.ascii(written.text);
          break;
        }
        case "list":
          this.out.byte(0x5b);
          stack.push({ items: value.items, next: 0, list: true });
          break;
      }
      this.withinBound();
    }
  }

  // The body; no solution, or one with nothing to show, is answered with a message instead.
  finish() {
    if (this.solutions === 0) return utf8('{"results":[{"message":"No se encontraron resultados"}]}\n');
    if (this.solutions === 1 && !this.anyMember) return utf8('{"results":[{"message":"La consulta es correcta"}]}\n');
    this.out.ascii("]}\n");
    return this.out.result();
  }
}
