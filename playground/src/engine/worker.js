// The page's local back end, in a Web Worker of its own, so that a query that runs long never
// holds up the page: the engine's module and the service's routes over it (local-service.js). The
// page posts requests and gets replies; what the interpreter writes, and what the service would
// print on its console, come as output messages.
//
// Messages in:  { type: "request", id, method, path, body }
// Messages out: { type: "ready", memoryLimit } or { type: "failed", reason }, once;
//               { type: "reply", id, status, headers, body (ArrayBuffer), compileFailure?, halted?, code };
//               { type: "reply", id, fault } when the engine broke down (the worker is then to be
//               replaced, as the service's server closes a connection whose handler faulted);
//               { type: "output", text }
//
// The module comes from the script this one is bundled with (dist/engine.js), which defines
// createPrologEngine.
/* global createPrologEngine */
import { decodeText } from "./interpreter.js";
import { LocalService } from "./local-service.js";

// Output is gathered and posted in pieces: a program that writes a character at a time would
// otherwise post as many messages. What is gathered goes at the end of each request, when a piece
// is large, and when some time has passed since the last (the worker is busy while a query runs,
// so no timer can do it).
const FLUSH_BYTES = 16 * 1024;
const FLUSH_MS = 100;
let pending = "";
let flushedAt = 0;
const decoders = { 1: new TextDecoder(), 2: new TextDecoder() };

function flush() {
  if (pending) self.postMessage({ type: "output", text: pending });
  pending = "";
  flushedAt = performance.now();
}

function print(text) {
  pending += text;
  if (pending.length >= FLUSH_BYTES || performance.now() - flushedAt >= FLUSH_MS) flush();
}

let service = null;
const waiting = [];

function handle({ id, method, path, body }) {
  let answer;
  try {
    answer = service.request(method, path, body);
  } catch (error) {
    flush();
    self.postMessage({ type: "reply", id, fault: String(error?.message ?? error) });
    return;
  }
  flush();
  const message = { type: "reply", id, code: service.code.slice().buffer };
  if (answer.halted !== undefined) {
    message.halted = answer.halted;
  } else {
    const bytes = answer.body.slice().buffer;
    Object.assign(message, { status: answer.status, headers: answer.headers, body: bytes });
    if (answer.compileFailure) message.compileFailure = { error: decodeText(answer.compileFailure.error), place: answer.compileFailure.place };
  }
  self.postMessage(message, [message.code, ...(message.body ? [message.body] : [])]);
}

self.onmessage = ({ data }) => {
  if (data.type !== "request") return;
  if (service) handle(data);
  else waiting.push(data);
};

createPrologEngine({ onOutput: (fd, bytes) => print(decoders[fd === 2 ? 2 : 1].decode(bytes, { stream: true })) }).then(
  (module) => {
    try {
      service = new LocalService(module, { onConsole: print });
      service.warmUp();
    } catch (error) {
      self.postMessage({ type: "failed", reason: String(error?.message ?? error) });
      return;
    }
    self.postMessage({ type: "ready", memoryLimit: service.interpreter.memoryLimit() });
    for (const request of waiting.splice(0)) handle(request);
  },
  (error) => self.postMessage({ type: "failed", reason: String(error?.message ?? error) })
);
