/**
 * The back-end's commands as the pages call them: name → arguments → result. The bridge's `invoke` takes its
 * types from here, so a misspelt command name, argument key or record field does not compile. COMMAND_ARGUMENTS
 * holds the same keys as data; commands.test.ts compares it with the back-end's own declarations
 * (command-manifest.json, written by the back-end's command-manifest tool).
 *
 * A command joins the map with its argument and result types, and its keys in COMMAND_ARGUMENTS.
 */

// ---- Argument records (field names as the back-end reads them) ----

/**
 * `full_import`: every table from Tally's first AlterID, replacing all of the client's rows, so that objects
 * deleted in Tally disappear (absent: only what changed since the last import). The report run ignores it.
 */
export type ImportRequest = {
  client_id: string;
  company_name?: string | null;
  firm_id: string;
  full_import?: boolean;
};
export type StatisticsRequest = { client_id: string; company_name?: string | null; firm_id: string };
export type TrialBalanceRequest = {
  client_id: string;
  company_name: string;
  firm_id: string;
  from_date?: string | null;
  to_date?: string | null;
};
export type ProfitLossRequest = { client_id: string; company_name: string; firm_id: string };
export type BalanceSheetRequest = { client_id: string; company_name: string; firm_id: string };
/** A Tally report by name: "Cash Flow", "Sales Register", "Purchase Register". */
export type ReportRequest = { client_id: string; company_name: string; firm_id: string; report_type: string };
/** A Tally bill list: "Bills Payable", "Bills Receivable", "Overdue Payables", "Overdue Receivables". */
export type BillsRequest = { client_id: string; company_name: string; firm_id: string; bill_type: string };
export type RatioAnalysisRequest = { client_id: string; company_name: string; firm_id: string };
export type QueryRequest = { query: string };

// ---- Results ----

export type TallyStatus = { success: boolean; message: string };
export type QueryResponse = { text: string; status: number };
export type ReportResponse = { success: boolean; message: string; data: unknown; error: string | null };
/** A stored report read back: `data` is null when nothing is stored or the read failed. */
export type ReportDataResponse = { success: boolean; message: string; data: unknown };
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
/** The answer of both AI commentary commands. */
export type InsightsResponse = { success: boolean; message: string; insights: string | null; error: string | null };

type NoArguments = Record<never, never>;
type ClientAndFirm = { clientId: string; firmId: string };
type InsightsKey = { clientId: string; firmId: string; reportType: string; companyName: string };

export interface CommandMap {
  import_tally_data: { args: { request: ImportRequest }; result: ImportAnswer };
  import_tally_report_data: { args: { request: ImportRequest }; result: ReportRunAnswer };
  check_tally_status: { args: NoArguments; result: TallyStatus };
  extract_tally_statistics: { args: { request: StatisticsRequest }; result: ReportResponse };
  extract_trial_balance: { args: { request: TrialBalanceRequest }; result: ReportResponse };
  extract_profit_loss: { args: { request: ProfitLossRequest }; result: ReportResponse };
  extract_balance_sheet: { args: { request: BalanceSheetRequest }; result: ReportResponse };
  extract_report_data: { args: { request: ReportRequest }; result: ReportResponse };
  extract_bills: { args: { request: BillsRequest }; result: ReportResponse };
  extract_ratio_analysis: { args: { request: RatioAnalysisRequest }; result: ReportResponse };
  get_trial_balance_data: { args: ClientAndFirm; result: ReportDataResponse };
  get_profit_loss_data: { args: ClientAndFirm; result: ReportDataResponse };
  get_ratio_analysis_data: { args: ClientAndFirm; result: ReportDataResponse };
  get_report_data: { args: ClientAndFirm & { reportType: string }; result: ReportDataResponse };
  get_bills_data: { args: ClientAndFirm & { billType: string }; result: ReportDataResponse };
  run_query: { args: { queryRequest: QueryRequest }; result: QueryResponse };
  generate_financial_insights: {
    /** `data`: the section's report data (any JSON value); `summary`: a summary of it as JSON text. */
    args: InsightsKey & { data?: unknown; summary?: string | null };
    result: InsightsResponse;
  };
  get_saved_insights: { args: InsightsKey; result: InsightsResponse };
  get_sync_status: { args: ClientAndFirm; result: SyncStatusAnswer };
  sync_to_clickhouse: { args: ClientAndFirm; result: StatusAnswer };
  check_clickhouse_status: { args: NoArguments; result: StatusAnswer };
  init_sqlite_database: { args: NoArguments; result: string };
}

export type CommandName = keyof CommandMap;
export type CommandResult<K extends CommandName> = CommandMap[K]["result"];
/** The rest parameters of a call: nothing for a command without arguments, else its one argument object. */
export type CommandArguments<K extends CommandName> = keyof CommandMap[K]["args"] extends never
  ? []
  : [args: CommandMap[K]["args"]];

/** Each argument key: the field names of a record argument, null for any other (a value of any kind included). */
type ArgumentKeys<A> = {
  [P in keyof A]-?: unknown extends A[P]
    ? null
    : NonNullable<A[P]> extends object
      ? readonly (keyof NonNullable<A[P]>)[]
      : null;
};

export const COMMAND_ARGUMENTS = {
  import_tally_data: { request: ["client_id", "company_name", "firm_id", "full_import"] },
  import_tally_report_data: { request: ["client_id", "company_name", "firm_id", "full_import"] },
  check_tally_status: {},
  extract_tally_statistics: { request: ["client_id", "company_name", "firm_id"] },
  extract_trial_balance: { request: ["client_id", "company_name", "firm_id", "from_date", "to_date"] },
  extract_profit_loss: { request: ["client_id", "company_name", "firm_id"] },
  extract_balance_sheet: { request: ["client_id", "company_name", "firm_id"] },
  extract_report_data: { request: ["client_id", "company_name", "firm_id", "report_type"] },
  extract_bills: { request: ["client_id", "company_name", "firm_id", "bill_type"] },
  extract_ratio_analysis: { request: ["client_id", "company_name", "firm_id"] },
  get_trial_balance_data: { clientId: null, firmId: null },
  get_profit_loss_data: { clientId: null, firmId: null },
  get_ratio_analysis_data: { clientId: null, firmId: null },
  get_report_data: { clientId: null, firmId: null, reportType: null },
  get_bills_data: { clientId: null, firmId: null, billType: null },
  run_query: { queryRequest: ["query"] },
  generate_financial_insights: {
    reportType: null,
    clientId: null,
    firmId: null,
    companyName: null,
    data: null,
    summary: null,
  },
  get_saved_insights: { clientId: null, firmId: null, reportType: null, companyName: null },
  get_sync_status: { clientId: null, firmId: null },
  sync_to_clickhouse: { clientId: null, firmId: null },
  check_clickhouse_status: {},
  init_sqlite_database: {},
} as const satisfies { [K in CommandName]: ArgumentKeys<CommandMap[K]["args"]> };
