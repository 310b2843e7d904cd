import type { ImportAnswer, TableResult } from "@/lib/commands";

/** Rows of the voucher and ledger tables that one import wrote. */
export type ImportCounts = { voucherCount: number; ledgerCount: number };

/** A full import's counts beside Tally's own statistics. */
export type Verification = ImportCounts & {
  vouchersMatch: boolean;
  ledgersMatch: boolean;
  /** Tally's vouchers less the cancelled ones: the cancelled are not exported. */
  voucherStats: number;
  ledgerStats: number;
  totalDirect: number;
  totalCancelled: number;
};

export const VERIFIED = "Data verification successful! All records match Tally statistics.";
export const VERIFYING = "Validating extracted data against Tally statistics...";
export const STATISTICS_MISSING = "Failed to get Tally statistics for verification";
export const RETRYING = "Data verification failed. Some records might be missing. Retrying import...";
export const GAVE_UP =
  "Data verification failed after 3 attempts. There might be discrepancies between Tally and extracted data.";

/** Automatic retries after the user's own run: three attempts in all. */
const MAX_RETRIES = 2;

function countOf(entries: readonly TableResult[] | undefined, table: string): number {
  // a failed table wrote nothing that can be counted
  const entry = entries?.find((candidate) => candidate.table === table && candidate.success === true);
  return typeof entry?.count === "number" ? entry.count : 0;
}

export function countImported(result: Pick<ImportAnswer, "tables"> | null | undefined): ImportCounts {
  const tables = result?.tables;
  return {
    voucherCount: countOf(tables?.transaction, "raw_trn_voucher"),
    ledgerCount: countOf(tables?.master, "raw_mst_ledger"),
  };
}

function field(value: unknown, ...path: string[]): unknown {
  return path.reduce<unknown>(
    (at, key) => (at !== null && typeof at === "object" ? (at as Record<string, unknown>)[key] : undefined),
    value,
  );
}

const whole = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

/** Compares an import's counts with the statistics data of `extract_tally_statistics`. */
export function compareWithStatistics(counts: ImportCounts, statistics: unknown): Verification {
  const totalDirect = whole(field(statistics, "voucher_totals", "total_direct"));
  const totalCancelled = whole(field(statistics, "voucher_totals", "total_cancelled"));
  const voucherStats = totalDirect - totalCancelled;
  const ledgerStats = whole(field(statistics, "account_types", "Ledgers", "STATDIRECT"));
  return {
    ...counts,
    voucherStats,
    ledgerStats,
    totalDirect,
    totalCancelled,
    vouchersMatch: counts.voucherCount === voucherStats,
    ledgersMatch: counts.ledgerCount === ledgerStats,
  };
}

/**
 * An incremental import wrote only what changed since the last one, so its counts cannot be compared with Tally's
 * totals; only a full import (every table asked from the start) is verified.
 */
export const isIncremental = (result: Pick<ImportAnswer, "incremental">): boolean => result.incremental === true;

const records = (count: number, what: string) => `${count} new or changed ${what}${count === 1 ? "" : "s"}`;

export function incrementalMessage({ voucherCount, ledgerCount }: ImportCounts): string {
  return (
    `Incremental import: ${records(voucherCount, "voucher")} and ${records(ledgerCount, "ledger")} ` +
    "since the last import. Only a full import is compared with Tally's totals."
  );
}

export type AfterVerification = { next: "done"; message: string } | { next: "retry"; message: string };

/** What follows a verification, given how many automatic retries this cycle has run. */
export function afterVerification(verification: Verification, retries: number): AfterVerification {
  if (verification.vouchersMatch && verification.ledgersMatch) return { next: "done", message: VERIFIED };
  if (retries < MAX_RETRIES) return { next: "retry", message: RETRYING };
  return { next: "done", message: GAVE_UP };
}

export const retryingMessage = (retries: number) => `Retrying import (Attempt ${retries + 1}/3)...`;
