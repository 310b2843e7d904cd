import { describe, expect, it } from "vitest";
import type { Ratio, RatioData } from "@/lib/reports/types";
import { buildChartData, chartPalette as P, CHART_KINDS, type PieChart, type SeriesChart, type TreemapChart } from ".";
import { ratioStatus } from "./ratios";

const LIQUIDITY = "Liquidity Ratios";
const SOLVENCY = "Solvency Ratios";
const PROFITABILITY = "Profitability Ratios";

function ratio(name: string, category: string, numeric_value: number, kind: "ratio" | "percentage" | "amount" = "ratio", value?: string): Ratio {
  return {
    name,
    value: value ?? String(numeric_value),
    numeric_value,
    category,
    is_ratio: kind === "ratio",
    is_percentage: kind === "percentage",
    is_debit: false,
    is_credit: false,
  };
}

function report(all: Ratio[]): RatioData {
  const ratios: RatioData["ratios"] = { all };
  for (const item of all) (ratios[item.category] ??= []).push(item);
  return { company_name: "Demo", extraction_timestamp: "2025-04-01 10:00:00", ratios };
}

const sample = [
  ratio("Working Capital", LIQUIDITY, 250000, "amount"),
  ratio("Current Ratio", LIQUIDITY, 1.5),
  ratio("Quick Ratio", LIQUIDITY, 0.8),
  ratio("Nett Profit %", PROFITABILITY, -5.2, "percentage", "(-)5.20%"),
  ratio("Debt/Equity Ratio", SOLVENCY, 2),
  ratio("Gross Profit %", PROFITABILITY, 15, "percentage"),
];

describe("ratio status", () => {
  it.each([
    ["Quick Ratio", LIQUIDITY, 0.8, "ratio", "poor"],
    ["Quick Ratio", LIQUIDITY, 1, "ratio", "good"],
    ["Current Ratio", LIQUIDITY, 1.5, "ratio", "average"],
    ["Current Ratio", LIQUIDITY, 2, "ratio", "good"],
    ["Current Ratio", LIQUIDITY, 0.99, "ratio", "poor"],
    ["Gross Profit %", PROFITABILITY, 15, "percentage", "good"],
    ["Nett Profit %", PROFITABILITY, 5, "percentage", "average"],
    ["Nett Profit %", PROFITABILITY, -5.2, "percentage", "poor"],
    ["Debt/Equity Ratio", SOLVENCY, 1, "ratio", "good"],
    ["Debt/Equity Ratio", SOLVENCY, 2, "ratio", "average"],
    ["Debt/Equity Ratio", SOLVENCY, 2.01, "ratio", "poor"],
    ["Debt/Equity Ratio", SOLVENCY, -0.4, "ratio", "poor"],
    ["Current Ratio", "Other Ratios", 5, "ratio", "neutral"],
    ["Gross Profit", PROFITABILITY, 50, "amount", "neutral"],
    ["Inventory Turnover", "Efficiency Ratios", 9, "ratio", "neutral"],
  ] as const)("%s in %s at %s (%s) is %s", (name, category, value, kind, status) => {
    expect(ratioStatus(ratio(name, category, value, kind))).toBe(status);
  });
});

describe("ratio charts", () => {
  it("bar: the first category's items by display name", () => {
    const chart = buildChartData(report(sample), "ratioAnalysis", "bar", "c") as SeriesChart;
    expect(chart).toMatchObject({ title: "Liquidity Ratios Analysis", xAxisDataKey: "displayName" });
    expect(chart.series).toEqual([{ dataKey: "normalizedValue", name: "Value", color: P[0] }]);
    expect(chart.data.map((row) => [row.displayName, row.normalizedValue])).toEqual([
      ["Working Capital", 250000],
      ["Current Ratio", 1.5],
      ["Quick Ratio", 0.8],
    ]);
  });

  it("line: the mean of each category's ratios and percentages", () => {
    const chart = buildChartData(report(sample), "ratioAnalysis", "line", "c") as SeriesChart;
    expect(chart).toMatchObject({ title: "Category Average Ratios", xAxisDataKey: "category" });
    expect(chart.data).toEqual([
      { category: LIQUIDITY, value: 1.15 },
      { category: PROFITABILITY, value: 4.9 },
      { category: SOLVENCY, value: 2 },
    ]);
  });

  it("area: every item counted by its absolute value", () => {
    const chart = buildChartData(report(sample), "ratioAnalysis", "area", "c") as SeriesChart;
    expect(chart.title).toBe("Distribution of Ratio Values");
    expect(chart.data).toEqual([
      { range: "< 1", count: 1 },
      { range: "1-2", count: 1 },
      { range: "2-5", count: 1 },
      { range: "5-10", count: 1 },
      { range: "> 10", count: 2 },
    ]);
  });

  it("composed: the key indicators in input order, their status coloured per item", () => {
    const chart = buildChartData(report(sample), "ratioAnalysis", "composed", "c") as SeriesChart;
    expect(chart.title).toBe("Key Performance Indicators");
    expect(chart.data.map((row) => [row.displayName, row.status, row.statusColor])).toEqual([
      ["Current Ratio", "average", "#ff9800"],
      ["Quick Ratio", "poor", "#f44336"],
      ["Nett Profit", "poor", "#f44336"],
      ["Debt/Equity Ratio", "average", "#ff9800"],
      ["Gross Profit", "good", "#4caf50"],
    ]);
    expect(chart.series.map((s) => [s.dataKey, s.name, s.pointColorKey])).toEqual([
      ["normalizedValue", "Value", undefined],
      ["status", "Status", "statusColor"],
    ]);
  });

  it("pie: the number of items per category", () => {
    const pie = buildChartData(report(sample), "ratioAnalysis", "pie", "c") as PieChart;
    expect(pie.title).toBe("Ratio Distribution by Category");
    expect(pie.data).toEqual([
      { name: LIQUIDITY, value: 3, color: P[0] },
      { name: PROFITABILITY, value: 2, color: P[1] },
      { name: SOLVENCY, value: 1, color: P[2] },
    ]);
  });

  it("treemap: categories in key order holding their ratios and percentages, (-) as a minus, size 1 for 0", () => {
    const data = report([
      ...sample,
      ratio("Stock Turnover", "Efficiency Ratios", 0, "ratio", "0.00"),
      ratio("Custom", "Special Ratios", 3),
      ratio("Cash", "Other Ratios", 10, "amount"),
    ]);
    const tree = buildChartData(data, "ratioAnalysis", "treemap", "t") as TreemapChart;
    expect(tree.title).toBe("Ratio Analysis by Category");
    expect(tree.data).toEqual([
      { name: "Efficiency Ratios", color: "#9370DB", children: [{ name: "Stock Turnover: 0.00", size: 1, color: "#9370DB" }] },
      {
        name: LIQUIDITY,
        color: "#4169E1",
        children: [
          { name: "Current Ratio: 1.5", size: 1.5, color: "#4169E1" },
          { name: "Quick Ratio: 0.8", size: 0.8, color: "#4169E1" },
        ],
      },
      {
        name: PROFITABILITY,
        color: "#FF8C00",
        children: [
          { name: "Nett Profit %: -5.20%", size: 5.2, color: "#FF8C00" },
          { name: "Gross Profit %: 15", size: 15, color: "#FF8C00" },
        ],
      },
      { name: SOLVENCY, color: "#32CD32", children: [{ name: "Debt/Equity Ratio: 2", size: 2, color: "#32CD32" }] },
      { name: "Special Ratios", color: "#7DF9FF", children: [{ name: "Custom: 3", size: 3, color: "#7DF9FF" }] },
    ]);
  });

  it("a ratio stored without a number is absent from the charts, not drawn as 0, and has no status", () => {
    const unnumbered = { ...ratio("Current Ratio", LIQUIDITY, 0), numeric_value: null as unknown as number };
    const all = [unnumbered, ratio("Quick Ratio", LIQUIDITY, 3)];
    const composed = buildChartData(report(all), "ratioAnalysis", "composed", "k") as SeriesChart;
    expect(composed.data[0]).toMatchObject({ normalizedValue: null, status: "neutral" });
    const line = buildChartData(report(all), "ratioAnalysis", "line", "l") as SeriesChart;
    expect(line.data).toEqual([{ category: LIQUIDITY, value: 3 }]);
    const area = buildChartData(report(all), "ratioAnalysis", "area", "a") as SeriesChart;
    expect(area.data.map((row) => row.count)).toEqual([0, 0, 1, 0, 0]);
  });

  it.each(CHART_KINDS)("%s: a report without ratios draws an empty chart", (kind) => {
    const chart = buildChartData({} as RatioData, "ratioAnalysis", kind, "c");
    if (kind === "area") expect(chart.data.map((row) => (row as { count: number }).count)).toEqual([0, 0, 0, 0, 0]);
    else expect(chart.data).toEqual([]);
  });
});
