// The presentation export end to end: the demo company's full report run, the
// dashboard's "Generate PPT Report", the saved file opened by LibreOffice.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import JSZip from "jszip";
import { build, convertWithLibreOffice, startHarness } from "./harness.mjs";

const COMPANY = "Morvane Demo Traders Pvt Ltd";
// Named unlike its Tally company, as clients often are: the commentary is saved under the company's name.
const USER = { email: "slides@morvane.test", password: "correct-horse-7", clients: ["Demo Traders (Pune)"] };

const rupees = new Intl.NumberFormat("en-IN", { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const grouped = new Intl.NumberFormat("en-IN", { maximumFractionDigits: 3 });

let h;
let ids;

before(async () => {
  h = await startHarness({ analytics: true, ai: true, hosted: { users: [USER] } });
  const { firmId, clients } = await h.hostedFirm(USER);
  ids = { clientId: clients[0].id, firmId };
  const run = await h.invoke("import_tally_report_data", {
    request: { client_id: ids.clientId, firm_id: ids.firmId, company_name: COMPANY },
  });
  assert.equal(run.success, true, JSON.stringify(run));
  const profitLoss = await h.invoke("get_profit_loss_data", ids);
  const insights = await h.invoke("generate_financial_insights", {
    ...ids,
    reportType: "profitAndLoss",
    companyName: profitLoss.data.company_name,
    summary: JSON.stringify(profitLoss.data.summary),
  });
  assert.equal(insights.success, true, JSON.stringify(insights));
});

after(async () => {
  await h?.close();
});

/** A section's title on its first slide and a figure the slides print, from the stored reports. */
async function expectedSections() {
  const read = (command, extra = {}) => h.invoke(command, { ...ids, ...extra }).then((answer) => answer.data);
  const trialBalance = await read("get_trial_balance_data");
  const profitLoss = await read("get_profit_loss_data");
  const ratios = await read("get_ratio_analysis_data");
  const sections = [
    ["Trial Balance Analysis", rupees.format(trialBalance.accounts.reduce((sum, a) => sum + (a.debit ?? 0), 0))],
    ["Profit & Loss Statement", rupees.format(profitLoss.summary.total_income)],
    ["Ratio Analysis", ratios.ratios.all.find((r) => r.name === "Current Ratio")?.value ?? ratios.ratios.all[0].value],
  ];
  for (const [reportType, title] of [
    ["Cash Flow", "Cash Flow Analysis"],
    ["Sales Register", "Sales Register Analysis"],
    ["Purchase Register", "Purchase Register Analysis"],
  ]) {
    const data = await read("get_report_data", { reportType });
    sections.push([title, grouped.format(Math.abs(data.summary.total_inflow))]);
  }
  for (const billType of ["Bills Payable", "Bills Receivable", "Overdue Payables", "Overdue Receivables"]) {
    const data = await read("get_bills_data", { billType });
    sections.push([`${billType} - Aging Summary`, rupees.format(Math.abs(data.summary.total_amount))]);
  }
  return sections;
}

test("the dashboard's button saves a presentation LibreOffice opens, with every section", async () => {
  const page = await h.freshPage({ width: 1440, height: 900 }, { acceptDownloads: true });
  await h.signedIn(page, USER);
  const button = page.getByRole("button", { name: "Generate PPT Report" });
  await button.waitFor();
  const screenshots = path.join(build, "screenshots");
  mkdirSync(screenshots, { recursive: true });
  await page.screenshot({ path: path.join(screenshots, "dashboard-presentation-button.png") });

  const [download] = await Promise.all([page.waitForEvent("download", { timeout: 120_000 }), button.click()]);
  assert.equal(download.suggestedFilename(), "Tally Report.pptx");
  const file = path.join(h.home, "Tally Report.pptx");
  await download.saveAs(file);
  await page.getByText("Presentation saved as Tally Report.pptx").waitFor();
  await page.getByRole("button", { name: "Generate PPT Report" }).waitFor();

  const zip = await JSZip.loadAsync(readFileSync(file));
  const slideCount = Object.keys(zip.files).filter((name) => /^ppt\/slides\/slide\d+\.xml$/.test(name)).length;

  const { pages, text } = convertWithLibreOffice(file, h.home);
  assert.equal(pages, slideCount);

  for (const [title, figure] of await expectedSections()) {
    assert.ok(text.includes(title), `the PDF names "${title}"`);
    assert.ok(text.includes(figure), `the PDF holds ${figure} (${title})`);
  }
  // The commentary saved under the report's company name is found for a client named otherwise.
  assert.ok(text.includes("Financial Insights"), "the PDF holds the commentary slide");
  await page.context().close();
});
