import { act } from "react";
import { vi } from "vitest";

/**
 * Test aid for the Tally pages and their hooks: the hosted service of one firm with two clients, and the back-end
 * answering by command. A test file takes the hosted service with
 * `vi.mock("@/lib/hosted", () => import("@/components/tally/tally-backend.testing"))`.
 */
export const CLIENT = { id: "c1", name: "Acme Traders" };
export const OTHER = { id: "c2", name: "Bharat Mills" };

/** A client's update time (a pending one answers when the test says); a client without one has no config row. */
export const updateTimes = new Map<string, string | Promise<string>>();
/** Called at each read of a client's config row. */
export const configReads = vi.fn();

async function rows(table: string, filters: Record<string, unknown>, single: boolean) {
  if (table === "config") {
    configReads();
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
export const hostedBackend = {
  auth: { getSession: () => Promise.resolve({ data: { session: { user: { id: "firm-1" } } }, error: null }) },
  from: query,
};

const table = (name: string, count: number) => ({ table: name, success: true, count, error: null });
export const STATISTICS = {
  success: true,
  message: "Statistics extracted and saved successfully",
  error: null,
  data: { voucher_totals: { total_direct: 10, total_cancelled: 2 }, account_types: { Ledgers: { STATDIRECT: 5 } } },
};

/** What one import call writes: [vouchers, ledgers], or the call's failure, or an answer still to come. */
export type ImportOutcome = [number, number] | { success: false; message: string } | Promise<unknown>;
type ImportRequest = { client_id: string; full_import?: boolean };

/**
 * The back-end: answers by command. An import asks Tally for every row the first time for a client and whenever
 * `full_import` is set; otherwise only for what changed since the client's last import, and says so (`incremental`).
 * `imports` are the import calls' outcomes in call order.
 */
export function backEnd(imports: ImportOutcome[], extra: Record<string, unknown> = {}) {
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
export type BackEnd = ReturnType<typeof backEnd>;

export const argumentsOf = (invoke: BackEnd, name: string) =>
  invoke.mock.calls.filter(([command]) => command === name).map((call) => (call as unknown[])[1]);
export const calls = (invoke: BackEnd, name: string) => argumentsOf(invoke, name).length;
export const REQUEST = { client_id: CLIENT.id, company_name: CLIENT.name, firm_id: "firm-1" };

/** One table's row of the sync status. */
export const row = (table_name: string, sync_status: string, records_count: number) => ({
  table_name,
  sync_status,
  records_count,
  client_id: "c1",
  firm_id: "firm-1",
  error_message: null,
  last_sync_timestamp: null,
});
/** A server that is online and syncs, and one status row after it. */
export const SYNCED = {
  check_clickhouse_status: { success: true, message: "up" },
  sync_to_clickhouse: { success: true, message: "Sync to ClickHouse initiated successfully" },
  get_sync_status: { success: true, tables: [row("raw_mst_ledger", "complete", 5)] },
};

/** An answer that the test gives when it likes. */
export function later<T = unknown>() {
  let answer: (value: T) => void = () => {};
  const promise = new Promise<T>((resolve) => (answer = resolve));
  return { promise, answer: (value: T) => act(async () => answer(value)) };
}

/** Lets the page's timers run (the automatic retry waits 2 s) along with what they start. */
export async function wait(ms: number) {
  await act(async () => vi.advanceTimersByTimeAsync(ms));
}

/** A failed import call: Tally went away. */
export const TALLY_DOWN = {
  success: false,
  message: "Tally is not running or not responding. Please start Tally and try again.",
} as const;

export const GAVE_UP =
  "Data verification failed after 3 attempts. There might be discrepancies between Tally and extracted data.";
