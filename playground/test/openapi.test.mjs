// The service's real replies against its description, docs/openapi.yaml: the description must be
// valid OpenAPI 3.1, every reply of the requests below must be one it describes (status, content
// type, body schema, headers), and every reply it describes must have been seen, so that neither
// can change without the other.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { connect } from "node:net";
import { resolve } from "node:path";
import { after, before, describe, it } from "node:test";
import { Validator } from "@seriousme/openapi-schema-validator";
import Ajv2020 from "ajv/dist/2020.js";
import { parse } from "yaml";
import { playgroundDir, startService } from "./support.mjs";

const descriptionPath = resolve(playgroundDir, "../docs/openapi.yaml");

let service;
let description;
const ajv = new Ajv2020({ allErrors: true });
const seen = new Set();

before(async () => {
  [service, description] = await Promise.all([startService(), readFile(descriptionPath, "utf8").then((text) => parse(text))]);
});

after(async () => {
  await service?.stop();
});

// One request on a fresh connection, written byte for byte, and the reply as the server sent it.
// `declaredLength` larger than the body, with the connection half-closed after the body, makes a
// body that ends early.
function exchange({ method, path, body = "", headers = {}, declaredLength }) {
  const port = Number(new URL(service.url).port);
  const bytes = Buffer.from(body, "utf8");
  const head = [`${method} ${path} HTTP/1.1`, "Host: 127.0.0.1", "Connection: close", `Content-Length: ${declaredLength ?? bytes.length}`];
  for (const [name, value] of Object.entries(headers)) head.push(`${name}: ${value}`);
  return new Promise((done, fail) => {
    const socket = connect(port, "127.0.0.1");
    const chunks = [];
    socket.on("data", (chunk) => chunks.push(chunk));
    socket.on("error", fail);
    socket.on("end", () => done(parseReply(Buffer.concat(chunks))));
    socket.write(Buffer.concat([Buffer.from(head.join("\r\n") + "\r\n\r\n"), bytes]));
    if (declaredLength !== undefined) socket.end();
  });
}

function parseReply(bytes) {
  const end = bytes.indexOf("\r\n\r\n");
  assert.ok(end > 0, "a whole reply header came");
  const [statusLine, ...lines] = bytes.subarray(0, end).toString("latin1").split("\r\n");
  const headers = {};
  for (const line of lines) {
    const colon = line.indexOf(":");
    const name = line.slice(0, colon).toLowerCase();
    assert.equal(headers[name], undefined, `the header ${name} is sent once`);
    // Header values are bytes; the ones checked here are ASCII.
    headers[name] = line.slice(colon + 1).trim();
  }
  const body = bytes.subarray(end + 4);
  assert.equal(Number(headers["content-length"]), body.length, "the body is as long as Content-Length says");
  return { status: Number(statusLine.split(" ")[1]), headers, body: body.toString("utf8") };
}

// A schema of the description as one Ajv can compile: the components it refers to come along as
// its $defs.
const compiled = new Map();
function validatorFor(schema) {
  if (!compiled.has(schema)) {
    const refs = JSON.stringify(schema).replaceAll('"#/components/schemas/', '"#/$defs/');
    const defs = JSON.parse(JSON.stringify(description.components.schemas ?? {}).replaceAll('"#/components/schemas/', '"#/$defs/'));
    compiled.set(schema, ajv.compile({ ...JSON.parse(refs), $defs: defs }));
  }
  return compiled.get(schema);
}

function resolveRef(object) {
  if (!object?.$ref) return object;
  const path = object.$ref.replace(/^#\//, "").split("/");
  return path.reduce((node, key) => node[key], description);
}

function expectValid(schema, value, what) {
  const validate = validatorFor(schema);
  assert.ok(validate(value), `${what} ${JSON.stringify(value)} does not fit the description: ${ajv.errorsText(validate.errors)}`);
}

// The reply must be one that the description gives for this path, method and status.
function expectDescribed(request, reply) {
  const item = description.paths[request.path];
  assert.ok(item, `the description has the path ${request.path}`);
  // A method that the path does not describe reaches the route's own handler, whose description
  // gives the reply to a wrong method.
  let method = request.method.toLowerCase();
  if (!item[method] || request.method !== request.method.toUpperCase()) {
    method = Object.keys(item).find((key) => key !== "options");
    assert.equal(reply.status, 405, `${request.method} is no method of ${request.path}`);
  }
  const operation = item[method];
  const response = resolveRef(operation.responses[String(reply.status)]);
  assert.ok(response, `the description of ${method} ${request.path} has the status ${reply.status} (it has ${Object.keys(operation.responses)}); the body was ${JSON.stringify(reply.body)}`);
  seen.add(`${method} ${request.path} ${reply.status}`);

  const type = reply.headers["content-type"];
  if (response.content) {
    const media = response.content[type];
    assert.ok(media, `the content type ${type} is one of ${Object.keys(response.content)}`);
    if (type === "application/json") {
      assert.ok(reply.body.endsWith("\n"), "a JSON body ends with a line feed");
      expectValid(media.schema, JSON.parse(reply.body), "the body");
    } else {
      expectValid(media.schema, reply.body, "the body");
    }
  } else {
    assert.equal(type, undefined, "a reply described without content has no content type");
    assert.equal(reply.body, "", "a reply described without content has no body");
  }
  for (const [name, header] of Object.entries(response.headers ?? {})) {
    const { required, schema } = resolveRef(header);
    const value = reply.headers[name.toLowerCase()];
    if (value === undefined) {
      assert.ok(!required, `the header ${name} is there`);
      continue;
    }
    expectValid(schema, value, `the header ${name}`);
  }
}

const program = "parent(tom, bob).\nparent(bob, ann).\nparent(bob, pat).\ngrandparent(X, Z) :- parent(X, Y), parent(Y, Z).\n";

// In order: each request sees the program that the ones before it left.
const requests = [
  { method: "POST", path: "/load", body: "parent(tom, bob", status: 500 },
  { method: "POST", path: "/load", body: program, status: 200 },
  { method: "POST", path: "/load", body: program, declaredLength: program.length + 10, status: 400 },
  { method: "GET", path: "/load", status: 405 },
  { method: "OPTIONS", path: "/load", status: 200 },
  { method: "POST", path: "/add", body: "parent(pat, jim).", status: 200 },
  { method: "POST", path: "/add", body: "hello.", status: 400 },
  { method: "POST", path: "/add", body: "parent(", declaredLength: 20, status: 400 },
  { method: "POST", path: "/add", body: "parent(bob ann).", status: 500 },
  { method: "post", path: "/add", body: "parent(ann, joe).", status: 405 },
  { method: "OPTIONS", path: "/add", status: 200 },
  { method: "POST", path: "/query", body: '{"query": "grandparent(tom, Who)."}', headers: { "Content-Type": "application/json" }, status: 200 },
  { method: "POST", path: "/query", body: '{"query": "parent(tom, bob)."}', status: 200 },
  { method: "POST", path: "/query", body: '{"query": "parent(jim, X)."}', status: 200 },
  { method: "POST", path: "/query", body: '{"query": "member(_, [a, b])."}', status: 200 },
  { method: "POST", path: "/query", body: '{"query": "X = [1, -2.5, a, \\"hi\\", [[]], \'\'], Y = Z, E = 1.0e-7."}', status: 200 },
  { method: "POST", path: "/query", body: '{"query": "parent(X, Y, Z)."}', status: 500 },
  { method: "POST", path: "/query", body: '{"query": "member(X, [a, b]"}', status: 500 },
  { method: "POST", path: "/query", body: '{"query": "X = f(a)."}', status: 500 },
  { method: "POST", path: "/query", body: "query", status: 400 },
  { method: "POST", path: "/query", body: '{"query": 5}', status: 400 },
  { method: "GET", path: "/query", status: 405 },
  { method: "OPTIONS", path: "/query", status: 200 },
  { method: "GET", path: "/download", status: 200 },
  { method: "POST", path: "/download", status: 405 },
  { method: "OPTIONS", path: "/download", status: 200 },
];

describe("docs/openapi.yaml", () => {
  it("is valid OpenAPI 3.1", async () => {
    const validator = new Validator();
    const outcome = await validator.validate(description);
    assert.equal(validator.version, "3.1");
    assert.ok(outcome.valid, JSON.stringify(outcome.errors, null, 2));
  });

  for (const request of requests) {
    const body = request.body === undefined ? "" : `, ${JSON.stringify(request.body.length > 40 ? request.body.slice(0, 40) + "…" : request.body)}`;
    const label = `describes ${request.method} ${request.path} answered ${request.status}${request.declaredLength ? " to a body that ends early" : ""}${body}`;
    it(label, async () => {
      const reply = await exchange(request);
      assert.equal(reply.status, request.status, reply.body);
      expectDescribed(request, reply);
    });
  }

  it("describes no reply that the requests above did not get", () => {
    const described = [];
    for (const [path, item] of Object.entries(description.paths))
      for (const [method, operation] of Object.entries(item))
        for (const status of Object.keys(operation.responses ?? {})) described.push(`${method} ${path} ${status}`);
    assert.deepEqual(described.filter((reply) => !seen.has(reply)), []);
  });
});
