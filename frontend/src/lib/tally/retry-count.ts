/**
 * The automatic retries started in the current import cycle, kept in the page's local storage as decimal text;
 * absent when no cycle is under way.
 */
const KEY = "tally_retry_count";

export function readRetryCount(): number {
  const stored = Number.parseInt(window.localStorage.getItem(KEY) ?? "", 10);
  return Number.isFinite(stored) && stored >= 0 ? stored : 0;
}

/** Counts one more retry and answers the new count. */
export function countRetry(): number {
  const count = readRetryCount() + 1;
  window.localStorage.setItem(KEY, String(count));
  return count;
}

export function clearRetryCount(): void {
  window.localStorage.removeItem(KEY);
}
