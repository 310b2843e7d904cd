import { describe, expect, it } from "vitest";
import type { TrialBalanceAccount } from "@/lib/reports/types";
import { buildChartData, chartPalette as P, CHART_KINDS, type PieChart, type SeriesChart, type TreemapChart } from ".";

const account = (account_name: string, debit: number, credit: number): TrialBalanceAccount => ({ account_name, debit, credit });

const twelve = Array.from({ length: 12 }, (_, i) => account(`Ledger ${i + 1}`, i * 10, 0));

/** 13 accounts: exact group names add up, a near-miss name and unlisted names fall under "Others". */
const thirteen = [
  account("Capital Account", 0, 5000),
  account("Fixed Assets", 7000, 0),
  account("Capital Account", 0, 1000),
  account("Capital Account ", 0, 300),
  account("Sundry Debtors", 200, 0),
  account("Sales Accounts", -50, 0),
  ...Array.from({ length: 7 }, (_, i) => account(`Cash ${i}`, 10, 0)),
];

const series = (accounts: TrialBalanceAccount[], kind: "line" | "bar" | "area" | "composed") =>
  buildChartData(accounts, "trialBalance", kind, `${kind}-chart`) as SeriesChart;

describe("trial balance charts", () => {
  it.each(["line", "bar", "area", "composed"] as const)("%s: 12 accounts in detail, in input order", (kind) => {
    const chart = series(twelve, kind);
    expect(chart).toMatchObject({ id: `${kind}-chart`, type: kind, title: "Detailed Trial Balance", xAxisDataKey: "account_name" });
    expect(chart.data.map((row) => row.account_name)).toEqual(twelve.map((a) => a.account_name));
    expect(chart.series).toEqual([
      { dataKey: "debit", name: "Debit", color: P[1] },
      { dataKey: "credit", name: "Credit", color: P[0] },
    ]);
  });

  it("condenses 13 accounts into the listed groups and Others, dropping groups without a positive side", () => {
    const chart = series(thirteen, "bar");
    expect(chart.title).toBe("Condensed Trial Balance");
    expect(chart.data).toEqual([
      { account_name: "Capital Account", debit: 0, credit: 6000 },
      { account_name: "Fixed Assets", debit: 7000, credit: 0 },
      { account_name: "Others", debit: 270, credit: 300 },
    ]);
  });

  it("reads missing amounts as 0", () => {
    const partial = [{ account_name: "Cash" } as TrialBalanceAccount, account("Bank", 5, 0)];
    expect(series(partial, "line").data[0]).toMatchObject({ debit: 0, credit: 0, netValue: 0 });
    const tree = buildChartData(partial, "trialBalance", "treemap", "t") as TreemapChart;
    expect(tree.data[1].children).toEqual([{ name: "Cash", size: 0, color: P[0] }]);
  });

  it("draws the credit pie from the accounts with a credit, colours from P5", () => {
    const pie = buildChartData(
      [account("Cash", 900, 0), account("Sales", 0, 400), account("Capital", 0, 100)],
      "trialBalance",
      "pie",
      "pie-chart",
    ) as PieChart;
    expect(pie).toEqual({
      id: "pie-chart",
      type: "pie",
      title: "Credit Distribution",
      dataKey: "value",
      nameKey: "name",
      data: [
        { name: "Sales", value: 400, color: P[5] },
        { name: "Capital", value: 100, color: P[6] },
      ],
    });
  });

  it("draws the debit pie when no account has a credit", () => {
    const pie = buildChartData([account("Cash", 900, 0), account("Nil", 0, 0), account("Bank", 50, -5)], "trialBalance", "pie", "p") as PieChart;
    expect(pie.title).toBe("Debit Distribution");
    expect(pie.data).toEqual([
      { name: "Cash", value: 900, color: P[0] },
      { name: "Bank", value: 50, color: P[1] },
    ]);
  });

  it("splits the treemap by the sign of credit minus debit, a zero balance on the credit side", () => {
    const tree = buildChartData(
      [account("Cash", 900, 100), account("Sales", 0, 400), account("Suspense", 20, 20)],
      "trialBalance",
      "treemap",
      "treemap-chart",
    ) as TreemapChart;
    expect(tree.title).toBe("Trial Balance Hierarchical View");
    expect(tree.data).toEqual([
      { name: "Debit Accounts", color: P[1], children: [{ name: "Cash", size: 800, color: P[1] }] },
      {
        name: "Credit Accounts",
        color: P[0],
        children: [
          { name: "Sales", size: 400, color: P[0] },
          { name: "Suspense", size: 0, color: P[0] },
        ],
      },
    ]);
  });

  it.each(CHART_KINDS)("%s: no accounts give an empty chart", (kind) => {
    const chart = buildChartData([], "trialBalance", kind, "c");
    const rows = chart.type === "treemap" ? chart.data.flatMap((node) => node.children ?? []) : chart.data;
    expect(rows).toEqual([]);
    expect(buildChartData(null, "trialBalance", kind, "c")).toEqual(chart);
  });
});
