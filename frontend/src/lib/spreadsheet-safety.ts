/**
 * Exported files are opened in spreadsheet programs, which run a cell text that starts like a formula. Texts that
 * start with =, +, -, @, a tab or a carriage return are therefore written as plain text: with a leading single
 * quote in CSV, as a string cell in a workbook. Numbers stay numbers.
 */

/** The type under which CSV files are handed to the browser. */
export const CSV_FILE_TYPE = "text/csv;charset=utf-8;";

const FORMULA_START = /^[=+\-@\t\r]/;

/** Whether a cell text would be read as a formula by a spreadsheet program. */
export function looksLikeFormula(text: string): boolean {
  return FORMULA_START.test(text);
}

/** One CSV field: formula-like texts quoted with a leading apostrophe, fields with separators in double quotes. */
export function csvField(value: unknown): string {
  if (value === null || value === undefined) return "";
  let text = typeof value === "string" ? value : String(value);
  if (typeof value === "string" && looksLikeFormula(text)) text = `'${text}`;
  return /[",\r\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
}

/** CSV text of a header line and rows (each a list of cell values), lines ended by CRLF. */
export function toCsv(header: readonly string[], rows: readonly (readonly unknown[])[]): string {
  return [header, ...rows].map((row) => row.map(csvField).join(",")).join("\r\n") + "\r\n";
}
