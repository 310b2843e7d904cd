/**
 * The report tables: columns, screen texts and totals of a list of report rows, and the rows both file exports
 * write. Rows come from the back-end as JSON objects whose keys are in ascending order; the columns follow the
 * first row's keys and every other row is read by them.
 */
import { formatIndianNumber, formatRupeeAmount } from "./money";

export type ReportRow = Record<string, unknown>;
export type Column = { key: string; header: string };
/** A cell of an exported file: numbers and booleans keep their kind, everything else is text. */
export type ExportValue = string | number | boolean;
/** The sheet both exports write: a header line, then one line of values per row. */
export type ExportSheet = { headers: string[]; rows: ExportValue[][] };

/** Keys whose numbers are money, matched as written ("totalAmount" is not one). */
const MONEY_WORDS = ["amount", "price", "debit", "credit", "balance"];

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
  return Object.keys(rows[0] ?? {}).map((key) => ({ key, header: columnHeader(key) }));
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
 * Column totals, for the columns whose first value is a number; values of other kinds count 0. Empty when no
 * column has a number in the first row, and then the table has no totals row.
 */
export function columnTotals(rows: readonly ReportRow[], columns: readonly Column[]): Map<string, number> {
  const totals = new Map<string, number>();
  for (const { key } of columns) {
    if (typeof rows[0]?.[key] !== "number") continue;
    totals.set(
      key,
      rows.reduce((sum, row) => sum + (typeof row[key] === "number" ? (row[key] as number) : 0), 0),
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
export function exportSheet(rows: readonly ReportRow[]): ExportSheet {
  const columns = tableColumns(rows);
  const totals = columnTotals(rows, columns);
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
