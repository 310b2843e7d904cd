import { describe, expect, it } from "vitest";
import type { Period, PeriodData } from "@/lib/reports/types";
import { buildChartData, chartPalette as P, type PieChart, type SeriesChart, type TreemapChart } from ".";

const period = (name: string, inflow: number, outflow: number): Period => ({
  period: name,
  inflow,
  outflow,
  net_flow: inflow - outflow,
});

const months = (count: number) => Array.from({ length: count }, (_, i) => period(`M${i + 1}`, 100 * (i + 1), 50));

function report(periods: Period[]): PeriodData {
  return {
    company_name: "Demo",
    extraction_timestamp: "2025-04-01 10:00:00",
    periods,
    summary: { total_inflow: 900, total_outflow: 700, total_net_flow: 200 },
  };
}

const INFLOW = { dataKey: "inflow", name: "Inflow", color: P[0] };
const OUTFLOW = { dataKey: "outflow", name: "Outflow", color: P[1] };
const NET_FLOW = { dataKey: "net_flow", name: "Net Flow", color: P[2] };

describe("cash flow and register charts", () => {
  it.each([
    ["cashFlow", "line", "Monthly Cash Flow Trends", [INFLOW, OUTFLOW, NET_FLOW]],
    ["salesRegister", "composed", "Sales Register Analysis", [INFLOW, OUTFLOW, NET_FLOW]],
    // titled by what they show, months of inflow and outflow, not customers or vendors
    ["purchaseRegister", "bar", "Monthly Purchase Inflow vs Outflow", [INFLOW, OUTFLOW]],
    ["salesRegister", "bar", "Monthly Sales Inflow vs Outflow", [INFLOW, OUTFLOW]],
  ] as const)("%s %s: the periods as they come", (section, kind, title, series) => {
    const periods = [period("Apr-2024", 500, 800), period("May-2024", 300, 100)];
    const chart = buildChartData(report(periods), section, kind, "c") as SeriesChart;
    expect(chart).toEqual({ id: "c", type: kind, title, data: periods, xAxisDataKey: "period", series });
  });

  it("area: splits the net flow into a positive and a negative series", () => {
    const chart = buildChartData(report([period("A", 500, 800), period("B", 300, 100), period("C", 5, 5)]), "cashFlow", "area", "c") as SeriesChart;
    expect(chart.title).toBe("Cash Flow Cumulative View");
    expect(chart.data.map((row) => [row.positiveFlow, row.negativeFlow])).toEqual([
      [0, 300],
      [200, 0],
      [0, 0],
    ]);
    expect(chart.series.map((s) => [s.dataKey, s.name, s.color])).toEqual([
      ["positiveFlow", "Positive Flow", P[0]],
      ["negativeFlow", "Negative Flow", P[1]],
    ]);
  });

  it("pie: total inflow against total outflow, titled so", () => {
    const pie = buildChartData(report([]), "purchaseRegister", "pie", "p") as PieChart;
    expect(pie.title).toBe("Purchase Inflow vs Outflow");
    expect((buildChartData(report([]), "salesRegister", "pie", "p") as PieChart).title).toBe("Sales Inflow vs Outflow");
    expect(pie.data).toEqual([
      { name: "Total Inflow", value: 900, color: P[0] },
      { name: "Total Outflow", value: 700, color: P[1] },
    ]);
    const negative = { ...report([]), summary: { total_inflow: -900, total_outflow: 700, total_net_flow: -1600 } };
    expect((buildChartData(negative, "salesRegister", "pie", "p") as PieChart).data.map((slice) => slice.value)).toEqual([900, 700]);
  });

  it("treemap: 13 periods make five quarter groups, the fifth holding the 13th", () => {
    const tree = buildChartData(report(months(13)), "salesRegister", "treemap", "t") as TreemapChart;
    expect(tree.title).toBe("Sales Hierarchical View");
    expect(tree.data.map((group) => [group.name, group.color, group.children?.map((node) => node.name)])).toEqual([
      ["Q1", P[0], ["M1", "M2", "M3"]],
      ["Q2", P[1], ["M4", "M5", "M6"]],
      ["Q3", P[2], ["M7", "M8", "M9"]],
      ["Q4", P[3], ["M10", "M11", "M12"]],
      ["Q5", P[4], ["M13"]],
    ]);
  });

  it("treemap: 2 periods fill Q1 and leave Q2 to Q4 empty; size is inflow plus outflow, colour by net flow", () => {
    const tree = buildChartData(report([period("Apr", 500, 800), period("May", 300, 300)]), "cashFlow", "treemap", "t") as TreemapChart;
    expect(tree.data).toEqual([
      {
        name: "Q1",
        color: P[0],
        children: [
          { name: "Apr", size: 1300, color: P[1] },
          { name: "May", size: 600, color: P[0] },
        ],
      },
      { name: "Q2", color: P[1], children: [] },
      { name: "Q3", color: P[2], children: [] },
      { name: "Q4", color: P[3], children: [] },
    ]);
  });

  it("a report without periods or summary draws empty charts", () => {
    const empty = {} as PeriodData;
    expect((buildChartData(empty, "cashFlow", "line", "c") as SeriesChart).data).toEqual([]);
    expect((buildChartData(empty, "cashFlow", "area", "c") as SeriesChart).data).toEqual([]);
    expect((buildChartData(empty, "cashFlow", "pie", "c") as PieChart).data.map((slice) => slice.value)).toEqual([0, 0]);
    expect((buildChartData(empty, "cashFlow", "treemap", "c") as TreemapChart).data.map((group) => group.children)).toEqual([[], [], [], []]);
  });
});
