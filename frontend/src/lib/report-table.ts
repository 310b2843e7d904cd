/**
 * The report tables: columns, screen texts and totals of a list of report rows, and the rows both file exports
 * write. Rows come from the back-end as JSON objects whose keys are in ascending order; the columns are every key
 * of the rows, in the order they first appear, since rows of one list need not carry the same keys.
 */
import { formatIndianNumber, formatRupeeAmount } from "./money";
import { linesCountedOnce } from "./reports/lines";
import type { PeriodData } from "./reports/types";

export type ReportRow = Record<string, unknown>;
export type Column = { key: string; header: string };
/** A cell of an exported file: numbers and booleans keep their kind, everything else is text. */
export type ExportValue = string | number | boolean;
/** The sheet both exports write: a header line, then one line of values per row. */
export type ExportSheet = { headers: string[]; rows: ExportValue[][] };

/** Keys whose numbers are money, matched as written ("totalAmount" is not one). */
const MONEY_WORDS = ["amount", "price", "debit", "credit", "balance"];

/** Totals that the report itself holds, by column key, in place of a sum of the rows. */
export type GivenTotals = Partial<Record<string, number>>;

/**
 * A period report's table shows the report's own totals: a register's net flow is a running balance, so its year's
 * net is the last period's closing, not the sum of the periods'.
 */
export function periodTotals({ summary }: Pick<PeriodData, "summary">): GivenTotals {
  return { inflow: summary?.total_inflow, outflow: summary?.total_outflow, net_flow: summary?.total_net_flow };
}

/**
 * Columns of amounts, the only ones a sum means something for (days overdue, a ratio's value or a count of days
 * do not add up), told by their name in any case and spelling: `amount`, `net_flow`, `netFlow`, `closing_balance`.
 */
const AMOUNT_WORDS = ["amount", "debit", "credit", "inflow", "outflow", "netflow", "closing", "opening", "balance", "price"];

export function isAmountColumn(key: string): boolean {
  const name = key.toLowerCase().replace(/[_*\s]/g, "");
  return AMOUNT_WORDS.some((word) => name.includes(word));
}

/** The rows of a table, or null when there is nothing to show (missing, not a list, or empty). */
export function tableRows(data: unknown): ReportRow[] | null {
  return Array.isArray(data) && data.length > 0 ? (data as ReportRow[]) : null;
}

/** `account_name` → "ACCOUNT NAME", `overdueDays` → "OVERDUE DAYS", `total*` → "TOTAL". */
export function columnHeader(key: string): string {
  return key
    .replace(/[_*]/g, " ")
    .replace(/([A-Z])/g, " $1")
    .replace(/\s+/g, " ")
    .trim()
    .toUpperCase();
}

export function tableColumns(rows: readonly ReportRow[]): Column[] {
  const keys = new Set(rows.flatMap((row) => Object.keys(row)));
  return [...keys].map((key) => ({ key, header: columnHeader(key) }));
}

function jsonText(value: object): string {
  try {
    return JSON.stringify(value);
  } catch {
    // a cycle or a bigint inside
    return "[Object]";
  }
}

/** The text of a cell on screen. */
export function cellText(key: string, value: unknown): string {
  if (value === null || value === undefined) return "-";
  if (typeof value === "number") {
    return MONEY_WORDS.some((word) => key.includes(word)) ? formatRupeeAmount(value) : formatIndianNumber(value);
  }
  if (value instanceof Date) return value.toLocaleDateString();
  if (typeof value === "boolean") return value ? "Yes" : "No";
  if (typeof value === "object") return jsonText(value);
  return String(value);
}

/**
 * Column totals, for the amount columns whose first value is a number; values of other kinds count 0. A rupee is
 * counted once: where the rows list groups and their ledgers, the group lines alone are summed. A total the
 * report gives itself (`given`) stands in place of the sum. Empty when no column has a total, and then the table
 * has no totals row.
 */
export function columnTotals(
  rows: readonly ReportRow[],
  columns: readonly Column[],
  given: GivenTotals = {},
): Map<string, number> {
  const counted = linesCountedOnce(rows);
  const totals = new Map<string, number>();
  for (const { key } of columns) {
    const first = rows.find((row) => row[key] !== undefined)?.[key];
    if (!isAmountColumn(key) || typeof first !== "number") continue;
    const reported = given[key];
    totals.set(
      key,
      typeof reported === "number" && Number.isFinite(reported)
        ? reported
        : counted.reduce((sum, row) => sum + (typeof row[key] === "number" ? (row[key] as number) : 0), 0),
    );
  }
  return totals;
}

/**
 * The texts of the totals row on screen, or null when there is none. A first column without a total says
 * "TOTAL"; one with a total (bills start with their amount) shows the total instead.
 */
export function totalsRowTexts(columns: readonly Column[], totals: ReadonlyMap<string, number>): string[] | null {
  if (totals.size === 0) return null;
  return columns.map(({ key }, index) => {
    const total = totals.get(key);
    if (total !== undefined) return cellText(key, total);
    return index === 0 ? "TOTAL" : "";
  });
}

function exportValue(value: unknown): ExportValue {
  if (value === null || value === undefined) return "";
  if (value instanceof Date) return value.toLocaleDateString();
  if (typeof value === "number" || typeof value === "boolean" || typeof value === "string") return value;
  if (typeof value === "object") return jsonText(value);
  return String(value);
}

/**
 * The rows both files carry. Unlike the screen, the last row always starts with "TOTAL", also when the first
 * column has a total: a reader of the file then finds the totals row by its first cell.
 */
export function exportSheet(rows: readonly ReportRow[], given: GivenTotals = {}): ExportSheet {
  const columns = tableColumns(rows);
  const totals = columnTotals(rows, columns, given);
  const body = rows.map((row) => columns.map(({ key }) => exportValue(row[key])));
  if (totals.size > 0) {
    body.push(columns.map(({ key }, index) => (index === 0 ? "TOTAL" : (totals.get(key) ?? ""))));
  }
  return { headers: columns.map(({ header }) => header), rows: body };
}

/** "Trial Balance-2026-03-31.xlsx": the name, "-", today's date in UTC and the extension. */
export function exportFileName(fileName: string, extension: "xlsx" | "csv"): string {
  return `${fileName}-${new Date().toISOString().slice(0, 10)}.${extension}`;
}
