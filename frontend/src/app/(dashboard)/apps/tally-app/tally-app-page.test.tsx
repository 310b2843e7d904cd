import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chooseCustomer } from "@/components/tally/choose-customer.testing";
import {
  backEnd,
  CLIENT,
  GAVE_UP,
  later,
  OTHER,
  row,
  SYNCED,
  TALLY_DOWN,
  updateTimes,
  wait,
} from "@/components/tally/tally-backend.testing";
import { render } from "@/lib/render.testing";

// The run's flows are the hooks' tests (components/tally); these tell what the page shows of them.
vi.mock("@/lib/hosted", () => import("@/components/tally/tally-backend.testing"));

const { default: TallyDataExtractorPage } = await import("./page");

let host: HTMLElement;
let unmount: () => Promise<void>;

async function show() {
  ({ host, unmount } = await render(<TallyDataExtractorPage />));
}

const button = (label: string) =>
  [...host.querySelectorAll("button")].find((candidate) => candidate.textContent?.trim() === label)!;

async function press(label: string) {
  await act(async () => button(label).click());
}

const choose = (name: string) => chooseCustomer(host, name);

/** The section's "Check Status" (the header's checks Tally), then its sync button. */
async function checkAnalyticsAndSync() {
  const [, analytics] = [...host.querySelectorAll("button")].filter((b) => b.textContent?.trim() === "Check Status");
  await act(async () => analytics.click());
  await press("Sync to ClickHouse");
}

const shown = (testId: string) => host.querySelector(`[data-testid="${testId}"]`)?.textContent ?? null;

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
  window.localStorage.clear();
  updateTimes.clear();
});

afterEach(async () => {
  await unmount();
  delete window.__MORVANE__;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("TallyDataExtractorPage import", () => {
  it("shows a verified import: its message, the counts beside Tally's, the result, the tables, the bar", async () => {
    backEnd([[8, 5]]);
    await show();
    await press("Import Tally Data");
    const message = host.querySelector('[data-testid="verification-message"]')!;
    expect(message.getAttribute("data-tone")).toBe("verified");
    expect(message.textContent).toBe(
      "Data VerificationData verification successful! All records match Tally statistics.",
    );
    expect(host.querySelector('[aria-label="Vouchers"]')?.textContent).toBe("VouchersMatchTally Count: 8Extracted: 8");
    expect(host.textContent).toContain("Import SuccessfulImport completed successfully");
    const masterTables = host.querySelector('[aria-label="Master Tables"]')?.textContent;
    expect(masterTables).toBe("Master Tablesraw_mst_ledger5 records");
    expect(host.querySelector('[role="progressbar"]')?.getAttribute("aria-valuenow")).toBe("100");
    expect(button("Import Tally Data")).toBeDefined();
  });

  it("ends three mismatching full imports with the mismatch and the failure, never a success", async () => {
    backEnd([
      [7, 5],
      [7, 5],
      [7, 5],
    ]);
    await show();
    await press("Import Tally Data");
    expect(host.textContent).toContain("Retrying import...");
    expect(host.textContent).not.toContain("Import Successful");
    await wait(4000);
    expect(shown("verification-message")).toBe(`Data Verification${GAVE_UP}`);
    const vouchers = host.querySelector('[aria-label="Vouchers"]')?.textContent;
    expect(vouchers).toBe("VouchersMismatchTally Count: 8Extracted: 7");
    expect(host.textContent).not.toContain("Import Successful");
    expect(host.textContent).not.toContain("Import Results");
    expect(button("Retry Import")).toBeDefined();
  });

  it("ends the cycle at a failed retry with the mapped error and no bar", async () => {
    backEnd([[7, 5], TALLY_DOWN]);
    await show();
    await press("Import Tally Data");
    await wait(2000);
    expect(shown("error-text")).toBe(TALLY_DOWN.message);
    expect(host.textContent).not.toContain("Import Successful");
    expect(host.querySelector('[role="progressbar"]')).toBeNull();
  });
});

describe("TallyDataExtractorPage sync", () => {
  it("says the tables stay pending when the server is found offline", async () => {
    const invoke = backEnd([], { check_clickhouse_status: { success: true, message: "up" } });
    await show();
    const [, analytics] = [...host.querySelectorAll("button")].filter((b) => b.textContent?.trim() === "Check Status");
    await act(async () => analytics.click());
    invoke.mockImplementation(async (name: string) =>
      name === "check_clickhouse_status" ? { success: false, message: "down" } : undefined,
    );
    await press("Sync to ClickHouse");
    expect(host.textContent).toContain("Sync Notice");
    expect(host.textContent).toContain("ClickHouse is offline. The tables stay pending until the next sync.");
    expect(host.textContent).toContain("You're currently offline. Imported tables stay pending until the next sync.");
  });

  it("shows the sync status rows after a successful sync, once they have been read", async () => {
    const statusRead = later();
    backEnd([], {
      check_clickhouse_status: { success: true, message: "up" },
      sync_to_clickhouse: { success: true, message: "Sync completed" },
      get_sync_status: statusRead.promise,
    });
    await show();
    await checkAnalyticsAndSync();
    expect(host.textContent).toContain("Sync Successful");
    // the status is on its way: the page does not say there is none
    expect(host.querySelector('[aria-label="Sync Status"]')).toBeNull();
    expect(host.textContent).not.toContain("No sync details available");

    await statusRead.answer({
      success: true,
      tables: [row("raw_mst_ledger", "complete", 5), row("raw_trn_bill", "failed", 0)],
    });
    const grid = host.querySelector('[aria-label="Sync Status"]')!;
    expect(grid.textContent).toBe("Sync Statusraw_mst_ledger5 recordsraw_trn_billfailed");
  });

  it("shows a sync that ended with a failed table as a failure, above the status rows", async () => {
    const failed = "Sync to ClickHouse failed for raw_trn_voucher: Code: 241. Memory limit exceeded";
    backEnd([], {
      check_clickhouse_status: { success: true, message: "up" },
      sync_to_clickhouse: { success: false, message: failed },
      get_sync_status: {
        success: true,
        tables: [row("raw_mst_ledger", "complete", 5), row("raw_trn_voucher", "failed", 0)],
      },
    });
    await show();
    await checkAnalyticsAndSync();
    const message = host.querySelector('[data-testid="sync-message"]')!;
    expect(message.getAttribute("data-outcome")).toBe("failed");
    expect(message.getAttribute("role")).toBe("alert");
    expect(message.textContent).toBe(`Sync Failed${failed}`);
    expect(host.textContent).not.toContain("Sync Successful");
    expect(host.textContent).not.toContain("Sync Notice");
    const grid = host.querySelector('[aria-label="Sync Status"]')!;
    expect(grid.textContent).toBe("Sync Statusraw_mst_ledger5 recordsraw_trn_voucherfailed");
    expect(message.compareDocumentPosition(grid) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });
});

describe("TallyDataExtractorPage change of customer", () => {
  it("shows nothing of the former customer's import and sync under the new name", async () => {
    backEnd([[8, 5]], SYNCED);
    await show();
    await press("Import Tally Data");
    await checkAnalyticsAndSync();
    await choose(OTHER.name);
    expect(shown("customer-name")).toBe(OTHER.name);
    const former = /Import Successful|Import Results|Verification Details|Data Verification|Retrying/;
    expect(host.textContent).not.toMatch(former);
    expect(host.querySelector('[role="progressbar"]')).toBeNull();
    expect(host.querySelector('[role="alert"]')).toBeNull();
    expect(host.querySelector('[data-testid="sync-message"]')).toBeNull();
    expect(host.querySelector('[aria-label="Sync Status"]')).toBeNull();
    expect(button("Import Tally Data")).toBeDefined();
    expect(button("Sync to ClickHouse").disabled).toBe(false);
  });

  it("keeps an error of the page as a whole", async () => {
    const offline = "Could not connect to Tally. Please make sure Tally is running and properly configured.";
    backEnd([], { check_tally_status: { success: false, message: offline } });
    await show();
    await choose(OTHER.name);
    expect(shown("error-text")).toBe(offline);
  });

  it("shows the update time of the chosen customer, not the former one's late answer", async () => {
    const formerTime = later<string>();
    updateTimes.set(CLIENT.id, formerTime.promise);
    updateTimes.set(OTHER.id, "2026-12-02 09:30");
    backEnd([]);
    await show();
    await choose(OTHER.name);
    await formerTime.answer("2026-12-01 10:00");
    expect(shown("last-updated")).toBe("2026-12-02 09:30");
  });
});
