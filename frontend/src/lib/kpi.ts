import { formatFixed, formatKpiAmount, formatPercent, formatRatio, NO_FIGURE } from "./money";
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
// Sums of paise-rounded amounts carry float noise, so "balanced" means within a paisa.
const BALANCE_TOLERANCE = 0.01;

const sum = (values: number[]) => values.reduce((total, value) => total + value, 0);

export function trialBalanceKpis(accounts: TrialBalanceAccount[]): Kpi[] {
  const debit = sum(accounts.map((account) => account.debit ?? 0));
  const credit = sum(accounts.map((account) => account.credit ?? 0));
  const gap = Math.abs(debit - credit);
  const balanced = gap < BALANCE_TOLERANCE;
  // to the paisa, so that float noise in equal totals does not turn a zero position into a debit
  const net = Math.round((credit - debit) * 100) / 100;
  return [
    {
      title: "Balance Status",
      value: balanced ? "Balanced" : "Unbalanced",
      suffix: balanced ? undefined : RUPEE + formatKpiAmount(gap),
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
  const { total_income: income, total_expenses: expenses, net_profit_loss: net, is_profit: profit } = summary;
  // The net figure comes unsigned; a loss is a negative margin. Without income there is no margin.
  const margin = formatPercent(profit ? net : -net, income);
  return [
    {
      title: "Profit Status",
      prefix: RUPEE,
      value: formatKpiAmount(net),
      suffix: profit ? "Profit" : "Loss",
      icon: profit ? "trending-up" : "trending-down",
    },
    { title: "Total Income", prefix: RUPEE, value: formatKpiAmount(income), icon: "trending-up" },
    { title: "Total Expenses", prefix: RUPEE, value: formatKpiAmount(expenses), icon: "trending-down" },
    { title: "Profit Margin", value: margin, icon: "chart-pie" },
  ];
}

/** Cash flow, and the sales and purchase registers, which share its figures. */
export function cashFlowKpis({ summary }: PeriodData): Kpi[] {
  const { total_inflow: inflow, total_outflow: outflow, total_net_flow: net } = summary;
  return [
    {
      title: "Net Cash Flow",
      prefix: RUPEE,
      value: formatKpiAmount(Math.abs(net)),
      suffix: net >= 0 ? "Positive" : "Negative",
      icon: net >= 0 ? "trending-up" : "trending-down",
    },
    { title: "Total Inflow", prefix: RUPEE, value: formatKpiAmount(inflow), icon: "arrow-down" },
    { title: "Total Outflow", prefix: RUPEE, value: formatKpiAmount(outflow), icon: "arrow-up" },
    { title: "Inflow/Outflow Ratio", value: formatRatio(inflow, outflow), icon: "chart-pie" },
  ];
}

export function billsKpis({ bills, summary }: BillsData): Kpi[] {
  const { total_amount: total, bills_count: count } = summary;
  const overdue = bills.filter((bill) => (bill.overdue_days ?? 0) > 0);
  const overdueAmount = sum(overdue.map((bill) => bill.amount));
  // a share of the bills by number, not by amount
  const overdueShare = count > 0 ? (overdue.length / count) * 100 : 0;
  return [
    { title: "Total Outstanding", prefix: RUPEE, value: formatKpiAmount(total), icon: "dollar-sign" },
    { title: "Total Bills", value: count, icon: "chart-column" },
    {
      title: "Overdue Status",
      prefix: RUPEE,
      value: formatKpiAmount(overdueAmount),
      suffix: `${formatFixed(overdueShare, 1)}% of total`,
      icon: "circle-alert",
    },
    {
      title: "Average Bill Amount",
      prefix: RUPEE,
      value: formatKpiAmount(count > 0 ? total / count : 0),
      icon: "chart-pie",
    },
  ];
}

export function ratioKpis({ ratios }: RatioData): Kpi[] {
  const valueOf = (name: string) => ratios.all.find((ratio) => ratio.name === name)?.numeric_value;
  const times = (title: string): Kpi => {
    const value = valueOf(title);
    if (value === undefined) return { title, value: "N/A", icon: "scale" };
    // a ratio the report holds without a number (its JSON null) has no figure to show
    if (!Number.isFinite(value)) return { title, value: NO_FIGURE, icon: "scale" };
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
      value: net === undefined ? "N/A" : `${formatFixed(net, 1)}%`,
      suffix: gross === undefined ? undefined : `${formatFixed(gross, 1)}% Gross`,
      icon: "percent",
    },
  ];
}
