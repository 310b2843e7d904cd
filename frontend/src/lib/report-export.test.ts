// @vitest-environment node
import { execFile } from "node:child_process";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import ExcelJS from "exceljs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { csvText, workbookBytes } from "./report-export";
import { exportSheet, type ReportRow } from "./report-table";

const accounts: ReportRow[] = [
  { account_name: "Capital", credit: 150000, debit: 0 },
  { account_name: "=1+1", credit: 0, debit: 100000.5 },
  { account_name: "@SUM(A1:A3)", credit: 25000.25, debit: 74999.75 },
  { account_name: "Rāma & Sons, Pune", credit: 0, debit: 0 },
];
const bills: ReportRow[] = [
  { is_due: true, party: "-Current Traders", amount: 1.5 },
  { is_due: false, party: "Net Worth", amount: -20 },
];

async function readWorkbook(bytes: Uint8Array) {
  const workbook = new ExcelJS.Workbook();
  await workbook.xlsx.load(Buffer.from(bytes) as unknown as ArrayBuffer);
  return workbook;
}

describe("workbook", () => {
  it("has one sheet Data: headers, then the rows with their kinds, formula-like texts as string cells", async () => {
    const workbook = await readWorkbook(await workbookBytes(exportSheet(bills)));
    expect(workbook.worksheets.map((sheet) => sheet.name)).toEqual(["Data"]);
    const sheet = workbook.getWorksheet("Data")!;
    const cells = (row: number) => [1, 2, 3].map((col) => sheet.getRow(row).getCell(col));
    expect(cells(1).map((cell) => cell.value)).toEqual(["IS DUE", "PARTY", "AMOUNT"]);
    expect(cells(2).map((cell) => cell.value)).toEqual([true, "-Current Traders", 1.5]);
    expect(cells(2).map((cell) => cell.type)).toEqual([
      ExcelJS.ValueType.Boolean,
      ExcelJS.ValueType.String,
      ExcelJS.ValueType.Number,
    ]);
    expect(cells(4).map((cell) => cell.value)).toEqual(["TOTAL", "", -18.5]);
    expect(sheet.rowCount).toBe(4);
  });
});

describe("CSV", () => {
  it("writes the same rows, formula-like texts behind a quote, numbers and booleans bare", () => {
    expect(csvText(exportSheet(bills))).toBe(
      "IS DUE,PARTY,AMOUNT\r\ntrue,'-Current Traders,1.5\r\nfalse,Net Worth,-20\r\nTOTAL,,-18.5\r\n",
    );
  });
});

// LibreOffice reads the workbook as a user's spreadsheet program would: the figures must survive, and no text may
// turn into a computed formula.
describe("workbook opened by LibreOffice", () => {
  let folder: string;
  beforeAll(async () => {
    folder = await mkdtemp(join(tmpdir(), "report-export-"));
  });
  afterAll(async () => {
    await rm(folder, { recursive: true, force: true });
  });

  const slowStart = { timeout: 180_000 };
  it("converts to CSV with the table's figures, TOTAL row and formula-like texts unchanged", slowStart, async () => {
    await writeFile(join(folder, "table.xlsx"), await workbookBytes(exportSheet(accounts)));
    await promisify(execFile)(
      "soffice",
      [
        "--headless",
        `-env:UserInstallation=file://${join(folder, "profile")}`,
        "--convert-to",
        // comma-separated, double-quoted texts, UTF-8
        "csv:Text - txt - csv (StarCalc):44,34,76",
        "--outdir",
        folder,
        join(folder, "table.xlsx"),
      ],
      { timeout: 170_000 },
    );
    const lines = (await readFile(join(folder, "table.csv"), "utf8")).trimEnd().split(/\r?\n/);
    expect(lines).toEqual([
      "ACCOUNT NAME,CREDIT,DEBIT",
      "Capital,150000,0",
      "=1+1,0,100000.5",
      "@SUM(A1:A3),25000.25,74999.75",
      '"Rāma & Sons, Pune",0,0',
      "TOTAL,175000.25,175000.25",
    ]);
  });
});
