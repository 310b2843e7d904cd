"use client";

import * as React from "react";
import { checkClickhouseStatus, getSyncStatus, syncToClickhouse } from "@/lib/bridge";
import type { SyncStatus } from "@/lib/commands";
import { OFFLINE_SYNC } from "@/lib/tally/sync";
import type { TallyPage, TallyStatus } from "./use-tally-page";

/** A sync call's answer, or the notice that none was made because the server is offline. */
export type SyncResult = { outcome: "synced" | "failed" | "offline"; message: string };

/**
 * The copy of the chosen customer's pending tables to the analytics server, and that server's status. A sync
 * belongs to the customer it was started for: its answers are dropped once another customer is chosen.
 */
export function useAnalyticsSync(page: TallyPage) {
  const { isChosen, firmId } = page;
  const [analyticsStatus, setAnalyticsStatus] = React.useState<TallyStatus>("unknown");
  const [syncing, setSyncing] = React.useState(false);
  const [syncResult, setSyncResult] = React.useState<SyncResult | null>(null);
  // null until the status of the last sync has been read
  const [syncTables, setSyncTables] = React.useState<SyncStatus[] | null>(null);

  const selectedId = page.selectedCustomer?.id;
  React.useEffect(() => {
    setSyncing(false);
    setSyncResult(null);
    setSyncTables(null);
  }, [selectedId]);

  async function checkAnalytics(): Promise<TallyStatus> {
    const result = await checkClickhouseStatus();
    const status = result.success ? "online" : "offline";
    setAnalyticsStatus(status);
    return status;
  }

  async function syncToAnalytics() {
    const customer = page.requireCustomer();
    if (!customer) return;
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

  /** An import run begins: the outcome of a former sync no longer describes what is stored. */
  const clearResult = React.useCallback(() => setSyncResult(null), []);

  return { analyticsStatus, syncing, syncResult, syncTables, checkAnalytics, syncToAnalytics, clearResult };
}
