// How long the dashboard takes to build the demo company's presentation in the
// browser (from the press of "Generate PPT Report" to the download), the
// file's size, and the peak memory of the page's renderer and of this script.
// Runs the Release program of build/bench (MORVANE_BUILD names another build).
import { execFileSync } from "node:child_process";
import { readFileSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
process.env.MORVANE_BUILD ??= path.join(root, "build/bench");
const { startHarness } = await import("../frontend/e2e/harness.mjs");

const COMPANY = "Morvane Demo Traders Pvt Ltd";
const USER = { email: "bench@morvane.test", password: "correct-horse-7", clients: [COMPANY] };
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

/** The largest peak resident size (VmHWM) of this script's Chromium renderers, in MiB. */
function rendererPeakMib() {
  let peak = 0;
  for (const { pid, args } of descendants(process.pid)) {
    if (!args.includes("--type=renderer")) continue;
    try {
      const kib = Number(/^VmHWM:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);
      peak = Math.max(peak, kib / 1024);
    } catch {
      // the renderer ended between the listing and the read
    }
  }
  return peak;
}

const h = await startHarness({ analytics: true, hosted: { users: [USER] } });
try {
  const { firmId, clients } = await h.hostedFirm(USER);
  const run = await h.invoke("import_tally_report_data", {
    request: { client_id: clients[0].id, firm_id: firmId, company_name: COMPANY },
  });
  if (!run.success) throw new Error(`the report run failed: ${JSON.stringify(run)}`);

  const page = await h.freshPage({ width: 1440, height: 900 }, { acceptDownloads: true });
  page.setDefaultTimeout(120_000);
  await h.signedIn(page, USER);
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
  times.sort((a, b) => a - b);
  console.log(
    `presentation of the demo company: median ${times[Math.floor(RUNS / 2)].toFixed(0)} ms ` +
      `(fastest ${times[0].toFixed(0)} ms, slowest ${times.at(-1).toFixed(0)} ms, ${RUNS} runs), ` +
      `file ${(size / 1024).toFixed(1)} KiB`,
  );
  console.log(
    `peak memory: renderer ${rendererPeakMib().toFixed(1)} MiB, ` +
      `bench script ${(process.resourceUsage().maxRSS / 1024).toFixed(1)} MiB`,
  );
} finally {
  await h.close();
}
