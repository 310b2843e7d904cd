// Browser tests of the apps launcher and the SQL editor: the program started with an allow-list that names one
// user, the analytics stand-in holding a small ledger table. Run: npm run test:browser.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import ExcelJS from "exceljs";
import { build, startHarness } from "./harness.mjs";

const OWNER = { email: "owner@acme.test", password: "owner-pass-7", clients: [] };
const GUEST = { email: "guest@acme.test", password: "guest-pass-7", clients: [] };
const screenshots = path.join(build, "screenshots");

// Three ledgers: a negative amount, a formula-like note, a comma and quotes, and an empty note in the last row.
const LEDGERS = [
  { name: "Cash", parent: "Cash-in-Hand", amount: -1250.5, note: "=1+1" },
  { name: "Lee, Ng", parent: "Sundry Debtors", amount: 300, note: 'said "hi"' },
  { name: "Zeta Traders", parent: "Sundry Creditors", amount: 0, note: "" },
];

let h;
let folder;

async function analytics(sql) {
  const answer = await fetch(h.peers.analytics.url, {
    method: "POST",
    headers: { Authorization: `Basic ${Buffer.from("default:").toString("base64")}` },
    body: sql,
  });
  if (!answer.ok) throw new Error(`analytics stand-in: ${answer.status} ${await answer.text()}`);
}

before(async () => {
  h = await startHarness({
    tally: false,
    analytics: true,
    hosted: { users: [OWNER, GUEST] },
    // letter case and blanks in the setting do not matter
    env: { MORVANE_SQL_EDITOR_ALLOWED_EMAILS: " Owner@Acme.test ,audit@acme.test" },
  });
  await analytics(
    "CREATE TABLE morvane_tally.raw_mst_ledger (name String, parent String, amount Float64, note String) " +
      "ENGINE = MergeTree ORDER BY name",
  );
  await analytics(
    "INSERT INTO morvane_tally.raw_mst_ledger FORMAT JSONEachRow\n" + LEDGERS.map((row) => JSON.stringify(row)).join("\n"),
  );
  folder = mkdtempSync(path.join(tmpdir(), "morvane-sql-editor-"));
  mkdirSync(screenshots, { recursive: true });
});

after(async () => {
  await h?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

const cardTitles = (page) => page.locator("main a h3").allInnerTexts();
const cells = (page) =>
  page.locator("tbody tr").evaluateAll((rows) => rows.map((row) => [...row.cells].map((cell) => cell.innerText)));

async function typeQuery(page, sql) {
  await page.locator(".cm-content").click();
  await page.keyboard.press("Control+A");
  await page.keyboard.insertText(sql);
}

async function download(page, item) {
  await page.getByRole("button", { name: "Export" }).click();
  const [file] = await Promise.all([page.waitForEvent("download"), page.getByRole("menuitem", { name: item }).click()]);
  const target = path.join(folder, file.suggestedFilename());
  await file.saveAs(target);
  return { name: file.suggestedFilename(), text: readFileSync(target, "utf8"), target };
}

describe("a user on the allow-list", () => {
  let page;
  before(async () => {
    page = await h.freshPage(undefined, { acceptDownloads: true });
    await h.signedIn(page, OWNER);
  });
  after(() => page?.context().close());

  test("finds the SQL Editor sixth among the apps and only under All Apps", async () => {
    await page.goto(h.origin + "/apps");
    await page.getByText("India-Specific Morvane Apps").waitFor();
    const titles = await cardTitles(page);
    assert.equal(titles.length, 11);
    assert.equal(titles[5], "SQL Editor");
    await page.screenshot({ path: path.join(screenshots, "apps-launcher.png"), fullPage: true });

    await page.getByRole("button", { name: "Popular" }).click();
    assert.deepEqual((await cardTitles(page)).slice(0, 2), ["Tally Report Data Extractor", "Vadiz Arov Edizuvade"]);
    assert.ok(!(await cardTitles(page)).includes("SQL Editor"));
    await page.getByRole("button", { name: "All Apps" }).click();
    await page.getByRole("link", { name: /SQL Editor/ }).click();
    await page.waitForURL((url) => url.pathname.replace(/\/$/, "") === "/apps/sql-editor");
  });

  test("runs queries into a table, with the shortcut too, and keeps them in the history", async () => {
    await page.getByRole("button", { name: "Run Query" }).click();
    await page.locator("tbody tr").first().waitFor();
    assert.deepEqual(await page.locator("thead th").allInnerTexts(), ["name", "parent", "amount", "note"]);
    assert.equal((await cells(page)).length, 3);

    await typeQuery(page, "SELECT name, note FROM morvane_tally.raw_mst_ledger ORDER BY name");
    await page.keyboard.press("Control+Enter");
    await page.waitForFunction(() => document.querySelectorAll("thead th").length === 2);
    // the empty note at the very end of the answer is a cell of its own
    assert.deepEqual(await cells(page), [
      ["Cash", "=1+1"],
      ["Lee, Ng", 'said "hi"'],
      ["Zeta Traders", "empty"],
    ]);
    assert.match(await page.getByTestId("run-summary").innerText(), /^3 rows • \d+\.\d{3}s$/);
    assert.match(await page.getByText(/^Showing/).innerText(), /^Showing 3 of 3 rows$/);
    await page.screenshot({ path: path.join(screenshots, "sql-editor.png"), fullPage: true });

    await typeQuery(page, "SELECT nothing FROM morvane_tally.raw_mst_ledger");
    await page.keyboard.press("Control+Enter");
    // the page's own alert, not the router's announcer of the same role
    const alert = page.locator("main").getByRole("alert");
    await alert.waitFor();
    assert.match(await alert.innerText(), /nothing/);

    await page.getByRole("tab", { name: "History" }).click();
    const entries = await page.locator("main li").allInnerTexts();
    assert.equal(entries.length, 2, "the failed run is not in the history");
    assert.match(entries[0], /3 rows • .*SELECT name, note FROM morvane_tally\.raw_mst_ledger ORDER BY name/s);
    assert.match(entries[1], /SELECT \* FROM morvane_tally\.raw_mst_ledger LIMIT 5;/);
    await page.locator("main li button").nth(1).click();
    assert.equal(await page.locator(".cm-content").innerText(), "SELECT * FROM morvane_tally.raw_mst_ledger LIMIT 5;");
  });

  test("exports the answer as CSV that LibreOffice reads cell for cell, and as JSON", async () => {
    await page.getByRole("tab", { name: "Results" }).click();
    await typeQuery(page, "SELECT name, amount, note FROM morvane_tally.raw_mst_ledger ORDER BY name");
    await page.getByRole("button", { name: "Run Query" }).click();
    await page.waitForFunction(() => document.querySelectorAll("thead th").length === 3);

    const csv = await download(page, "Download CSV");
    assert.match(csv.name, /^query_results_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.csv$/);
    assert.equal(
      csv.text,
      "name,amount,note\r\nCash,-1250.5,'=1+1\r\n\"Lee, Ng\",300,\"said \"\"hi\"\"\"\r\nZeta Traders,0,\r\n",
    );

    await promisify(execFile)(
      "soffice",
      [`-env:UserInstallation=file://${folder}/office`, "--headless", "--convert-to", "xlsx", "--outdir", folder, csv.target],
      { timeout: 120_000 },
    );
    const workbook = new ExcelJS.Workbook();
    await workbook.xlsx.readFile(csv.target.replace(/\.csv$/, ".xlsx"));
    const sheet = workbook.worksheets[0];
    const read = [];
    sheet.eachRow({ includeEmpty: true }, (row) => read.push([1, 2, 3].map((column) => row.getCell(column).value)));
    assert.deepEqual(read, [
      ["name", "amount", "note"],
      ["Cash", -1250.5, "'=1+1"],
      ["Lee, Ng", 300, 'said "hi"'],
      ["Zeta Traders", 0, null],
    ]);

    const json = await download(page, "Export as JSON");
    assert.match(json.name, /^query_results_.*\.json$/);
    assert.deepEqual(JSON.parse(json.text), [
      { name: "Cash", amount: "-1250.5", note: "=1+1" },
      { name: "Lee, Ng", amount: "300", note: 'said "hi"' },
      { name: "Zeta Traders", amount: "0", note: "" },
    ]);
  });
});

describe("a user not on the allow-list", () => {
  test("sees no SQL Editor card and is sent from the editor to /apps", async () => {
    const page = await h.freshPage();
    try {
      await h.signedIn(page, GUEST);
      await page.goto(h.origin + "/apps/sql-editor");
      await page.waitForURL((url) => url.pathname.replace(/\/$/, "") === "/apps");
      await page.getByText("India-Specific Morvane Apps").waitFor();
      const titles = await cardTitles(page);
      assert.equal(titles.length, 10);
      assert.ok(!titles.includes("SQL Editor"));
      assert.equal(await page.locator(".cm-content").count(), 0);
    } finally {
      await page.context().close();
    }
  });
});
