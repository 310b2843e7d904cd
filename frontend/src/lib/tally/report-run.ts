import type { ReportRunAnswer, ReportRunStep } from "@/lib/commands";

export type ExtractionResult = Pick<ReportRunAnswer, "success" | "message"> & { reports?: unknown };

/** The per-report outcomes to list: only a successful run's, and only well-formed entries, in run order. */
export function reportOutcomes(result: ExtractionResult | null): ReportRunStep[] {
  if (result?.success !== true || !Array.isArray(result.reports)) return [];
  return result.reports.filter(
    (entry): entry is ReportRunStep =>
      entry !== null &&
      typeof entry === "object" &&
      typeof entry.report === "string" &&
      typeof entry.success === "boolean" &&
      typeof entry.message === "string",
  );
}
