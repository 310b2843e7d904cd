"use client";

import { CheckCircle2, FileText, XCircle } from "lucide-react";
import {
  CustomerSection,
  PillRow,
  ProgressBlock,
  ResultBanner,
  RunButton,
  TallyPageFrame,
} from "@/components/tally/tally-frame";
import { useReportExtraction } from "@/components/tally/use-report-extraction";
import { useTallyPage } from "@/components/tally/use-tally-page";
import { cn } from "@/lib/utils";

/** The full report extraction of a client's books in Tally. */
export default function TallyReportExtractorPage() {
  const page = useTallyPage();
  const run = useReportExtraction(page);
  const { extracting, extractionResult: result, showResult } = run;

  return (
    <TallyPageFrame title="Tally Report Extractor" page={page} running={extracting} accentFrame>
      <CustomerSection
        title="Extract Reports"
        subtitle="Extract reports from Tally for the selected customer"
        icon={FileText}
        prompt="Please select a customer to extract reports"
        customer={page.selectedCustomer}
      >
        <ProgressBlock
          label="Extraction Progress"
          progress={run.progress}
          failed={result !== null && !result.success}
          running={extracting}
          runningText="Extracting reports from Tally... Please wait"
        />
        {showResult &&
          result &&
          (result.success ? (
            <ResultBanner
              tone="success"
              icon={CheckCircle2}
              heading="Report Extraction Successful"
              message={result.message}
            />
          ) : (
            <ResultBanner
              tone="failure"
              icon={XCircle}
              heading="Report Extraction Failed"
              message={page.error || result.message}
            />
          ))}
        {showResult && run.outcomes.length > 0 && (
          <div aria-label="Extraction Results" className="flex flex-col gap-2">
            <h3 className="font-semibold text-white">Extraction Results</h3>
            <ul className="grid grid-cols-2 gap-2">
              {run.outcomes.map((outcome, index) => (
                <PillRow
                  key={`${outcome.report}-${index}`}
                  title={outcome.success ? undefined : outcome.message}
                  name={
                    <>
                      <FileText className={cn("h-4 w-4", outcome.success ? "text-green-400" : "text-red-400")} />
                      <span className="capitalize">{outcome.report}</span>
                    </>
                  }
                  pill={outcome.success ? "Success" : "Failed"}
                  tone={outcome.success ? "complete" : "failed"}
                />
              ))}
            </ul>
          </div>
        )}
        <RunButton
          icon={FileText}
          text="Extract Tally Reports"
          running={extracting}
          runningText="Extracting Reports..."
          disabled={extracting || page.tallyStatus !== "online" || !page.selectedCustomer}
          onClick={() => void run.runExtraction()}
        />
      </CustomerSection>
    </TallyPageFrame>
  );
}
