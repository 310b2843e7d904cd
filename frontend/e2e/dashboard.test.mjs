// Browser tests of the dashboard: the program in browser mode with the Tally,
// analytics, AI and hosted stand-ins, after a full report run of the demo
// company. The figures expected are worked out here from the Tally stand-in's
// own answers, not from anything the program read.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { build } from "./harness.mjs";
import { DEMO, OTHER, median, openDemo, sectionSwitchTimes, startDemoFirm } from "./demo-firm.mjs";

const screenshots = path.join(build, "screenshots");
const benchResults = path.join(build, "bench-results");

let h;
let books;

/** One of Tally's built-in reports as the stand-in answers it: the request Tally takes, in UTF-16LE. */
async function tallyReport(id) {
  const request =
    "<ENVELOPE><HEADER><VERSION>1</VERSION><TALLYREQUEST>Export</TALLYREQUEST><TYPE>Data</TYPE>" +
    `<ID>${id}</ID></HEADER><BODY><DESC><STATICVARIABLES><SVEXPORTFORMAT>$$SysName:XML</SVEXPORTFORMAT>` +
    "</STATICVARIABLES></DESC></BODY></ENVELOPE>";
  const answer = await fetch(`http://${h.peers.tally.address}/`, {
    method: "POST",
    headers: { "Content-Type": "text/xml;charset=utf-16" },
    body: Buffer.from(request, "utf16le"),
  });
  return answer.text();
}

const tagTexts = (xml, tag) => [...xml.matchAll(new RegExp(`<${tag}>([^<]*)</${tag}>`, "g"))].map((m) => m[1]);
const amounts = (xml, tag) => tagTexts(xml, tag).map((text) => Number(text.replaceAll(",", "")) || 0);
const sum = (values) => values.reduce((total, value) => total + value, 0);
const sumAbs = (values) => sum(values.map(Math.abs));

// The key figures' short form of large amounts: crores and lakhs with two decimals.
function croreLakh(value) {
  if (value >= 1e7) return `${(value / 1e7).toFixed(2)}Cr`;
  if (value >= 1e5) return `${(value / 1e5).toFixed(2)}L`;
  throw new Error(`${value} is below a lakh: choose a larger figure for this test`);
}

// A bill list's bills: each bill's block is followed by its closing amount, due date and days overdue.
const bills = (xml) =>
  xml
    .split("<BILLFIXED>")
    .slice(1)
    .map((bill) => ({ amount: amounts(bill, "BILLCL")[0], overdueDays: amounts(bill, "BILLOVERDUE")[0] ?? 0 }));

// The "Overdue Status" card: the overdue bills' amount, and their share of the bills by number.
function overdueStatus(list) {
  const overdue = list.filter((bill) => bill.overdueDays > 0);
  const share = ((overdue.length / list.length) * 100).toFixed(1);
  return ["₹", croreLakh(sum(overdue.map((bill) => bill.amount))), `${share}% of total`];
}

/** The figures of the stand-in's books that the sections' key figures show. */
async function readBooks() {
  const [trial, profitLoss, cashFlow, sales, purchases, ratios, payable, receivable, overduePay, overdueRec] =
    await Promise.all(
      [
        "Trial Balance",
        "ProfitAndLoss",
        "Cash Flow",
        "Sales Register",
        "Purchase Register",
        "Ratio Analysis",
        "Bills Payable",
        "Bills Receivable",
        "Overdue Payables",
        "Overdue Receivables",
      ].map(tallyReport),
    );
  const names = tagTexts(ratios, "RATIONAME");
  const values = tagTexts(ratios, "RATIOVALUE");
  return {
    accounts: tagTexts(trial, "DSPDISPNAME").length,
    totalDebit: sumAbs(amounts(trial, "DSPCLDRAMTA")),
    totalCredit: sumAbs(amounts(trial, "DSPCLCRAMTA")),
    // the statement's main amounts are the primary groups', credit positive
    netProfit: sum(amounts(profitLoss, "BSMAINAMT")),
    cashInflow: sumAbs(amounts(cashFlow, "DSPCRAMTA")),
    salesInflow: sumAbs(amounts(sales, "DSPCRAMTA")),
    purchaseOutflow: sumAbs(amounts(purchases, "DSPDRAMTA")),
    currentRatio: values[names.indexOf("Current Ratio")].split(":")[0].trim(),
    payable: bills(payable),
    receivableCount: bills(receivable).length,
    overduePayableTotal: sum(bills(overduePay).map((bill) => bill.amount)),
    overdueReceivableCount: bills(overdueRec).length,
  };
}

before(async () => {
  ({ h } = await startDemoFirm());
  books = await readBooks();
  mkdirSync(screenshots, { recursive: true });
});

after(() => h?.close());

const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** Waits for the key figure card `title` to show `parts` in order (blanks between them allowed). */
async function expectKpi(page, title, parts) {
  const card = page.getByRole("group", { name: title, exact: true });
  const shown = new RegExp(parts.map(escape).join("\\s*"));
  try {
    await card.filter({ hasText: shown }).waitFor({ timeout: 20_000 });
  } catch {
    const actual = (await card.count()) ? await card.first().innerText() : "(no such card)";
    assert.fail(`${title}: expected ${parts.join(" ")}, the page shows ${JSON.stringify(actual)}`);
  }
}

async function openTab(page, name) {
  await page.getByRole("button", { name, exact: true }).click();
  await page.getByRole("heading", { level: 1, name: new RegExp(`^${escape(name)}\\b`) }).waitFor();
}

async function withPage(work, options) {
  const page = await h.freshPage({ width: 1440, height: 900 }, options);
  try {
    await work(page);
  } finally {
    await page.context().close();
  }
}

describe("the demo client's ten sections", () => {
  // One card per section, checked against the books; the sections' order is the tabs' order.
  const sections = [
    { tab: "Trial Balance", kpi: "Total Debit", shows: () => ["₹", croreLakh(books.totalDebit)] },
    { tab: "Profit and Loss", kpi: "Profit Status", shows: () => ["₹", croreLakh(books.netProfit), "Profit"] },
    { tab: "Cash Flow", kpi: "Total Inflow", shows: () => ["₹", croreLakh(books.cashInflow)] },
    { tab: "Ratio Analysis", kpi: "Current Ratio", shows: () => [books.currentRatio, ":1"] },
    { tab: "Bills Payable", kpi: "Overdue Status", shows: () => overdueStatus(books.payable) },
    { tab: "Bills Receivable", kpi: "Total Bills", shows: () => [String(books.receivableCount)] },
    { tab: "Overdue Payables", kpi: "Total Outstanding", shows: () => ["₹", croreLakh(books.overduePayableTotal)] },
    { tab: "Overdue Receivables", kpi: "Total Bills", shows: () => [String(books.overdueReceivableCount)] },
    { tab: "Sales Register", kpi: "Total Inflow", shows: () => ["₹", croreLakh(books.salesInflow)] },
    { tab: "Purchase Register", kpi: "Total Outflow", shows: () => ["₹", croreLakh(books.purchaseOutflow)] },
  ];

  let page;
  before(async () => {
    page = await h.freshPage({ width: 1440, height: 900 });
    await openDemo(h, page);
  });
  after(() => page?.context().close());

  sections.forEach(({ tab, kpi, shows }, index) => {
    test(`${tab}: "${kpi}" matches the books`, async () => {
      await openTab(page, tab);
      await expectKpi(page, kpi, shows());
      await page.getByText("• Last data extraction:").waitFor();
      const file = `${String(index + 1).padStart(2, "0")}-${tab.toLowerCase().replaceAll(" ", "-")}.png`;
      await page.screenshot({ path: path.join(screenshots, file), fullPage: true });
    });
  });

  test("a section switch with the data read: measured, not asserted", async () => {
    const times = await sectionSwitchTimes(
      page,
      [
        { tab: "Trial Balance", kpi: "Total Debit" },
        { tab: "Profit and Loss", kpi: "Profit Status" },
      ],
      9,
    );
    const figure = { what: "section switch, click to the key figure's next frame", median_ms: median(times), times };
    mkdirSync(benchResults, { recursive: true });
    writeFileSync(path.join(benchResults, "section-switch.json"), JSON.stringify(figure, null, 2) + "\n");
    console.log(`section switch: median ${figure.median_ms.toFixed(1)} ms over ${times.length} switches`);
  });
});

describe("client switching", () => {
  test("switching clients quickly never leaves the demo figures under the other client", async () => {
    await withPage(async (page) => {
      await openDemo(h, page);
      const picker = page.getByRole("combobox", { name: "Client" });
      for (const name of [OTHER, DEMO, OTHER, DEMO, OTHER]) await picker.selectOption({ label: name });

      await page.getByRole("heading", { level: 1, name: new RegExp(`Trial Balance.*${escape(OTHER)}`) }).waitFor();
      await page.getByText("No Data", { exact: true }).waitFor();
      // give any answer still under way for the demo company the time to arrive
      await page.waitForTimeout(2_000);
      assert.ok(await page.getByText("No Data", { exact: true }).isVisible());
      assert.equal(await page.getByRole("group", { name: "Total Debit" }).count(), 0);
      assert.equal(await picker.locator("option:checked").innerText(), OTHER);
    });
  });
});

