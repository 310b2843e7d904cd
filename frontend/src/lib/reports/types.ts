/**
 * The report data objects the back-end stores and reads back, as the pages read them. Every object carries the
 * company and the time of its extraction; the fields below are the ones the pages use (objects may hold more).
 */

export type ReportBase = { company_name: string; extraction_timestamp: string };

export type TrialBalanceAccount = { account_name: string; debit: number; credit: number };
export type TrialBalanceData = ReportBase & {
  accounts: TrialBalanceAccount[];
  total_debit: number;
  total_credit: number;
};

export type ProfitLossItem = { name: string; parent?: string | null; credit?: number; debit?: number; is_group?: boolean };
export type ProfitLossData = ReportBase & {
  income: ProfitLossItem[];
  expenses: ProfitLossItem[];
  /** `net_profit_loss` is never negative; `is_profit` tells which it is. */
  summary: { total_income: number; total_expenses: number; net_profit_loss: number; is_profit: boolean };
};

/** Cash flow and the sales and purchase registers: one row per period (a month). */
export type Period = { period: string; inflow: number; outflow: number; net_flow: number };
export type PeriodData = ReportBase & {
  periods: Period[];
  summary: { total_inflow: number; total_outflow: number; total_net_flow: number };
};

/** `date` is Tally's text (DD-MM-YYYY); the optional fields are absent where Tally gives none. */
export type Bill = {
  amount: number;
  date?: string;
  due_date?: string;
  overdue_days?: number;
  party: string;
  reference?: string;
};
export type PartyTotal = { party: string; amount: number; bill_count: number };
export type BillsData = ReportBase & {
  bills: Bill[];
  summary: { total_amount: number; bills_count: number; parties: PartyTotal[] };
};

export type Ratio = {
  name: string;
  value: string;
  numeric_value: number;
  category: string;
  is_ratio: boolean;
  is_percentage: boolean;
  is_debit: boolean;
  is_credit: boolean;
};
/** `all` and one list per non-empty category, keyed by the category's name. */
export type RatioData = ReportBase & { ratios: { all: Ratio[] } & Record<string, Ratio[]> };
