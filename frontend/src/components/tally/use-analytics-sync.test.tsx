import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { renderHook } from "@/lib/render.testing";
import { backEnd, calls, later, OTHER, row, SYNCED } from "./tally-backend.testing";
import { useAnalyticsSync } from "./use-analytics-sync";
import { useTallyPage } from "./use-tally-page";

vi.mock("@/lib/hosted", () => import("./tally-backend.testing"));

function useSyncSection() {
  const page = useTallyPage();
  return { page, sync: useAnalyticsSync(page) };
}

let hooks: Awaited<ReturnType<typeof renderHook<ReturnType<typeof useSyncSection>>>>;
const sync = () => hooks.value.sync;

async function show() {
  hooks = await renderHook(useSyncSection);
}

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});

afterEach(async () => {
  await hooks.unmount();
  delete window.__MORVANE__;
  vi.restoreAllMocks();
});

describe("a sync", () => {
  it("calls no sync when its own check finds the server offline, and says the tables stay pending", async () => {
    const invoke = backEnd([], SYNCED);
    await show();
    await act(() => sync().checkAnalytics());
    expect(sync().analyticsStatus).toBe("online");
    invoke.mockImplementation(async (name: string) =>
      name === "check_clickhouse_status" ? { success: false, message: "down" } : undefined,
    );
    await act(() => sync().syncToAnalytics());
    expect(calls(invoke, "sync_to_clickhouse")).toBe(0);
    expect(sync()).toMatchObject({
      analyticsStatus: "offline",
      syncing: false,
      syncResult: {
        outcome: "offline",
        message: "ClickHouse is offline. The tables stay pending until the next sync.",
      },
      syncTables: null,
    });
  });

  it("reads the tables' sync status after a failed sync too", async () => {
    const failed = "Sync to ClickHouse failed for raw_trn_voucher: Code: 241. Memory limit exceeded";
    const tables = [row("raw_mst_ledger", "complete", 5), row("raw_trn_voucher", "failed", 0)];
    const invoke = backEnd([], {
      ...SYNCED,
      sync_to_clickhouse: { success: false, message: failed },
      get_sync_status: { success: true, tables },
    });
    await show();
    await act(() => sync().syncToAnalytics());
    expect(calls(invoke, "get_sync_status")).toBe(1);
    expect(sync()).toMatchObject({ syncResult: { outcome: "failed", message: failed }, syncTables: tables });
  });

  it("drops a sync's answers for the former customer", async () => {
    const synced = later();
    const invoke = backEnd([], { ...SYNCED, sync_to_clickhouse: synced.promise });
    await show();
    await act(async () => void sync().syncToAnalytics());
    expect(sync().syncing).toBe(true);
    await act(async () => hooks.value.page.chooseCustomer(OTHER.id));
    await synced.answer(SYNCED.sync_to_clickhouse);
    expect(calls(invoke, "get_sync_status")).toBe(0);
    expect(sync()).toMatchObject({ syncing: false, syncResult: null, syncTables: null });
  });
});
