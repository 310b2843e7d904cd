// Browser tests of the dashboard: the program in browser mode with the Tally,
// analytics, AI and hosted stand-ins, after a full report run of each demo
// company. The figures expected are worked out here from the Tally stand-in's
// own answers, not from anything the program read.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { build } from "./harness.mjs";
import { DEMO, LOSS_MAKING, OTHER, escape, openDemo, startDemoFirm } from "./demo-firm.mjs";

const screenshots = path.join(build, "screenshots");

let h;
let firm;
// The books of each demo company, by its name.
const booksOf = {};
let books;

const XML_ENTITIES = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'" };
const escapeXml = (text) => text.replace(/[&<>]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;" })[c]);
const unescapeXml = (text) => text.replace(/&(amp|lt|gt|quot|apos);/g, (_, name) => XML_ENTITIES[name]);

/** One of Tally's built-in reports of `company` as the stand-in answers it: the request Tally takes, in UTF-16LE. */
async function tallyReport(id, company) {
  const request =
    "<ENVELOPE><HEADER><VERSION>1</VERSION><TALLYREQUEST>Export</TALLYREQUEST><TYPE>Data</TYPE>" +
    `<ID>${id}</ID></HEADER><BODY><DESC><STATICVARIABLES><SVEXPORTFORMAT>$$SysName:XML</SVEXPORTFORMAT>` +
    `<SVCURRENTCOMPANY>${escapeXml(company)}</SVCURRENTCOMPANY></STATICVARIABLES></DESC></BODY></ENVELOPE>`;
  const answer = await fetch(`http://${h.peers.tally.address}/`, {
    method: "POST",
    headers: { "Content-Type": "text/xml;charset=utf-16" },
    body: Buffer.from(request, "utf16le"),
  });
  return answer.text();
}

const tagTexts = (xml, tag) => [...xml.matchAll(new RegExp(`<${tag}>([^<]*)</${tag}>`, "g"))].map((m) => m[1]);
// Tally writes a negative figure with a leading "(-)" and groups its digits with commas.
const amounts = (xml, tag) =>
  tagTexts(xml, tag).map((text) => Number(text.replace(/^\(-\)/, "-").replaceAll(",", "")) || 0);
const sum = (values) => values.reduce((total, value) => total + value, 0);
const sumAbs = (values) => sum(values.map(Math.abs));

// A statement's primary groups by name with their amounts, credit positive (an exploded line under one carries
// its amount in the sub column, not the main one).
function mainLines(xml) {
  const mains = tagTexts(xml, "BSMAINAMT");
  return Object.fromEntries(
    tagTexts(xml, "DSPDISPNAME")
      .map((name, i) => [unescapeXml(name), mains[i]])
      .filter(([, main]) => main !== "")
      .map(([name, main]) => [name, Number(main)]),
  );
}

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
    .map((bill) => ({
      party: unescapeXml(tagTexts(bill, "BILLPARTY")[0]),
      amount: amounts(bill, "BILLCL")[0],
      overdueDays: amounts(bill, "BILLOVERDUE")[0] ?? 0,
    }));

// The parties' totals, largest by size first (a receivable is negative in Tally's sign).
function partiesBySize(list) {
  const totals = new Map();
  for (const { party, amount } of list) totals.set(party, (totals.get(party) ?? 0) + amount);
  return [...totals].sort(([, a], [, b]) => Math.abs(b) - Math.abs(a)).map(([party]) => party);
}

// The "Overdue Status" card: the overdue bills' amount, and its share of the list's whole amount.
function overdueStatus(list) {
  const overdueAmount = sum(list.filter((bill) => bill.overdueDays > 0).map((bill) => bill.amount));
  const share = ((overdueAmount / sum(list.map((bill) => bill.amount))) * 100).toFixed(1);
  return ["₹", croreLakh(overdueAmount), `${share}% of total`];
}

/** The figures of `company`'s books in the stand-in that the sections' key figures show. */
async function readBooks(company) {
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
      ].map((id) => tallyReport(id, company)),
    );
  const names = tagTexts(ratios, "RATIONAME");
  const values = tagTexts(ratios, "RATIOVALUE");
  const profitAndLoss = mainLines(profitLoss);
  return {
    accounts: tagTexts(trial, "DSPDISPNAME").length,
    totalDebit: sumAbs(amounts(trial, "DSPCLDRAMTA")),
    totalCredit: sumAbs(amounts(trial, "DSPCLCRAMTA")),
    // the statement's main amounts are the primary groups', credit positive
    netProfit: sum(amounts(profitLoss, "BSMAINAMT")),
    cashInflow: sumAbs(amounts(cashFlow, "DSPCRAMTA")),
    salesInflow: sumAbs(amounts(sales, "DSPCRAMTA")),
    purchaseOutflow: sumAbs(amounts(purchases, "DSPDRAMTA")),
    // the year's sales and purchases, credit positive, as the books' profit and loss has them
    sales: profitAndLoss["Sales Accounts"],
    purchases: profitAndLoss["Purchase Accounts"],
    currentRatio: values[names.indexOf("Current Ratio")].split(":")[0].trim(),
    payable: bills(payable),
    receivableCount: bills(receivable).length,
    receivableParties: partiesBySize(bills(receivable)),
    overduePayableTotal: sum(bills(overduePay).map((bill) => bill.amount)),
    overdueReceivableCount: bills(overdueRec).length,
  };
}

before(async () => {
  ({ h, ...firm } = await startDemoFirm());
  for (const company of [DEMO, LOSS_MAKING]) booksOf[company] = await readBooks(company);
  books = booksOf[DEMO];
  mkdirSync(screenshots, { recursive: true });
});

after(() => h?.close());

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

});

// Each section's key figure cards, in the tabs' order.
const PERIOD_CARDS = ["Net Cash Flow", "Total Inflow", "Total Outflow", "Inflow/Outflow Ratio"];
const BILL_CARDS = ["Total Outstanding", "Total Bills", "Overdue Status", "Average Bill Amount"];
const SECTION_CARDS = [
  ["Trial Balance", ["Balance Status", "Total Debit", "Total Credit", "Net Position"]],
  ["Profit and Loss", ["Profit Status", "Total Income", "Total Expenses", "Profit Margin"]],
  ["Cash Flow", PERIOD_CARDS],
  ["Ratio Analysis", ["Current Ratio", "Quick Ratio", "Debt/Equity Ratio", "Profitability"]],
  ["Bills Payable", BILL_CARDS],
  ["Bills Receivable", BILL_CARDS],
  ["Overdue Payables", BILL_CARDS],
  ["Overdue Receivables", BILL_CARDS],
  ["Sales Register", PERIOD_CARDS],
  ["Purchase Register", PERIOD_CARDS],
];

// A zero written with a minus sign, "-0", "-₹0.00" or "-0.0%" (not a date's "2025-03-01" nor "-0.5").
const NEGATIVE_ZERO = /(?<![\w-])-₹?0+(?:\.0+)?(?![\d.,])/;

/** All the text the page shows, the charts' drawn labels included. */
const shownText = (page) =>
  page.evaluate(() =>
    [document.body.innerText, ...[...document.querySelectorAll("svg text")].map((label) => label.textContent)].join("\n"),
  );

/** The stored balance sheet of a client, as the report run copied it to the analytics server. */
async function storedBalanceSheet(clientId) {
  const query =
    `SELECT data FROM morvane_tally.tally_balance_sheet FINAL WHERE client_id = '${clientId}' ` +
    `AND firm_id = '${firm.firmId}' FORMAT JSONEachRow`;
  const answer = await fetch(h.peers.analytics.url, { method: "POST", body: query });
  const text = await answer.text();
  assert.equal(answer.status, 200, text);
  const rows = text.trim().split("\n");
  assert.equal(rows.length, 1, text);
  return JSON.parse(JSON.parse(rows[0]).data);
}

describe("each demo company's sections, read as an accountant reads them", () => {
  for (const company of [DEMO, LOSS_MAKING]) {
    test(`${company}: every section shows its heading and plain figures that agree with the books`, async () => {
      const companyBooks = booksOf[company];
      await withPage(async (page) => {
        await openDemo(h, page, company);
        for (const [tab, cards] of SECTION_CARDS) {
          await openTab(page, tab);
          await page.getByRole("heading", { level: 1, name: new RegExp(`^${escape(tab)}.*${escape(company)}`) }).waitFor();
          await page.getByText("• Last data extraction:").waitFor();
          for (const title of cards) {
            const card = page.getByRole("group", { name: title, exact: true });
            const figure = (await card.innerText()).replace(title, "");
            assert.match(figure, /[\d—]|N\/A|Balanced/, `${tab}: "${title}" shows ${JSON.stringify(figure)}`);
          }
          // the two charts drawn, their labels in the page
          await page.waitForFunction(() => document.querySelectorAll("article .recharts-wrapper").length === 2);
          const text = await shownText(page);
          for (const bad of ["NaN", "Infinity", "&amp;"]) assert.ok(!text.includes(bad), `${tab} shows "${bad}"`);
          assert.doesNotMatch(text, NEGATIVE_ZERO, `${tab} shows a negative zero`);
        }

        // The books balance: the trial balance's totals agree, and the balance sheet needs no adjustment.
        await openTab(page, "Trial Balance");
        await expectKpi(page, "Balance Status", ["Balanced"]);
        const clientId = (company === DEMO ? firm.demo : firm.lossMaking).id;
        const sheet = await storedBalanceSheet(clientId);
        assert.equal(sheet.summary.is_balanced, true, JSON.stringify(sheet.summary));
        for (const item of [...sheet.assets, ...sheet.liabilities_equity]) {
          assert.notEqual(item.name, "Difference in Opening Balance");
        }

        // A profit or a loss as the books made it, its margin signed the same way.
        const profit = companyBooks.netProfit;
        if (company === LOSS_MAKING) assert.ok(profit < 0, `the loss-making company's books show ${profit}`);
        await openTab(page, "Profit and Loss");
        await expectKpi(page, "Profit Status", ["₹", croreLakh(Math.abs(profit)), profit < 0 ? "Loss" : "Profit"]);
        await openTab(page, "Ratio Analysis");
        const profitability = await page.getByRole("group", { name: "Profitability", exact: true }).innerText();
        // the net margin comes first, the gross one after it
        const netMargin = Number(/(-?\d+(?:\.\d+)?)%/.exec(profitability)?.[1]);
        assert.equal(Math.sign(netMargin), Math.sign(profit), profitability);

        // The largest receivable by size comes first among the top parties.
        await openTab(page, "Bills Receivable");
        assert.ok(companyBooks.receivableParties.length > 10, "enough parties for a top ten");
        const chart = page.getByRole("article").filter({ hasText: "Top 10 Bills Receivable by Party" });
        const firstColumn = chart.locator(".recharts-xAxis-tick-labels .recharts-cartesian-axis-tick-label").first();
        await firstColumn.waitFor(); // a section's charts follow its figures
        const label = (await firstColumn.locator("text").allTextContents()).join(" ");
        assert.equal(label, companyBooks.receivableParties[0]);

        // The registers' net is the year's sales and purchases.
        await openTab(page, "Sales Register");
        await expectKpi(page, "Net Cash Flow", ["₹", croreLakh(companyBooks.sales), "Positive"]);
        await openTab(page, "Purchase Register");
        await expectKpi(page, "Net Cash Flow", ["₹", croreLakh(-companyBooks.purchases), "Negative"]);
      });
    });
  }
});

describe("charts", () => {
  test("the kinds switch on and off, and a chart downloads as a real PNG named after its title", async () => {
    await withPage(
      async (page) => {
        await openDemo(h, page);
        const toggles = page.getByRole("group", { name: "Chart types" });
        // the gallery loads after the figures
        await toggles.getByRole("button", { name: "Line", exact: true }).waitFor();
        await page.waitForFunction(() => document.querySelectorAll("article").length === 2);
        const pressed = async () =>
          Object.fromEntries(
            await toggles
              .getByRole("button")
              .evaluateAll((buttons) => buttons.map((b) => [b.textContent.trim(), b.getAttribute("aria-pressed")])),
          );
        assert.deepEqual(await pressed(), {
          Line: "true",
          Bar: "true",
          Area: "false",
          Composed: "false",
          Pie: "false",
          Treemap: "false",
        });
        const cards = page.getByRole("article");
        assert.equal(await cards.count(), 2);

        await toggles.getByRole("button", { name: "Line", exact: true }).click();
        await toggles.getByRole("button", { name: "Pie", exact: true }).click();
        await page.waitForFunction(() => document.querySelectorAll("article").length === 2);
        const now = await pressed();
        assert.equal(now.Line, "false");
        assert.equal(now.Pie, "true");
        const titles = await cards.evaluateAll((all) =>
          all.map((card) => document.getElementById(card.getAttribute("aria-labelledby"))?.textContent),
        );

        const download = page.waitForEvent("download");
        await cards.first().getByRole("button", { name: "Download Chart" }).click();
        const file = await download;
        const expectedName = `${titles[0].toLowerCase().replace(/\s+/g, "-")}.png`;
        assert.equal(file.suggestedFilename(), expectedName);
        const png = readFileSync(await file.path());
        assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
        // IHDR: the picture's width and height, and a drawing rather than an empty frame
        const [width, height] = [png.readUInt32BE(16), png.readUInt32BE(20)];
        assert.ok(width >= 300 && height >= 300, `${width} x ${height}`);
        assert.ok(png.length > 10_000, `${png.length} bytes`);
      },
      { acceptDownloads: true },
    );
  });
});

describe("table exports", () => {
  let work;
  before(() => {
    work = mkdtempSync(path.join(tmpdir(), "morvane-exports-"));
  });
  after(() => rmSync(work, { recursive: true, force: true }));

  async function exportTable(page, button) {
    const download = page.waitForEvent("download");
    await page.getByRole("button", { name: button, exact: true }).click();
    const file = await download;
    const saved = path.join(work, file.suggestedFilename());
    await file.saveAs(saved);
    return { name: file.suggestedFilename(), saved };
  }

  // The trial balance's CSV rows: ACCOUNT NAME, CREDIT, DEBIT, one line per account and a TOTAL line.
  function checkTrialBalanceRows(text) {
    const lines = text.replace(/^\uFEFF/, "").trim().split(/\r?\n/);
    assert.equal(lines[0], "ACCOUNT NAME,CREDIT,DEBIT");
    assert.equal(lines.length, books.accounts + 2);
    const total = lines.at(-1).split(",");
    assert.equal(total[0], "TOTAL");
    assert.ok(Math.abs(Number(total[1]) - books.totalCredit) < 0.01, `credit total ${total[1]}`);
    assert.ok(Math.abs(Number(total[2]) - books.totalDebit) < 0.01, `debit total ${total[2]}`);
  }

  test("the trial balance exports as CSV and as a workbook that LibreOffice reads back to the same rows", async () => {
    await withPage(
      async (page) => {
        await openDemo(h, page);
        const today = new Date().toISOString().slice(0, 10);

        const csv = await exportTable(page, "CSV");
        assert.equal(csv.name, `Trial Balance-${today}.csv`);
        checkTrialBalanceRows(readFileSync(csv.saved, "utf8"));

        const xlsx = await exportTable(page, "Excel");
        assert.equal(xlsx.name, `Trial Balance-${today}.xlsx`);
        const workbook = readFileSync(xlsx.saved);
        assert.equal(workbook.subarray(0, 4).toString("latin1"), "PK\x03\x04");
        const converted = path.join(work, "converted");
        execFileSync(
          "soffice",
          [`-env:UserInstallation=file://${work}/office`, "--headless", "--convert-to", "csv", "--outdir", converted, xlsx.saved],
          { stdio: "ignore", timeout: 120_000 },
        );
        checkTrialBalanceRows(readFileSync(path.join(converted, `Trial Balance-${today}.csv`), "utf8"));
      },
      { acceptDownloads: true },
    );
  });
});

describe("commentary", () => {
  test("a generated commentary is saved and read again when the section is shown again", async () => {
    await withPage(async (page) => {
      await openDemo(h, page);
      await page.getByText("AI Financial Insights").waitFor();
      await page.getByRole("button", { name: "Generate Insights" }).click();
      // the AI stand-in writes its commentary from the figures it was sent
      const commentary = page.getByText(/figures were reviewed/);
      await commentary.waitFor({ timeout: 30_000 });
      await page.getByText(`Trial Balance Analysis - ${DEMO}`).waitFor();

      await openTab(page, "Cash Flow");
      await openTab(page, "Trial Balance");
      await commentary.waitFor();
      assert.equal(await page.getByRole("button", { name: "Generate Insights" }).count(), 0);
    });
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

