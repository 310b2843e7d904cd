// Start-up of the Release program (build/bench; MORVANE_BUILD names another build folder):
// - launch in browser mode to its address line, with a fresh HOME each time;
// - launch to the signed-in dashboard in Chromium: the demo's stand-ins (tools/demo.mjs) with the demo company's
//   reports run once beforehand, then each time the program launched anew and timed, in an open Chromium, from the
//   launch to the demo company's first section with its figures, along the user's path: the printed address opened
//   in the browser's open window, which leads to the sign-in page, the sign-in there, the dashboard. The window (a
//   fresh browser context with its page, so that no session or cached file of an earlier launch is kept) is opened
//   before the clock starts: it is the browser's, not the program's. With the median time of each step, to show
//   where the time goes.
// Each with its median and its fastest and slowest launch, and the program's peak memory.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { start, stop } from "../tools/processes.mjs";
import { peakMib } from "./memory.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
process.env.MORVANE_BUILD ??= path.join(root, "build/bench");
const build = process.env.MORVANE_BUILD;
const { atFrame, launchChromium, submitSignIn } = await import("../frontend/e2e/harness.mjs");
const { startDemo } = await import("../tools/demo.mjs");

const hubBinary = path.join(build, "src/morvane-hub");
const SERVING = /MorvaneHub serving on ((http:\/\/127\.0\.0\.1:\d+)\/\?launch=\w+)/;
const ADDRESS_RUNS = 15;
const DASHBOARD_RUNS = 7;
// The program ready within a tenth of a second of its launch; the signed-in dashboard, its figures read, within
// one and a half.
const ADDRESS_GOAL_MS = 100;
const DASHBOARD_GOAL_MS = 1500;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
// As bench/report.hpp prints a goal judged on the median run: "goal: <what>: <median> (runs <low>-<high>) (goal ...)".
const goal = (what, times, target) => {
  const ms = median(times);
  console.log(
    `goal: ${what}: ${ms.toFixed(2)}ms (runs ${Math.min(...times).toFixed(2)}-${Math.max(...times).toFixed(2)}ms) ` +
      `(goal <= ${target.toFixed(2)}ms) ${ms <= target ? "met" : "NOT met"}`,
  );
};
const summary = (times) =>
  `median ${median(times).toFixed(1)} ms, fastest ${Math.min(...times).toFixed(1)} ms, ` +
  `slowest ${Math.max(...times).toFixed(1)} ms over ${times.length} launches`;

/** Launches the program in browser mode and resolves with its launch time to the address line and its process. */
async function launch(processes, { cwd, env }) {
  const started = performance.now();
  const { child, match } = await start(processes, hubBinary, ["--serve"], SERVING, { cwd, env });
  return { ms: performance.now() - started, child, address: match[1], origin: match[2] };
}

async function toAddressLine() {
  const times = [];
  let peak = 0;
  for (let i = 0; i < ADDRESS_RUNS; i += 1) {
    const home = mkdtempSync(path.join(tmpdir(), "morvane-startup-"));
    const processes = [];
    try {
      const { ms, child } = await launch(processes, { cwd: home, env: { HOME: home } });
      times.push(ms);
      peak = Math.max(peak, peakMib(child.pid));
    } finally {
      await Promise.all(processes.map((child) => stop(child)));
      rmSync(home, { recursive: true, force: true });
    }
  }
  console.log(`launch to the address line: ${summary(times)}; peak memory ${peak.toFixed(1)} MiB (program)`);
  goal("launch of the program in browser mode to its address line (median)", times, ADDRESS_GOAL_MS);
}

async function toDashboard() {
  const home = mkdtempSync(path.join(tmpdir(), "morvane-startup-demo-"));
  const demo = await startDemo({ build, home, shell: "serve" });
  const browser = await launchChromium();
  const times = [];
  // each step's time in every launch, by step
  const steps = new Map();
  let peak = 0;
  try {
    await stop(demo.hub);
    for (let i = 0; i < DASHBOARD_RUNS; i += 1) {
      const processes = [];
      const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
      try {
        const page = await context.newPage();
        page.setDefaultTimeout(30_000);
        const started = performance.now();
        let stepStarted = started;
        const step = (what) => {
          const now = performance.now();
          steps.set(what, [...(steps.get(what) ?? []), now - stepStarted]);
          stepStarted = now;
        };
        const { child, address } = await launch(processes, { cwd: home, env: demo.hubEnv });
        step("program to its address line");
        // The address leads to the dashboard, which sends a visitor who has not signed in to the sign-in page.
        await page.goto(address, { waitUntil: "commit" });
        await page.locator("#email").waitFor();
        step("the printed address opened to the sign-in page");
        await submitSignIn(page, demo.user.email, demo.user.password);
        await atFrame(page);
        step("signed in, the frame shown");
        await page.getByRole("group", { name: "Total Debit", exact: true }).waitFor();
        step("the first section's figures");
        times.push(performance.now() - started);
        peak = Math.max(peak, peakMib(child.pid));
      } finally {
        await context.close();
        await Promise.all(processes.map((child) => stop(child)));
      }
    }
  } finally {
    await browser.close();
    await demo.close();
    rmSync(home, { recursive: true, force: true });
  }
  console.log(
    `launch to the signed-in dashboard: ${summary(times)}; peak memory ${peak.toFixed(1)} MiB (program), ` +
      `${(process.resourceUsage().maxRSS / 1024).toFixed(1)} MiB (this script)`,
  );
  console.log(`  its steps (median): ${[...steps].map(([what, ms]) => `${what} ${median(ms).toFixed(0)} ms`).join(", ")}`);
  goal("launch of the program to the signed-in dashboard in Chromium (median)", times, DASHBOARD_GOAL_MS);
}

await toAddressLine();
await toDashboard();
