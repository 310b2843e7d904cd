"use client";

import * as React from "react";
import { AlertCircle, FileText, Lightbulb } from "lucide-react";
import { Button } from "@/components/ui/button";
import { invoke } from "@/lib/bridge";
import { generationArguments, renderInsightText, type InsightInputs, type InsightLine } from "@/lib/insight-text";
import { toTitleCase } from "@/lib/utils";

export type AiInsightsPanelProps = InsightInputs & {
  /** the section's type key ("trialBalance", ...) */
  reportType: string;
  clientId: string | null | undefined;
  firmId: string | null | undefined;
  companyName: string;
};

function errorMessage(error: unknown): string {
  // the bridge rejects with the back-end's error text; a script error brings its message
  if (typeof error === "string") return error;
  return error instanceof Error ? error.message : "";
}

function CommentaryLine({ line }: { line: InsightLine }) {
  switch (line.kind) {
    case "heading":
      return <h3 className="mt-3 font-bold text-electric">{line.text}</h3>;
    case "subheading":
      return <h4 className="mt-3 font-semibold text-sky-300">{line.text}</h4>;
    case "bullet":
      return (
        <p className="ml-4 flex gap-2 text-blue-100">
          <span aria-hidden="true">•</span>
          <span>{line.text}</span>
        </p>
      );
    default:
      return <p className="whitespace-pre-wrap text-white">{line.text}</p>;
  }
}

/**
 * The commentary on a section: the newest saved one for the client, firm, section and company, or one written on
 * request from the section's figures. An answer that arrives after the selection changed is dropped, so one
 * client's commentary never shows under another's name.
 */
export function AiInsightsPanel({ reportType, clientId, firmId, companyName, data, summary }: AiInsightsPanelProps) {
  // a panel that will read at once starts in its reading state, not with the Generate button
  const [loading, setLoading] = React.useState(() => Boolean(clientId && firmId && reportType));
  const [insights, setInsights] = React.useState<string | null>(null);
  const [error, setError] = React.useState<string | null>(null);
  // bumped on every change of selection and on leaving; an answer counts only while its number is current
  const selection = React.useRef(0);

  async function generate(token: number) {
    setLoading(true);
    setError(null);
    try {
      const key = { reportType, clientId: clientId ?? "", firmId: firmId ?? "", companyName };
      const answer = await invoke("generate_financial_insights", generationArguments(key, { data, summary }));
      if (selection.current !== token) return;
      if (answer.success && answer.insights) {
        setInsights(answer.insights);
      } else {
        setError(answer.error || "Failed to generate insights");
        setInsights(null);
      }
    } catch (failure) {
      if (selection.current !== token) return;
      console.error("Error generating insights:", failure);
      setError(errorMessage(failure) || "An unexpected error occurred");
      setInsights(null);
    }
    setLoading(false);
  }

  // Read again only when the selection changes: new figures for the same selection keep the commentary.
  React.useEffect(() => {
    const token = ++selection.current;
    // nothing of the former selection stays on show
    setInsights(null);
    setError(null);
    setLoading(false);
    if (clientId && firmId && reportType) void readSaved(token, clientId, firmId);
    return () => {
      // a counter, not an element: the cleanup must move on from the value of now
      // eslint-disable-next-line react-hooks/exhaustive-deps
      selection.current++;
    };
    // readSaved is redefined on every render; only a new selection reads again
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [reportType, clientId, firmId, companyName]);

  async function readSaved(token: number, clientId: string, firmId: string) {
    setLoading(true);
    try {
      const answer = await invoke("get_saved_insights", { clientId, firmId, reportType, companyName });
      if (selection.current !== token) return;
      if (answer.success && answer.insights) setInsights(answer.insights);
    } catch (failure) {
      if (selection.current !== token) return;
      console.error("Error loading saved insights:", failure);
      // without figures there is nothing to write a commentary from
      if (data !== undefined && data !== null) return generate(token);
    }
    setLoading(false);
  }

  const lines = React.useMemo(() => renderInsightText(insights), [insights]);

  return (
    <section className="overflow-hidden rounded-xl border border-blue-900/60 bg-[#0D1117]">
      <header className="flex items-center gap-2 border-b border-blue-900/60 bg-[#0A1E24] px-4 py-3">
        <Lightbulb className="h-5 w-5 text-electric" />
        <h2 className="text-base font-semibold text-white">AI Financial Insights</h2>
      </header>
      <div className="max-h-[600px] overflow-y-auto p-4">
        {loading ? (
          <div className="flex flex-col items-center gap-3 py-10 text-gray-300">
            <div className="h-8 w-8 animate-spin rounded-full border-2 border-electric border-t-transparent" />
            <p>Generating financial insights...</p>
          </div>
        ) : error ? (
          <div className="flex gap-3 rounded-lg border border-red-800 bg-red-950/50 p-4 text-red-200">
            <AlertCircle className="h-5 w-5 shrink-0 text-red-400" />
            <div>
              <h3 className="font-semibold text-red-300">Error</h3>
              <p className="text-sm">{error}</p>
            </div>
          </div>
        ) : insights ? (
          <div>
            <div className="mb-3 flex items-center gap-2 rounded-md bg-blue-950/60 px-3 py-2">
              <FileText className="h-4 w-4 text-electric" />
              <h3 className="text-sm font-semibold text-white">
                {toTitleCase(reportType)} Analysis - {companyName}
              </h3>
            </div>
            <div className="space-y-1 text-sm leading-snug">
              {lines.map((line, index) => (
                <CommentaryLine key={index} line={line} />
              ))}
            </div>
          </div>
        ) : (
          <div className="flex flex-col items-center gap-2 py-10 text-center">
            <Lightbulb className="h-12 w-12 text-gray-600" />
            <p className="font-medium text-gray-300">No insights available</p>
            <p className="text-sm text-gray-500">Generate AI insights based on your financial data.</p>
            <Button
              className="mt-2 bg-electric text-black hover:bg-electric/80"
              onClick={() => void generate(selection.current)}
            >
              Generate Insights
            </Button>
          </div>
        )}
      </div>
    </section>
  );
}
