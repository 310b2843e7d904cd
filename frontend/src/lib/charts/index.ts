import type { SectionData, SectionKey } from "@/lib/reports/sections";
import type { TrialBalanceAccount } from "@/lib/reports/types";
import { buildBillsChart } from "./bills";
import { buildPeriodChart } from "./periods";
import { buildProfitLossChart } from "./profit-loss";
import { buildRatioChart } from "./ratios";
import { buildTrialBalanceChart } from "./trial-balance";
import type { ChartDescription, ChartKind } from "./types";

export * from "./types";
export { signedNetProfitLoss } from "./profit-loss";

/** What a section hands the chart builders: the trial balance its accounts, every other section its report. */
export type ChartInput = {
  [K in SectionKey]: K extends "trialBalance" ? TrialBalanceAccount[] : SectionData[K];
};

/** The description of one chart of a section's report data; `id` names the chart. */
export function buildChartData<K extends SectionKey>(
  reportData: ChartInput[K] | null | undefined,
  typeKey: K,
  kind: ChartKind,
  id: string,
): ChartDescription {
  const section: SectionKey = typeKey;
  switch (section) {
    case "trialBalance":
      return buildTrialBalanceChart(reportData as ChartInput["trialBalance"], kind, id);
    case "profitAndLoss":
      return buildProfitLossChart(reportData as ChartInput["profitAndLoss"], kind, id);
    case "cashFlow":
    case "salesRegister":
    case "purchaseRegister":
      return buildPeriodChart(reportData as ChartInput[typeof section], section, kind, id);
    case "billsPayable":
    case "billsReceivable":
    case "overduePayables":
    case "overdueReceivables":
      return buildBillsChart(reportData as ChartInput[typeof section], section, kind, id);
    case "ratioAnalysis":
      return buildRatioChart(reportData as ChartInput["ratioAnalysis"], kind, id);
  }
}
