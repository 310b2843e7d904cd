"use client";

import * as React from "react";
import { Download } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Tooltip, TooltipContent, TooltipProvider, TooltipTrigger } from "@/components/ui/tooltip";
import {
  cellText,
  columnTotals,
  exportFileName,
  exportSheet,
  tableColumns,
  tableRows,
  totalsRowTexts,
  type GivenTotals,
} from "@/lib/report-table";

export type DataTableCardProps = {
  /** the rows; anything but a non-empty list shows "No data available" */
  data: unknown;
  title: string;
  /** the exported files' name before the date; the title when not given */
  fileName?: string;
  /** totals the report holds itself, shown in place of the sums of their columns */
  totals?: GivenTotals;
};

type Format = "xlsx" | "csv";

const NO_GIVEN_TOTALS: GivenTotals = {};

async function exportRows(rows: Record<string, unknown>[], given: GivenTotals, format: Format, name: string): Promise<void> {
  // the writers are fetched only when a file is asked for
  const { saveCsv, saveWorkbook } = await import("@/lib/report-export");
  const sheet = exportSheet(rows, given);
  const fileName = exportFileName(name, format);
  if (format === "xlsx") await saveWorkbook(sheet, fileName);
  else saveCsv(sheet, fileName);
}

const exportButtonClass =
  "h-7 border-gray-700 bg-gray-800 px-2 text-xs text-gray-200 hover:border-electric hover:bg-gray-700 hover:text-white";

function ExportButton(props: { label: string; tooltip: string; disabled: boolean; onClick: () => void }) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <Button
          size="sm"
          variant="outline"
          disabled={props.disabled}
          onClick={props.onClick}
          className={exportButtonClass}
        >
          <Download />
          {props.label}
        </Button>
      </TooltipTrigger>
      <TooltipContent>{props.tooltip}</TooltipContent>
    </Tooltip>
  );
}

/** A report's rows as a table with a totals row, and its exports to a workbook and to CSV. */
export function DataTableCard({ data, title, fileName, totals: given = NO_GIVEN_TOTALS }: DataTableCardProps) {
  const [exporting, setExporting] = React.useState(false);
  const rows = tableRows(data);
  const columns = React.useMemo(() => (rows ? tableColumns(rows) : []), [rows]);
  const totals = React.useMemo(
    () => (rows ? totalsRowTexts(columns, columnTotals(rows, columns, given)) : null),
    [rows, columns, given],
  );

  if (!rows) {
    return <div className="rounded-lg bg-gray-800 p-4 text-center text-sm text-gray-400">No data available</div>;
  }

  async function exportAs(format: Format) {
    setExporting(true);
    try {
      await exportRows(rows!, given, format, fileName ?? title);
    } catch (error) {
      console.error("Export failed:", error);
    } finally {
      setExporting(false);
    }
  }

  return (
    <div className="h-full overflow-auto rounded-lg border border-gray-800 bg-[#0D1117] text-gray-200">
      <div className="flex items-center justify-between gap-2 border-b border-gray-800 px-3 py-2">
        <h3 className="text-sm font-semibold text-white">{title || "Table Data"}</h3>
        <TooltipProvider>
          <div className="flex gap-2">
            <ExportButton
              label="Excel"
              tooltip="Export to Excel"
              disabled={exporting}
              onClick={() => exportAs("xlsx")}
            />
            <ExportButton label="CSV" tooltip="Export to CSV" disabled={exporting} onClick={() => exportAs("csv")} />
          </div>
        </TooltipProvider>
      </div>
      <table className="w-full text-sm">
        <thead>
          <tr className="border-b border-gray-800">
            {columns.map(({ key, header }) => (
              <th
                key={key}
                className="whitespace-nowrap px-3 py-2 text-left text-xs font-medium uppercase text-gray-400"
              >
                {header}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((row, index) => (
            <tr key={index} className="border-b border-gray-800/60 hover:bg-gray-800/60">
              {columns.map(({ key }) => (
                <td key={key} className="whitespace-nowrap px-3 py-1.5">
                  {cellText(key, row[key])}
                </td>
              ))}
            </tr>
          ))}
          {totals && (
            <tr className="border-t-2 border-gray-500 font-bold text-white">
              {totals.map((text, index) => (
                <td key={columns[index].key} className="whitespace-nowrap px-3 py-2">
                  {text}
                </td>
              ))}
            </tr>
          )}
        </tbody>
      </table>
    </div>
  );
}
