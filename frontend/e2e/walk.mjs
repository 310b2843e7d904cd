// The whole product walked as a newcomer does on the demo, in either shell:
// sign in, import the demo company with verification, sync, run the report
// extraction, read the ten dashboard sections, generate a commentary, export
// the presentation, run a query in the SQL editor, add and delete a client.
// Each step leaves a screenshot in the build folder's screenshots/walk-<shell>/.
// walk-chromium.test.mjs walks it in Chromium (browser mode) and
// walk-window.test.mjs in the program's own window under Xvfb: two files, so
// that the two walks run side by side.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import JSZip from "jszip";
import { build, convertWithLibreOffice } from "./harness.mjs";

const NEW_CLIENT = "Walk Test Traders";
// The demo company's import and report run take a while under the sanitizers.
const LONG = { timeout: 300_000 };

const SECTIONS = [
  { tab: "Trial Balance", kpi: "Total Debit" },
  { tab: "Profit and Loss", kpi: "Profit Status" },
  { tab: "Cash Flow", kpi: "Total Inflow" },
  { tab: "Ratio Analysis", kpi: "Current Ratio" },
  { tab: "Bills Payable", kpi: "Overdue Status" },
  { tab: "Bills Receivable", kpi: "Total Bills" },
  { tab: "Overdue Payables", kpi: "Total Outstanding" },
  { tab: "Overdue Receivables", kpi: "Total Bills" },
  { tab: "Sales Register", kpi: "Total Inflow" },
  { tab: "Purchase Register", kpi: "Total Outflow" },
];

const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const slug = (text) => text.toLowerCase().replace(/[^a-z0-9]+/g, "-");

/**
 * The walk itself, the same in both shells. `context` is filled in by the shell's set-up: its driver, and the
 * demo's user, company and home (the program's HOME). A step is skipped once an earlier one failed.
 */
export function walk(context) {
  const d = () => context.driver;
  const seen = {};
  let failed = null;
  const step = (name, work) =>
    test(name, async (t) => {
      if (failed) return t.skip(`after "${failed}" failed`);
      try {
        await work(context);
      } catch (error) {
        failed = name;
        await d()?.screenshot(`failed-${slug(name)}`).catch(() => {});
        throw error;
      }
    });

  step("signs in", async ({ user }) => {
    // a signed-out visitor is sent from the program's first page to the sign-in page
    await d().open();
    await d().at("/login");
    await d().fill({ css: "#email" }, user.email);
    await d().fill({ css: "#password" }, user.password);
    await d().click({ css: 'button[type="submit"]' });
    await d().at("/");
    await d().waitFor({ role: "button", name: "Sign Out" });
    await d().screenshot("01-signed-in");
  });

  /** Opens an import page once Tally answers online and the demo company is the client chosen. */
  async function openImportPage(route) {
    await d().goto(route);
    await d().waitFor({ testId: "tally-chip", hasText: "Tally Online" });
    await d().waitFor({ testId: "customer-name", hasText: context.company });
  }

  step("imports the demo company, verified", async () => {
    await openImportPage("/apps/tally-app");
    const section = { role: "region", name: "Import Data" };
    await d().click({ role: "button", name: "Import Tally Data", within: section });
    const message = { css: '[data-testid="verification-message"][data-tone="verified"]' };
    assert.equal(
      await d().text({ css: "p", within: message }, LONG),
      "Data verification successful! All records match Tally statistics.",
    );
    for (const card of ["Vouchers", "Ledgers"]) {
      const [, tally, extracted] = (await d().text({ label: card, within: section })).match(
        /Tally Count: (\d+)\s+Extracted: (\d+)/,
      );
      assert.equal(extracted, tally, card);
      assert.ok(Number(tally) > 0, card);
      seen[card] = Number(tally);
    }
    await d().screenshot("02-import");
  });

  step("syncs to the analytics server", async () => {
    const section = { role: "region", name: "Sync to ClickHouse" };
    await d().click({ role: "button", name: "Check Status", within: section });
    await d().waitFor({ testId: "analytics-chip", hasText: "ClickHouse Online" });
    await d().click({ role: "button", name: "Sync to ClickHouse", within: section });
    await d().waitFor({ text: "Sync Successful", within: section }, LONG);
    const status = await d().text({ label: "Sync Status", within: section });
    assert.match(status, /raw_mst_ledger\s+\d+ records/);
    assert.doesNotMatch(status, /failed|pending/);
    await d().screenshot("03-sync");
  });

  step("runs the full report extraction", async ({ company }) => {
    await openImportPage("/apps/tally-report-extractor");
    await d().click({ role: "button", name: "Extract Tally Reports" });
    await d().waitFor({ text: "Report Extraction Successful" }, LONG);
    await d().waitFor({ text: `Tally data import completed for ${company}` });
    const outcomes = await d().texts({ role: "listitem", within: { label: "Extraction Results" } });
    assert.equal(outcomes.length, 12, outcomes.join(" | "));
    for (const outcome of outcomes) assert.match(outcome.replace(/\s+/g, " ").trim(), / success$/i);
    assert.equal(await d().text({ testId: "progress-value" }), "100%");
    await d().screenshot("04-report-extraction");
  });

  step("reads the ten dashboard sections, each with its figures", async ({ company }) => {
    await d().goto("/");
    await d().waitFor({ role: "heading", css: "h1", name: new RegExp(`Trial Balance.*${escape(company)}`) });
    for (const [index, { tab, kpi }] of SECTIONS.entries()) {
      await d().click({ role: "button", name: tab });
      await d().waitFor({ role: "heading", css: "h1", name: new RegExp(`^${escape(tab)}\\b`) });
      const figure = await d().text({ role: "group", name: kpi });
      assert.match(figure, /\d/, `${tab}: "${kpi}" shows ${JSON.stringify(figure)}`);
      await d().waitFor({ text: "• Last data extraction:" });
      assert.equal(await d().count({ text: "No Data" }), 0, tab);
      await d().screenshot(`05-${String(index + 1).padStart(2, "0")}-${slug(tab)}`);
    }
  });

  step("generates a commentary", async ({ company }) => {
    await d().click({ role: "button", name: "Trial Balance" });
    await d().waitFor({ text: "AI Financial Insights" });
    await d().click({ role: "button", name: "Generate Insights" });
    // the AI stand-in writes its commentary from the figures it was sent
    await d().waitFor({ text: "figures were reviewed" }, { timeout: 60_000 });
    await d().waitFor({ text: `Trial Balance Analysis - ${company}` });
    await d().screenshot("06-commentary");
  });

  step("exports the presentation, which LibreOffice opens", async ({ home }) => {
    const file = await d().download({ role: "button", name: "Generate PPT Report" });
    assert.equal(path.basename(file), "Tally Report.pptx");
    await d().waitFor({ text: "Presentation saved as Tally Report.pptx" });
    await d().screenshot("07-presentation");

    const zip = await JSZip.loadAsync(readFileSync(file));
    const slides = Object.keys(zip.files).filter((name) => /^ppt\/slides\/slide\d+\.xml$/.test(name)).length;
    const { pages, text } = convertWithLibreOffice(file, path.join(home, "converted"));
    assert.equal(pages, slides);
    for (const title of ["Trial Balance Analysis", "Ratio Analysis", "Overdue Receivables - Aging Summary"]) {
      assert.ok(text.includes(title), `the presentation names "${title}"`);
    }
    assert.ok(text.includes("Financial Insights"), "the presentation holds the commentary");
  });

  step("runs a query in the SQL editor", async () => {
    await d().goto("/apps/sql-editor");
    await d().type({ css: ".cm-content" }, "SELECT count(*) AS ledgers FROM morvane_tally.raw_mst_ledger");
    await d().click({ role: "button", name: "Run Query" });
    await d().waitFor({ css: "thead th", text: "ledgers" });
    // the ledgers the import counted, as the analytics server holds them after the sync
    assert.deepEqual(await d().texts({ css: "tbody td" }), [String(seen.Ledgers)]);
    assert.match(await d().text({ testId: "run-summary" }), /^1 rows? • \d+\.\d{3}s$/);
    await d().screenshot("08-sql-editor");
  });

  step("adds a client and deletes it", async ({ company }) => {
    const row = { css: "tbody tr", hasText: NEW_CLIENT };
    await d().goto("/teams");
    await d().waitFor({ css: "tbody tr", hasText: company });
    await d().click({ role: "button", name: "Add Client", nth: 0 });
    await d().fill({ css: 'input[placeholder="Enter client name"]' }, NEW_CLIENT);
    await d().click({ role: "button", name: "Add Client", within: { role: "dialog" } });
    await d().waitGone({ role: "dialog" });
    await d().waitFor(row);
    await d().screenshot("09-client-added");

    // kept by the sign-in service: there after the page is opened again
    await d().goto("/teams");
    await d().click({ role: "button", name: `Delete ${NEW_CLIENT}` });
    await d().click({ role: "button", name: "Delete", within: { role: "dialog" } });
    await d().waitGone({ role: "dialog" });
    await d().waitGone(row);
    await d().goto("/teams");
    await d().waitFor({ css: "tbody tr", hasText: company });
    assert.equal(await d().count(row), 0);
    await d().screenshot("10-client-deleted");
  });
}

export const screenshots = (shell) => path.join(build, "screenshots", `walk-${shell}`);
