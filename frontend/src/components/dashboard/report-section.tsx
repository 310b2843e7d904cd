"use client";

import * as React from "react";
import { billsKpis, cashFlowKpis, profitLossKpis, ratioKpis, trialBalanceKpis, type Kpi } from "@/lib/kpi";
import { fetchReportData } from "@/lib/reports/fetch";
import { sectionOf, type SectionData, type SectionKey } from "@/lib/reports/sections";
import { KpiCard } from "./kpi-card";
import type { SectionHeaderData } from "./section-header";
import { SectionSkeleton } from "./section-skeleton";

type SectionView<K extends SectionKey> = {
  kpis: (data: SectionData[K]) => Kpi[];
};

// What each section shows of its report; the registers share the cash-flow figures.
const VIEWS: { [K in SectionKey]: SectionView<K> } = {
  trialBalance: { kpis: (data) => trialBalanceKpis(data.accounts) },
  profitAndLoss: { kpis: profitLossKpis },
  cashFlow: { kpis: cashFlowKpis },
  salesRegister: { kpis: cashFlowKpis },
  purchaseRegister: { kpis: cashFlowKpis },
  ratioAnalysis: { kpis: ratioKpis },
  billsPayable: { kpis: billsKpis },
  billsReceivable: { kpis: billsKpis },
  overduePayables: { kpis: billsKpis },
  overdueReceivables: { kpis: billsKpis },
};

function viewOf<K extends SectionKey>(key: K): SectionView<K> {
  return VIEWS[key] as SectionView<K>;
}

type ReportSectionProps<K extends SectionKey> = {
  sectionKey: K;
  clientId: string;
  firmId: string;
  setHeaderSectionData: (data: SectionHeaderData) => void;
};

type Loaded<K extends SectionKey> = { clientId: string; firmId: string; data: SectionData[K] | null };

/** One report section of the selected client: its key figures, charts, tables and commentary. */
export function ReportSection<K extends SectionKey>({
  sectionKey,
  clientId,
  firmId,
  setHeaderSectionData,
}: ReportSectionProps<K>) {
  const [loaded, setLoaded] = React.useState<Loaded<K> | null>(null);

  React.useEffect(() => {
    // A read for a client (or section) no longer shown may answer after the current one: it must not land.
    let current = true;
    fetchReportData(clientId, firmId, sectionKey).then((data) => {
      if (!current) return;
      setLoaded({ clientId, firmId, data });
      setHeaderSectionData({ title: sectionOf(sectionKey).name, extractionTimestamp: data?.extraction_timestamp });
    });
    return () => {
      current = false;
    };
  }, [sectionKey, clientId, firmId, setHeaderSectionData]);

  // Figures read for another selection are never shown, not even for the render before the new read starts.
  if (!loaded || loaded.clientId !== clientId || loaded.firmId !== firmId) return <SectionSkeleton />;
  const { data } = loaded;
  if (!data) {
    return <div className="flex h-screen items-center justify-center text-lg text-gray-400">No Data</div>;
  }
  return (
    <div className="space-y-6 p-6">
      <div className="grid grid-cols-2 gap-4 rounded-lg bg-black p-4 md:grid-cols-4">
        {viewOf(sectionKey)
          .kpis(data)
          .map((kpi) => (
            <KpiCard key={kpi.title} {...kpi} />
          ))}
      </div>
    </div>
  );
}
