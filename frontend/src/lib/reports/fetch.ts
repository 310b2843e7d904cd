import { invoke } from "../bridge";
import { sectionOf, type SectionData, type SectionKey } from "./sections";

/**
 * Reads the newest stored report of a section for a client and firm: its data object, or null when nothing is
 * stored, the analytics server could not answer or the command failed (the failure goes to the console).
 */
export async function fetchReportData<K extends SectionKey>(
  clientId: string,
  firmId: string,
  key: K,
): Promise<SectionData[K] | null> {
  const { readBack } = sectionOf(key);
  try {
    const ids = { clientId, firmId };
    const answer =
      readBack.command === "get_report_data"
        ? await invoke("get_report_data", { ...ids, reportType: readBack.reportType })
        : readBack.command === "get_bills_data"
          ? await invoke("get_bills_data", { ...ids, billType: readBack.billType })
          : await invoke(readBack.command, ids);
    return (answer.data ?? null) as SectionData[K] | null;
  } catch (error) {
    console.error(`Failed to fetch ${key} data:`, error);
    return null;
  }
}
