"use client";

import { AlertTriangle, CheckCircle2, RefreshCw, Server, XCircle } from "lucide-react";
import { Button } from "@/components/ui/button";
import type { SyncStatus } from "@/lib/commands";
import { OFFLINE_NOTE, syncPill } from "@/lib/tally/sync";
import { PillRow, ResultBanner, RunButton, Section, StatusChip } from "./tally-frame";
import type { SyncResult, useAnalyticsSync } from "./use-analytics-sync";

const SYNC_OUTCOMES = {
  synced: { tone: "success", icon: CheckCircle2, heading: "Sync Successful" },
  failed: { tone: "failure", icon: XCircle, heading: "Sync Failed" },
  offline: { tone: "warning", icon: AlertTriangle, heading: "Sync Notice" },
} as const;

/** The "Sync to ClickHouse" section: the analytics server's status, the sync and the tables' sync status. */
export function SyncSection({ sync }: { sync: ReturnType<typeof useAnalyticsSync> }) {
  return (
    <Section title="Sync to ClickHouse" subtitle="Push data to the analytics database for reporting">
      <div className="flex items-center gap-3">
        <StatusChip name="ClickHouse" status={sync.analyticsStatus} testId="analytics-chip" />
        <Button
          variant="outline"
          className="border-gray-700 bg-gray-800 text-white"
          disabled={sync.syncing}
          onClick={() => void sync.checkAnalytics()}
        >
          <RefreshCw /> Check Status
        </Button>
      </div>
      {sync.syncResult && <SyncMessage result={sync.syncResult} />}
      {sync.analyticsStatus === "offline" && (
        <p className="flex items-center gap-2 text-sm text-gray-400">
          <Server className="h-4 w-4" />
          {OFFLINE_NOTE}
        </p>
      )}
      <RunButton
        icon={Server}
        text="Sync to ClickHouse"
        running={sync.syncing}
        runningText="Syncing Data..."
        disabled={sync.syncing || sync.analyticsStatus !== "online"}
        onClick={() => void sync.syncToAnalytics()}
      />
      {sync.syncTables && <SyncStatusGrid rows={sync.syncTables} />}
    </Section>
  );
}

function SyncMessage({ result }: { result: SyncResult }) {
  const { tone, icon, heading } = SYNC_OUTCOMES[result.outcome];
  return (
    <ResultBanner
      data-testid="sync-message"
      data-outcome={result.outcome}
      role={result.outcome === "failed" ? "alert" : undefined}
      tone={tone}
      icon={icon}
      heading={heading}
      message={result.message}
    />
  );
}

function SyncStatusGrid({ rows }: { rows: SyncStatus[] }) {
  return (
    <div aria-label="Sync Status" className="flex flex-col gap-2">
      <h3 className="font-semibold text-white">Sync Status</h3>
      {rows.length === 0 ? (
        <p className="text-sm text-gray-400">No sync details available</p>
      ) : (
        <ul className="grid grid-cols-2 gap-2">
          {rows.map((row) => {
            const { tone, text } = syncPill(row);
            return <PillRow key={row.table_name} name={row.table_name} pill={text} tone={tone} />;
          })}
        </ul>
      )}
    </div>
  );
}
