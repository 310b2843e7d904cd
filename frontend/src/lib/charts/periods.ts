import type { PeriodSectionKey } from "@/lib/reports/sections";
import type { Period, PeriodData } from "@/lib/reports/types";
import {
  amountOf,
  paletteColor,
  pieChart,
  seriesChart,
  treemapChart,
  type ChartDescription,
  type ChartKind,
  type TreemapNode,
} from "./types";

const TITLES: Record<ChartKind, Record<PeriodSectionKey, string>> = {
  line: {
    cashFlow: "Monthly Cash Flow Trends",
    salesRegister: "Monthly Sales Trends",
    purchaseRegister: "Monthly Purchase Trends",
  },
  bar: {
    cashFlow: "Monthly Cash Inflow vs Outflow",
    // the periods are months, not customers or vendors
    salesRegister: "Monthly Sales Inflow vs Outflow",
    purchaseRegister: "Monthly Purchase Inflow vs Outflow",
  },
  area: {
    cashFlow: "Cash Flow Cumulative View",
    salesRegister: "Cumulative Sales",
    purchaseRegister: "Cumulative Purchases",
  },
  composed: {
    cashFlow: "Cash Flow Analysis",
    salesRegister: "Sales Register Analysis",
    purchaseRegister: "Purchase Register Analysis",
  },
  pie: {
    cashFlow: "Cash Flow Distribution",
    // two slices, the total inflow and the total outflow: not products or categories
    salesRegister: "Sales Inflow vs Outflow",
    purchaseRegister: "Purchase Inflow vs Outflow",
  },
  treemap: {
    cashFlow: "Cash Flow Hierarchical View",
    salesRegister: "Sales Hierarchical View",
    purchaseRegister: "Purchases Hierarchical View",
  },
};

/** Periods per treemap group: monthly periods make quarters. */
const PERIODS_PER_GROUP = 3;
/** A year's quarters are always shown, even when the report has fewer periods. */
const MIN_GROUPS = 4;

const INFLOW = { dataKey: "inflow", name: "Inflow", color: paletteColor(0) };
const OUTFLOW = { dataKey: "outflow", name: "Outflow", color: paletteColor(1) };
const NET_FLOW = { dataKey: "net_flow", name: "Net Flow", color: paletteColor(2) };

function quarters(periods: readonly Period[]): TreemapNode[] {
  const groupCount = Math.max(MIN_GROUPS, Math.ceil(periods.length / PERIODS_PER_GROUP));
  return Array.from({ length: groupCount }, (_, i) => ({
    name: `Q${i + 1}`,
    color: paletteColor(i),
    children: periods.slice(i * PERIODS_PER_GROUP, (i + 1) * PERIODS_PER_GROUP).map((period) => ({
      name: period.period,
      size: amountOf(period.inflow) + amountOf(period.outflow),
      color: amountOf(period.net_flow) >= 0 ? paletteColor(0) : paletteColor(1),
    })),
  }));
}

export function buildPeriodChart(
  report: PeriodData | null | undefined,
  section: PeriodSectionKey,
  kind: ChartKind,
  id: string,
): ChartDescription {
  const periods = report?.periods ?? [];
  const title = TITLES[kind][section];
  switch (kind) {
    case "line":
    case "composed":
      return seriesChart(id, kind, title, periods, "period", [INFLOW, OUTFLOW, NET_FLOW]);
    case "bar":
      return seriesChart(id, kind, title, periods, "period", [INFLOW, OUTFLOW]);
    case "area": {
      const rows = periods.map((period) => {
        const net = amountOf(period.net_flow);
        return { ...period, positiveFlow: net > 0 ? net : 0, negativeFlow: net < 0 ? -net : 0 };
      });
      return seriesChart(id, kind, title, rows, "period", [
        { dataKey: "positiveFlow", name: "Positive Flow", color: paletteColor(0) },
        { dataKey: "negativeFlow", name: "Negative Flow", color: paletteColor(1) },
      ]);
    }
    case "pie":
      return pieChart(id, title, [
        { name: "Total Inflow", value: amountOf(report?.summary?.total_inflow), color: paletteColor(0) },
        { name: "Total Outflow", value: amountOf(report?.summary?.total_outflow), color: paletteColor(1) },
      ]);
    case "treemap":
      return treemapChart(id, title, quarters(periods));
  }
}
