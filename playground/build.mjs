// Bundles the page's script into one classic script, dist/playground.js: ES modules do not load
// from file:// in Chromium, and the page must open straight from the file system.
import { build } from "esbuild";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));

await build({
  absWorkingDir: here,
  entryPoints: ["src/main.js"],
  outfile: "dist/playground.js",
  bundle: true,
  format: "iife",
  target: ["chrome100", "firefox100", "safari15"],
  minify: true,
  sourcemap: false,
  legalComments: "eof",
  logLevel: "warning",
});
