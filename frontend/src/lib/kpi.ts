import {
  amountOf,
  figureOf,
  formatFixed,
  formatKpiAmount,
  formatPercent,
  formatRatio,
  formatShare,
  NO_FIGURE,
  NOT_AVAILABLE,
} from "./money";
import { isBalanced, overdueOf } from "./reports/rules";
import type { BillsData, PeriodData, ProfitLossData, RatioData, TrialBalanceAccount } from "./reports/types";

/** The icons a key figure can carry, by their names in the icon set. */
export type KpiIconName =
  | "scale"
  | "trending-up"
  | "trending-down"
  | "dollar-sign"
  | "chart-pie"
  | "arrow-down"
  | "arrow-up"
  | "chart-column"
  | "circle-alert"
  | "percent";

/** One key figure card: the value with what stands before and after it. */
export type Kpi = {
  title: string;
  value: string | number;
  prefix?: string;
  suffix?: string;
  icon: KpiIconName;
};

const RUPEE = "₹";

const sum = (values: number[]) => values.reduce((total, value) => total + value, 0);

// A stored report may lack any field, or hold null where Tally gave no number: such a figure shows as absent, and
// a card never fails for it.

export function trialBalanceKpis(accounts: readonly TrialBalanceAccount[] | null | undefined): Kpi[] {
  const lines = accounts ?? [];
  // a line without a debit (or credit) adds nothing to that side
  const debit = sum(lines.map((account) => amountOf(account.debit)));
  const credit = sum(lines.map((account) => amountOf(account.credit)));
  const balanced = isBalanced(debit, credit);
  // to the paisa, so that float noise in equal totals does not turn a zero position into a debit
  const net = Math.round((credit - debit) * 100) / 100;
  return [
    {
      title: "Balance Status",
      value: balanced ? "Balanced" : "Unbalanced",
      suffix: balanced ? undefined : RUPEE + formatKpiAmount(Math.abs(debit - credit)),
      icon: "scale",
    },
    { title: "Total Debit", prefix: RUPEE, value: formatKpiAmount(debit), icon: "trending-up" },
    { title: "Total Credit", prefix: RUPEE, value: formatKpiAmount(credit), icon: "trending-down" },
    {
      title: "Net Position",
      prefix: RUPEE,
      value: formatKpiAmount(Math.abs(net)),
      suffix: net >= 0 ? "Credit" : "Debit",
      icon: "dollar-sign",
    },
  ];
}

export function profitLossKpis({ summary }: ProfitLossData): Kpi[] {
  const income = figureOf(summary?.total_income);
  const expenses = figureOf(summary?.total_expenses);
  const net = figureOf(summary?.net_profit_loss);
  const profit = summary?.is_profit;
  // The net figure comes unsigned; a loss is a negative margin. Without income there is no margin.
  const margin = formatPercent(profit ? net : -net, income);
  return [
    {
      title: "Profit Status",
      prefix: RUPEE,
      value: formatKpiAmount(net),
      suffix: profit === true ? "Profit" : profit === false ? "Loss" : undefined,
      icon: profit ? "trending-up" : "trending-down",
    },
    { title: "Total Income", prefix: RUPEE, value: formatKpiAmount(income), icon: "trending-up" },
    { title: "Total Expenses", prefix: RUPEE, value: formatKpiAmount(expenses), icon: "trending-down" },
    { title: "Profit Margin", value: margin, icon: "chart-pie" },
  ];
}

/** Cash flow, and the sales and purchase registers, which share its figures. */
export function cashFlowKpis({ summary }: PeriodData): Kpi[] {
  const inflow = figureOf(summary?.total_inflow);
  const outflow = figureOf(summary?.total_outflow);
  const net = figureOf(summary?.total_net_flow);
  return [
    {
      title: "Net Cash Flow",
      prefix: RUPEE,
      value: formatKpiAmount(Math.abs(net)),
      suffix: net >= 0 ? "Positive" : net < 0 ? "Negative" : undefined,
      icon: net < 0 ? "trending-down" : "trending-up",
    },
    { title: "Total Inflow", prefix: RUPEE, value: formatKpiAmount(inflow), icon: "arrow-down" },
    { title: "Total Outflow", prefix: RUPEE, value: formatKpiAmount(outflow), icon: "arrow-up" },
    { title: "Inflow/Outflow Ratio", value: formatRatio(inflow, outflow), icon: "chart-pie" },
  ];
}

export function billsKpis({ bills, summary }: BillsData): Kpi[] {
  const total = figureOf(summary?.total_amount);
  const count = figureOf(summary?.bills_count);
  const overdue = overdueOf(bills ?? [], total);
  return [
    { title: "Total Outstanding", prefix: RUPEE, value: formatKpiAmount(total), icon: "dollar-sign" },
    { title: "Total Bills", value: Number.isNaN(count) ? NO_FIGURE : count, icon: "chart-column" },
    {
      title: "Overdue Status",
      prefix: RUPEE,
      value: formatKpiAmount(overdue.amount),
      suffix: `${formatShare(overdue.share)} of total`,
      icon: "circle-alert",
    },
    {
      title: "Average Bill Amount",
      prefix: RUPEE,
      // no bills: an average of 0; an unknown count: no average
      value: formatKpiAmount(count > 0 ? total / count : count === 0 ? 0 : Number.NaN),
      icon: "chart-pie",
    },
  ];
}

export function ratioKpis({ ratios }: RatioData): Kpi[] {
  const all = ratios?.all ?? [];
  // undefined: the report has no such ratio; NaN: it has one without a number
  const valueOf = (name: string) => {
    const ratio = all.find((candidate) => candidate.name === name);
    return ratio && figureOf(ratio.numeric_value);
  };
  const times = (title: string): Kpi => {
    const value = valueOf(title);
    if (value === undefined) return { title, value: NOT_AVAILABLE, icon: "scale" };
    if (Number.isNaN(value)) return { title, value: NO_FIGURE, icon: "scale" };
    return { title, value: formatFixed(value, 2), suffix: ":1", icon: "scale" };
  };
  const net = valueOf("Nett Profit %");
  const gross = valueOf("Gross Profit %");
  return [
    times("Current Ratio"),
    times("Quick Ratio"),
    times("Debt/Equity Ratio"),
    {
      title: "Profitability",
      value: net === undefined ? NOT_AVAILABLE : formatShare(net),
      suffix: gross === undefined ? undefined : `${formatShare(gross)} Gross`,
      icon: "percent",
    },
  ];
}
