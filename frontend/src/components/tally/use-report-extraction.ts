"use client";

import * as React from "react";
import { importTallyReportData } from "@/lib/bridge";
import { mapImportError } from "@/lib/tally/import-errors";
import { reportOutcomes, type ExtractionResult } from "@/lib/tally/report-run";
import { useRunProgress, type TallyPage } from "./use-tally-page";

type Extraction = {
  extracting: boolean;
  extractionResult: ExtractionResult | null;
  /** the extraction has ended and its outcome is to be shown */
  showResult: boolean;
};

const IDLE: Extraction = { extracting: false, extractionResult: null, showResult: false };

/**
 * The full report extraction for the chosen customer. Its outcome belongs to that customer: an answer that arrives
 * after another customer was chosen is dropped.
 */
export function useReportExtraction(page: TallyPage) {
  const { isChosen, setError, setCustomerError, loadLastUpdated, firmId } = page;
  const [extraction, setExtraction] = React.useState<Extraction>(IDLE);
  const { extracting, extractionResult, showResult } = extraction;
  const progress = useRunProgress(extracting, showResult ? extractionResult : null);
  const resetProgress = progress.reset;

  const selectedId = page.selectedCustomer?.id;
  React.useEffect(() => {
    setExtraction(IDLE);
    resetProgress();
  }, [selectedId, resetProgress]);

  async function runExtraction() {
    const customer = page.requireCustomer();
    if (!customer) return;
    setError(null);
    resetProgress();
    setExtraction({ extracting: true, extractionResult: null, showResult: false });
    const result = await importTallyReportData(customer.id, customer.name, firmId);
    if (!isChosen(customer.id)) return;
    if (result.success) {
      void loadLastUpdated(customer.id);
    } else {
      setCustomerError(mapImportError(result.message));
      resetProgress();
    }
    setExtraction({ extracting: false, extractionResult: result, showResult: true });
  }

  return {
    ...extraction,
    progress: progress.progress,
    /** each report's outcome, when the run tells them */
    outcomes: reportOutcomes(extractionResult),
    runExtraction,
  };
}
