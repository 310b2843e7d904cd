"use client";

import * as React from "react";
import {
  AlertTriangle,
  CheckCircle2,
  Database,
  Loader2,
  RefreshCw,
  RotateCw,
  Server,
  ShieldAlert,
  ShieldCheck,
  XCircle,
} from "lucide-react";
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
import { useProgressTicker, useTallyPage, type TallyStatus } from "@/components/tally/use-tally-page";
import {
  checkClickhouseStatus,
  extractTallyStatistics,
  getSyncStatus,
  importTallyData,
  syncToClickhouse,
  type WrapperFailure,
} from "@/lib/bridge";
import type { ImportAnswer, SyncStatus, TableResult } from "@/lib/commands";
import type { Customer } from "@/lib/tally/customers";
import { mapImportError } from "@/lib/tally/import-errors";
import { clearRetryCount, countRetry, readRetryCount } from "@/lib/tally/retry-count";
import { OFFLINE_NOTE, OFFLINE_SYNC, syncPill } from "@/lib/tally/sync";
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
import { cn } from "@/lib/utils";

type ImportResult = ImportAnswer | WrapperFailure;
/** A sync call's answer, or the notice that none was made because the server is offline. */
type SyncResult = { outcome: "synced" | "failed" | "offline"; message: string };

const RETRY_DELAY_MS = 2000;

const failureText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export default function TallyDataExtractorPage() {
  const page = useTallyPage();
  const { selectedCustomer, firmId, isChosen, setError, setCustomerError } = page;

  const [importing, setImporting] = React.useState(false);
  const [progress, setProgress] = React.useState(0);
  const [importResult, setImportResult] = React.useState<ImportResult | null>(null);
  const [showResult, setShowResult] = React.useState(false);
  const [verifying, setVerifying] = React.useState(false);
  const [verification, setVerification] = React.useState<Verification | null>(null);
  const [retryCount, setRetryCount] = React.useState(0);
  const [retryPending, setRetryPending] = React.useState(false);
  const [statusMessage, setStatusMessage] = React.useState<string | null>(null);

  const [analyticsStatus, setAnalyticsStatus] = React.useState<TallyStatus>("unknown");
  const [syncing, setSyncing] = React.useState(false);
  const [syncResult, setSyncResult] = React.useState<SyncResult | null>(null);
  // null until the status of the last sync has been read
  const [syncTables, setSyncTables] = React.useState<SyncStatus[] | null>(null);

  // A scheduled automatic retry; it belongs to the customer and the visit it was scheduled in.
  const retryTimer = React.useRef<number | undefined>(undefined);
  const cancelRetry = React.useCallback(() => {
    window.clearTimeout(retryTimer.current);
    retryTimer.current = undefined;
    setRetryPending(false);
  }, []);

  React.useEffect(() => {
    clearRetryCount();
    return () => {
      cancelRetry();
      clearRetryCount();
    };
  }, [cancelRetry]);

  // Everything shown below the drop-down was asked for the customer chosen then; none of it holds for another.
  const selectedId = selectedCustomer?.id;
  React.useEffect(() => {
    cancelRetry();
    clearRetryCount();
    setImporting(false);
    setProgress(0);
    setImportResult(null);
    setShowResult(false);
    setVerifying(false);
    setVerification(null);
    setRetryCount(0);
    setStatusMessage(null);
    setSyncing(false);
    setSyncResult(null);
    setSyncTables(null);
  }, [selectedId, cancelRetry]);

  useProgressTicker(importing, setProgress);
  React.useEffect(() => {
    if (!importing && showResult && importResult) setProgress(importResult.success ? 100 : 0);
  }, [importing, showResult, importResult]);

  /** The import's counts beside Tally's statistics; null when another customer was chosen meanwhile. */
  async function verifyImport(counts: ImportCounts, customer: Customer): Promise<Verification | null> {
    setVerifying(true);
    setStatusMessage(VERIFYING);
    try {
      const statistics = await extractTallyStatistics(customer.id, customer.name, firmId);
      if (!isChosen(customer.id)) return null;
      if (statistics.success !== true) throw new Error(STATISTICS_MISSING);
      const result = compareWithStatistics(counts, statistics.data);
      setVerification(result);
      return result;
    } catch (failure) {
      console.error("Error verifying data:", failure);
      throw failure;
    } finally {
      if (isChosen(customer.id)) setVerifying(false);
    }
  }

  async function runImport(automatic: boolean) {
    const customer = selectedCustomer;
    if (!customer || !firmId) {
      setCustomerError("Please select a customer");
      return;
    }
    const current = () => isChosen(customer.id);
    setError(null);
    setProgress(0);
    setSyncResult(null);
    setShowResult(false);
    setRetryPending(false);
    if (automatic) {
      const retries = countRetry();
      setStatusMessage(retryingMessage(retries));
      setRetryCount(retries);
    } else {
      setStatusMessage(null);
      clearRetryCount();
      setRetryCount(0);
    }
    setImporting(true);
    setImportResult(null);
    setVerification(null);
    try {
      // An incremental retry would fetch nothing that the run before missed: a retry imports every table afresh.
      const result = await importTallyData(customer.id, customer.name, firmId, automatic);
      if (!current()) return;
      setImportResult(result);
      if (result.success !== true) {
        setCustomerError(mapImportError(result.message));
        setProgress(0);
        return;
      }
      void page.loadLastUpdated(customer.id);
      const counts = countImported(result);
      // Only what changed since the last import was asked for: its counts say nothing of the books' totals.
      if (isIncremental(result)) {
        setStatusMessage(incrementalMessage(counts));
        setShowResult(true);
        clearRetryCount();
        return;
      }
      const checked = await verifyImport(counts, customer);
      if (!checked) return;
      const next = afterVerification(checked, readRetryCount());
      setStatusMessage(next.message);
      if (next.next === "retry") {
        setRetryPending(true);
        retryTimer.current = window.setTimeout(() => {
          retryTimer.current = undefined;
          void runImportRef.current(true);
        }, RETRY_DELAY_MS);
      } else {
        setShowResult(true);
        clearRetryCount();
      }
    } catch (failure) {
      if (!current()) return;
      console.error("Error running import:", failure);
      setCustomerError(mapImportError(failureText(failure)) || "Failed to run import. Please try again.");
      setProgress(0);
      setShowResult(true);
    } finally {
      if (current()) setImporting(false);
    }
  }
  // the retry runs a render later, with the state of then
  const runImportRef = React.useRef(runImport);
  runImportRef.current = runImport;

  async function checkAnalytics(): Promise<TallyStatus> {
    const result = await checkClickhouseStatus();
    const status = result.success ? "online" : "offline";
    setAnalyticsStatus(status);
    return status;
  }

  async function syncToAnalytics() {
    const customer = selectedCustomer;
    if (!customer || !firmId) {
      setCustomerError("Please select a customer");
      return;
    }
    // the drop-down stays open to choices while a sync runs
    const current = () => isChosen(customer.id);
    setSyncing(true);
    setSyncResult(null);
    setSyncTables(null);
    try {
      const online = (await checkAnalytics()) === "online";
      if (!current()) return;
      if (!online) {
        setSyncResult({ outcome: "offline", message: OFFLINE_SYNC });
        return;
      }
      const result = await syncToClickhouse(customer.id, firmId);
      if (!current()) return;
      setSyncResult({ outcome: result.success ? "synced" : "failed", message: result.message });
      // after a failure too: the rows tell which tables failed and which were copied
      const status = await getSyncStatus(customer.id, firmId);
      if (!current()) return;
      setSyncTables(status.success && "tables" in status && Array.isArray(status.tables) ? status.tables : []);
    } finally {
      if (current()) setSyncing(false);
    }
  }

  const busy = importing || retryPending;
  const incremental = importResult?.success === true && isIncremental(importResult);
  const verified = verification?.vouchersMatch === true && verification.ledgersMatch;
  // An import whose counts still disagree with Tally's after its last attempt has not succeeded.
  const failedCheck = showResult && verification !== null && !verified;
  const succeeded = showResult && !failedCheck ? importResult : null;
  const tables = importResult?.success === true && "tables" in importResult ? importResult.tables : undefined;

  return (
    <PageColumn>
      <HeaderBar title="Vadiz Arov Edizuvade">
        <StatusChip name="Tally" status={page.tallyStatus} testId="tally-chip" />
        <CheckStatusButton
          checking={page.checkingStatus}
          disabled={page.checkingStatus || importing}
          onClick={() => void page.checkTally()}
        />
      </HeaderBar>
      <ErrorBox error={page.error} />
      <CustomerSelection
        customers={page.customers}
        selected={selectedCustomer}
        lastUpdated={page.lastUpdated}
        disabled={importing}
        onChoose={page.chooseCustomer}
      />

      <Section title="Import Data" subtitle="Import Tally data for the selected customer">
        {!selectedCustomer ? (
          <NoCustomer icon={Database} text="Please select a customer to import data" />
        ) : (
          <>
            <CustomerTile customer={selectedCustomer} />
            {(importing || progress > 0) && (
              <ProgressBlock
                label="Import Progress"
                progress={progress}
                failed={(importResult !== null && !importResult.success) || failedCheck}
                running={importing}
                runningText={statusMessage ?? "Importing data from Tally... Please wait"}
              />
            )}
            {verifying && (
              <p className="flex items-center gap-2 rounded-md bg-blue-500/10 p-3 text-sm text-blue-200">
                <ShieldCheck className="h-5 w-5" />
                <Loader2 className="h-4 w-4 animate-spin" />
                {statusMessage}
              </p>
            )}
            {statusMessage && !verifying && !importing && (
              <VerificationMessage
                message={statusMessage}
                tone={verified ? "verified" : incremental ? "incremental" : "warning"}
              />
            )}
            {verification && !importing && <VerificationDetails verification={verification} />}
            {succeeded && (
              <div className="flex gap-3 rounded-md border border-green-700/50 bg-green-900/30 p-4 text-green-200">
                <CheckCircle2 className="h-5 w-5 shrink-0 text-green-400" />
                <div>
                  <h3 className="font-semibold text-green-300">Import Successful</h3>
                  <p>{succeeded.message}</p>
                </div>
              </div>
            )}
            {succeeded && tables && (
              <div className="flex flex-col gap-4">
                <h3 className="font-semibold text-white">Import Results</h3>
                <TableGrid title="Master Tables" entries={tables.master} />
                <TableGrid title="Transaction Tables" entries={tables.transaction} />
              </div>
            )}
            <Button
              className="self-start bg-blue-600 text-white hover:bg-blue-700"
              disabled={busy || page.tallyStatus !== "online" || !selectedCustomer}
              onClick={() => void runImport(false)}
            >
              {importing ? (
                <>
                  <Loader2 className="animate-spin" /> Importing Data...
                </>
              ) : retryCount > 0 ? (
                <>
                  <RotateCw /> Retry Import
                </>
              ) : (
                <>
                  <Database /> Import Tally Data
                </>
              )}
            </Button>
          </>
        )}
      </Section>

      <Section title="Sync to ClickHouse" subtitle="Push data to the analytics database for reporting">
        <div className="flex items-center gap-3">
          <StatusChip name="ClickHouse" status={analyticsStatus} testId="analytics-chip" />
          <Button
            variant="outline"
            className="border-gray-700 bg-gray-800 text-white"
            disabled={syncing}
            onClick={() => void checkAnalytics()}
          >
            <RefreshCw /> Check Status
          </Button>
        </div>
        {syncResult && <SyncMessage result={syncResult} />}
        {analyticsStatus === "offline" && (
          <p className="flex items-center gap-2 text-sm text-gray-400">
            <Server className="h-4 w-4" />
            {OFFLINE_NOTE}
          </p>
        )}
        <Button
          className="self-start bg-blue-600 text-white hover:bg-blue-700"
          disabled={syncing || analyticsStatus !== "online"}
          onClick={() => void syncToAnalytics()}
        >
          {syncing ? (
            <>
              <Loader2 className="animate-spin" /> Syncing Data...
            </>
          ) : (
            <>
              <Server /> Sync to ClickHouse
            </>
          )}
        </Button>
        {syncTables && <SyncStatusGrid rows={syncTables} />}
      </Section>
    </PageColumn>
  );
}

const MESSAGE_TONES = {
  verified: { look: "border-green-700/50 bg-green-900/30 text-green-200", Icon: ShieldCheck },
  incremental: { look: "border-blue-700/50 bg-blue-900/30 text-blue-200", Icon: ShieldCheck },
  warning: { look: "border-yellow-700/50 bg-yellow-900/30 text-yellow-200", Icon: ShieldAlert },
} as const;

function VerificationMessage({ message, tone }: { message: string; tone: keyof typeof MESSAGE_TONES }) {
  const { look, Icon } = MESSAGE_TONES[tone];
  return (
    <div data-testid="verification-message" data-tone={tone} className={cn("flex gap-3 rounded-md border p-4", look)}>
      <Icon className="h-5 w-5 shrink-0" />
      <div>
        <h3 className="font-semibold">Data Verification</h3>
        <p>{message}</p>
      </div>
    </div>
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
      <div className="grid grid-cols-2 gap-2">
        {entries.map((entry, index) => (
          <div
            key={`${entry.table}-${index}`}
            className="flex items-center justify-between rounded-md bg-gray-800/60 px-3 py-2 text-sm"
          >
            <span className="text-gray-200">{entry.table}</span>
            <span
              className={cn(
                "rounded-full px-2 py-0.5 text-xs",
                entry.success ? "bg-green-900/50 text-green-300" : "bg-red-900/50 text-red-300",
              )}
            >
              {entry.success ? `${entry.count} records` : "Failed"}
            </span>
          </div>
        ))}
      </div>
    </div>
  );
}

const SYNC_OUTCOMES = {
  synced: {
    look: "border-green-700/50 bg-green-900/30 text-green-200",
    Icon: CheckCircle2,
    heading: "Sync Successful",
  },
  failed: { look: "border-red-700/50 bg-red-900/30 text-red-200", Icon: XCircle, heading: "Sync Failed" },
  offline: {
    look: "border-yellow-700/50 bg-yellow-900/30 text-yellow-200",
    Icon: AlertTriangle,
    heading: "Sync Notice",
  },
} as const;

function SyncMessage({ result }: { result: SyncResult }) {
  const { look, Icon, heading } = SYNC_OUTCOMES[result.outcome];
  return (
    <div
      data-testid="sync-message"
      data-outcome={result.outcome}
      role={result.outcome === "failed" ? "alert" : undefined}
      className={cn("flex gap-3 rounded-md border p-4", look)}
    >
      <Icon className="h-5 w-5 shrink-0" />
      <div>
        <h3 className="font-semibold">{heading}</h3>
        <p>{result.message}</p>
      </div>
    </div>
  );
}

const PILL_LOOKS = {
  complete: "bg-green-900/50 text-green-300",
  failed: "bg-red-900/50 text-red-300",
  other: "bg-blue-900/50 text-blue-300",
} as const;

function SyncStatusGrid({ rows }: { rows: SyncStatus[] }) {
  return (
    <div aria-label="Sync Status" className="flex flex-col gap-2">
      <h3 className="font-semibold text-white">Sync Status</h3>
      {rows.length === 0 ? (
        <p className="text-sm text-gray-400">No sync details available</p>
      ) : (
        <div className="grid grid-cols-2 gap-2">
          {rows.map((row) => {
            const pill = syncPill(row);
            return (
              <div
                key={row.table_name}
                className="flex items-center justify-between rounded-md bg-gray-800/60 px-3 py-2 text-sm"
              >
                <span className="text-gray-200">{row.table_name}</span>
                <span className={cn("rounded-full px-2 py-0.5 text-xs", PILL_LOOKS[pill.tone])}>{pill.text}</span>
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
