"use client";

import * as React from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/failure-text";
import { saveFile } from "@/lib/save-file";
import { CSV_FILE_TYPE } from "@/lib/spreadsheet-safety";
import { exportStamp, resultCsv, resultJson, resultMarkdown } from "@/lib/sql-editor/exports";
import { formatSql } from "@/lib/sql-editor/format";
import { addToHistory, type HistoryEntry } from "@/lib/sql-editor/history";
import { parseQueryAnswer, type QueryResult } from "@/lib/sql-editor/result";

export type ExportKind = "csv" | "json" | "markdown";
export type EditorTab = "results" | "history";

// What each export writes, and the console line that tells of its failure.
const EXPORTS: Record<ExportKind, { failureLine: string; write: (result: QueryResult) => Promise<void> | void }> = {
  csv: {
    failureLine: "Failed to export CSV:",
    write: (result) => saveFile([resultCsv(result)], CSV_FILE_TYPE, `query_results_${exportStamp(new Date())}.csv`),
  },
  json: {
    failureLine: "Failed to export JSON:",
    write: (result) =>
      saveFile([resultJson(result)], "application/json", `query_results_${exportStamp(new Date())}.json`),
  },
  markdown: {
    failureLine: "Failed to create markdown:",
    write: async (result) => {
      const text = resultMarkdown(result);
      try {
        await navigator.clipboard.writeText(text);
      } catch (failure) {
        console.error("Failed to copy to clipboard:", failure);
      }
    },
  },
};

const FIRST_QUERY = "SELECT * FROM morvane_tally.raw_mst_ledger LIMIT 5;";

/**
 * The SQL editor's state: the query's text, its runs (one at a time, also by Ctrl+Enter or Cmd+Enter anywhere on
 * the page), the latest answer or failure, the history of this visit and the answer's exports.
 */
export function useSqlEditor() {
  const [query, setQuery] = React.useState(FIRST_QUERY);
  const [result, setResult] = React.useState<QueryResult | null>(null);
  const [running, setRunning] = React.useState(false);
  const [error, setError] = React.useState<string | null>(null);
  const [tab, setTab] = React.useState<EditorTab>("results");
  const [history, setHistory] = React.useState<HistoryEntry[]>([]);
  const [exporting, setExporting] = React.useState<ExportKind | null>(null);

  // The shortcut acts outside React's render, so it reads the latest text and run state from here.
  const latest = React.useRef({ query, running });
  latest.current.query = query;

  const run = React.useCallback(async () => {
    const sql = latest.current.query;
    // a second run while one is under way would race the first for the result
    if (!sql.trim() || latest.current.running) return;
    latest.current.running = true;
    setRunning(true);
    setError(null);
    setTab("results");
    const started = performance.now();
    try {
      const answer = await invoke("run_query", { queryRequest: { query: sql } });
      const seconds = (performance.now() - started) / 1000;
      if (answer.status >= 400) {
        setError(`Query failed: ${answer.text}`);
      } else {
        const parsed = parseQueryAnswer(answer.text, seconds);
        setResult(parsed);
        setHistory((entries) => addToHistory(entries, sql, parsed, new Date()));
      }
    } catch (failure) {
      console.error("Query execution error:", failure);
      setError(failureText(failure, "Error executing query"));
    } finally {
      latest.current.running = false;
      setRunning(false);
    }
  }, []);

  // Ctrl+Enter or Cmd+Enter anywhere on the page; taken before the editor sees it, which would add a line.
  React.useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
        event.preventDefault();
        event.stopPropagation();
        void run();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [run]);

  async function exportResult(kind: ExportKind) {
    if (!result || result.rows.length === 0) return;
    const { failureLine, write } = EXPORTS[kind];
    setExporting(kind);
    try {
      await write(result);
    } catch (failure) {
      console.error(failureLine, failure);
    } finally {
      setExporting(null);
    }
  }

  return {
    query,
    setQuery,
    formatQuery: () => setQuery(formatSql(query)),
    run,
    running,
    result,
    error,
    tab,
    setTab,
    history,
    exporting,
    exportResult,
  };
}
