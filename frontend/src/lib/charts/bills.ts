import { sectionName, type BillSectionKey } from "@/lib/reports/sections";
import type { Bill, BillsData, PartyTotal } from "@/lib/reports/types";
import {
  amountOf,
  largest,
  paletteColor,
  pieChart,
  seriesChart,
  treemapChart,
  type ChartDescription,
  type ChartKind,
} from "./types";

const TOP_ROWS = 10;
const TOP_SLICES = 5;

const PIE_COLORS = ["#7DF9FF", "#FF69B4", "#FF7F50", "#035096", "#FF4500"];

/** Treemap colours by position (wrapping), for parties the firm is owed by (receivables) or owes (payables). */
const TREEMAP_COLORS: Record<"receivable" | "payable", { positive: string[]; negative: string[] }> = {
  receivable: {
    positive: ["#4169E1", "#32CD32", "#FF8C00", "#9370DB", "#20B2AA"],
    negative: ["#1E90FF", "#3CB371", "#FF7F50", "#9966CC", "#20B2AA"],
  },
  payable: {
    positive: ["#7DF9FF", "#FF69B4", "#FF7F50", "#4169E1", "#FF4500"],
    negative: ["#c41e3a"],
  },
};

const MONTH_NAMES = ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"];

/** "MM-YYYY" of a bill dated "DD-MM-YYYY" (or Tally's "D-Mon-YYYY"); none when the date has fewer parts. */
export function billMonth(bill: Pick<Bill, "date">): string | undefined {
  const parts = bill.date?.split("-") ?? [];
  return parts.length >= 3 ? `${parts[1]}-${parts[2]}` : undefined;
}

/** Months since year 0 of a "MM-YYYY" or "Mon-YYYY" text (two-digit years in this century); NaN when unreadable. */
function monthIndex(month: string): number {
  const [monthText = "", yearText = ""] = month.split("-");
  const named = MONTH_NAMES.indexOf(monthText.slice(0, 3).toLowerCase());
  const monthNumber = /^\d{1,2}$/.test(monthText) ? Number(monthText) : named + 1;
  let year = /^\d+$/.test(yearText) ? Number(yearText) : Number.NaN;
  if (yearText.length === 2) year += 2000;
  return monthNumber >= 1 && monthNumber <= 12 ? year * 12 + monthNumber - 1 : Number.NaN;
}

/** Calendar order; months that cannot be read as dates come last, in text order. */
export function compareMonths(a: string, b: string): number {
  const [x, y] = [monthIndex(a), monthIndex(b)];
  if (Number.isNaN(x) || Number.isNaN(y)) {
    if (Number.isNaN(x) !== Number.isNaN(y)) return Number.isNaN(x) ? 1 : -1;
    return a < b ? -1 : a > b ? 1 : 0;
  }
  return x - y;
}

/** Bill amounts (absolute) summed per month in calendar order; beyond ten months, the ten of largest total. */
function monthTotals(bills: readonly Bill[]): { rows: { period: string; amount: number }[]; cut: boolean } {
  const totals = new Map<string, number>();
  for (const bill of bills) {
    const month = billMonth(bill);
    if (month !== undefined) totals.set(month, (totals.get(month) ?? 0) + Math.abs(amountOf(bill.amount)));
  }
  const byDate = (a: { period: string }, b: { period: string }) => compareMonths(a.period, b.period);
  const rows = [...totals].map(([period, amount]) => ({ period, amount })).sort(byDate);
  const cut = rows.length > TOP_ROWS;
  return { rows: cut ? largest(rows, (row) => row.amount, TOP_ROWS).sort(byDate) : rows, cut };
}

function partyRows(parties: readonly PartyTotal[]) {
  return parties.map((party) => ({ name: party.party, amount: Math.abs(amountOf(party.amount)), count: party.bill_count }));
}

export function buildBillsChart(
  report: BillsData | null | undefined,
  section: BillSectionKey,
  kind: ChartKind,
  id: string,
): ChartDescription {
  const name = sectionName(section);
  const parties = report?.summary?.parties ?? [];
  const amountSeries = { dataKey: "amount", name: "Amount", color: paletteColor(0) };

  switch (kind) {
    case "bar":
    case "composed": {
      const rows = partyRows(parties);
      const cut = rows.length > TOP_ROWS;
      const title = kind === "bar" ? `${name} by Party` : `${name} Amount and Count by Party`;
      return seriesChart(
        id,
        kind,
        cut ? `Top 10 ${title}` : title,
        cut ? largest(rows, (row) => row.amount, TOP_ROWS) : rows,
        "name",
        kind === "bar" ? [amountSeries] : [amountSeries, { dataKey: "count", name: "Bill Count", color: paletteColor(1) }],
      );
    }
    case "line": {
      const { rows, cut } = monthTotals(report?.bills ?? []);
      return seriesChart(id, kind, `${cut ? "Top 10 " : ""}${name} Trend by Month`, rows, "period", [amountSeries]);
    }
    case "area": {
      const { rows, cut } = monthTotals(report?.bills ?? []);
      let runningSum = 0;
      const cumulativeRows = rows.map((row) => ({ ...row, cumulative: (runningSum += row.amount) }));
      return seriesChart(id, kind, `${cut ? "Top 10 " : ""}Cumulative ${name}`, cumulativeRows, "period", [
        { dataKey: "cumulative", name: "Cumulative Amount", color: paletteColor(0) },
      ]);
    }
    case "pie": {
      const slices = parties.map((party) => ({ name: party.party, value: Math.abs(amountOf(party.amount)) }));
      const cut = slices.length > TOP_SLICES;
      return pieChart(
        id,
        `${cut ? "Top 5 " : ""}${name} Distribution by Party`,
        (cut ? largest(slices, (slice) => slice.value, TOP_SLICES) : slices).map((slice, i) => ({
          ...slice,
          color: PIE_COLORS[i],
        })),
      );
    }
    case "treemap": {
      const cut = parties.length > TOP_SLICES;
      const shown = cut ? largest(parties, (party) => Math.abs(amountOf(party.amount)), TOP_SLICES) : parties;
      const colors = TREEMAP_COLORS[section === "billsReceivable" || section === "overdueReceivables" ? "receivable" : "payable"];
      return treemapChart(
        id,
        `${cut ? "Top 5 " : ""}${name} by Party`,
        shown.map((party, i) => {
          const amount = amountOf(party.amount);
          const palette = amount < 0 ? colors.negative : colors.positive;
          return {
            name: `${amount < 0 ? "(-) " : ""}${party.party} (${party.bill_count} bills)`,
            size: Math.abs(amount),
            color: palette[i % palette.length],
          };
        }),
      );
    }
  }
}
