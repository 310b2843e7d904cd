import { toCsv } from "../spreadsheet-safety";
import type { QueryResult } from "./result";

// The server's answer is all text. A cell that is exactly a number's own writing goes to the CSV writer as that
// number, so a negative amount is not taken for a formula and kept as text; any other cell stays text.
function csvCell(cell: string): string | number {
  const number = Number(cell);
  return Number.isFinite(number) && String(number) === cell ? number : cell;
}

/** The CSV file's text; formula-like cells are kept as text, since the file is opened in spreadsheet programs. */
export function resultCsv(result: QueryResult): string {
  return toCsv(
    result.headers,
    result.rows.map((row) => row.map(csvCell)),
  );
}

/**
 * The JSON file's text: one object per row keyed by the column names. A later column of the same name wins; a
 * cell missing from a short row leaves its key out.
 */
export function resultJson(result: QueryResult): string {
  const objects = result.rows.map((row) => {
    // a Map, so that a column named like an object's built-in property ("__proto__") is kept as data
    const cells = new Map<string, string>();
    result.headers.forEach((header, index) => {
      if (index < row.length) cells.set(header, row[index]);
    });
    return Object.fromEntries(cells);
  });
  return JSON.stringify(objects, null, 2);
}

const markdownCell = (text: string) => text.replaceAll("|", "\\|").replaceAll("\n", "<br>");
const markdownLine = (cells: readonly string[]) => `| ${cells.map(markdownCell).join(" | ")} |`;

/** A Markdown table of the whole result, for the clipboard. */
export function resultMarkdown(result: QueryResult): string {
  return [
    markdownLine(result.headers),
    markdownLine(result.headers.map(() => "---")),
    ...result.rows.map(markdownLine),
  ].join("\n");
}

/** The time part of an export's file name: UTC, e.g. 2025-03-05T14-07-09. */
export function exportStamp(now: Date): string {
  return now.toISOString().replace(/[:.]/g, "-").slice(0, 19);
}
