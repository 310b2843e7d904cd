import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chooseCustomer } from "@/components/tally/choose-customer.testing";

// The hosted service: one firm with two clients; a client's update time is what `updateTimes` holds for it (a
// pending one answers when the test says), and no row without one.
const CLIENT = { id: "c1", name: "Acme Traders" };
const OTHER = { id: "c2", name: "Bharat Mills" };
const updateTimes = new Map<string, string | Promise<string>>();
async function rows(table: string, filters: Record<string, unknown>, single: boolean) {
  if (table === "config") {
    const time = updateTimes.get(filters.client_id as string);
    if (time === undefined) return { data: null, error: { code: "PGRST116", message: "no rows" } };
    return { data: { update_timestamp: await time }, error: null };
  }
  const found = [CLIENT, OTHER].filter((client) => filters.id === undefined || client.id === filters.id);
  return { data: single ? found[0] : found, error: null };
}
function query(table: string) {
  const filters: Record<string, unknown> = {};
  const builder = {
    select: () => builder,
    eq: (column: string, value: unknown) => ((filters[column] = value), builder),
    single: () => rows(table, filters, true),
    then: (done: (value: unknown) => unknown) => rows(table, filters, false).then(done),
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
const STATISTICS = {
  success: true,
  message: "Statistics extracted and saved successfully",
  error: null,
  data: { voucher_totals: { total_direct: 10, total_cancelled: 2 }, account_types: { Ledgers: { STATDIRECT: 5 } } },
};

/** What one import call writes: [vouchers, ledgers], or the call's failure. */
type ImportOutcome = [number, number] | { success: false; message: string };
type ImportRequest = { client_id: string; full_import?: boolean };

/**
 * The back-end: answers by command. An import asks Tally for every row the first time for a client and whenever
 * `full_import` is set; otherwise only for what changed since the client's last import, and says so (`incremental`).
 * `imports` are the import calls' outcomes in call order.
 */
function backEnd(imports: ImportOutcome[], extra: Record<string, unknown> = {}) {
  const answers: Record<string, unknown> = {
    check_tally_status: { success: true, message: "TallyPrime Server is Running" },
    extract_tally_statistics: STATISTICS,
    ...extra,
  };
  const importedBefore = new Set<string>();
  const importData = ({ client_id, full_import }: ImportRequest) => {
    const outcome = imports.shift();
    if (!Array.isArray(outcome)) return outcome;
    const [vouchers, ledgers] = outcome;
    const incremental = importedBefore.has(client_id) && full_import !== true;
    importedBefore.add(client_id);
    return {
      success: true,
      message: "Import completed successfully",
      company: CLIENT.name,
      incremental,
      tables: { master: [table("raw_mst_ledger", ledgers)], transaction: [table("raw_trn_voucher", vouchers)] },
    };
  };
  const invoke = vi.fn(async (name: string, args?: unknown) =>
    name === "import_tally_data" ? importData((args as { request: ImportRequest }).request) : answers[name],
  );
  window.__MORVANE__ = { invoke } as MorvaneBridge;
  return invoke;
}
const argumentsOf = (invoke: ReturnType<typeof backEnd>, name: string) =>
  invoke.mock.calls.filter(([command]) => command === name).map((call) => (call as unknown[])[1]);
const calls = (invoke: ReturnType<typeof backEnd>, name: string) => argumentsOf(invoke, name).length;
const REQUEST = { client_id: CLIENT.id, company_name: CLIENT.name, firm_id: "firm-1" };

/** An answer that the test gives when it likes. */
function later<T = unknown>() {
  let answer: (value: T) => void = () => {};
  const promise = new Promise<T>((resolve) => (answer = resolve));
  return { promise, answer: (value: T) => act(async () => answer(value)) };
}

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

const choose = (name: string) => chooseCustomer(host, name);

/** The section's "Check Status" (the header's checks Tally), then its sync button. */
async function checkAnalyticsAndSync() {
  const [, analytics] = [...host.querySelectorAll("button")].filter((b) => b.textContent?.trim() === "Check Status");
  await act(async () => analytics.click());
  await press("Sync to ClickHouse");
}

const shown = (testId: string) => host.querySelector(`[data-testid="${testId}"]`)?.textContent ?? null;

/** Lets the page's timers run (the automatic retry waits 2 s) along with what they start. */
async function wait(ms: number) {
  await act(async () => vi.advanceTimersByTimeAsync(ms));
}

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
  window.localStorage.clear();
  updateTimes.clear();
});

afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  delete window.__MORVANE__;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const GAVE_UP =
  "Data verification failed after 3 attempts. There might be discrepancies between Tally and extracted data.";

describe("TallyDataExtractorPage import", () => {
  it("verifies a full import against Tally's totals, less the cancelled vouchers", async () => {
    const invoke = backEnd([[8, 5]]);
    await show();
    await press("Import Tally Data");
    expect(host.textContent).toContain("Data verification successful! All records match Tally statistics.");
    expect(host.textContent).toContain("Tally Count: 8");
    expect(host.textContent).toContain("Import Successful");
    expect(calls(invoke, "extract_tally_statistics")).toBe(1);
    expect(host.querySelector('[role="progressbar"]')?.getAttribute("aria-valuenow")).toBe("100");
  });

  it("shows an incremental import's counts and neither verifies nor retries it", async () => {
    const invoke = backEnd([
      [8, 5],
      [2, 1],
    ]);
    await show();
    await press("Import Tally Data");
    await press("Import Tally Data");
    await wait(10_000);
    expect(calls(invoke, "import_tally_data")).toBe(2);
    expect(calls(invoke, "extract_tally_statistics")).toBe(1);
    expect(shown("verification-message")).toContain(
      "Incremental import: 2 new or changed vouchers and 1 new or changed ledger since the last import.",
    );
    expect(host.textContent).not.toContain("Verification Details");
    expect(host.textContent).toContain("Import Successful");
    expect(window.localStorage.getItem("tally_retry_count")).toBeNull();
  });

  it("retries a mismatching import with a full import, verified like the first", async () => {
    const invoke = backEnd([
      [7, 5],
      [8, 5],
    ]);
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

  it("ends three mismatching full imports with the mismatch and the failure, never a success", async () => {
    const invoke = backEnd([
      [7, 5],
      [7, 5],
      [7, 5],
    ]);
    await show();
    await press("Import Tally Data");
    expect(host.textContent).toContain("Retrying import...");
    expect(host.textContent).not.toContain("Import Successful");
    await wait(2000);
    expect(window.localStorage.getItem("tally_retry_count")).toBe("1");
    await wait(2000);
    expect(argumentsOf(invoke, "import_tally_data")).toEqual([
      { request: REQUEST },
      { request: { ...REQUEST, full_import: true } },
      { request: { ...REQUEST, full_import: true } },
    ]);
    expect(calls(invoke, "extract_tally_statistics")).toBe(3);
    expect(shown("verification-message")).toBe(`Data Verification${GAVE_UP}`);
    const vouchers = host.querySelector('[aria-label="Vouchers"]')?.textContent;
    expect(vouchers).toBe("VouchersMismatchTally Count: 8Extracted: 7");
    expect(host.textContent).not.toContain("Import Successful");
    expect(host.textContent).not.toContain("Import Results");
    expect(button("Retry Import")).toBeDefined();
    expect(window.localStorage.getItem("tally_retry_count")).toBeNull();
    await wait(10_000);
    expect(calls(invoke, "import_tally_data")).toBe(3);
  });

  it("ends the cycle at a failed retry with the mapped error, keeping the count until the next run", async () => {
    const failed = {
      success: false,
      message: "Tally is not running or not responding. Please start Tally and try again.",
    } as const;
    backEnd([[7, 5], failed]);
    await show();
    await press("Import Tally Data");
    await wait(2000);
    expect(shown("error-text")).toBe(failed.message);
    expect(host.textContent).not.toContain("Import Successful");
    expect(host.querySelector('[role="progressbar"]')).toBeNull();
    expect(window.localStorage.getItem("tally_retry_count")).toBe("1");
  });

  it("ends the run with the error box when Tally's statistics are not available", async () => {
    backEnd([[8, 5]], { extract_tally_statistics: { success: false, message: "x", data: null } });
    await show();
    await press("Import Tally Data");
    expect(shown("error-text")).toBe("Failed to get Tally statistics for verification");
    expect(host.textContent).toContain("Validating extracted data against Tally statistics...");
    expect(host.textContent).toContain("Import Successful");
  });
});

const row = (table_name: string, sync_status: string, records_count: number) => ({
  table_name,
  sync_status,
  records_count,
  client_id: "c1",
  firm_id: "firm-1",
  error_message: null,
  last_sync_timestamp: null,
});
const SYNCED = {
  check_clickhouse_status: { success: true, message: "up" },
  sync_to_clickhouse: { success: true, message: "Sync to ClickHouse initiated successfully" },
  get_sync_status: { success: true, tables: [row("raw_mst_ledger", "complete", 5)] },
};

describe("TallyDataExtractorPage sync", () => {
  it("calls no sync when the server is found offline, and says the tables stay pending", async () => {
    const invoke = backEnd([], { check_clickhouse_status: { success: true, message: "up" } });
    await show();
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
    const invoke = backEnd([], {
      check_clickhouse_status: { success: true, message: "up" },
      sync_to_clickhouse: { success: false, message: failed },
      get_sync_status: {
        success: true,
        tables: [row("raw_mst_ledger", "complete", 5), row("raw_trn_voucher", "failed", 0)],
      },
    });
    await show();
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

describe("TallyDataExtractorPage change of customer", () => {
  /** Nothing of a former customer's runs is left under the new name. */
  function expectNoResults() {
    expect(shown("customer-name")).toBe(OTHER.name);
    const former = /Import Successful|Import Results|Verification Details|Data Verification|Retrying/;
    expect(host.textContent).not.toMatch(former);
    expect(host.querySelector('[role="progressbar"]')).toBeNull();
    expect(host.querySelector('[role="alert"]')).toBeNull();
    expect(host.querySelector('[data-testid="sync-message"]')).toBeNull();
    expect(host.querySelector('[aria-label="Sync Status"]')).toBeNull();
    expect(button("Import Tally Data")).toBeDefined();
    expect(window.localStorage.getItem("tally_retry_count")).toBeNull();
  }

  const failed = { success: false, message: "Company name mismatch" } as const;
  it.each<[string, ImportOutcome[], () => Promise<void>]>([
    ["a verified import and a sync", [[8, 5]], () => checkAnalyticsAndSync()],
    ["three mismatching imports", [[7, 5], [7, 5], [7, 5]], () => wait(4000)],
    ["a failed retry, its error and its count", [[7, 5], failed], () => wait(2000)],
    ["a retry still waiting for its turn", [[7, 5]], async () => {}],
  ])("clears the results of %s", async (_, imports, then) => {
    const invoke = backEnd(imports, SYNCED);
    await show();
    await press("Import Tally Data");
    await then();
    const importsBefore = calls(invoke, "import_tally_data");
    await choose(OTHER.name);
    expectNoResults();
    // a retry that was waiting belongs to the former customer, and is not run for anyone
    await wait(10_000);
    expect(calls(invoke, "import_tally_data")).toBe(importsBefore);
  });

  it("keeps an error of the page as a whole", async () => {
    const offline = "Could not connect to Tally. Please make sure Tally is running and properly configured.";
    backEnd([], { check_tally_status: { success: false, message: offline } });
    await show();
    await choose(OTHER.name);
    expect(shown("error-text")).toBe(offline);
  });

  it("drops a sync's answers for the former customer", async () => {
    const synced = later();
    const invoke = backEnd([], { ...SYNCED, sync_to_clickhouse: synced.promise });
    await show();
    await checkAnalyticsAndSync();
    await choose(OTHER.name);
    await synced.answer(SYNCED.sync_to_clickhouse);
    expect(calls(invoke, "get_sync_status")).toBe(0);
    expect(host.querySelector('[data-testid="sync-message"]')).toBeNull();
    expect(button("Sync to ClickHouse").disabled).toBe(false);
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
