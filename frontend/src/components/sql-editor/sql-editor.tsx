"use client";

import dynamic from "next/dynamic";
import {
  ChevronDown,
  Clock,
  Copy,
  Database,
  Download,
  FileJson,
  FileText,
  Loader2,
  Play,
  Wand2,
} from "lucide-react";
import { Alert } from "@/components/ui/alert";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardHeader, CardTitle } from "@/components/ui/card";
import { DropdownMenu, DropdownMenuItem } from "@/components/ui/dropdown-menu";
import { Tooltip, TooltipContent, TooltipProvider, TooltipTrigger } from "@/components/ui/tooltip";
import type { HistoryEntry } from "@/lib/sql-editor/history";
import { describeRun, type QueryResult } from "@/lib/sql-editor/result";
import { cn } from "@/lib/utils";
import { useSqlEditor } from "./use-sql-editor";

// The editor is only made in the web view; its bundle loads with this page alone.
const CodeEditor = dynamic(() => import("./code-editor").then((module) => module.CodeEditor), {
  ssr: false,
  loading: () => <div className="h-[180px] rounded-md border border-gray-700 bg-[#282c34]" />,
});

const EXAMPLES = [
  { label: "Select All Ledger Entries", query: "SELECT * FROM morvane_tally.raw_mst_ledger LIMIT 100;" },
  { label: "Count Ledger Entries", query: "SELECT COUNT(*) FROM morvane_tally.raw_mst_ledger;" },
  { label: "List Distinct Values", query: "SELECT DISTINCT column_name FROM morvane_tally.raw_mst_ledger LIMIT 20;" },
];

const EXPORTS = [
  { kind: "csv", icon: Download, text: "Download CSV", busyText: "Downloading..." },
  { kind: "json", icon: FileJson, text: "Export as JSON", busyText: "Exporting..." },
  { kind: "markdown", icon: Copy, text: "Copy as markdown", busyText: "Copying..." },
] as const;

const SHOWN_ROWS = 100;

/** The editor's view: the query card, then the results and the history of this visit. */
export function SqlEditor() {
  const editor = useSqlEditor();
  const { result, tab, exporting } = editor;
  const hasRows = !!result && result.rows.length > 0;

  return (
    <div className="min-h-full space-y-6 bg-[#050b0f] p-6">
      <div className="flex items-center justify-between gap-4">
        <h1 className="bg-gradient-to-r from-blue-400 to-electric bg-clip-text text-3xl font-bold text-transparent">
          SQL Editor
        </h1>
        <TooltipProvider>
          <Tooltip>
            <TooltipTrigger asChild>
              <Badge variant="outline" className="gap-1.5 border-gray-600 text-gray-200">
                <Database className="h-3.5 w-3.5" aria-hidden />
                morvane_tally
              </Badge>
            </TooltipTrigger>
            <TooltipContent>Currently connected database</TooltipContent>
          </Tooltip>
        </TooltipProvider>
      </div>

      <Card className="border-gray-800 bg-gray-900 text-white">
        <CardHeader className="flex-row flex-wrap items-center justify-between gap-3 space-y-0">
          <CardTitle className="text-electric">SQL Query</CardTitle>
          <div className="flex items-center gap-2">
            <Button variant="outline" size="sm" className="border-gray-700 bg-gray-800" onClick={editor.formatQuery}>
              <Wand2 aria-hidden />
              Format SQL
            </Button>
            <DropdownMenu
              align="end"
              trigger={(props) => (
                <Button variant="outline" size="sm" className="border-gray-700 bg-gray-800" {...props}>
                  Examples
                  <ChevronDown aria-hidden />
                </Button>
              )}
            >
              {EXAMPLES.map((example) => (
                <DropdownMenuItem key={example.label} onClick={() => editor.setQuery(example.query)}>
                  {example.label}
                </DropdownMenuItem>
              ))}
            </DropdownMenu>
          </div>
        </CardHeader>
        <CardContent className="space-y-3">
          <p className="text-xs text-gray-400">Run with Ctrl+Enter or Cmd+Enter</p>
          <CodeEditor value={editor.query} onChange={editor.setQuery} label="SQL query" />
          <div className="flex justify-end">
            <Button
              onClick={() => void editor.run()}
              disabled={editor.running}
              className="bg-electric text-black hover:bg-electric/90"
            >
              {editor.running ? <Loader2 className="animate-spin" aria-hidden /> : <Play aria-hidden />}
              {editor.running ? "Running..." : "Run Query"}
            </Button>
          </div>
        </CardContent>
      </Card>

      <Card className="border-gray-800 bg-gray-900 text-white">
        <div className="flex flex-wrap items-center justify-between gap-3 border-b border-gray-800 px-4">
          <div className="flex" role="tablist">
            {(
              [
                ["results", "Results"],
                ["history", "History"],
              ] as const
            ).map(([name, label]) => (
              <button
                key={name}
                type="button"
                role="tab"
                aria-selected={tab === name}
                onClick={() => editor.setTab(name)}
                className={cn(
                  "border-b-2 px-4 py-3 text-sm font-medium",
                  tab === name ? "border-electric text-white" : "border-transparent text-gray-400 hover:text-gray-200",
                )}
              >
                {label}
              </button>
            ))}
          </div>
          {result && tab === "results" && (
            <div className="flex items-center gap-3">
              <span className="text-sm text-gray-400" data-testid="run-summary">
                {describeRun(result.rowCount, result.executionTime)}
              </span>
              <DropdownMenu
                align="end"
                trigger={(props) => (
                  <Button
                    variant="outline"
                    size="sm"
                    className="border-gray-700 bg-gray-800"
                    disabled={!hasRows || exporting !== null}
                    {...props}
                  >
                    <Download aria-hidden />
                    {exporting ? "Exporting..." : "Export"}
                  </Button>
                )}
              >
                {EXPORTS.map(({ kind, icon: Icon, text, busyText }) => (
                  <DropdownMenuItem
                    key={kind}
                    disabled={exporting !== null}
                    onClick={() => void editor.exportResult(kind)}
                  >
                    <Icon aria-hidden />
                    {exporting === kind ? busyText : text}
                  </DropdownMenuItem>
                ))}
              </DropdownMenu>
            </div>
          )}
        </div>
        <div className="max-h-[500px] overflow-auto p-4">
          {tab === "results" ? (
            <ResultsPanel running={editor.running} error={editor.error} result={result} />
          ) : (
            <HistoryPanel history={editor.history} onPick={editor.setQuery} />
          )}
        </div>
        {hasRows && tab === "results" && (
          <div className="flex justify-between border-t border-gray-800 px-4 py-2 text-xs text-gray-400">
            <span>
              Showing {Math.min(SHOWN_ROWS, result.rows.length)} of {result.rowCount} rows
            </span>
            <span>Limited to {SHOWN_ROWS} rows</span>
          </div>
        )}
      </Card>
    </div>
  );
}

function ResultsPanel({ running, error, result }: { running: boolean; error: string | null; result: QueryResult | null }) {
  if (running) {
    return (
      <div className="flex items-center justify-center gap-3 py-12 text-gray-400">
        <Loader2 className="h-5 w-5 animate-spin" aria-hidden />
        Running query...
      </div>
    );
  }
  if (error !== null) {
    return (
      <Alert variant="destructive">
        <pre className="whitespace-pre-wrap break-words font-mono text-sm">{error}</pre>
      </Alert>
    );
  }
  if (result && result.rows.length > 0) return <ResultTable result={result} />;
  return (
    <div className="flex flex-col items-center justify-center gap-2 py-12 text-gray-400">
      <FileText className="h-8 w-8" aria-hidden />
      Run a query to see results
    </div>
  );
}

function Cell({ text }: { text: string }) {
  if (text === "") return <span className="italic text-gray-500">empty</span>;
  if (text === "\\N") return <span className="text-gray-500">{text}</span>;
  return <>{text}</>;
}

function ResultTable({ result }: { result: QueryResult }) {
  return (
    <table className="w-full border-collapse text-left text-sm">
      <thead>
        <tr className="border-b border-gray-700">
          {result.headers.map((header, index) => (
            <th key={index} className="whitespace-nowrap px-3 py-2 font-medium text-electric">
              {header}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {result.rows.slice(0, SHOWN_ROWS).map((row, rowIndex) => (
          <tr key={rowIndex} className="border-b border-gray-800 hover:bg-gray-800/50">
            {row.map((cell, index) => (
              <td key={index} className="max-w-[300px] truncate whitespace-nowrap px-3 py-1.5 font-mono text-gray-200">
                <Cell text={cell} />
              </td>
            ))}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function HistoryPanel({ history, onPick }: { history: readonly HistoryEntry[]; onPick: (sql: string) => void }) {
  if (history.length === 0) {
    return (
      <div className="flex flex-col items-center justify-center gap-2 py-12 text-gray-400">
        <Clock className="h-8 w-8" aria-hidden />
        No query history yet
      </div>
    );
  }
  return (
    <ul className="space-y-2">
      {history.map((entry) => (
        <li key={entry.id}>
          <button
            type="button"
            onClick={() => onPick(entry.sql)}
            className="w-full rounded-md border border-gray-800 bg-gray-800/50 p-3 text-left hover:border-electric/60"
          >
            <div className="flex items-center gap-2 text-xs text-gray-400">
              <Clock className="h-3.5 w-3.5" aria-hidden />
              <span>{entry.timestamp.toLocaleTimeString()}</span>
              <span>{describeRun(entry.rowCount, entry.executionTime)}</span>
            </div>
            <div className="mt-1 truncate font-mono text-sm text-gray-200">{entry.sql}</div>
          </button>
        </li>
      ))}
    </ul>
  );
}
