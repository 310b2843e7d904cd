import { describe, expect, it } from "vitest";
import { buildChartData, type TreemapChart } from "@/lib/charts";
import type { ProfitLossData } from "@/lib/reports/types";
import {
  chartFileName,
  childCellText,
  composedSeriesKind,
  pieLabelVisible,
  prepareTreemapNodes,
  statusLevel,
  topCellText,
  treemapCellDrawn,
  treemapTextColor,
  wrapColumnLabel,
} from "./rules";

describe("chart download name", () => {
  it.each([
    ["Monthly Cash Flow Trends", "monthly-cash-flow-trends.png"],
    ["Top 10 Bills Payable by Party", "top-10-bills-payable-by-party.png"],
    ["P&L  Summary\tView", "p&l-summary-view.png"],
  ])("%s → %s", (title, name) => {
    expect(chartFileName(title)).toBe(name);
  });
});

describe("column label wrapping", () => {
  it.each([
    ["Sundry Creditors Outstanding Balances", ["Sundry", "Creditors", "Outstanding", "Balances"]],
    ["Abcdefghijklmnopqrstuvw", ["Abcdefghijk..."]],
    ["Cash in Hand", ["Cash in Hand"]],
    ["Fourteen chars x", ["Fourteen chars", "x"]],
    ["Rent Supercalifragilistic Paid", ["Rent", "Supercalifr...", "Paid"]],
    ["", []],
  ])("%j", (label, lines) => {
    expect(wrapColumnLabel(label)).toEqual(lines);
  });
});

describe("composed series kinds", () => {
  it.each([
    ["debit", 0, "bar"],
    ["credit", 1, "line"],
    ["profitMargin", 0, "line"],
    ["growthRate", 0, "line"],
    ["Percentage", 0, "line"],
    ["salesTotal", 1, "bar"],
    ["cumulative", 0, "area"],
    ["total_amount", 0, "area"],
    ["inflow", 0, "bar"],
    ["outflow", 1, "line"],
    ["net_flow", 2, "area"],
    ["amount", 3, "bar"],
    ["count", 4, "line"],
    ["value", 5, "bar"],
    ["status", 1, "line"],
  ] as const)("%s at %i is drawn as %s", (key, position, kind) => {
    expect(composedSeriesKind(key, position)).toBe(kind);
  });
});

describe("pie labels", () => {
  it.each([
    [0.04, false],
    [0.0499, false],
    [0.05, true],
    [0.5, true],
  ])("a slice of %f labelled: %s", (share, shown) => {
    expect(pieLabelVisible(share)).toBe(shown);
  });
});

describe("status levels", () => {
  it.each([
    ["good", 3],
    ["average", 2],
    ["poor", 1],
    ["neutral", 0],
    [undefined, 0],
  ])("%s sits at level %i", (status, level) => {
    expect(statusLevel(status)).toBe(level);
  });
});

describe("treemap preparation", () => {
  it("sums children into their group, passes colours down and gives every top node the total", () => {
    const prepared = prepareTreemapNodes([
      {
        name: "Debit Accounts",
        color: "#2c75ff",
        children: [
          { name: "Cash", size: 300, color: "" },
          { name: "Bank", color: "#123456" },
        ],
      },
      { name: "Credit Accounts", color: "#7DF9FF", children: [] },
      { name: "Leaf", color: "#FF4500", size: 100 },
    ]);
    const total = { name: "Total", size: 400 };
    expect(prepared).toEqual([
      {
        name: "Debit Accounts",
        size: 300,
        color: "#2c75ff",
        fill: "#2c75ff",
        total,
        children: [
          { name: "Cash", size: 300, color: "#2c75ff", fill: "#2c75ff", parentName: "Debit Accounts" },
          { name: "Bank", size: 0, color: "#123456", fill: "#123456", parentName: "Debit Accounts" },
        ],
      },
      { name: "Credit Accounts", size: 0, color: "#7DF9FF", fill: "#7DF9FF", total, children: [] },
      { name: "Leaf", size: 100, color: "#FF4500", fill: "#FF4500", total },
    ]);
  });

  it("prepares nodes to any depth: a profit and loss's sides hold its groups, which hold its ledgers", () => {
    const report: ProfitLossData = {
      company_name: "Demo",
      extraction_timestamp: "2025-04-01 10:00:00",
      income: [
        { name: "Sales", parent: "Sales Accounts", credit: 300000, is_group: false },
        { name: "Exports", parent: "Sales Accounts", credit: 200000, is_group: false },
        { name: "Interest", credit: 40000, is_group: false },
      ],
      expenses: [{ name: "Rent", parent: "Indirect Expenses", debit: 90000, is_group: false }],
      summary: { total_income: 540000, total_expenses: 90000, net_profit_loss: 450000, is_profit: true },
    };
    const tree = buildChartData(report, "profitAndLoss", "treemap", "t") as TreemapChart;
    const [income, expenses] = prepareTreemapNodes(tree.data);
    expect([income.size, expenses.size, income.total?.size]).toEqual([540000, 90000, 630000]);
    expect(income.children?.map((group) => [group.name, group.size, group.parentName])).toEqual([
      ["Sales Accounts", 500000, "Income"],
      ["Other Income", 40000, "Income"],
    ]);
    expect(income.children?.[0].children?.map((ledger) => [ledger.name, ledger.size, ledger.parentName])).toEqual([
      ["Sales", 300000, "Sales Accounts"],
      ["Exports", 200000, "Sales Accounts"],
    ]);
  });

  it("sizes a negative leaf by its absolute amount", () => {
    const [group] = prepareTreemapNodes([
      { name: "Parties", color: "#123456", children: [{ name: "Owed", size: -250, color: "" }, { name: "Owing", size: 100, color: "" }] },
    ]);
    expect(group.children?.map((leaf) => leaf.size)).toEqual([250, 100]);
    expect(group.size).toBe(350);
  });

  it.each([
    ["#7DF9FF", "#000"],
    ["#5de6eb", "#000"],
    ["#2c75ff", "#000"],
    ["#4169E1", "#000"],
    ["#FF4500", "#fff"],
    ["#c41e3a", "#fff"],
  ])("text on %s is %s", (fill, color) => {
    expect(treemapTextColor(fill)).toBe(color);
  });

  it.each([
    [9, 50, false],
    [50, 9, false],
    [10, 10, true],
  ])("a cell %ix%i is drawn: %s", (width, height, drawn) => {
    expect(treemapCellDrawn(width, height)).toBe(drawn);
  });

  it.each([
    ["no text in a narrow cell", 35, 100, null],
    ["a cut name in a small cell", 45, 35, { kind: "short", text: "Sundry C..." }],
    ["no text when low", 100, 30, null],
    ["name and value with room", 200, 100, { kind: "full", name: "Sundry Creditors", nameSize: 14, value: "₹1.5L", valueSize: 13 }],
    ["type shrinking with the width", 80, 50, { kind: "full", name: "Sundry Creditors", nameSize: 8, value: "₹1.5L", valueSize: 8 }],
  ])("top cell: %s", (_, width, height, text) => {
    expect(topCellText(width, height, "Sundry Creditors", "₹1.5L")).toEqual(text);
  });

  it.each([
    ["room for both lines", 60, 40, "Cash", { name: "Cash", value: "₹5K" }],
    ["a long name cut to 12", 60, 40, "Sundry Creditors Ltd", { name: "Sundry Credi...", value: "₹5K" }],
    ["a name of exactly 14 kept", 60, 40, "Fourteen chars", { name: "Fourteen chars", value: "₹5K" }],
    ["too narrow", 50, 40, "Cash", null],
    ["too low", 60, 30, "Cash", null],
  ])("child cell: %s", (_, width, height, name, text) => {
    expect(childCellText(width, height, name, "₹5K")).toEqual(text);
  });
});
