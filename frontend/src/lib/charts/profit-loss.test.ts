import { describe, expect, it } from "vitest";
import type { ProfitLossData, ProfitLossItem } from "@/lib/reports/types";
import { buildChartData, chartPalette as P, CHART_KINDS, type PieChart, type SeriesChart, type TreemapChart } from ".";

const ledger = (name: string, amount: number, parent?: string): ProfitLossItem => ({
  name,
  parent,
  credit: amount,
  debit: amount,
  is_group: false,
});
const group = (name: string, amount: number): ProfitLossItem => ({ name, credit: amount, debit: amount, is_group: true });

function report(income: ProfitLossItem[], expenses: ProfitLossItem[], summary?: Partial<ProfitLossData["summary"]>): ProfitLossData {
  return {
    company_name: "Demo",
    extraction_timestamp: "2025-04-01 10:00:00",
    income,
    expenses,
    summary: { total_income: 1000, total_expenses: 600, net_profit_loss: 400, is_profit: true, ...summary },
  };
}

const build = (data: ProfitLossData, kind: (typeof CHART_KINDS)[number]) => buildChartData(data, "profitAndLoss", kind, `${kind}-chart`);

describe("profit and loss charts", () => {
  it("bar: ledger items, income then expenses, labelled with their parent", () => {
    const chart = build(
      report([ledger("Sales", 500, "Sales Accounts"), group("Sales Accounts", 500)], [ledger("Rent", 200, ""), { name: "Wages", is_group: false }]),
      "bar",
    ) as SeriesChart;
    expect(chart).toMatchObject({ title: "Income and Expense Accounts", xAxisDataKey: "formattedName" });
    expect(chart.series).toEqual([{ dataKey: "amount", name: "Amount", color: P[0] }]);
    expect(chart.data.map((row) => [row.formattedName, row.amount])).toEqual([
      ["Sales (Sales Accounts)", 500],
      ["Rent", 200],
      ["Wages", 0],
    ]);
  });

  it("bar: 11 ledger items keep the 10 largest, equal amounts in their order", () => {
    const income = [ledger("Small", 1), ...Array.from({ length: 5 }, (_, i) => ledger(`Income ${i}`, 100))];
    const expenses = Array.from({ length: 5 }, (_, i) => ledger(`Expense ${i}`, 50 + i));
    const chart = build(report(income, expenses), "bar") as SeriesChart;
    expect(chart.title).toBe("Top 10 Income and Expense Accounts");
    expect(chart.data.map((row) => row.name)).toEqual([
      "Income 0", "Income 1", "Income 2", "Income 3", "Income 4",
      "Expense 4", "Expense 3", "Expense 2", "Expense 1", "Expense 0",
    ]);
  });

  it.each([
    ["a profit", { total_expenses: 600, is_profit: true, net_profit_loss: 400 }, 400],
    ["a loss, shown below zero", { total_expenses: 1400, is_profit: false, net_profit_loss: 400 }, -400],
  ])("line and area: the summary of %s", (_, summary, net) => {
    for (const kind of ["line", "area"] as const) {
      const chart = build(report([], [], summary), kind) as SeriesChart;
      expect(chart).toMatchObject({ type: kind, title: "P&L Summary", xAxisDataKey: "name" });
      expect(chart.data).toEqual([
        { name: "Income", value: 1000 },
        { name: "Expenses", value: summary.total_expenses },
        { name: "Net Profit/Loss", value: net },
      ]);
    }
  });

  it("composed: group items with a positive side, the 10 largest beyond 10", () => {
    const few = build(report([group("Direct Incomes", 300), group("Nil", 0), ledger("Sales", 900)], [group("Direct Expenses", 100)]), "composed") as SeriesChart;
    expect(few.title).toBe("Main P&L Categories");
    expect(few.data).toEqual([
      { name: "Direct Incomes", value: 300 },
      { name: "Direct Expenses", value: 100 },
    ]);
    const many = build(report(Array.from({ length: 11 }, (_, i) => group(`Group ${i}`, i + 1)), []), "composed") as SeriesChart;
    expect(many.title).toBe("Top 10 P&L Categories");
    expect(many.data[0]).toEqual({ name: "Group 10", value: 11 });
    expect(many.data).toHaveLength(10);
    expect(many.data.map((row) => row.name)).not.toContain("Group 0");
  });

  it("pie: the 8 largest expense ledgers, colours from P4", () => {
    const expenses = Array.from({ length: 9 }, (_, i) => ledger(`Expense ${i}`, (i + 1) * 10));
    const pie = build(report([ledger("Sales", 5000)], [...expenses, group("Indirect Expenses", 9999)]), "pie") as PieChart;
    expect(pie.title).toBe("Expense Distribution");
    expect(pie.data.map((slice) => slice.name)).toEqual([8, 7, 6, 5, 4, 3, 2, 1].map((i) => `Expense ${i}`));
    expect(pie.data.map((slice) => slice.color)).toEqual([P[4], P[5], P[6], P[7], P[8], P[9], P[0], P[1]]);
  });

  it("pie: the income pie when no expense ledger has a debit", () => {
    const pie = build(report([ledger("Sales", 700), ledger("Interest", 900)], [ledger("Nil", 0)]), "pie") as PieChart;
    expect(pie.title).toBe("Income Distribution");
    expect(pie.data).toEqual([
      { name: "Interest", value: 900, color: P[0] },
      { name: "Sales", value: 700, color: P[1] },
    ]);
  });

  it("treemap: ledger items under their parents, parentless ones under Other Income / Other Expenses", () => {
    const tree = build(
      report(
        [ledger("Sales", 500, "Sales Accounts"), ledger("Interest", 20), ledger("Export", 80, "Sales Accounts"), ledger("Nil", 0, "Zero")],
        [ledger("Rent", 200, "Indirect Expenses")],
      ),
      "treemap",
    ) as TreemapChart;
    expect(tree.title).toBe("P&L Accounts Breakdown");
    expect(tree.data).toEqual([
      {
        name: "Income",
        color: P[0],
        children: [
          {
            name: "Sales Accounts",
            color: P[0],
            children: [
              { name: "Sales", size: 500, color: P[0] },
              { name: "Export", size: 80, color: P[0] },
            ],
          },
          { name: "Other Income", color: P[1], children: [{ name: "Interest", size: 20, color: P[0] }] },
        ],
      },
      {
        name: "Expenses",
        color: P[1],
        children: [{ name: "Indirect Expenses", color: P[4], children: [{ name: "Rent", size: 200, color: P[1] }] }],
      },
    ]);
  });

  it.each(CHART_KINDS)("%s: a report without items or summary draws an empty chart", (kind) => {
    const chart = buildChartData({} as ProfitLossData, "profitAndLoss", kind, "c");
    if (chart.type === "line" || chart.type === "area") {
      expect(chart.data.map((row) => row.value)).toEqual([0, 0, 0]);
    } else if (chart.type === "treemap") {
      expect(chart.data.flatMap((node) => node.children)).toEqual([]);
    } else {
      expect(chart.data).toEqual([]);
    }
  });
});
