// Browser tests of the Tally data import page and the report extraction page: the program in browser mode with
// the Tally stand-in's demo company, the analytics stand-in and the hosted stand-in.
// Run: npm run test:browser (after building the sanitize preset).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { build, root, startHarness } from "./harness.mjs";

const COMPANY = "Morvane Demo Traders Pvt Ltd";
// A second client of the firm, whose books are not open in Tally: the pages switch to it.
const OTHER = "Nirmala Textiles";
const USER = { email: "tally-pages@morvane.test", password: "correct-horse-8", clients: [COMPANY, OTHER] };
// A firm of its own, so that its first import of the demo company is a full one whatever ran before.
const RETRY_USER = { email: "tally-retry@morvane.test", password: "correct-horse-8", clients: [COMPANY] };
const VERIFIED = "Data verification successful! All records match Tally statistics.";
const GAVE_UP =
  "Data verification failed after 3 attempts. There might be discrepancies between Tally and extracted data.";
// The demo company's import and report run take a while under the sanitizers.
const LONG = { timeout: 300_000 };
const screenshots = path.join(build, "screenshots");

let h;

before(async () => {
  h = await startHarness({ tally: true, analytics: true, hosted: { users: [USER, RETRY_USER] } });
  // The table exports go where the export configuration says: the shipped one, pointed at the stand-in.
  const [host, port] = h.peers.tally.address.split(":");
  const shipped = readFileSync(path.join(root, "config/tally-export-config.yaml"), "utf8");
  const config = shipped.replace('server: "localhost"', `server: "${host}"`).replace('port: "9000"', `port: "${port}"`);
  assert.notEqual(config, shipped);
  mkdirSync(path.join(h.home, "config"), { recursive: true });
  writeFileSync(path.join(h.home, "config/tally-export-config.yaml"), config);
  mkdirSync(screenshots, { recursive: true });
});

after(async () => {
  await h?.close();
});

/** A signed-in page at `route`, once Tally has answered online and the firm's first client is chosen. */
async function openPage(route, user = USER) {
  // tall enough for the whole page in one screenshot: the frame scrolls inside, not the document
  const page = await h.freshPage({ width: 1280, height: 2400 });
  await h.signedIn(page, user);
  await page.goto(h.origin + route);
  await page.getByTestId("tally-chip").getByText("Tally Online").waitFor();
  await page.getByTestId("customer-name").getByText(COMPANY, { exact: true }).waitFor();
  return page;
}

/** Chooses another client in the drop-down and waits for its tile. */
async function chooseCustomer(page, name) {
  await page.getByRole("combobox", { name: "Customer" }).click();
  await page.getByRole("option", { name, exact: true }).click();
  await page.getByTestId("customer-name").getByText(name, { exact: true }).waitFor();
}

/** The texts that tell of a run's outcome on the import page; none may stay when another client is chosen. */
const IMPORT_OUTCOMES = [
  "Import Successful",
  "Import Results",
  "Data Verification",
  "Verification Details",
  "Sync Successful",
  "Sync Status",
  "Import Progress",
];

describe("Tally data import page", () => {
  test("imports the demo company, verified in full once, then incrementally; syncs and shows the sync status", async () => {
    const page = await openPage("/apps/tally-app");
    try {
      const importSection = page.getByRole("region", { name: "Import Data" });
      const message = page.getByTestId("verification-message");

      await importSection.getByRole("button", { name: "Import Tally Data" }).click();
      await message.and(page.locator('[data-tone="verified"]')).waitFor(LONG);
      assert.equal(await message.locator("p").innerText(), VERIFIED);
      for (const card of ["Vouchers", "Ledgers"]) {
        assert.match(await importSection.getByLabel(card, { exact: true }).innerText(), /Match/);
      }
      const ledgers = await importSection.getByLabel("Ledgers", { exact: true }).innerText();
      const [, tallyLedgers, extractedLedgers] = ledgers.match(/Tally Count: (\d+)\s+Extracted: (\d+)/);
      assert.equal(extractedLedgers, tallyLedgers);
      assert.ok(Number(tallyLedgers) > 0);

      // Nothing changed in Tally: the second import brings only what changed, and is not held against the totals.
      await importSection.getByRole("button", { name: "Import Tally Data" }).click();
      await message.and(page.locator('[data-tone="incremental"]')).waitFor(LONG);
      assert.match(
        await message.innerText(),
        /Incremental import: 0 new or changed vouchers and 0 new or changed ledgers since the last import\./,
      );
      assert.equal(await importSection.getByText("Verification Details").count(), 0);
      assert.equal(await page.getByText("Retrying import").count(), 0);
      assert.equal(await page.locator('main [role="alert"]').count(), 0);
      await importSection.getByText("Import Successful").waitFor();
      await importSection.getByRole("button", { name: "Import Tally Data" }).waitFor();

      const sync = page.getByRole("region", { name: "Sync to ClickHouse" });
      await sync.getByRole("button", { name: "Check Status" }).click();
      await page.getByTestId("analytics-chip").getByText("ClickHouse Online").waitFor();
      await sync.getByRole("button", { name: "Sync to ClickHouse" }).click();
      await sync.getByText("Sync Successful").waitFor(LONG);
      const status = sync.getByLabel("Sync Status", { exact: true });
      await status.waitFor();
      assert.match(await status.innerText(), /raw_mst_ledger\s+\d+ records/);
      assert.doesNotMatch(await status.innerText(), /failed|pending/);

      await page.screenshot({ path: path.join(screenshots, "tally-app.png"), fullPage: true });

      // Nothing of that client's import and sync is shown under the other client's name.
      await chooseCustomer(page, OTHER);
      for (const text of IMPORT_OUTCOMES) assert.equal(await page.getByText(text).count(), 0, text);
      await importSection.getByRole("button", { name: "Import Tally Data" }).waitFor();

      // A sync still under way when the other client is chosen answers for the former one: its answer is dropped.
      await chooseCustomer(page, COMPANY);
      let release;
      const held = new Promise((resolve) => (release = resolve));
      await page.route("**/ipc/sync_to_clickhouse", async (route) => {
        await held;
        await route.continue();
      });
      const asked = [];
      page.on("request", (request) => asked.push(new URL(request.url()).pathname));
      await sync.getByRole("button", { name: "Sync to ClickHouse" }).click();
      await sync.getByRole("button", { name: "Syncing Data..." }).waitFor();
      await chooseCustomer(page, OTHER);
      const answered = page.waitForEvent("requestfinished", (request) =>
        request.url().endsWith("/ipc/sync_to_clickhouse"),
      );
      release();
      await answered;
      // the answer has reached the page; what it would set is set within a few ticks
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 250)));
      for (const text of IMPORT_OUTCOMES) assert.equal(await page.getByText(text).count(), 0, text);
      assert.ok(!asked.includes("/ipc/get_sync_status"));
      assert.ok(await sync.getByRole("button", { name: "Sync to ClickHouse" }).isEnabled());
    } finally {
      await page.context().close();
    }
  });

  test("retries a mismatching import twice with full imports and ends with the mismatch, not a success", async () => {
    const page = await openPage("/apps/tally-app", RETRY_USER);
    try {
      // Tally's statistics count one ledger more than the books hold: every import falls one short.
      await page.route("**/ipc/extract_tally_statistics", async (route) => {
        const response = await route.fetch();
        const json = await response.json();
        json.data.account_types.Ledgers.STATDIRECT += 1;
        await route.fulfill({ response, json });
      });
      const imports = [];
      page.on("request", (request) => {
        if (new URL(request.url()).pathname === "/ipc/import_tally_data") imports.push(request.postDataJSON().request);
      });
      const importSection = page.getByRole("region", { name: "Import Data" });
      await importSection.getByRole("button", { name: "Import Tally Data" }).click();
      await page.getByTestId("verification-message").getByText(GAVE_UP).waitFor({ timeout: 900_000 });

      assert.deepEqual(
        imports.map((request) => request.full_import),
        [undefined, true, true],
      );
      const ledgers = await importSection.getByLabel("Ledgers", { exact: true }).innerText();
      const [, tallyLedgers, extractedLedgers] = ledgers.match(/Tally Count: (\d+)\s+Extracted: (\d+)/);
      assert.match(ledgers, /Mismatch/);
      // the retries were full imports: they wrote every ledger, not the none that changed
      assert.equal(Number(tallyLedgers), Number(extractedLedgers) + 1);
      assert.ok(Number(extractedLedgers) > 0);
      assert.match(await importSection.getByLabel("Vouchers", { exact: true }).innerText(), /Match/);
      assert.equal(await importSection.getByText("Import Successful").count(), 0);
      assert.equal(await importSection.getByText("Import Results").count(), 0);
      await importSection.getByRole("button", { name: "Retry Import" }).waitFor();
      assert.equal(imports.length, 3);

      await page.screenshot({ path: path.join(screenshots, "tally-app-mismatch.png"), fullPage: true });
    } finally {
      await page.context().close();
    }
  });
});

describe("report extraction page", () => {
  test("runs the twelve reports for the demo company and lists each one's outcome", async () => {
    const page = await openPage("/apps/tally-report-extractor");
    try {
      await page.getByRole("button", { name: "Extract Tally Reports" }).click();
      await page.getByText("Report Extraction Successful").waitFor(LONG);
      await page.getByText(`Tally data import completed for ${COMPANY}`).waitFor();
      const outcomes = page.getByLabel("Extraction Results").getByRole("listitem");
      const lines = (await outcomes.allInnerTexts()).map((line) => line.replace(/\s+/g, " ").trim().toLowerCase());
      assert.deepEqual(lines, [
        "cash flow success",
        "sales register success",
        "purchase register success",
        "trial balance success",
        "balance sheet success",
        "profit and loss success",
        "statistics success",
        "bills payable success",
        "bills receivable success",
        "overdue payables success",
        "overdue receivables success",
        "ratio analysis success",
      ]);
      assert.equal(await page.getByTestId("progress-value").innerText(), "100%");

      await page.screenshot({ path: path.join(screenshots, "tally-report-extractor.png"), fullPage: true });

      // Nothing of that run is shown under the other client's name.
      await chooseCustomer(page, OTHER);
      for (const text of ["Report Extraction", "Extraction Results", "Extraction Progress"]) {
        assert.equal(await page.getByText(text).count(), 0, text);
      }
      await page.getByRole("button", { name: "Extract Tally Reports" }).waitFor();
    } finally {
      await page.context().close();
    }
  });
});
