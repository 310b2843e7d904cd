import type { QueryResult } from "./result";

/** A successful run of this visit. */
export interface HistoryEntry {
  id: string;
  sql: string;
  timestamp: Date;
  rowCount: number;
  executionTime: number;
}

export const HISTORY_LIMIT = 20;

/** The history with a run put in front; the oldest entry goes when the history is full. */
export function addToHistory(
  history: readonly HistoryEntry[],
  sql: string,
  result: QueryResult,
  at: Date,
): HistoryEntry[] {
  const entry: HistoryEntry = {
    id: String(at.getTime()),
    sql,
    timestamp: at,
    rowCount: result.rowCount,
    executionTime: result.executionTime,
  };
  return [entry, ...history].slice(0, HISTORY_LIMIT);
}
