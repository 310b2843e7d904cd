import type { BillsData, PeriodData, ProfitLossData, RatioData, TrialBalanceData } from "./types";

/** The key naming a report section for the charts, the commentary and the presentation. */
export type SectionKey =
  | "trialBalance"
  | "profitAndLoss"
  | "cashFlow"
  | "ratioAnalysis"
  | "billsPayable"
  | "billsReceivable"
  | "overduePayables"
  | "overdueReceivables"
  | "salesRegister"
  | "purchaseRegister";

/** The report data object each section reads. */
export interface SectionData {
  trialBalance: TrialBalanceData;
  profitAndLoss: ProfitLossData;
  cashFlow: PeriodData;
  salesRegister: PeriodData;
  purchaseRegister: PeriodData;
  ratioAnalysis: RatioData;
  billsPayable: BillsData;
  billsReceivable: BillsData;
  overduePayables: BillsData;
  overdueReceivables: BillsData;
}

export type BillSectionKey = "billsPayable" | "billsReceivable" | "overduePayables" | "overdueReceivables";
export type PeriodSectionKey = "cashFlow" | "salesRegister" | "purchaseRegister";

type ReadBack =
  | { command: "get_trial_balance_data" | "get_profit_loss_data" | "get_ratio_analysis_data" }
  | { command: "get_report_data"; reportType: string }
  | { command: "get_bills_data"; billType: string };

export type Section = {
  /** the tab's identifier */
  id: string;
  /** the tab's and the header's text */
  name: string;
  key: SectionKey;
  readBack: ReadBack;
};

/** The dashboard's ten sections, in tab order. */
export const SECTIONS: readonly Section[] = [
  { id: "trial-balance", name: "Trial Balance", key: "trialBalance", readBack: { command: "get_trial_balance_data" } },
  { id: "profit-loss", name: "Profit and Loss", key: "profitAndLoss", readBack: { command: "get_profit_loss_data" } },
  {
    id: "cash-flow",
    name: "Cash Flow",
    key: "cashFlow",
    readBack: { command: "get_report_data", reportType: "Cash Flow" },
  },
  {
    id: "ratio-analysis",
    name: "Ratio Analysis",
    key: "ratioAnalysis",
    readBack: { command: "get_ratio_analysis_data" },
  },
  {
    id: "bills-payable",
    name: "Bills Payable",
    key: "billsPayable",
    readBack: { command: "get_bills_data", billType: "Bills Payable" },
  },
  {
    id: "bills-receivable",
    name: "Bills Receivable",
    key: "billsReceivable",
    readBack: { command: "get_bills_data", billType: "Bills Receivable" },
  },
  {
    id: "overdue-payables",
    name: "Overdue Payables",
    key: "overduePayables",
    readBack: { command: "get_bills_data", billType: "Overdue Payables" },
  },
  {
    id: "overdue-receivables",
    name: "Overdue Receivables",
    key: "overdueReceivables",
    readBack: { command: "get_bills_data", billType: "Overdue Receivables" },
  },
  {
    id: "sales-register",
    name: "Sales Register",
    key: "salesRegister",
    readBack: { command: "get_report_data", reportType: "Sales Register" },
  },
  {
    id: "purchase-register",
    name: "Purchase Register",
    key: "purchaseRegister",
    readBack: { command: "get_report_data", reportType: "Purchase Register" },
  },
];

/** The section the dashboard opens on. */
export const FIRST_SECTION: Section = SECTIONS[0];

export function sectionOf(key: SectionKey): Section {
  return SECTIONS.find((section) => section.key === key)!;
}

/** The display name of a section ("Bills Payable" for `billsPayable`). */
export function sectionName(key: SectionKey): string {
  return sectionOf(key).name;
}
