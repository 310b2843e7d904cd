/**
 * The AI commentary as the pages use it: the commentary text split into headings, sub-headings, bullets and
 * paragraphs (for the panel and the presentation), and what each report section sends to have one written.
 */
import type { CommandArguments } from "./commands";
import type { SectionData, SectionKey } from "./reports/sections";

export type InsightLine = { kind: "heading" | "subheading" | "bullet" | "paragraph"; text: string };

/**
 * A line starting with "*" or "-" is a sub-heading when short and without a full stop, else a bullet; a line in
 * capitals of more than 3 characters without a full stop is a heading; any other non-blank line is a paragraph.
 */
export function renderInsightText(text: string | null | undefined): InsightLine[] {
  if (!text) return [];
  const lines: InsightLine[] = [];
  for (const line of text.split(/\r?\n/)) {
    const trimmed = line.trim();
    if (trimmed === "") continue;
    if (trimmed.startsWith("*") || trimmed.startsWith("-")) {
      const body = trimmed.slice(1).trim();
      const short = !body.includes(".") && body.length < 50;
      lines.push({ kind: short ? "subheading" : "bullet", text: body });
    } else if (trimmed.toUpperCase() === trimmed && trimmed.length > 3 && !line.includes(".")) {
      lines.push({ kind: "heading", text: trimmed });
    } else {
      lines.push({ kind: "paragraph", text: line });
    }
  }
  return lines;
}

/** The report figures a section's commentary is written from: a list or an object, and a summary object. */
export type InsightInputs = { data?: unknown[] | Record<string, unknown>; summary?: Record<string, unknown> };

/**
 * What a section hands to the commentary panel: the trial balance its accounts and their two totals, the period
 * reports their periods and summary, the ratios their list, the profit and loss and the bills only their summary.
 */
export function sectionInsightInputs<K extends SectionKey>(key: K, report: SectionData[K]): InsightInputs {
  const data = report as SectionData[SectionKey];
  switch (key) {
    case "trialBalance": {
      const { accounts, total_credit, total_debit } = data as SectionData["trialBalance"];
      return { data: accounts, summary: { total_credit, total_debit } };
    }
    case "cashFlow":
    case "salesRegister":
    case "purchaseRegister": {
      const { periods, summary } = data as SectionData["cashFlow"];
      return { data: periods, summary };
    }
    case "ratioAnalysis":
      return { data: (data as SectionData["ratioAnalysis"]).ratios?.all };
    default:
      return { summary: (data as SectionData["profitAndLoss" | "billsPayable"]).summary };
  }
}

export type InsightKey = { reportType: string; clientId: string; firmId: string; companyName: string };
type GenerationArguments = CommandArguments<"generate_financial_insights">[0];

/**
 * The arguments of a generation: a list goes under the key `accounts` (whatever it holds), the summary as compact
 * JSON text; a missing one is left out.
 */
export function generationArguments(key: InsightKey, inputs: InsightInputs): GenerationArguments {
  const args: GenerationArguments = { ...key };
  if (inputs.data !== undefined && inputs.data !== null) {
    args.data = Array.isArray(inputs.data) ? { accounts: inputs.data } : inputs.data;
  }
  if (inputs.summary !== undefined && inputs.summary !== null) args.summary = JSON.stringify(inputs.summary);
  return args;
}
