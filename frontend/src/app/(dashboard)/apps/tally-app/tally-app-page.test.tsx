import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The hosted service: one firm with one client and no update time for it.
const CLIENT = { id: "c1", name: "Acme Traders" };
function rows(table: string, filters: Record<string, unknown>, single: boolean) {
  if (table === "config") return { data: null, error: { code: "PGRST116", message: "no rows" } };
  const found = [CLIENT].filter((client) => filters.id === undefined || client.id === filters.id);
  return { data: single ? found[0] : found, error: null };
}
function query(table: string) {
  const filters: Record<string, unknown> = {};
  const builder = {
    select: () => builder,
    eq: (column: string, value: unknown) => ((filters[column] = value), builder),
    single: () => Promise.resolve(rows(table, filters, true)),
    then: (done: (value: unknown) => unknown) => Promise.resolve(rows(table, filters, false)).then(done),
  };
  return builder;
}
const hostedBackend = {
  auth: { getSession: () => Promise.resolve({ data: { session: { user: { id: "firm-1" } } }, error: null }) },
  from: query,
};
vi.mock("@/lib/hosted", () => ({ hostedBackend }));

const { default: TallyDataExtractorPage } = await import("./page");

const table = (name: string, count: number) => ({ table: name, success: true, count, error: null });
const imported = (vouchers: number, ledgers: number, incremental: boolean) => ({
  success: true,
  message: "Import completed successfully",
  company: CLIENT.name,
  incremental,
  tables: { master: [table("raw_mst_ledger", ledgers)], transaction: [table("raw_trn_voucher", vouchers)] },
});
const STATISTICS = {
  success: true,
  message: "Statistics extracted and saved successfully",
  error: null,
  data: { voucher_totals: { total_direct: 10, total_cancelled: 2 }, account_types: { Ledgers: { STATDIRECT: 5 } } },
};

/** The back-end: answers by command; `imports` are the import answers in call order. */
function backEnd(imports: unknown[], extra: Record<string, unknown> = {}) {
  const answers: Record<string, unknown> = {
    check_tally_status: { success: true, message: "TallyPrime Server is Running" },
    extract_tally_statistics: STATISTICS,
    ...extra,
  };
  const invoke = vi.fn(async (name: string) => (name === "import_tally_data" ? imports.shift() : answers[name]));
  window.__MORVANE__ = { invoke } as MorvaneBridge;
  return invoke;
}
const argumentsOf = (invoke: ReturnType<typeof backEnd>, name: string) =>
  invoke.mock.calls.filter(([command]) => command === name).map((call) => (call as unknown[])[1]);
const calls = (invoke: ReturnType<typeof backEnd>, name: string) => argumentsOf(invoke, name).length;
const REQUEST = { client_id: CLIENT.id, company_name: CLIENT.name, firm_id: "firm-1" };

let host: HTMLDivElement;
let root: Root;

async function show() {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root.render(<TallyDataExtractorPage />));
}

const button = (label: string) =>
  [...host.querySelectorAll("button")].find((candidate) => candidate.textContent?.trim() === label)!;

async function press(label: string) {
  await act(async () => button(label).click());
}

/** Lets the page's timers run (the automatic retry waits 2 s) along with what they start. */
async function wait(ms: number) {
  await act(async () => vi.advanceTimersByTimeAsync(ms));
}

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
  window.localStorage.clear();
});

afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  delete window.__MORVANE__;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("TallyDataExtractorPage import", () => {
  it("verifies a full import against Tally's totals, less the cancelled vouchers", async () => {
    const invoke = backEnd([imported(8, 5, false)]);
    await show();
    await press("Import Tally Data");
    expect(host.textContent).toContain("Data verification successful! All records match Tally statistics.");
    expect(host.textContent).toContain("Tally Count: 8");
    expect(host.textContent).toContain("Import Successful");
    expect(calls(invoke, "extract_tally_statistics")).toBe(1);
    expect(host.querySelector('[role="progressbar"]')?.getAttribute("aria-valuenow")).toBe("100");
  });

  it("shows an incremental import's counts and neither verifies nor retries it", async () => {
    const invoke = backEnd([imported(2, 1, true)]);
    await show();
    await press("Import Tally Data");
    await wait(10_000);
    expect(calls(invoke, "import_tally_data")).toBe(1);
    expect(calls(invoke, "extract_tally_statistics")).toBe(0);
    expect(host.querySelector('[data-testid="verification-message"]')?.textContent).toContain(
      "Incremental import: 2 new or changed vouchers and 1 new or changed ledger since the last import.",
    );
    expect(host.textContent).not.toContain("Verification Details");
    expect(host.textContent).toContain("Import Successful");
    expect(window.localStorage.getItem("tally_retry_count")).toBeNull();
  });

  it("retries a mismatching import with a full import, verified like the first", async () => {
    const invoke = backEnd([imported(7, 5, false), imported(8, 5, false)]);
    await show();
    await press("Import Tally Data");
    expect(host.textContent).toContain("Retrying import...");
    await wait(2000);
    expect(argumentsOf(invoke, "import_tally_data")).toEqual([
      { request: REQUEST },
      { request: { ...REQUEST, full_import: true } },
    ]);
    expect(calls(invoke, "extract_tally_statistics")).toBe(2);
    expect(host.querySelector('[data-testid="verification-message"]')?.getAttribute("data-tone")).toBe("verified");
    expect(host.textContent).toContain("Extracted: 8");
    expect(host.textContent).toContain("Import Successful");
    expect(button("Retry Import")).toBeDefined();
    expect(window.localStorage.getItem("tally_retry_count")).toBeNull();
  });

  it("retries a mismatching full import twice, then gives up with the result shown", async () => {
    const invoke = backEnd([imported(7, 5, false), imported(7, 5, false), imported(7, 5, false)]);
    await show();
    await press("Import Tally Data");
    expect(host.textContent).toContain("Retrying import...");
    expect(host.textContent).not.toContain("Import Successful");
    await wait(2000);
    expect(window.localStorage.getItem("tally_retry_count")).toBe("1");
    await wait(2000);
    expect(calls(invoke, "import_tally_data")).toBe(3);
    expect(calls(invoke, "extract_tally_statistics")).toBe(3);
    expect(host.textContent).toContain(
      "Data verification failed after 3 attempts. There might be discrepancies between Tally and extracted data.",
    );
    expect(host.textContent).toContain("Import Successful");
    expect(host.textContent).toContain("Mismatch");
    expect(button("Retry Import")).toBeDefined();
    expect(window.localStorage.getItem("tally_retry_count")).toBeNull();
    await wait(10_000);
    expect(calls(invoke, "import_tally_data")).toBe(3);
  });

  it("ends the cycle at a failed retry with the mapped error, keeping the count until the next run", async () => {
    const failed = { success: false, message: "Tally is not running or not responding. Please start Tally and try again." };
    backEnd([imported(7, 5, false), failed]);
    await show();
    await press("Import Tally Data");
    await wait(2000);
    expect(host.querySelector('[data-testid="error-text"]')?.textContent).toBe(failed.message);
    expect(host.textContent).not.toContain("Import Successful");
    expect(host.querySelector('[role="progressbar"]')).toBeNull();
    expect(window.localStorage.getItem("tally_retry_count")).toBe("1");
  });

  it("ends the run with the error box when Tally's statistics are not available", async () => {
    backEnd([imported(8, 5, false)], { extract_tally_statistics: { success: false, message: "x", data: null } });
    await show();
    await press("Import Tally Data");
    expect(host.querySelector('[data-testid="error-text"]')?.textContent).toBe(
      "Failed to get Tally statistics for verification",
    );
    expect(host.textContent).toContain("Validating extracted data against Tally statistics...");
    expect(host.textContent).toContain("Import Successful");
  });
});

describe("TallyDataExtractorPage sync", () => {
  const row = (table_name: string, sync_status: string, records_count: number) => ({
    table_name,
    sync_status,
    records_count,
    client_id: "c1",
    firm_id: "firm-1",
    error_message: null,
    last_sync_timestamp: null,
  });
  async function checkAnalyticsAndSync() {
    await show();
    // the header's button checks Tally; the sync section's is the second
    const [, analytics] = [...host.querySelectorAll("button")].filter((b) => b.textContent?.trim() === "Check Status");
    await act(async () => analytics.click());
    await press("Sync to ClickHouse");
  }

  it("calls no sync when the server is found offline, and says the tables stay pending", async () => {
    const invoke = backEnd([], { check_clickhouse_status: { success: true, message: "up" } });
    await show();
    await press("Check Status");
    // the header's button checks Tally; the sync section's is the second
    const [, analytics] = [...host.querySelectorAll("button")].filter((b) => b.textContent?.trim() === "Check Status");
    await act(async () => analytics.click());
    invoke.mockImplementation(async (name: string) =>
      name === "check_clickhouse_status" ? { success: false, message: "down" } : undefined,
    );
    await press("Sync to ClickHouse");
    expect(calls(invoke, "sync_to_clickhouse")).toBe(0);
    expect(host.textContent).toContain("Sync Notice");
    expect(host.textContent).toContain("ClickHouse is offline. The tables stay pending until the next sync.");
    expect(host.textContent).toContain("You're currently offline. Imported tables stay pending until the next sync.");
  });

  it("shows the sync status rows after a successful sync, once they have been read", async () => {
    let answerStatus: (answer: unknown) => void = () => {};
    const statusRead = new Promise((resolve) => (answerStatus = resolve));
    backEnd([], {
      check_clickhouse_status: { success: true, message: "up" },
      sync_to_clickhouse: { success: true, message: "Sync completed" },
      get_sync_status: statusRead,
    });
    await checkAnalyticsAndSync();
    expect(host.textContent).toContain("Sync Successful");
    // the status is on its way: the page does not say there is none
    expect(host.querySelector('[aria-label="Sync Status"]')).toBeNull();
    expect(host.textContent).not.toContain("No sync details available");

    await act(async () =>
      answerStatus({ success: true, tables: [row("raw_mst_ledger", "complete", 5), row("raw_trn_bill", "failed", 0)] }),
    );
    const grid = host.querySelector('[aria-label="Sync Status"]')!;
    expect(grid.textContent).toBe("Sync Statusraw_mst_ledger5 recordsraw_trn_billfailed");
  });

  it("shows a sync that ended with a failed table as a failure, above the status rows", async () => {
    const failed = "Sync to ClickHouse failed for raw_trn_voucher: Code: 241. Memory limit exceeded";
    const invoke = backEnd([], {
      check_clickhouse_status: { success: true, message: "up" },
      sync_to_clickhouse: { success: false, message: failed },
      get_sync_status: {
        success: true,
        tables: [row("raw_mst_ledger", "complete", 5), row("raw_trn_voucher", "failed", 0)],
      },
    });
    await checkAnalyticsAndSync();
    expect(calls(invoke, "get_sync_status")).toBe(1);
    const message = host.querySelector('[data-testid="sync-message"]')!;
    expect(message.getAttribute("data-outcome")).toBe("failed");
    expect(message.textContent).toBe(`Sync Failed${failed}`);
    expect(host.textContent).not.toContain("Sync Successful");
    expect(host.textContent).not.toContain("Sync Notice");
    const grid = host.querySelector('[aria-label="Sync Status"]')!;
    expect(grid.textContent).toBe("Sync Statusraw_mst_ledger5 recordsraw_trn_voucherfailed");
    expect(message.compareDocumentPosition(grid) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });
});
