// The dashboard's first-load JavaScript: the gzip size (level 9) of every
// script the exported home page loads, polyfills for old browsers (nomodule)
// aside. Reads frontend/out, which the build writes.
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";

const out = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../frontend/out");
const GOAL_KB = 350;

const html = readFileSync(path.join(out, "index.html"), "utf8");
const scripts = new Set();
for (const [, attributes] of html.matchAll(/<script\b([^>]*)>/gi)) {
  const src = /\bsrc="([^"]+)"/i.exec(attributes)?.[1];
  if (src && !/\bnomodule\b/i.test(attributes)) scripts.add(src);
}
for (const [link] of html.matchAll(/<link\b[^>]*>/gi)) {
  if (!/\bas="script"/i.test(link) && !/\brel="modulepreload"/i.test(link)) continue;
  const href = /\bhref="([^"]+)"/i.exec(link)?.[1];
  if (href) scripts.add(href);
}
if (scripts.size === 0) throw new Error("the home page loads no scripts: is frontend/out a Next export?");

let bytes = 0;
for (const src of scripts) {
  const file = path.join(out, decodeURI(new URL(src, "http://page/").pathname));
  bytes += gzipSync(readFileSync(file), { level: 9 }).length;
}
const kb = bytes / 1000;
console.log(`first-load JavaScript of the dashboard: ${scripts.size} files, ${kb.toFixed(1)} kB gzip`);
console.log(`goal: dashboard first-load JavaScript: ${kb.toFixed(2)}kB (goal <= ${GOAL_KB.toFixed(2)}kB) ${kb <= GOAL_KB ? "met" : "NOT met"}`);
console.log(`peak memory: ${(process.resourceUsage().maxRSS / 1024).toFixed(1)} MiB`);
