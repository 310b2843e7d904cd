import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { renderHook } from "@/lib/render.testing";
import {
  argumentsOf,
  backEnd,
  calls,
  CLIENT,
  GAVE_UP,
  later,
  OTHER,
  REQUEST,
  SYNCED,
  TALLY_DOWN,
  wait,
  type ImportOutcome,
} from "./tally-backend.testing";
import { useAnalyticsSync } from "./use-analytics-sync";
import { useTallyImport } from "./use-tally-import";
import { useTallyPage } from "./use-tally-page";

vi.mock("@/lib/hosted", () => import("./tally-backend.testing"));

/** The import page's state, as its page puts the hooks together. */
function useImportPage() {
  const page = useTallyPage();
  const sync = useAnalyticsSync(page);
  const run = useTallyImport(page, sync.clearResult);
  return { page, sync, run };
}

let hooks: Awaited<ReturnType<typeof renderHook<ReturnType<typeof useImportPage>>>>;
const run = () => hooks.value.run;

async function show() {
  hooks = await renderHook(useImportPage);
}
/** The user's run, to its end or to its automatic retry's wait. */
const runImport = () => act(() => hooks.value.run.runImport());
const sync = () => act(() => hooks.value.sync.syncToAnalytics());
const choose = (id: string) => act(async () => hooks.value.page.chooseCustomer(id));
const storedRetries = () => window.localStorage.getItem("tally_retry_count");

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
  window.localStorage.clear();
});

afterEach(async () => {
  await hooks.unmount();
  delete window.__MORVANE__;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const RETRYING = "Retrying import...";

describe("an import run", () => {
  it("verifies a full import against Tally's totals, less the cancelled vouchers", async () => {
    const invoke = backEnd([[8, 5]]);
    await show();
    await runImport();
    expect(run()).toMatchObject({
      statusMessage: "Data verification successful! All records match Tally statistics.",
      verification: { voucherStats: 8, voucherCount: 8, vouchersMatch: true, ledgersMatch: true },
      tone: "verified",
      progress: 100,
    });
    expect(run().succeeded?.message).toBe("Import completed successfully");
    expect(calls(invoke, "extract_tally_statistics")).toBe(1);
  });

  it("shows an incremental import's counts and neither verifies nor retries it", async () => {
    const invoke = backEnd([
      [8, 5],
      [2, 1],
    ]);
    await show();
    await runImport();
    await runImport();
    await wait(10_000);
    expect(calls(invoke, "import_tally_data")).toBe(2);
    expect(calls(invoke, "extract_tally_statistics")).toBe(1);
    expect(run().statusMessage).toContain(
      "Incremental import: 2 new or changed vouchers and 1 new or changed ledger since the last import.",
    );
    expect(run()).toMatchObject({ tone: "incremental", verification: null });
    expect(run().succeeded).not.toBeNull();
    expect(storedRetries()).toBeNull();
  });

  it("retries a mismatching import with a full import, verified like the first", async () => {
    const invoke = backEnd([
      [7, 5],
      [8, 5],
    ]);
    await show();
    await runImport();
    expect(run().statusMessage).toContain(RETRYING);
    expect(run()).toMatchObject({ busy: true, succeeded: null });
    await wait(2000);
    expect(argumentsOf(invoke, "import_tally_data")).toEqual([
      { request: REQUEST },
      { request: { ...REQUEST, full_import: true } },
    ]);
    expect(calls(invoke, "extract_tally_statistics")).toBe(2);
    expect(run()).toMatchObject({ tone: "verified", verification: { voucherCount: 8 }, retryCount: 1, busy: false });
    expect(run().succeeded).not.toBeNull();
    expect(storedRetries()).toBeNull();
  });

  it("ends three mismatching full imports with the mismatch and the failure, never a success", async () => {
    const invoke = backEnd([
      [7, 5],
      [7, 5],
      [7, 5],
    ]);
    await show();
    await runImport();
    expect(run().statusMessage).toContain(RETRYING);
    expect(run().succeeded).toBeNull();
    await wait(2000);
    expect(storedRetries()).toBe("1");
    await wait(2000);
    expect(argumentsOf(invoke, "import_tally_data")).toEqual([
      { request: REQUEST },
      { request: { ...REQUEST, full_import: true } },
      { request: { ...REQUEST, full_import: true } },
    ]);
    expect(calls(invoke, "extract_tally_statistics")).toBe(3);
    expect(run()).toMatchObject({
      statusMessage: GAVE_UP,
      verification: { vouchersMatch: false, voucherStats: 8, voucherCount: 7 },
      failed: true,
      succeeded: null,
      retryCount: 2,
    });
    expect(storedRetries()).toBeNull();
    await wait(10_000);
    expect(calls(invoke, "import_tally_data")).toBe(3);
  });

  it("ends the cycle at a failed retry with the mapped error, keeping the count until the next run", async () => {
    backEnd([[7, 5], TALLY_DOWN]);
    await show();
    await runImport();
    await wait(2000);
    expect(hooks.value.page.error).toBe(TALLY_DOWN.message);
    expect(run()).toMatchObject({ showResult: false, succeeded: null, progress: 0 });
    expect(storedRetries()).toBe("1");
  });

  it("ends the run with the error box when Tally's statistics are not available", async () => {
    backEnd([[8, 5]], { extract_tally_statistics: { success: false, message: "x", data: null } });
    await show();
    await runImport();
    expect(hooks.value.page.error).toBe("Failed to get Tally statistics for verification");
    expect(run().statusMessage).toBe("Validating extracted data against Tally statistics...");
    expect(run().succeeded).not.toBeNull();
  });

  it("sets aside the outcome of the sync before it", async () => {
    backEnd([[8, 5]], SYNCED);
    await show();
    await sync();
    expect(hooks.value.sync.syncResult?.outcome).toBe("synced");
    await runImport();
    expect(hooks.value.sync.syncResult).toBeNull();
  });
});

describe("a change of customer", () => {
  const failed = { success: false, message: "Company name mismatch" } as const;
  it.each<[string, ImportOutcome[], () => Promise<void>]>([
    ["a verified import and a sync", [[8, 5]], sync],
    ["three mismatching imports", [[7, 5], [7, 5], [7, 5]], () => wait(4000)],
    ["a failed retry, its error and its count", [[7, 5], failed], () => wait(2000)],
    ["a retry still waiting for its turn", [[7, 5]], async () => {}],
  ])("clears the results of %s", async (_, imports, then) => {
    const invoke = backEnd(imports, SYNCED);
    await show();
    await runImport();
    await then();
    const importsBefore = calls(invoke, "import_tally_data");
    await choose(OTHER.id);
    const { page, sync, run } = hooks.value;
    expect(page.selectedCustomer).toEqual(OTHER);
    expect(page.error).toBeNull();
    expect(run).toMatchObject({
      importing: false,
      importResult: null,
      showResult: false,
      verification: null,
      statusMessage: null,
      retryCount: 0,
      busy: false,
      progress: 0,
    });
    expect(sync).toMatchObject({ syncing: false, syncResult: null, syncTables: null });
    expect(storedRetries()).toBeNull();
    // a retry that was waiting belongs to the former customer, and is not run for anyone
    await wait(10_000);
    expect(calls(invoke, "import_tally_data")).toBe(importsBefore);
  });

  it("drops an import's answer that arrives after another customer was chosen", async () => {
    const imported = later();
    const invoke = backEnd([imported.promise]);
    await show();
    await act(async () => void hooks.value.run.runImport());
    expect(run().importing).toBe(true);
    await choose(OTHER.id);
    await imported.answer({
      success: true,
      message: "Import completed successfully",
      company: CLIENT.name,
      tables: { master: [], transaction: [] },
    });
    await wait(10_000);
    expect(calls(invoke, "extract_tally_statistics")).toBe(0);
    expect(run()).toMatchObject({ importing: false, importResult: null, statusMessage: null, progress: 0 });
  });
});
