// The page's back ends, behind one interface: the service over HTTP, and the engine in this page
// (its WebAssembly build in a worker, answering the service's four routes as the service does).
// Both offer request(method, path, options) with the outcome of service.js's request():
// { ok, status, text, blob, failure, ms }. The local one adds to a failed load or add
// `compileFailure` ({ error, place }: the reason the service only prints on its console, and where
// in the program text it stopped), and its own failures: "halted" (the program called halt; the
// interpreter is then a fresh one with no program, as a restarted service would be), "engine" (the
// engine could not be started) and "fault" (it broke down; a fresh one takes over, with the
// program compiled again). A page that talks to the service can still compile a program in a
// LocalBackend of its own, to find out why a load failed and where.
import { request as serviceRequest } from "./service.js";

export function serviceBackend(server) {
  return {
    kind: "server",
    request: (method, path, options) => serviceRequest(server, method, path, options),
  };
}

// The engine's script (dist/engine.js), loaded the first time the local mode is used: it is large
// beside the page's own script, and a page that talks to the service never needs it.
let engineSource = null;

function loadEngineSource() {
  if (engineSource) return engineSource;
  engineSource = new Promise((resolve, reject) => {
    if (typeof self.prologEngineWorkerSource === "string") return resolve(self.prologEngineWorkerSource);
    const script = document.createElement("script");
    script.src = new URL("dist/engine.js", document.baseURI).href;
    script.onload = () =>
      typeof self.prologEngineWorkerSource === "string" ? resolve(self.prologEngineWorkerSource) : reject(new Error("dist/engine.js no trae el intérprete."));
    script.onerror = () => reject(new Error("falta dist/engine.js: construye la página con make playground."));
    document.head.append(script);
  }).then((source) => URL.createObjectURL(new Blob([source], { type: "text/javascript" })));
  engineSource.catch(() => (engineSource = null));
  return engineSource;
}

export class LocalBackend {
  // onOutput(text): what the interpreter writes, and what the service would print on its
  // console. onRestart(reason): a fresh worker has taken over ("abandoned", "halted").
  constructor({ onOutput = () => {}, onRestart = () => {} } = {}) {
    this.kind = "local";
    this.onOutput = onOutput;
    this.onRestart = onRestart;
    this.worker = null;
    this.ready = null;
    this.pending = new Map();
    this.nextId = 1;
    // The program text the worker's interpreter holds, as the service would hand it out: a fresh
    // worker gets it compiled again.
    this.code = new Uint8Array(0);
    this.memoryLimit = 0;
  }

  // Starts the worker (once); resolves when its engine is ready. A start that failed is tried
  // again by the next request.
  start() {
    if (!this.ready) this.#starting(this.#spawn());
    return this.ready;
  }

  #starting(ready) {
    this.ready = ready;
    ready.catch(() => {
      if (this.ready === ready) this.ready = null;
    });
  }

  async #spawn() {
    const url = await loadEngineSource();
    const worker = new Worker(url);
    this.worker = worker;
    await new Promise((resolve, reject) => {
      worker.onmessage = ({ data }) => {
        if (data.type === "ready") {
          this.memoryLimit = data.memoryLimit;
          resolve();
        } else if (data.type === "failed") reject(new Error(data.reason));
        else this.#message(data);
      };
      worker.onerror = (event) => reject(new Error(event.message || "el worker del intérprete falló."));
    });
    worker.onmessage = ({ data }) => this.#message(data);
    worker.onerror = () => this.#lose("engine");
  }

  #message(data) {
    if (data.type === "output") return this.onOutput(data.text);
    if (data.type !== "reply") return;
    const waiter = this.pending.get(data.id);
    this.pending.delete(data.id);
    this.code = new Uint8Array(data.code);
    waiter?.(data);
  }

  // Every request still waiting ends with `failure`.
  #lose(failure) {
    for (const waiter of this.pending.values()) waiter({ failure });
    this.pending.clear();
  }

  // A fresh worker in place of this one, with the program compiled into it again (what queries
  // asserted is gone, as after a load); requests made meanwhile wait for it. `reason` is handed
  // to onRestart.
  restart(reason) {
    this.worker?.terminate();
    this.#lose("aborted");
    const code = this.code;
    this.#starting(
      this.#spawn().then(async () => {
        this.onRestart(reason);
        if (code.length > 0) await this.#send("POST", "/load", code);
      })
    );
    return this.ready;
  }

  #send(method, path, body) {
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.pending.set(id, resolve);
      this.worker.postMessage({ type: "request", id, method, path, body });
    });
  }

  async request(method, path, { body, signal, asBlob = false } = {}) {
    const started = performance.now();
    const outcome = (fields) => ({ ok: false, status: 0, text: "", blob: null, failure: null, ms: performance.now() - started, ...fields });
    try {
      await this.start();
    } catch (error) {
      return outcome({ failure: "engine", reason: String(error.message ?? error) });
    }
    if (signal?.aborted) return outcome({ failure: "aborted" });
    const answered = this.#send(method, path, body ?? "");
    // Abandoning ends the worker: nothing else can stop WebAssembly that is running.
    const abandoned = new Promise((resolve) => signal?.addEventListener("abort", () => resolve({ failure: "aborted" }), { once: true }));
    const reply = await Promise.race([answered, abandoned]);
    if (reply.failure === "aborted") {
      this.restart("abandoned");
      return outcome({ failure: "aborted" });
    }
    if (reply.failure) return outcome({ failure: reply.failure });
    if (reply.fault !== undefined) {
      this.restart("fault");
      return outcome({ failure: "fault", reason: reply.fault });
    }
    if (reply.halted !== undefined) {
      this.onRestart("halted");
      return outcome({ failure: "halted", haltStatus: reply.halted });
    }
    const bytes = new Uint8Array(reply.body);
    return outcome({
      ok: reply.status === 200,
      status: reply.status,
      text: asBlob ? null : new TextDecoder().decode(bytes),
      blob: asBlob ? new Blob([bytes], { type: reply.headers["Content-Type"] ?? "" }) : null,
      compileFailure: reply.compileFailure ?? null,
    });
  }
}
