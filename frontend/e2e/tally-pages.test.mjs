// Browser tests of the Tally data import page and the report extraction page: the program in browser mode with
// the Tally stand-in's demo company, the analytics stand-in and the hosted stand-in.
// Run: npm run test:browser (after building the sanitize preset).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { build, root, startHarness } from "./harness.mjs";

const COMPANY = "Morvane Demo Traders Pvt Ltd";
const USER = { email: "tally-pages@morvane.test", password: "correct-horse-8", clients: [COMPANY] };
const VERIFIED = "Data verification successful! All records match Tally statistics.";
// The demo company's import and report run take a while under the sanitizers.
const LONG = { timeout: 300_000 };
const screenshots = path.join(build, "screenshots");

let h;

before(async () => {
  h = await startHarness({ tally: true, analytics: true, hosted: { users: [USER] } });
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

/** A signed-in page at `route`, once Tally has answered online and the firm's client is chosen. */
async function openPage(route) {
  // tall enough for the whole page in one screenshot: the frame scrolls inside, not the document
  const page = await h.freshPage({ width: 1280, height: 2400 });
  await h.signedIn(page, USER);
  await page.goto(h.origin + route);
  await page.getByTestId("tally-chip").getByText("Tally Online").waitFor();
  await page.getByTestId("customer-name").getByText(COMPANY, { exact: true }).waitFor();
  return page;
}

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
    } finally {
      await page.context().close();
    }
  });
});
