// A dashboard section switch with the data read, in Chromium: the program
// (the bench build) and its stand-ins as the browser tests start them, a full
// report run of the demo company, then switches between two sections, each
// timed in the page from the click to the next animation frame after the new
// section's key figure is in the page. The first switch to each section reads
// it; the timed ones come back to a section read before in the visit.
import path from "node:path";
import { fileURLToPath } from "node:url";
import { peakMib } from "./memory.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
process.env.MORVANE_BUILD ??= path.join(root, "build/bench");
const { median, openDemo, sectionSwitchTimes, startDemoFirm } = await import("../frontend/e2e/demo-firm.mjs");

const FRAME_MS = 1000 / 60;
const SWITCHES = 21;

const { h } = await startDemoFirm();
try {
  const page = await h.freshPage({ width: 1440, height: 900 });
  await openDemo(h, page);
  const times = await sectionSwitchTimes(
    page,
    [
      { tab: "Trial Balance", kpi: "Total Debit" },
      { tab: "Profit and Loss", kpi: "Profit Status" },
    ],
    SWITCHES,
  );
  const ms = median(times);
  const memory = `peak memory ${peakMib(h.hub.pid).toFixed(1)} MiB (program), ${(process.resourceUsage().maxRSS / 1024).toFixed(1)} MiB (this script)`;
  console.log(
    `section switch: median ${ms.toFixed(2)} ms, fastest ${Math.min(...times).toFixed(2)} ms, ` +
      `slowest ${Math.max(...times).toFixed(2)} ms over ${times.length} switches; ${memory}`,
  );
  console.log(`goal: dashboard section switch with the data read (median): ${ms.toFixed(2)}ms (goal <= ${FRAME_MS.toFixed(2)}ms) ${ms <= FRAME_MS ? "met" : "NOT met"}`);
} finally {
  await h.close();
}
