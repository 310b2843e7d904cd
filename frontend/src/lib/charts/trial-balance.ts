import type { TrialBalanceAccount } from "@/lib/reports/types";
import {
  amountOf,
  paletteColor,
  pieChart,
  seriesChart,
  treemapChart,
  type ChartDescription,
  type ChartKind,
  type ChartRow,
  type PieSlice,
} from "./types";

/** Beyond this many accounts the series charts show the main groups only. */
const DETAILED_ACCOUNT_LIMIT = 12;

const CONDENSED_GROUPS = [
  "Capital Account",
  "Loans (Liability)",
  "Current Liabilities",
  "Fixed Assets",
  "Current Assets",
  "Sales Accounts",
  "Purchase Accounts",
  "Direct Incomes",
  "Indirect Incomes",
  "Indirect Expenses",
  "Profit & Loss A/c",
];
const OTHERS = "Others";

type Account = { account_name: string; debit: number; credit: number; netValue: number };

function prepare(accounts: readonly TrialBalanceAccount[]): Account[] {
  return accounts.map((account) => {
    const debit = amountOf(account.debit);
    const credit = amountOf(account.credit);
    return { ...account, debit, credit, netValue: credit - debit };
  });
}

/** The listed groups and "Others", each summing the accounts of exactly its name; empty groups left out. */
function condense(accounts: readonly Account[]): ChartRow[] {
  const rows = [...CONDENSED_GROUPS, OTHERS].map((name) => ({ account_name: name, debit: 0, credit: 0 }));
  const byName = new Map(rows.map((row) => [row.account_name, row]));
  for (const account of accounts) {
    const row = CONDENSED_GROUPS.includes(account.account_name) ? byName.get(account.account_name)! : byName.get(OTHERS)!;
    row.debit += account.debit;
    row.credit += account.credit;
  }
  return rows.filter((row) => row.debit > 0 || row.credit > 0);
}

function creditOrDebitPie(id: string, accounts: readonly Account[]): ChartDescription {
  const credits = accounts.filter((account) => account.credit > 0);
  if (credits.length > 0) {
    const slices: PieSlice[] = credits.map((account, i) => ({
      name: account.account_name,
      value: account.credit,
      color: paletteColor(i + 5),
    }));
    return pieChart(id, "Credit Distribution", slices);
  }
  const slices: PieSlice[] = accounts
    .filter((account) => account.debit > 0)
    .map((account, i) => ({ name: account.account_name, value: account.debit, color: paletteColor(i) }));
  return pieChart(id, "Debit Distribution", slices);
}

export function buildTrialBalanceChart(
  input: readonly TrialBalanceAccount[] | null | undefined,
  kind: ChartKind,
  id: string,
): ChartDescription {
  const accounts = prepare(input ?? []);
  switch (kind) {
    case "pie":
      return creditOrDebitPie(id, accounts);
    case "treemap": {
      const debitSide = accounts.filter((account) => account.netValue < 0);
      const creditSide = accounts.filter((account) => account.netValue >= 0);
      return treemapChart(id, "Trial Balance Hierarchical View", [
        {
          name: "Debit Accounts",
          color: paletteColor(1),
          children: debitSide.map((account) => ({
            name: account.account_name,
            size: Math.abs(account.netValue),
            color: paletteColor(1),
          })),
        },
        {
          name: "Credit Accounts",
          color: paletteColor(0),
          children: creditSide.map((account) => ({
            name: account.account_name,
            size: account.netValue,
            color: paletteColor(0),
          })),
        },
      ]);
    }
    default: {
      const condensed = accounts.length > DETAILED_ACCOUNT_LIMIT;
      return seriesChart(
        id,
        kind,
        condensed ? "Condensed Trial Balance" : "Detailed Trial Balance",
        condensed ? condense(accounts) : accounts,
        "account_name",
        [
          { dataKey: "debit", name: "Debit", color: paletteColor(1) },
          { dataKey: "credit", name: "Credit", color: paletteColor(0) },
        ],
      );
    }
  }
}
