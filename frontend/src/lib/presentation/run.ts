import PptxGenJS from "pptxgenjs";
import { invoke } from "@/lib/bridge";
import { renderInsightText } from "@/lib/insight-text";
import { fetchReportData } from "@/lib/reports/fetch";
import type { SectionKey } from "@/lib/reports/sections";
import { renderSlides } from "./render";
import { RUN_ORDER, buildPresentation, type SectionRecord } from "./sections";

export type ReportClient = { clientId: string; firmId: string; clientName: string };

/** The saved commentary's lines, or null when there is none or it cannot be read. */
async function savedInsights(client: ReportClient, key: SectionKey, companyName: string) {
  try {
    const answer = await invoke("get_saved_insights", {
      clientId: client.clientId,
      firmId: client.firmId,
      reportType: key,
      companyName,
    });
    return answer.success && answer.insights ? renderInsightText(answer.insights) : null;
  } catch (error) {
    console.error(`Failed to read the saved ${key} insights:`, error);
    return null;
  }
}

/**
 * Reads every section's report and commentary, one after the other. The commentary panel saves under the report's
 * company name, which may differ from the client's; the client's name only stands in when there is no report.
 */
export async function readSectionRecords(client: ReportClient): Promise<SectionRecord[]> {
  const records: SectionRecord[] = [];
  for (const key of RUN_ORDER) {
    const data = await fetchReportData(client.clientId, client.firmId, key);
    const insights = await savedInsights(client, key, data?.company_name || client.clientName);
    records.push({ type: key, data, insights } as SectionRecord);
  }
  return records;
}

/** Builds the client's presentation and hands it to the browser as the download "Tally Report.pptx". */
export async function generatePresentation(client: ReportClient): Promise<void> {
  const slides = buildPresentation(await readSectionRecords(client));
  const pptx = new PptxGenJS();
  pptx.layout = "LAYOUT_16x9";
  pptx.title = "Tally Report";
  renderSlides(pptx, slides);
  // The writer stores its parts uncompressed unless asked; deflated, the file is several times smaller.
  await pptx.writeFile({ fileName: "Tally Report", compression: true });
}
