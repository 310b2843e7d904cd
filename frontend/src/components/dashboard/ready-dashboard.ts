import { readReport } from "@/lib/reports/kept";
import { FIRST_SECTION } from "@/lib/reports/sections";
import { readClientsAtSignIn } from "./client-context";

/**
 * Starts, as a firm signs in, the reads that the dashboard shown next makes first: the client list, which the
 * dashboard takes over, and then the first client's first section, which its view finds under way or kept. Otherwise
 * each would wait for the one before and for the frame to be drawn. A failed list read is the dashboard's to report.
 */
export function readyDashboard(firmId: string): void {
  readClientsAtSignIn(firmId).then(
    ({ data }) => {
      const first = data?.[0];
      if (first) void readReport(first.id, firmId, FIRST_SECTION.key);
    },
    () => {},
  );
}
