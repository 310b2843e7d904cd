import type { ProfitLossData, ProfitLossItem } from "@/lib/reports/types";
import {
  amountOf,
  largest,
  paletteColor,
  pieChart,
  seriesChart,
  treemapChart,
  type ChartDescription,
  type ChartKind,
  type TreemapNode,
} from "./types";

const TOP_ITEMS = 10;
const PIE_SLICES = 8;

type Summary = ProfitLossData["summary"];

/** The net result with its sign: the stored figure is never negative and `is_profit` tells a loss apart. */
export function signedNetProfitLoss(summary: Pick<Summary, "net_profit_loss" | "is_profit">): number {
  const net = Math.abs(amountOf(summary.net_profit_loss));
  return summary.is_profit === false ? -net : net;
}

const isLedger = (item: ProfitLossItem) => item.is_group !== true;
const isGroup = (item: ProfitLossItem) => item.is_group === true;

function formattedName(item: ProfitLossItem): string {
  return item.parent ? `${item.name} (${item.parent})` : item.name;
}

/** Ledger items sharing a parent grouped under it, parents in order of first appearance. */
function byParent(
  items: readonly ProfitLossItem[],
  amount: (item: ProfitLossItem) => number,
  fallbackParent: string,
  parentColor: (index: number) => string,
  itemColor: string,
): TreemapNode[] {
  const groups = new Map<string, TreemapNode[]>();
  for (const item of items) {
    const parent = item.parent || fallbackParent;
    if (!groups.has(parent)) groups.set(parent, []);
    groups.get(parent)!.push({ name: item.name, size: amount(item), color: itemColor });
  }
  return [...groups].map(([name, children], i) => ({ name, color: parentColor(i), children }));
}

export function buildProfitLossChart(
  report: ProfitLossData | null | undefined,
  kind: ChartKind,
  id: string,
): ChartDescription {
  const income = report?.income ?? [];
  const expenses = report?.expenses ?? [];
  const credit = (item: ProfitLossItem) => amountOf(item.credit);
  const debit = (item: ProfitLossItem) => amountOf(item.debit);
  const amountSeries = [{ dataKey: "amount", name: "Amount", color: paletteColor(0) }];
  const valueSeries = [{ dataKey: "value", name: "Amount", color: paletteColor(0) }];

  switch (kind) {
    case "bar": {
      const ledgers = [
        ...income.filter(isLedger).map((item) => ({ item, amount: credit(item) })),
        ...expenses.filter(isLedger).map((item) => ({ item, amount: debit(item) })),
      ].map(({ item, amount }) => ({ ...item, amount, formattedName: formattedName(item) }));
      const cut = ledgers.length > TOP_ITEMS;
      const rows = cut ? largest(ledgers, (row) => row.amount, TOP_ITEMS) : ledgers;
      return seriesChart(
        id,
        kind,
        cut ? "Top 10 Income and Expense Accounts" : "Income and Expense Accounts",
        rows,
        "formattedName",
        amountSeries,
      );
    }
    case "line":
    case "area": {
      const summary = report?.summary;
      const rows = [
        { name: "Income", value: amountOf(summary?.total_income) },
        { name: "Expenses", value: amountOf(summary?.total_expenses) },
        { name: "Net Profit/Loss", value: summary ? signedNetProfitLoss(summary) : 0 },
      ];
      return seriesChart(id, kind, "P&L Summary", rows, "name", valueSeries);
    }
    case "composed": {
      const groups = [
        ...income.filter((item) => isGroup(item) && credit(item) > 0).map((item) => ({ name: item.name, value: credit(item) })),
        ...expenses.filter((item) => isGroup(item) && debit(item) > 0).map((item) => ({ name: item.name, value: debit(item) })),
      ];
      const cut = groups.length > TOP_ITEMS;
      return seriesChart(
        id,
        kind,
        cut ? "Top 10 P&L Categories" : "Main P&L Categories",
        cut ? largest(groups, (row) => row.value, TOP_ITEMS) : groups,
        "name",
        valueSeries,
      );
    }
    case "pie": {
      const spent = expenses.filter((item) => isLedger(item) && debit(item) > 0);
      if (spent.length > 0) {
        return pieChart(
          id,
          "Expense Distribution",
          largest(spent, debit, PIE_SLICES).map((item, i) => ({ name: item.name, value: debit(item), color: paletteColor(i + 4) })),
        );
      }
      const earned = income.filter((item) => isLedger(item) && credit(item) > 0);
      return pieChart(
        id,
        "Income Distribution",
        largest(earned, credit, PIE_SLICES).map((item, i) => ({ name: item.name, value: credit(item), color: paletteColor(i) })),
      );
    }
    case "treemap":
      return treemapChart(id, "P&L Accounts Breakdown", [
        {
          name: "Income",
          color: paletteColor(0),
          children: byParent(
            income.filter((item) => isLedger(item) && credit(item) > 0),
            credit,
            "Other Income",
            (i) => paletteColor(i % 4),
            paletteColor(0),
          ),
        },
        {
          name: "Expenses",
          color: paletteColor(1),
          children: byParent(
            expenses.filter((item) => isLedger(item) && debit(item) > 0),
            debit,
            "Other Expenses",
            (i) => paletteColor(i + 4),
            paletteColor(1),
          ),
        },
      ]);
  }
}
