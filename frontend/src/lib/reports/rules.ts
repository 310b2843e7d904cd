import { amountOf } from "@/lib/money";
import type { Bill } from "./types";

/**
 * The two judgements the dashboard and the slides both make of a report, made once so that they never disagree.
 */

/** Within a paisa, as the back-end's `is_balanced`: sums of paise-rounded amounts carry float noise. */
const BALANCE_TOLERANCE = 0.01;

/** Whether debits and credits agree. */
export function isBalanced(debit: number, credit: number): boolean {
  return Math.abs(debit - credit) < BALANCE_TOLERANCE;
}

export type Overdue = {
  /** the bills past their due date; a bill without overdue days is current */
  bills: Bill[];
  /** the sum of their amounts */
  amount: number;
  /** that sum as a percentage of `total`: 0 when the total is 0, NaN when the total is not a number */
  share: number;
};

/** The overdue part of a bill list whose amounts add up to `total`: a share of the amount, not of the bill count. */
export function overdueOf(bills: readonly Bill[], total: number): Overdue {
  const overdue = bills.filter((bill) => amountOf(bill.overdue_days) > 0);
  const amount = overdue.reduce((sum, bill) => sum + amountOf(bill.amount), 0);
  return { bills: overdue, amount, share: total === 0 ? 0 : (amount / total) * 100 };
}
