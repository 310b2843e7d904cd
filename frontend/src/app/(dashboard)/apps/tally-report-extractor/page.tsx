"use client";

import * as React from "react";
import { CheckCircle2, FileText, Loader2, XCircle } from "lucide-react";
import { Button } from "@/components/ui/button";
import {
  CheckStatusButton,
  CustomerSelection,
  CustomerTile,
  ErrorBox,
  HeaderBar,
  NoCustomer,
  PageColumn,
  ProgressBlock,
  Section,
  StatusChip,
} from "@/components/tally/tally-frame";
import { useProgressTicker, useTallyPage } from "@/components/tally/use-tally-page";
import { importTallyReportData } from "@/lib/bridge";
import { mapImportError } from "@/lib/tally/import-errors";
import { reportOutcomes, type ExtractionResult } from "@/lib/tally/report-run";
import { cn } from "@/lib/utils";

export default function TallyReportExtractorPage() {
  const page = useTallyPage();
  const { selectedCustomer, firmId, isChosen, setError, setCustomerError, error } = page;

  const [extracting, setExtracting] = React.useState(false);
  const [progress, setProgress] = React.useState(0);
  const [extractionResult, setExtractionResult] = React.useState<ExtractionResult | null>(null);
  const [showResult, setShowResult] = React.useState(false);

  // The outcome shown was asked for the customer chosen then; none of it holds for another.
  const selectedId = selectedCustomer?.id;
  React.useEffect(() => {
    setExtracting(false);
    setProgress(0);
    setExtractionResult(null);
    setShowResult(false);
  }, [selectedId]);

  useProgressTicker(extracting, setProgress);
  React.useEffect(() => {
    if (!extracting && showResult && extractionResult) setProgress(extractionResult.success ? 100 : 0);
  }, [extracting, showResult, extractionResult]);

  async function runExtraction() {
    const customer = selectedCustomer;
    if (!customer || !firmId) {
      setCustomerError("Please select a customer");
      return;
    }
    setError(null);
    setProgress(0);
    setShowResult(false);
    setExtractionResult(null);
    setExtracting(true);
    const result = await importTallyReportData(customer.id, customer.name, firmId);
    if (!isChosen(customer.id)) return;
    setExtractionResult(result);
    if (result.success) {
      void page.loadLastUpdated(customer.id);
    } else {
      setCustomerError(mapImportError(result.message));
      setProgress(0);
    }
    setShowResult(true);
    setExtracting(false);
  }

  const outcomes = reportOutcomes(extractionResult);

  return (
    <PageColumn>
      <HeaderBar title="Tally Report Extractor">
        <StatusChip name="Tally" status={page.tallyStatus} testId="tally-chip" />
        <CheckStatusButton
          checking={page.checkingStatus}
          disabled={page.checkingStatus || extracting}
          onClick={() => void page.checkTally()}
        />
      </HeaderBar>
      <ErrorBox error={error} />
      <CustomerSelection
        customers={page.customers}
        selected={selectedCustomer}
        lastUpdated={page.lastUpdated}
        disabled={extracting}
        onChoose={page.chooseCustomer}
        accentFrame
      />

      <Section title="Extract Reports" subtitle="Extract reports from Tally for the selected customer">
        {!selectedCustomer ? (
          <NoCustomer icon={FileText} text="Please select a customer to extract reports" />
        ) : (
          <>
            <CustomerTile customer={selectedCustomer} />
            {(extracting || progress > 0) && (
              <ProgressBlock
                label="Extraction Progress"
                progress={progress}
                failed={extractionResult !== null && !extractionResult.success}
                running={extracting}
                runningText="Extracting reports from Tally... Please wait"
              />
            )}
            {showResult && extractionResult && (
              <div
                className={cn(
                  "flex gap-3 rounded-md border p-4",
                  extractionResult.success
                    ? "border-green-700/50 bg-green-900/30 text-green-200"
                    : "border-red-700/50 bg-red-900/30 text-red-200",
                )}
              >
                {extractionResult.success ? (
                  <CheckCircle2 className="h-5 w-5 shrink-0 text-green-400" />
                ) : (
                  <XCircle className="h-5 w-5 shrink-0 text-red-400" />
                )}
                <div>
                  <h3 className="font-semibold">
                    {extractionResult.success ? "Report Extraction Successful" : "Report Extraction Failed"}
                  </h3>
                  <p>{extractionResult.success ? extractionResult.message : error || extractionResult.message}</p>
                </div>
              </div>
            )}
            {showResult && outcomes.length > 0 && (
              <div aria-label="Extraction Results" className="flex flex-col gap-2">
                <h3 className="font-semibold text-white">Extraction Results</h3>
                <ul className="grid grid-cols-2 gap-2">
                  {outcomes.map((outcome, index) => (
                    <li
                      key={`${outcome.report}-${index}`}
                      title={outcome.success ? undefined : outcome.message}
                      className="flex items-center justify-between gap-2 rounded-md bg-gray-800/60 px-3 py-2 text-sm"
                    >
                      <span className="flex items-center gap-2 capitalize text-gray-200">
                        <FileText className={cn("h-4 w-4", outcome.success ? "text-green-400" : "text-red-400")} />
                        {outcome.report}
                      </span>
                      <span
                        className={cn(
                          "rounded-full px-2 py-0.5 text-xs",
                          outcome.success ? "bg-green-900/50 text-green-300" : "bg-red-900/50 text-red-300",
                        )}
                      >
                        {outcome.success ? "Success" : "Failed"}
                      </span>
                    </li>
                  ))}
                </ul>
              </div>
            )}
            <Button
              className="self-start bg-blue-600 text-white hover:bg-blue-700"
              disabled={extracting || page.tallyStatus !== "online" || !selectedCustomer}
              onClick={() => void runExtraction()}
            >
              {extracting ? (
                <>
                  <Loader2 className="animate-spin" /> Extracting Reports...
                </>
              ) : (
                <>
                  <FileText /> Extract Tally Reports
                </>
              )}
            </Button>
          </>
        )}
      </Section>
    </PageColumn>
  );
}
