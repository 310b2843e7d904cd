import { describe, expect, it } from "vitest";
import type { TableResult } from "@/lib/commands";
import {
  afterVerification,
  compareWithStatistics,
  countImported,
  GAVE_UP,
  incrementalMessage,
  isIncremental,
  RETRYING,
  retryingMessage,
  VERIFIED,
  type Verification,
} from "./verification";

const entry = (table: string, count: number, success = true): TableResult => ({
  table,
  success,
  count,
  error: success ? null : "Tally query error",
});

describe("countImported", () => {
  it.each([
    ["no tables (a failed import)", undefined, { voucherCount: 0, ledgerCount: 0 }],
    [
      "the counts of the voucher and ledger tables only",
      { master: [entry("raw_mst_group", 5), entry("raw_mst_ledger", 7)], transaction: [entry("raw_trn_voucher", 8)] },
      { voucherCount: 8, ledgerCount: 7 },
    ],
    [
      "a failed entry as nothing imported",
      { master: [entry("raw_mst_ledger", 7, false)], transaction: [entry("raw_trn_voucher", 3, false)] },
      { voucherCount: 0, ledgerCount: 0 },
    ],
    [
      "the first successful entry of a table",
      {
        master: [entry("raw_mst_ledger", 1, false), entry("raw_mst_ledger", 4), entry("raw_mst_ledger", 9)],
        transaction: [],
      },
      { voucherCount: 0, ledgerCount: 4 },
    ],
    [
      "a table of the other section as not there",
      { master: [entry("raw_trn_voucher", 8)], transaction: [entry("raw_mst_ledger", 7)] },
      { voucherCount: 0, ledgerCount: 0 },
    ],
  ])("takes %s", (_, tables, expected) => {
    expect(countImported({ tables })).toEqual(expected);
  });
});

const statistics = (direct: number, cancelled: number, ledgers?: number) => ({
  voucher_totals: { total_direct: direct, total_cancelled: cancelled },
  account_types: ledgers === undefined ? { Groups: { STATDIRECT: 30 } } : { Ledgers: { STATDIRECT: ledgers } },
});

describe("compareWithStatistics", () => {
  it.each([
    [
      "cancelled vouchers are not expected among the imported",
      { voucherCount: 8, ledgerCount: 12 },
      statistics(10, 2, 12),
      { voucherStats: 8, ledgerStats: 12, vouchersMatch: true, ledgersMatch: true },
    ],
    [
      "an import that wrote no vouchers against Tally's count",
      { voucherCount: 0, ledgerCount: 12 },
      statistics(10, 0, 12),
      { voucherStats: 10, vouchersMatch: false, ledgersMatch: true },
    ],
    [
      "no Ledgers entry as 0 ledgers",
      { voucherCount: 0, ledgerCount: 3 },
      statistics(0, 0),
      { voucherStats: 0, ledgerStats: 0, vouchersMatch: true, ledgersMatch: false },
    ],
    [
      "no data at all as 0 everywhere",
      { voucherCount: 0, ledgerCount: 0 },
      null,
      { totalDirect: 0, totalCancelled: 0, vouchersMatch: true, ledgersMatch: true },
    ],
    [
      "figures that are not numbers as 0",
      { voucherCount: 5, ledgerCount: 0 },
      { voucher_totals: { total_direct: "5", total_cancelled: null } },
      { totalDirect: 0, voucherStats: 0, vouchersMatch: false },
    ],
  ])("compares %s", (_, counts, data, expected) => {
    expect(compareWithStatistics(counts, data)).toMatchObject({ ...counts, ...expected });
  });
});

describe("after an import", () => {
  const checked = (vouchersMatch: boolean, ledgersMatch: boolean) =>
    ({ vouchersMatch, ledgersMatch }) as Verification;

  it.each([
    ["both match", checked(true, true), 0, { next: "done", message: VERIFIED }],
    ["both match on the last attempt", checked(true, true), 2, { next: "done", message: VERIFIED }],
    ["the user's run mismatches", checked(false, true), 0, { next: "retry", message: RETRYING }],
    ["the first retry mismatches", checked(true, false), 1, { next: "retry", message: RETRYING }],
    ["the second retry mismatches", checked(false, false), 2, { next: "done", message: GAVE_UP }],
  ])("when %s", (_, verification, retries, expected) => {
    expect(afterVerification(verification, retries)).toEqual(expected);
  });

  it("announces the retries as attempts 2 and 3 of 3", () => {
    expect([1, 2].map(retryingMessage)).toEqual(["Retrying import (Attempt 2/3)...", "Retrying import (Attempt 3/3)..."]);
  });

  it.each([
    [{ incremental: true }, true],
    [{ incremental: false }, false],
    // a back-end that does not say is taken as a full import: verified as before
    [{}, false],
  ])("takes %j as incremental: %s", (result, expected) => {
    expect(isIncremental(result)).toBe(expected);
  });

  it.each([
    [
      { voucherCount: 3, ledgerCount: 1 },
      "Incremental import: 3 new or changed vouchers and 1 new or changed ledger since the last import. " +
        "Only a full import is compared with Tally's totals.",
    ],
    [
      { voucherCount: 0, ledgerCount: 0 },
      "Incremental import: 0 new or changed vouchers and 0 new or changed ledgers since the last import. " +
        "Only a full import is compared with Tally's totals.",
    ],
  ])("tells an incremental import's counts: %j", (counts, expected) => {
    expect(incrementalMessage(counts)).toBe(expected);
  });
});
