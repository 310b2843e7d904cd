"use client";

import * as React from "react";
import { extractTallyStatistics, importTallyData, type WrapperFailure } from "@/lib/bridge";
import type { ImportAnswer } from "@/lib/commands";
import { failureText } from "@/lib/failure-text";
import type { Customer } from "@/lib/tally/customers";
import { mapImportError } from "@/lib/tally/import-errors";
import { clearRetryCount, countRetry, readRetryCount } from "@/lib/tally/retry-count";
import {
  afterVerification,
  compareWithStatistics,
  countImported,
  incrementalMessage,
  isIncremental,
  retryingMessage,
  STATISTICS_MISSING,
  VERIFYING,
  type ImportCounts,
  type Verification,
} from "@/lib/tally/verification";
import { useRunProgress, type TallyPage } from "./use-tally-page";

export type ImportResult = ImportAnswer | WrapperFailure;

/** One import cycle: the user's run and the automatic retries that its verification asks for. */
export type ImportRun = {
  /** an import call, with its verification, is under way */
  importing: boolean;
  /** the answer of the cycle's latest import call */
  importResult: ImportResult | null;
  /** the run has ended and its outcome is to be shown */
  showResult: boolean;
  verifying: boolean;
  verification: Verification | null;
  /** the automatic retry that started the latest run; 0 for the user's own */
  retryCount: number;
  /** an automatic retry is waiting for its turn */
  retryPending: boolean;
  /** the progress and verification message */
  statusMessage: string | null;
};

const IDLE: ImportRun = {
  importing: false,
  importResult: null,
  showResult: false,
  verifying: false,
  verification: null,
  retryCount: 0,
  retryPending: false,
  statusMessage: null,
};

type ImportStep =
  | { type: "started"; retries: number }
  | { type: "answered"; result: ImportResult }
  | { type: "verifying" }
  | { type: "verified"; verification: Verification }
  | { type: "verification-over" }
  | { type: "retry-due"; message: string }
  | { type: "retry-dropped" }
  | { type: "ended"; message?: string }
  | { type: "stopped" }
  | { type: "reset" };

function importRun(run: ImportRun, step: ImportStep): ImportRun {
  switch (step.type) {
    case "started":
      return {
        ...run,
        importing: true,
        importResult: null,
        showResult: false,
        verification: null,
        retryCount: step.retries,
        retryPending: false,
        statusMessage: step.retries > 0 ? retryingMessage(step.retries) : null,
      };
    case "answered":
      return { ...run, importResult: step.result };
    case "verifying":
      return { ...run, verifying: true, statusMessage: VERIFYING };
    case "verified":
      return { ...run, verification: step.verification };
    case "verification-over":
      return { ...run, verifying: false };
    case "retry-due":
      return { ...run, retryPending: true, statusMessage: step.message };
    case "retry-dropped":
      return { ...run, retryPending: false };
    case "ended":
      return { ...run, showResult: true, statusMessage: step.message ?? run.statusMessage };
    case "stopped":
      return { ...run, importing: false };
    case "reset":
      return IDLE;
  }
}

const RETRY_DELAY_MS = 2000;

/**
 * The import of the chosen customer's tables: the run, its check against Tally's statistics and up to two automatic
 * full imports after a mismatch (counted in local storage). `onRunStart` is told when a run begins. A run belongs to
 * the customer it was started for: an answer that arrives after another customer was chosen is dropped, and a retry
 * still waiting is called off.
 */
export function useTallyImport(page: TallyPage, onRunStart: () => void) {
  const { isChosen, setError, setCustomerError, loadLastUpdated, firmId } = page;
  const [run, dispatch] = React.useReducer(importRun, IDLE);
  const progress = useRunProgress(run.importing, run.showResult ? run.importResult : null);
  const resetProgress = progress.reset;

  // A scheduled automatic retry; it belongs to the customer and the visit it was scheduled in.
  const retryTimer = React.useRef<number | undefined>(undefined);
  const cancelRetry = React.useCallback(() => {
    window.clearTimeout(retryTimer.current);
    retryTimer.current = undefined;
    dispatch({ type: "retry-dropped" });
  }, []);

  React.useEffect(() => {
    clearRetryCount();
    return () => {
      cancelRetry();
      clearRetryCount();
    };
  }, [cancelRetry]);

  const selectedId = page.selectedCustomer?.id;
  React.useEffect(() => {
    cancelRetry();
    clearRetryCount();
    dispatch({ type: "reset" });
    resetProgress();
  }, [selectedId, cancelRetry, resetProgress]);

  /** The import's counts beside Tally's statistics; null when another customer was chosen meanwhile. */
  async function verifyImport(counts: ImportCounts, customer: Customer): Promise<Verification | null> {
    dispatch({ type: "verifying" });
    try {
      const statistics = await extractTallyStatistics(customer.id, customer.name, firmId);
      if (!isChosen(customer.id)) return null;
      if (statistics.success !== true) throw new Error(STATISTICS_MISSING);
      const verification = compareWithStatistics(counts, statistics.data);
      dispatch({ type: "verified", verification });
      return verification;
    } catch (failure) {
      console.error("Error verifying data:", failure);
      throw failure;
    } finally {
      if (isChosen(customer.id)) dispatch({ type: "verification-over" });
    }
  }

  async function runImport(automatic: boolean) {
    const customer = page.requireCustomer();
    if (!customer) return;
    const current = () => isChosen(customer.id);
    setError(null);
    resetProgress();
    onRunStart();
    if (!automatic) clearRetryCount();
    dispatch({ type: "started", retries: automatic ? countRetry() : 0 });
    try {
      // An incremental retry would fetch nothing that the run before missed: a retry imports every table afresh.
      const result = await importTallyData(customer.id, customer.name, firmId, automatic);
      if (!current()) return;
      dispatch({ type: "answered", result });
      if (result.success !== true) {
        setCustomerError(mapImportError(result.message));
        resetProgress();
        return;
      }
      void loadLastUpdated(customer.id);
      const counts = countImported(result);
      // Only what changed since the last import was asked for: its counts say nothing of the books' totals.
      if (isIncremental(result)) {
        dispatch({ type: "ended", message: incrementalMessage(counts) });
        clearRetryCount();
        return;
      }
      const checked = await verifyImport(counts, customer);
      if (!checked) return;
      const next = afterVerification(checked, readRetryCount());
      if (next.next === "retry") {
        dispatch({ type: "retry-due", message: next.message });
        retryTimer.current = window.setTimeout(() => {
          retryTimer.current = undefined;
          void runImportRef.current(true);
        }, RETRY_DELAY_MS);
      } else {
        dispatch({ type: "ended", message: next.message });
        clearRetryCount();
      }
    } catch (failure) {
      if (!current()) return;
      console.error("Error running import:", failure);
      setCustomerError(mapImportError(failureText(failure)) || "Failed to run import. Please try again.");
      resetProgress();
      dispatch({ type: "ended" });
    } finally {
      if (current()) dispatch({ type: "stopped" });
    }
  }
  // the retry runs a render later, with the state of then
  const runImportRef = React.useRef(runImport);
  runImportRef.current = runImport;

  const verified = run.verification?.vouchersMatch === true && run.verification.ledgersMatch;
  // An import whose counts still disagree with Tally's after its last attempt has not succeeded.
  const failedCheck = run.showResult && run.verification !== null && !verified;
  const incremental = run.importResult?.success === true && isIncremental(run.importResult);
  return {
    ...run,
    progress: progress.progress,
    /** a run is under way or an automatic retry is waiting for its turn */
    busy: run.importing || run.retryPending,
    /** the progress bar shows a failure: a failed import call or a check that still disagrees */
    failed: (run.importResult !== null && !run.importResult.success) || failedCheck,
    /** how the status message reads */
    tone: verified ? "verified" : incremental ? "incremental" : "warning",
    /** the import answer to show as a success: the run has ended and no disagreeing check stands against it */
    succeeded: run.showResult && !failedCheck ? run.importResult : null,
    /** the user's run, which starts a new cycle */
    runImport: () => runImport(false),
  } as const;
}
