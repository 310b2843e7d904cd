import { describe, expect, it } from "vitest";
import type { Bill, BillsData, PartyTotal } from "@/lib/reports/types";
import { buildChartData, chartPalette as P, CHART_KINDS, type PieChart, type SeriesChart, type TreemapChart } from ".";
import { compareMonths } from "./bills";

const bill = (date: string | undefined, amount: number): Bill => ({ amount, date, party: "Acme" });
const party = (name: string, amount: number, bill_count = 1): PartyTotal => ({ party: name, amount, bill_count });

function report(bills: Bill[], parties: PartyTotal[] = []): BillsData {
  return {
    company_name: "Demo",
    extraction_timestamp: "2025-04-01 10:00:00",
    bills,
    summary: { total_amount: 0, bills_count: bills.length, parties },
  };
}

const series = (data: BillsData, kind: "line" | "area" | "bar" | "composed") =>
  buildChartData(data, "billsPayable", kind, "c") as SeriesChart;

describe("bill month charts", () => {
  it("orders months by date across a year end, summing absolute amounts and skipping undated bills", () => {
    const bills = [
      bill("03-01-2025", 100),
      bill("15-04-2024", 40),
      bill("20-12-2024", -70),
      bill("01-01-2025", 5),
      bill(undefined, 999),
      bill("2024", 999),
    ];
    const line = series(report(bills), "line");
    expect(line).toMatchObject({ title: "Bills Payable Trend by Month", xAxisDataKey: "period" });
    expect(line.series).toEqual([{ dataKey: "amount", name: "Amount", color: P[0] }]);
    expect(line.data).toEqual([
      { period: "04-2024", amount: 40 },
      { period: "12-2024", amount: 70 },
      { period: "01-2025", amount: 105 },
    ]);
  });

  it("orders Tally's month names by date too", () => {
    const line = series(report([bill("1-Jan-2025", 1), bill("9-Dec-2024", 2), bill("2-Feb-24", 3)]), "line");
    expect(line.data.map((row) => row.period)).toEqual(["Feb-24", "Dec-2024", "Jan-2025"]);
  });

  it("puts months that are not dates after the dated ones, in text order", () => {
    expect(["b-x", "01-2025", "a-y", "12-2024"].sort(compareMonths)).toEqual(["12-2024", "01-2025", "a-y", "b-x"]);
  });

  it("keeps the 10 largest of 11 months, in date order, with the running sum over those 10", () => {
    // Month m of 2024 totals m * 10, except the smallest: 06-2024 at 1. 01-2025 is the largest.
    const bills = [
      ...Array.from({ length: 10 }, (_, i) => bill(`10-${String(i + 3).padStart(2, "0")}-2024`, i === 3 ? 1 : (i + 3) * 10)),
      bill("10-01-2025", 500),
    ];
    const line = series(report(bills), "line");
    expect(line.title).toBe("Top 10 Bills Payable Trend by Month");
    const periods = ["03", "04", "05", "07", "08", "09", "10", "11", "12"].map((m) => `${m}-2024`).concat("01-2025");
    expect(line.data.map((row) => row.period)).toEqual(periods);

    const area = series(report(bills), "area");
    expect(area.title).toBe("Top 10 Cumulative Bills Payable");
    expect(area.series).toEqual([{ dataKey: "cumulative", name: "Cumulative Amount", color: P[0] }]);
    expect(area.data.map((row) => row.period)).toEqual(periods);
    expect(area.data.map((row) => row.cumulative)).toEqual([30, 70, 120, 190, 270, 360, 460, 570, 690, 1190]);
  });

  it("names the area chart without Top 10 when nothing was cut", () => {
    const area = buildChartData(report([bill("01-02-2025", 5)]), "overdueReceivables", "area", "c") as SeriesChart;
    expect(area.title).toBe("Cumulative Overdue Receivables");
    expect(area.data).toEqual([{ period: "02-2025", amount: 5, cumulative: 5 }]);
  });
});

describe("bill party charts", () => {
  const eleven = Array.from({ length: 11 }, (_, i) => party(`P${i}`, i === 4 ? -1000 : i * 10, i + 1));

  it("bar and composed: parties by absolute amount, the 10 largest beyond 10", () => {
    const bar = series(report([], eleven), "bar");
    expect(bar.title).toBe("Top 10 Bills Payable by Party");
    expect(bar.data[0]).toEqual({ name: "P4", amount: 1000, count: 5 });
    expect(bar.data.map((row) => row.name)).not.toContain("P0");

    const composed = buildChartData(report([], [party("A", -5, 2)]), "billsReceivable", "composed", "c") as SeriesChart;
    expect(composed).toMatchObject({ title: "Bills Receivable Amount and Count by Party", xAxisDataKey: "name" });
    expect(composed.data).toEqual([{ name: "A", amount: 5, count: 2 }]);
    expect(composed.series).toEqual([
      { dataKey: "amount", name: "Amount", color: P[0] },
      { dataKey: "count", name: "Bill Count", color: P[1] },
    ]);
  });

  it("pie: the 5 largest parties beyond 5, in the bill-pie colours", () => {
    const pie = buildChartData(report([], eleven), "overduePayables", "pie", "p") as PieChart;
    expect(pie.title).toBe("Top 5 Overdue Payables Distribution by Party");
    expect(pie.data).toEqual([
      { name: "P4", value: 1000, color: "#7DF9FF" },
      { name: "P10", value: 100, color: "#FF69B4" },
      { name: "P9", value: 90, color: "#FF7F50" },
      { name: "P8", value: 80, color: "#035096" },
      { name: "P7", value: 70, color: "#FF4500" },
    ]);
    const small = buildChartData(report([], [party("A", 1)]), "overduePayables", "pie", "p") as PieChart;
    expect(small.title).toBe("Overdue Payables Distribution by Party");
  });

  it.each([
    ["billsPayable", ["#7DF9FF", "#c41e3a", "#FF7F50"]],
    ["overduePayables", ["#7DF9FF", "#c41e3a", "#FF7F50"]],
    ["billsReceivable", ["#4169E1", "#3CB371", "#FF8C00"]],
    ["overdueReceivables", ["#4169E1", "#3CB371", "#FF8C00"]],
  ] as const)("treemap of %s: a negative party marked (-) and coloured as a negative", (section, colors) => {
    const tree = buildChartData(report([], [party("Big", 300, 3), party("Owed", -200, 1), party("Small", 100, 2)]), section, "treemap", "t") as TreemapChart;
    expect(tree.data).toEqual([
      { name: "Big (3 bills)", size: 300, color: colors[0] },
      { name: "(-) Owed (1 bills)", size: 200, color: colors[1] },
      { name: "Small (2 bills)", size: 100, color: colors[2] },
    ]);
  });

  it("treemap: the 5 largest of 6 parties under a Top 5 title", () => {
    const tree = buildChartData(report([], eleven.slice(0, 6)), "billsReceivable", "treemap", "t") as TreemapChart;
    expect(tree.title).toBe("Top 5 Bills Receivable by Party");
    expect(tree.data.map((node) => node.name)).toEqual([
      "(-) P4 (5 bills)",
      "P5 (6 bills)",
      "P3 (4 bills)",
      "P2 (3 bills)",
      "P1 (2 bills)",
    ]);
    expect(tree.data[0].color).toBe("#1E90FF");
  });

  it.each(CHART_KINDS)("%s: a report without bills or parties draws an empty chart", (kind) => {
    expect(buildChartData({} as BillsData, "billsPayable", kind, "c").data).toEqual([]);
  });
});
