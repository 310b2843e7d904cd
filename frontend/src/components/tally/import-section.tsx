"use client";

import { CheckCircle2, Database, Loader2, RotateCw, ShieldAlert, ShieldCheck } from "lucide-react";
import type { TableResult } from "@/lib/commands";
import type { Verification } from "@/lib/tally/verification";
import { cn } from "@/lib/utils";
import { CustomerSection, PillRow, ProgressBlock, ResultBanner, RunButton } from "./tally-frame";
import type { useTallyImport } from "./use-tally-import";
import type { TallyPage } from "./use-tally-page";

const MESSAGE_TONES = {
  verified: { tone: "success", icon: ShieldCheck },
  incremental: { tone: "notice", icon: ShieldCheck },
  warning: { tone: "warning", icon: ShieldAlert },
} as const;

const IMPORT = { icon: Database, text: "Import Tally Data" };
const RETRY = { icon: RotateCw, text: "Retry Import" };

/** The "Import Data" section: the import run of the chosen customer, its verification and its outcome. */
export function ImportSection({ page, run }: { page: TallyPage; run: ReturnType<typeof useTallyImport> }) {
  const { verification, statusMessage, succeeded } = run;
  const tables = succeeded?.success === true && "tables" in succeeded ? succeeded.tables : undefined;
  const message = MESSAGE_TONES[run.tone];
  return (
    <CustomerSection
      title="Import Data"
      subtitle="Import Tally data for the selected customer"
      icon={Database}
      prompt="Please select a customer to import data"
      customer={page.selectedCustomer}
    >
      <ProgressBlock
        label="Import Progress"
        progress={run.progress}
        failed={run.failed}
        running={run.importing}
        runningText={statusMessage ?? "Importing data from Tally... Please wait"}
      />
      {run.verifying && (
        <p className="flex items-center gap-2 rounded-md bg-blue-500/10 p-3 text-sm text-blue-200">
          <ShieldCheck className="h-5 w-5" />
          <Loader2 className="h-4 w-4 animate-spin" />
          {statusMessage}
        </p>
      )}
      {statusMessage && !run.verifying && !run.importing && (
        <ResultBanner
          data-testid="verification-message"
          data-tone={run.tone}
          tone={message.tone}
          icon={message.icon}
          heading="Data Verification"
          message={statusMessage}
        />
      )}
      {verification && !run.importing && <VerificationDetails verification={verification} />}
      {succeeded && (
        <ResultBanner tone="success" icon={CheckCircle2} heading="Import Successful" message={succeeded.message} />
      )}
      {tables && (
        <div className="flex flex-col gap-4">
          <h3 className="font-semibold text-white">Import Results</h3>
          <TableGrid title="Master Tables" entries={tables.master} />
          <TableGrid title="Transaction Tables" entries={tables.transaction} />
        </div>
      )}
      <RunButton
        {...(run.retryCount > 0 ? RETRY : IMPORT)}
        running={run.importing}
        runningText="Importing Data..."
        disabled={run.busy || page.tallyStatus !== "online" || !page.selectedCustomer}
        onClick={() => void run.runImport()}
      />
    </CustomerSection>
  );
}

function VerificationDetails({ verification }: { verification: Verification }) {
  const cards = [
    {
      title: "Vouchers",
      match: verification.vouchersMatch,
      tally: verification.voucherStats,
      got: verification.voucherCount,
    },
    {
      title: "Ledgers",
      match: verification.ledgersMatch,
      tally: verification.ledgerStats,
      got: verification.ledgerCount,
    },
  ];
  return (
    <div className="flex flex-col gap-2">
      <h3 className="font-semibold text-white">Verification Details</h3>
      <div className="grid grid-cols-2 gap-4">
        {cards.map((card) => (
          <div
            key={card.title}
            aria-label={card.title}
            className={cn(
              "rounded-md border p-4 text-sm",
              card.match ? "border-green-700/50 bg-green-900/30" : "border-red-700/50 bg-red-900/30",
            )}
          >
            <div className="flex justify-between font-semibold text-white">
              <span>{card.title}</span>
              <span className={card.match ? "text-green-300" : "text-red-300"}>
                {card.match ? "Match" : "Mismatch"}
              </span>
            </div>
            <p className="text-gray-300">Tally Count: {card.tally}</p>
            <p className="text-gray-300">Extracted: {card.got}</p>
          </div>
        ))}
      </div>
    </div>
  );
}

function TableGrid({ title, entries }: { title: string; entries: TableResult[] }) {
  return (
    <div aria-label={title} className="flex flex-col gap-2">
      <h4 className="text-sm font-medium text-blue-300">{title}</h4>
      <ul className="grid grid-cols-2 gap-2">
        {entries.map((entry, index) => (
          <PillRow
            key={`${entry.table}-${index}`}
            name={entry.table}
            pill={entry.success ? `${entry.count} records` : "Failed"}
            tone={entry.success ? "complete" : "failed"}
          />
        ))}
      </ul>
    </div>
  );
}
