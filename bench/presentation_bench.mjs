// How long the dashboard takes to build the demo company's presentation in the
// browser (from the press of "Generate PPT Report" to the download), the
// file's size, and the peak memory of the page's renderer and of this script.
// Runs the Release program of build/bench (MORVANE_BUILD names another build).
import { execFileSync } from "node:child_process";
import { statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { peakMib } from "./memory.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
process.env.MORVANE_BUILD ??= path.join(root, "build/bench");
const { median, openDemo, startDemoFirm } = await import("../frontend/e2e/demo-firm.mjs");

const RUNS = 5;

/** The processes below this one, and below them, with their command lines. */
function descendants(pid) {
  const table = execFileSync("ps", ["-e", "-o", "pid=,ppid=,args="], { encoding: "utf8" })
    .trim()
    .split("\n")
    .map((line) => /^\s*(\d+)\s+(\d+)\s+(.*)$/.exec(line))
    .filter(Boolean)
    .map(([, child, parent, args]) => ({ pid: Number(child), parent: Number(parent), args }));
  const found = [];
  const walk = (parent) => {
    for (const row of table.filter((entry) => entry.parent === parent)) {
      found.push(row);
      walk(row.pid);
    }
  };
  walk(pid);
  return found;
}

/** The largest peak resident size of this script's Chromium renderers, in MiB. */
function rendererPeakMib() {
  const renderers = descendants(process.pid).filter(({ args }) => args.includes("--type=renderer"));
  return Math.max(0, ...renderers.map(({ pid }) => peakMib(pid)));
}

const { h } = await startDemoFirm();
try {
  const page = await h.freshPage({ width: 1440, height: 900 }, { acceptDownloads: true });
  page.setDefaultTimeout(120_000);
  await openDemo(h, page);
  const button = page.getByRole("button", { name: "Generate PPT Report" });
  const times = [];
  let size = 0;
  for (let i = 0; i < RUNS; i += 1) {
    await button.waitFor();
    const started = performance.now();
    const [download] = await Promise.all([page.waitForEvent("download"), button.click()]);
    times.push(performance.now() - started);
    const file = path.join(h.home, `presentation-${i}.pptx`);
    await download.saveAs(file);
    size = statSync(file).size;
    await page.getByRole("button", { name: "Generate PPT Report" }).waitFor();
  }
  console.log(
    `presentation of the demo company: median ${median(times).toFixed(0)} ms ` +
      `(fastest ${Math.min(...times).toFixed(0)} ms, slowest ${Math.max(...times).toFixed(0)} ms, ${RUNS} runs), ` +
      `file ${(size / 1024).toFixed(1)} KiB`,
  );
  console.log(
    `peak memory: renderer ${rendererPeakMib().toFixed(1)} MiB, ` +
      `bench script ${(process.resourceUsage().maxRSS / 1024).toFixed(1)} MiB`,
  );
} finally {
  await h.close();
}
