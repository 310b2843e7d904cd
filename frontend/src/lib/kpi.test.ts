import { describe, expect, it } from "vitest";
import { billsKpis, cashFlowKpis, profitLossKpis, ratioKpis, trialBalanceKpis, type Kpi } from "./kpi";
import type { Bill, BillsData, PeriodData, ProfitLossData, Ratio, RatioData } from "./reports/types";

const BASE = { company_name: "Acme Traders", extraction_timestamp: "2026-12-01 10:00:00" };

/** A card as the page shows it: prefix, value and suffix, with its icon. */
function shown(kpis: Kpi[]): Record<string, string> {
  return Object.fromEntries(
    kpis.map((kpi) => {
      const parts = [`${kpi.prefix ?? ""}${kpi.value}`, kpi.suffix, `(${kpi.icon})`];
      return [kpi.title, parts.filter(Boolean).join(" ")];
    }),
  );
}

describe("trial balance figures", () => {
  it.each([
    ["within a paisa is balanced", 1000.005, 1000, "Balanced (scale)"],
    ["two paise apart is not", 1000.02, 1000, "Unbalanced ₹0.02 (scale)"],
    ["a large gap in lakhs", 334567, 100000, "Unbalanced ₹2.35L (scale)"],
  ])("%s", (_name, debit, credit, status) => {
    const kpis = trialBalanceKpis([
      { account_name: "Cash", debit, credit: 0 },
      { account_name: "Capital Account", debit: 0, credit },
    ]);
    expect(shown(kpis)["Balance Status"]).toBe(status);
  });

  it("totals the accounts and names the side of the net position", () => {
    const accounts = [
      { account_name: "Sales Accounts", debit: 0, credit: 12345678 },
      { account_name: "Purchase Accounts", debit: 234567, credit: 0 },
      { account_name: "Cash", debit: 99999.5, credit: 0 },
    ];
    expect(shown(trialBalanceKpis(accounts))).toEqual({
      "Balance Status": "Unbalanced ₹1.20Cr (scale)",
      "Total Debit": "₹3.35L (trending-up)",
      "Total Credit": "₹1.23Cr (trending-down)",
      "Net Position": "₹1.20Cr Credit (dollar-sign)",
    });
    expect(shown(trialBalanceKpis([{ account_name: "Cash", debit: 99999.5, credit: 0 }]))["Net Position"]).toBe(
      "₹99,999.5 Debit (dollar-sign)",
    );
  });

  it("takes equal totals with float noise as a zero credit position", () => {
    const accounts = [
      { account_name: "Cash", debit: 0.1, credit: 0 },
      { account_name: "Bank", debit: 0.2, credit: 0 },
      { account_name: "Capital Account", debit: 0, credit: 0.3 },
    ];
    expect(shown(trialBalanceKpis(accounts))["Net Position"]).toBe("₹0 Credit (dollar-sign)");
  });

  it("reads an empty list as balanced zeros", () => {
    expect(shown(trialBalanceKpis([]))).toMatchObject({
      "Balance Status": "Balanced (scale)",
      "Net Position": "₹0 Credit (dollar-sign)",
    });
  });
});

describe("profit and loss figures", () => {
  const statement = (total_income: number, net_profit_loss: number, is_profit: boolean): ProfitLossData => {
    const total_expenses = total_income - (is_profit ? net_profit_loss : -net_profit_loss);
    return { ...BASE, income: [], expenses: [], summary: { total_income, total_expenses, net_profit_loss, is_profit } };
  };

  it.each([
    ["a profit", statement(800000, 100000, true), "₹1.00L Profit (trending-up)", "12.5% (chart-pie)"],
    ["a loss, negative margin", statement(800000, 100000, false), "₹1.00L Loss (trending-down)", "-12.5% (chart-pie)"],
    ["no income gives no margin", statement(0, 5000, false), "₹5,000 Loss (trending-down)", "— (chart-pie)"],
  ])("%s", (_name, data, status, margin) => {
    const cards = shown(profitLossKpis(data));
    expect(cards["Profit Status"]).toBe(status);
    expect(cards["Profit Margin"]).toBe(margin);
  });

  it("shows income and expenses in lakhs and crores", () => {
    expect(shown(profitLossKpis(statement(12345678, 234567, true)))).toMatchObject({
      "Total Income": "₹1.23Cr (trending-up)",
      "Total Expenses": "₹1.21Cr (trending-down)",
    });
  });
});

describe("cash flow figures", () => {
  const flows = (total_inflow: number, total_outflow: number, total_net_flow: number): PeriodData => ({
    ...BASE,
    periods: [],
    summary: { total_inflow, total_outflow, total_net_flow },
  });

  it("shows a negative net flow by its size with the word Negative", () => {
    expect(shown(cashFlowKpis(flows(2500000, 5000000, -2500000)))).toEqual({
      "Net Cash Flow": "₹25.00L Negative (trending-down)",
      "Total Inflow": "₹25.00L (arrow-down)",
      "Total Outflow": "₹50.00L (arrow-up)",
      "Inflow/Outflow Ratio": "0.50 (chart-pie)",
    });
  });

  it("reads a register's net from its summary (the last closing), never from the sum of its running balances", () => {
    const register: PeriodData = {
      ...BASE,
      periods: [
        { period: "Apr", inflow: 3000000, outflow: 0, net_flow: 3000000 },
        { period: "May", inflow: 2000000, outflow: 0, net_flow: 5000000 },
      ],
      summary: { total_inflow: 5000000, total_outflow: 0, total_net_flow: 5000000 },
    };
    expect(shown(cashFlowKpis(register))["Net Cash Flow"]).toBe("₹50.00L Positive (trending-up)");
  });

  it.each([
    ["a zero net flow is positive", flows(1000, 1000, 0), "₹0 Positive (trending-up)", "1.00 (chart-pie)"],
    ["no outflow gives no ratio", flows(1000, 0, 1000), "₹1,000 Positive (trending-up)", "— (chart-pie)"],
  ])("%s", (_name, data, net, ratio) => {
    const cards = shown(cashFlowKpis(data));
    expect(cards["Net Cash Flow"]).toBe(net);
    expect(cards["Inflow/Outflow Ratio"]).toBe(ratio);
  });
});

describe("bill figures", () => {
  const billsOf = (bills: Bill[], total_amount = bills.reduce((t, b) => t + b.amount, 0)): BillsData => ({
    ...BASE,
    bills,
    summary: { total_amount, bills_count: bills.length, parties: [] },
  });

  it("takes the overdue share by amount (as the slides do), not by number; a bill without overdue days is not overdue", () => {
    const bills: Bill[] = [
      { party: "A", amount: 100, overdue_days: 10 },
      { party: "B", amount: 200, overdue_days: 1 },
      { party: "C", amount: 300, overdue_days: 45 },
      { party: "D", amount: 500000, overdue_days: 0 },
      ...Array.from({ length: 8 }, (_, i): Bill => ({ party: `E${i}`, amount: 1000 })),
    ];
    expect(shown(billsKpis(billsOf(bills)))).toEqual({
      "Total Outstanding": "₹5.09L (dollar-sign)",
      "Total Bills": "12 (chart-column)",
      // 3 of 12 bills, but 600 of 5,08,600 rupees
      "Overdue Status": "₹600 0.1% of total (circle-alert)",
      "Average Bill Amount": "₹42,383.33 (chart-pie)",
    });
  });

  it("keeps the sign of receivables (negative in Tally's sign) in the short forms", () => {
    const receivables: Bill[] = [
      ...Array.from({ length: 7 }, (_, i): Bill => ({ party: `R${i}`, amount: -60617.319, overdue_days: i })),
      { party: "Big", amount: -42189654.767, overdue_days: 0 },
    ];
    expect(shown(billsKpis(billsOf(receivables)))).toEqual({
      "Total Outstanding": "₹-4.26Cr (dollar-sign)",
      "Total Bills": "8 (chart-column)",
      "Overdue Status": "₹-3.64L 0.9% of total (circle-alert)",
      "Average Bill Amount": "₹-53.27L (chart-pie)",
    });
    expect(shown(billsKpis(billsOf([{ party: "A", amount: -60617.319 }])))["Average Bill Amount"]).toBe(
      "₹-60,617.32 (chart-pie)",
    );
  });

  it("has no share or average without bills", () => {
    expect(shown(billsKpis(billsOf([])))).toMatchObject({
      "Overdue Status": "₹0 0.0% of total (circle-alert)",
      "Average Bill Amount": "₹0 (chart-pie)",
    });
  });
});

describe("figures of a report with missing or non-numeric values", () => {
  const nothing = null as unknown as number;
  // each set with every figure missing, or null where the back-end had no number: shown as absent, never thrown
  it.each([
    ["trial balance without accounts", () => trialBalanceKpis(undefined), { "Total Debit": "₹0 (trending-up)", "Balance Status": "Balanced (scale)" }],
    [
      "trial balance with null and text amounts",
      () => trialBalanceKpis([{ account_name: "Cash", debit: nothing, credit: "12" as unknown as number }]),
      { "Total Debit": "₹0 (trending-up)", "Total Credit": "₹0 (trending-down)" },
    ],
    [
      "profit and loss without a summary",
      () => profitLossKpis({ ...BASE } as ProfitLossData),
      { "Profit Status": "₹— (trending-down)", "Total Income": "₹— (trending-up)", "Profit Margin": "— (chart-pie)" },
    ],
    [
      "cash flow with null totals",
      () => cashFlowKpis({ ...BASE, periods: [], summary: { total_inflow: nothing, total_outflow: 10, total_net_flow: nothing } }),
      { "Net Cash Flow": "₹— (trending-up)", "Total Outflow": "₹10 (arrow-up)", "Inflow/Outflow Ratio": "— (chart-pie)" },
    ],
    [
      "bills without a list or a summary",
      () => billsKpis({ ...BASE } as BillsData),
      { "Total Bills": "— (chart-column)", "Overdue Status": "₹0 — of total (circle-alert)", "Average Bill Amount": "₹— (chart-pie)" },
    ],
    [
      "bills with null amounts and days",
      () =>
        billsKpis({
          ...BASE,
          bills: [{ party: "A", amount: nothing, overdue_days: nothing }, { party: "B", amount: 50, overdue_days: 4 }],
          summary: { total_amount: 100, bills_count: 2, parties: [] },
        }),
      { "Overdue Status": "₹50 50.0% of total (circle-alert)" },
    ],
    ["ratios without a list", () => ratioKpis({ ...BASE } as RatioData), { Profitability: "N/A (percent)" }],
  ])("%s", (_name, kpis, expected) => {
    expect(shown(kpis())).toMatchObject(expected);
  });
});

describe("ratio figures", () => {
  const ratio = (name: string, numeric_value: number): Ratio => ({
    name,
    value: String(numeric_value),
    numeric_value,
    category: "Liquidity Ratios",
    is_ratio: true,
    is_percentage: name.endsWith("%"),
    is_debit: false,
    is_credit: false,
  });
  const report = (all: Ratio[]): RatioData => ({ ...BASE, ratios: { all } });

  it("shows each ratio to two places with :1, and the profit percentages", () => {
    const all = [
      ratio("Current Ratio", 1.456),
      ratio("Quick Ratio", 0),
      ratio("Debt/Equity Ratio", 2),
      ratio("Nett Profit %", -5.24),
      ratio("Gross Profit %", 31.25),
    ];
    expect(shown(ratioKpis(report(all)))).toEqual({
      "Current Ratio": "1.46 :1 (scale)",
      "Quick Ratio": "0.00 :1 (scale)",
      "Debt/Equity Ratio": "2.00 :1 (scale)",
      Profitability: "-5.2% 31.3% Gross (percent)",
    });
  });

  it("never shows -0, and a ratio stored without a number (null) as a dash", () => {
    const unnumbered = (name: string) => ({ ...ratio(name, 0), numeric_value: null as unknown as number });
    const all = [ratio("Current Ratio", -0.001), ratio("Nett Profit %", -0.04), unnumbered("Quick Ratio")];
    const cards = shown(ratioKpis(report(all)));
    expect(cards["Current Ratio"]).toBe("0.00 :1 (scale)");
    expect(cards["Quick Ratio"]).toBe("— (scale)");
    expect(cards.Profitability).toBe("0.0% (percent)");
    const profits = shown(ratioKpis(report([unnumbered("Nett Profit %"), unnumbered("Gross Profit %")])));
    expect(profits.Profitability).toBe("— — Gross (percent)");
  });

  it("says N/A without a suffix for a missing ratio, matching names exactly", () => {
    const cards = ratioKpis(report([ratio("Current Ratio", 2), ratio("Quick Ratio ", 1), ratio("Gross Profit %", 20)]));
    expect(cards[1]).toEqual({ title: "Quick Ratio", value: "N/A", icon: "scale" });
    expect(shown(cards).Profitability).toBe("N/A 20.0% Gross (percent)");
    expect(shown(ratioKpis(report([]))).Profitability).toBe("N/A (percent)");
  });
});
