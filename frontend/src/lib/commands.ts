/**
 * The back-end's commands as the pages call them: name → arguments → result. The bridge's `invoke` takes its
 * types from here, so a misspelt command name, argument key or record field does not compile.
 *
 * The map, its request and result records and COMMAND_ARGUMENTS are generated (commands.generated.ts) from the
 * back-end's own declarations; a new command needs no edit here. Typed by hand are only the answers that the
 * back-end gives as bare JSON values (commands.answers.ts), and below, what the pages add: the records' meanings.
 */
import type * as generated from "./commands.generated";
import type { CommandMap } from "./commands.generated";

export type {
  BalanceSheetRequest,
  CommandMap,
  ProfitLossRequest,
  QueryRequest,
  QueryResponse,
  RatioAnalysisRequest,
  ReportResponse,
  StatisticsRequest,
  TallyStatus,
  TrialBalanceRequest,
} from "./commands.generated";
export { COMMAND_ARGUMENTS } from "./commands.generated";
export type * from "./commands.answers";

/**
 * `full_import`: every table from Tally's first AlterID, replacing all of the client's rows, so that objects
 * deleted in Tally disappear (absent: only what changed since the last import). The report run ignores it.
 */
export type ImportRequest = generated.ImportRequest;
/** A Tally report by name: "Cash Flow", "Sales Register", "Purchase Register". */
export type ReportRequest = generated.ReportRequest;
/** A Tally bill list: "Bills Payable", "Bills Receivable", "Overdue Payables", "Overdue Receivables". */
export type BillsRequest = generated.BillsRequest;
/** A stored report read back: `data` is null when nothing is stored or the read failed. */
export type ReportDataResponse = generated.ReportDataResponse;
/** The answer of both AI commentary commands. */
export type InsightsResponse = generated.InsightsResponse;

export type CommandName = keyof CommandMap;
export type CommandResult<K extends CommandName> = CommandMap[K]["result"];
/** The rest parameters of a call: nothing for a command without arguments, else its one argument object. */
export type CommandArguments<K extends CommandName> = keyof CommandMap[K]["args"] extends never
  ? []
  : [args: CommandMap[K]["args"]];
