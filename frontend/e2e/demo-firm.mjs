// A firm with two clients, one of them the Tally stand-in's demo company with
// a full report run behind it: what the dashboard's browser tests and the
// section-switch benchmark look at.
import { DEMO_COMPANY } from "../../tools/demo.mjs";
import { startHarness } from "./harness.mjs";

export const DEMO = DEMO_COMPANY;
// Listed first, so the dashboard opens on it and the demo company has to be chosen.
export const OTHER = "Kaveri Spice Exports";
export const OWNER = { email: "owner@morvane.test", password: "ledger-balance-9", clients: [OTHER, DEMO] };

/**
 * Starts the Tally, analytics, AI and hosted stand-ins and the program, and runs the full report run of the demo
 * company for its client. Resolves with { h, firmId, demo, other } (the two clients as {id, name}).
 */
export async function startDemoFirm() {
  const h = await startHarness({ tally: true, analytics: true, ai: true, hosted: { users: [OWNER] } });
  try {
    const { firmId, clients } = await h.hostedFirm(OWNER);
    const demo = clients.find((client) => client.name === DEMO);
    const other = clients.find((client) => client.name === OTHER);
    const run = await h.invoke("import_tally_report_data", {
      request: { client_id: demo.id, company_name: DEMO, firm_id: firmId },
    });
    const failed = run.reports?.filter((report) => !report.success) ?? [];
    if (!run.success || failed.length > 0) throw new Error(`the report run failed: ${JSON.stringify(run)}`);
    return { h, firmId, demo, other };
  } catch (error) {
    await h.close();
    throw error;
  }
}

/** Signs the owner in and chooses the demo company in the client picker; resolves once its first section shows. */
export async function openDemo(h, page) {
  await h.signedIn(page, OWNER);
  const picker = page.getByRole("combobox", { name: "Client" });
  await picker.selectOption({ label: DEMO });
  await page.getByRole("heading", { level: 1, name: new RegExp(`Trial Balance.*${DEMO}`) }).waitFor();
  await page.getByRole("group", { name: "Total Debit", exact: true }).waitFor();
}

/**
 * Switches between two sections `switches` times once both have been read, each time from the click to the next
 * animation frame after the new section's key figure `kpi` is in the page; resolves with the times in ms.
 * `sections`: two {tab, kpi} whose key figure titles differ.
 */
export async function sectionSwitchTimes(page, sections, switches) {
  const times = [];
  for (let i = 0; i < switches + 2; i++) {
    // the second section first: the first may be the one shown, and a click on it changes nothing
    const { tab, kpi } = sections[(i + 1) % 2];
    const ms = await page.evaluate(
      ({ tab, kpi }) =>
        new Promise((resolve, reject) => {
          const card = () =>
            [...document.querySelectorAll('[role="group"][aria-labelledby]')].find(
              (group) => document.getElementById(group.getAttribute("aria-labelledby"))?.textContent === kpi,
            );
          const button = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === tab);
          if (!button) return reject(new Error(`no tab ${tab}`));
          const start = performance.now();
          const timer = setTimeout(() => reject(new Error(`${kpi} did not show after a click on ${tab}`)), 30_000);
          const observer = new MutationObserver(() => {
            if (!card()) return;
            observer.disconnect();
            clearTimeout(timer);
            requestAnimationFrame(() => resolve(performance.now() - start));
          });
          observer.observe(document.body, { childList: true, subtree: true });
          button.click();
        }),
      { tab, kpi },
    );
    // the first switch to each section is its first read
    if (i >= 2) times.push(ms);
  }
  return times;
}

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
