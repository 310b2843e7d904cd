/**
 * The answers that the back-end gives as bare JSON values rather than records: their types, by hand, under the
 * names that the commands' declarations give them (the generated command map imports them from here).
 */

export type TableResult = { table: string; success: boolean; count: number; error: string | null };
/**
 * The import's answer: the tables' outcomes on success, a message alone on an expected failure. `incremental` (on
 * success) tells that some table was asked only for what changed since an earlier import, so the counts are of
 * new or changed records rather than of the whole books.
 */
export type ImportAnswer = {
  success: boolean;
  message: string;
  company?: string;
  incremental?: boolean;
  tables?: { master: TableResult[]; transaction: TableResult[] };
};
/** One report of the full report run, in run order: `report` names it as the run's lines do ("cash flow"). */
export type ReportRunStep = { message: string; report: string; success: boolean };
/**
 * The full report run's answer: `success` is false only when no report could be extracted; `reports` is absent
 * when the run stopped before its first report (Tally not running, the company check failed).
 */
export type ReportRunAnswer = { message: string; reports?: ReportRunStep[]; success: boolean };
export type SyncStatus = {
  client_id: string;
  error_message: string | null;
  firm_id: string;
  last_sync_timestamp: string | null;
  records_count: number | null;
  sync_status: string;
  table_name: string;
};
export type SyncStatusAnswer = { success: boolean; tables: SyncStatus[] };
export type StatusAnswer = { message: string; success: boolean };
