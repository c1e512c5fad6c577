// The page's one way to the service: its base address, and each request timed, with its reply read
// whole. Nothing here touches the page.

export const DEFAULT_SERVER = "http://localhost:8000";

// A base address as typed (with or without http://, with or without a final slash) in the form the
// page uses, or null when it is no http(s) address.
export function normalizeServer(text) {
  let value = String(text ?? "").trim();
  if (value === "") return null;
  if (!/^[a-z][a-z0-9+.-]*:\/\//i.test(value)) value = "http://" + value;
  let url;
  try {
    url = new URL(value);
  } catch {
    return null;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  const path = url.pathname.replace(/\/+$/, "");
  return `${url.protocol}//${url.host}${path}`;
}

// The outcome of one request: `ok` (a reply with status 200), `status` (0 when no reply came),
// `text` (the body), `blob` (when asked for), `failure` ("network" when the service could not be
// reached, "aborted" when the page gave up on it), and `ms`, how long it took.
export async function request(server, method, path, { body, json = false, signal, asBlob = false } = {}) {
  const started = performance.now();
  const init = { method, signal, cache: "no-store" };
  if (body !== undefined) {
    init.body = body;
    init.headers = { "Content-Type": json ? "application/json" : "text/plain; charset=utf-8" };
  }
  try {
    const reply = await fetch(server + path, init);
    const content = asBlob ? await reply.blob() : await reply.text();
    return {
      ok: reply.status === 200,
      status: reply.status,
      text: asBlob ? null : content,
      blob: asBlob ? content : null,
      failure: null,
      ms: performance.now() - started,
    };
  } catch (error) {
    const aborted = error && error.name === "AbortError";
    return { ok: false, status: 0, text: "", blob: null, failure: aborted ? "aborted" : "network", ms: performance.now() - started };
  }
}
