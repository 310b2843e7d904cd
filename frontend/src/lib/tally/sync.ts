import type { SyncStatus } from "@/lib/commands";

// Nothing syncs by itself: imported tables wait, marked pending, for the user's next sync.
export const OFFLINE_NOTE = "You're currently offline. Imported tables stay pending until the next sync.";
export const OFFLINE_SYNC = "ClickHouse is offline. The tables stay pending until the next sync.";

/** The pill of one sync status row: its tone and text. */
export function syncPill(row: Pick<SyncStatus, "sync_status" | "records_count">): {
  tone: "complete" | "failed" | "other";
  text: string;
} {
  const tone = row.sync_status === "complete" ? "complete" : row.sync_status === "failed" ? "failed" : "other";
  const text = tone === "complete" && row.records_count ? `${row.records_count} records` : row.sync_status;
  return { tone, text };
}
