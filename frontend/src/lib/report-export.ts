/**
 * The two files a report table exports, written from the same sheet. The spreadsheet writer is loaded when a file
 * is asked for, so the dashboard's first load does not carry it.
 */
import type { ExportSheet } from "./report-table";
import { saveFile } from "./save-file";
import { CSV_FILE_TYPE, toCsv } from "./spreadsheet-safety";

const XLSX_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

/**
 * The workbook's bytes: one sheet "Data", the headers in its first row. Every text is written as a string cell,
 * never as a formula, so a text like "=1+1" opens as that text; numbers and booleans keep their kind.
 */
export async function workbookBytes(sheet: ExportSheet): Promise<Uint8Array> {
  const { Workbook } = (await import("exceljs")).default;
  const workbook = new Workbook();
  const worksheet = workbook.addWorksheet("Data");
  worksheet.addRow(sheet.headers);
  for (const row of sheet.rows) worksheet.addRow(row);
  return new Uint8Array(await workbook.xlsx.writeBuffer());
}

/**
 * CSV text of the sheet. The spreadsheet writer's own CSV needs Node's streams, which a page does not have; the
 * shared CSV writer keeps formula-like texts as text.
 */
export function csvText(sheet: ExportSheet): string {
  return toCsv(sheet.headers, sheet.rows);
}

export async function saveWorkbook(sheet: ExportSheet, name: string): Promise<void> {
  saveFile([(await workbookBytes(sheet)) as Uint8Array<ArrayBuffer>], XLSX_TYPE, name);
}

export function saveCsv(sheet: ExportSheet, name: string): void {
  saveFile([csvText(sheet)], CSV_FILE_TYPE, name);
}
