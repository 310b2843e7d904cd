"use client";

import { ImportSection } from "@/components/tally/import-section";
import { SyncSection } from "@/components/tally/sync-section";
import { TallyPageFrame } from "@/components/tally/tally-frame";
import { useAnalyticsSync } from "@/components/tally/use-analytics-sync";
import { useTallyImport } from "@/components/tally/use-tally-import";
import { useTallyPage } from "@/components/tally/use-tally-page";

/** A client's Tally tables: their import, checked against Tally's statistics, and their copy for analytics. */
export default function TallyDataExtractorPage() {
  const page = useTallyPage();
  const sync = useAnalyticsSync(page);
  const run = useTallyImport(page, sync.clearResult);
  return (
    <TallyPageFrame title="Vadiz Arov Edizuvade" page={page} running={run.importing}>
      <ImportSection page={page} run={run} />
      <SyncSection sync={sync} />
    </TallyPageFrame>
  );
}
