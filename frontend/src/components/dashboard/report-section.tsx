"use client";

import * as React from "react";
import { RotateCw } from "lucide-react";
import { ErrorBoundary } from "@/components/error-boundary";
import { AiInsightsPanel } from "@/components/insights/ai-insights-panel";
import { DataTableCard } from "@/components/report-table/data-table-card";
import { ExpandableCard } from "@/components/report-table/expandable-card";
import type { ChartInput } from "@/lib/charts";
import { warmUpFormatting } from "@/lib/formatting-warm-up";
import { sectionInsightInputs } from "@/lib/insight-text";
import { billsKpis, cashFlowKpis, profitLossKpis, ratioKpis, trialBalanceKpis, type Kpi } from "@/lib/kpi";
import { keptReport, readReport } from "@/lib/reports/kept";
import {
  sectionOf,
  type BillSectionKey,
  type PeriodSectionKey,
  type SectionData,
  type SectionKey,
} from "@/lib/reports/sections";
import { periodTotals, type GivenTotals } from "@/lib/report-table";
import type { Period } from "@/lib/reports/types";
import { KpiCard } from "./kpi-card";
import type { SectionHeaderData } from "./section-header";
import { SectionSkeleton } from "./section-skeleton";

// The chart library is the page's largest part: it loads once a section has figures to draw, not with the page.
const ChartGallery = React.lazy(() =>
  import("@/components/charts/chart-gallery").then((module) => ({ default: module.ChartGallery })),
);

/** One table card: the card's title, the table's title, its rows and the totals its report gives. */
type TableCard = { card: string; table: string; rows: unknown; totals?: GivenTotals };

type SectionView<K extends SectionKey> = {
  kpis: (data: SectionData[K]) => Kpi[];
  charts: (data: SectionData[K]) => ChartInput[K];
  tables: (data: SectionData[K]) => TableCard[];
};

const whole = <T,>(data: T) => data;

// The period column leads, whatever order the back-end's keys come in.
const periodRows = (periods: Period[]) => periods.map(({ period, ...rest }) => ({ period, ...rest }));

const periodView = <K extends PeriodSectionKey>(card: string): SectionView<K> => ({
  kpis: cashFlowKpis,
  charts: (data) => data as ChartInput[K],
  tables: (data) => [
    { card, table: "Period Details", rows: periodRows(data.periods ?? []), totals: periodTotals(data) },
  ],
});

const billView = <K extends BillSectionKey>(card: string, table: string): SectionView<K> => ({
  kpis: billsKpis,
  charts: (data) => data as ChartInput[K],
  tables: (data) => [{ card, table, rows: data.bills }],
});

// What each section shows of its report; the registers share the cash-flow figures.
const VIEWS: { [K in SectionKey]: SectionView<K> } = {
  trialBalance: {
    kpis: (data) => trialBalanceKpis(data.accounts),
    charts: (data) => data.accounts,
    tables: (data) => [{ card: "Key Financial Metrics", table: "Trial Balance", rows: data.accounts }],
  },
  profitAndLoss: {
    kpis: profitLossKpis,
    charts: whole,
    tables: (data) => [
      { card: "Expenses", table: "Profit and Loss Expenses", rows: data.expenses },
      { card: "Income", table: "Profit and Loss Income", rows: data.income },
    ],
  },
  cashFlow: periodView("Cash Flow Period Details"),
  salesRegister: periodView("Sales Register Period Details"),
  purchaseRegister: periodView("Purchase Register Period Details"),
  ratioAnalysis: {
    kpis: ratioKpis,
    charts: whole,
    tables: (data) => [{ card: "Ratios", table: "Ratios", rows: data.ratios?.all }],
  },
  billsPayable: billView("Bills Details", "Bills Payable"),
  billsReceivable: billView("Bills Details", "Bills Receivable"),
  overduePayables: billView("Overdue Details", "Overdue Payables"),
  overdueReceivables: billView("Overdue Details", "Overdue Receivables"),
};

function viewOf<K extends SectionKey>(key: K): SectionView<K> {
  return VIEWS[key] as SectionView<K>;
}

type ReportSectionProps<K extends SectionKey> = {
  sectionKey: K;
  clientId: string;
  firmId: string;
  setHeaderSectionData: (data: SectionHeaderData) => void;
  /** false while the section, switched away from, is still in the page: it then neither reads nor sets the header */
  active?: boolean;
};

type Shown<K extends SectionKey> = { key: K; clientId: string; firmId: string; data: SectionData[K] | null };

function NoData() {
  return <div className="flex h-screen items-center justify-center text-lg text-gray-400">No Data</div>;
}

function RefreshButton({ reading, onRefresh }: { reading: boolean; onRefresh: () => void }) {
  return (
    <button
      type="button"
      onClick={onRefresh}
      disabled={reading}
      className="flex items-center gap-2 rounded-md px-2 py-1 text-sm text-gray-400 transition-colors hover:text-electric disabled:opacity-60"
    >
      <RotateCw className={reading ? "h-4 w-4 animate-spin" : "h-4 w-4"} aria-hidden />
      {reading ? "Refreshing..." : "Refresh"}
    </button>
  );
}

/**
 * One report section of the selected client: its key figures, charts, tables and commentary. A section read before
 * in this visit shows its kept answer at once, and is read again in the background when an extraction or import
 * has finished since, or when the user refreshes it.
 */
export function ReportSection<K extends SectionKey>({
  sectionKey,
  clientId,
  firmId,
  setHeaderSectionData,
  active = true,
}: ReportSectionProps<K>) {
  const [shown, setShown] = React.useState<Shown<K> | null>(null);
  const [reading, setReading] = React.useState(false);
  // each refresh (or retry after a failure) asks for a new read
  const [refreshes, setRefreshes] = React.useState(0);
  const refresh = React.useCallback(() => setRefreshes((count) => count + 1), []);
  const answeredRefreshes = React.useRef(0);

  React.useEffect(() => {
    if (!active) return;
    const header = (data: SectionData[K] | null) =>
      setHeaderSectionData({ title: sectionOf(sectionKey).name, extractionTimestamp: data?.extraction_timestamp });
    const kept = keptReport(clientId, firmId, sectionKey);
    if (kept) header(kept.data);
    const asked = refreshes !== answeredRefreshes.current;
    answeredRefreshes.current = refreshes;
    if (kept?.current && !asked) {
      // A read that another caller started (at sign-in, say) may have kept its answer only after this render, which
      // then showed none: it is shown from here (with no new render when `shown` holds it already).
      const data = kept.data;
      setShown((before) =>
        before?.key === sectionKey && before.clientId === clientId && before.firmId === firmId && before.data === data
          ? before
          : { key: sectionKey, clientId, firmId, data },
      );
      // a read for the selection before may have been under way
      setReading(false);
      return;
    }
    // A read for a client (or section) no longer shown may answer after the current one: it must not land.
    let current = true;
    setReading(true);
    readReport(clientId, firmId, sectionKey).then((data) => {
      if (!current) return;
      setShown({ key: sectionKey, clientId, firmId, data });
      setReading(false);
      header(data);
    });
    warmUpFormatting();
    return () => {
      current = false;
    };
  }, [active, sectionKey, clientId, firmId, setHeaderSectionData, refreshes]);

  // Figures read for another selection are never shown, not even for the render before the new read starts; the
  // answer kept for this one shows at once.
  const answer =
    shown?.key === sectionKey && shown.clientId === clientId && shown.firmId === firmId
      ? shown
      : keptReport(clientId, firmId, sectionKey);
  if (!answer) return <SectionSkeleton />;
  const { data } = answer;
  return (
    <div>
      <div className="flex justify-end px-6 pt-4">
        <RefreshButton reading={reading} onRefresh={refresh} />
      </div>
      <ErrorBoundary failure={`${sectionOf(sectionKey).name} could not be shown`} onRetry={refresh} resetKeys={[data]}>
        {data ? (
          // another client's figures start with the gallery's initial charts; a refresh keeps the charts chosen
          <Body key={JSON.stringify([clientId, firmId])} sectionKey={sectionKey} clientId={clientId} firmId={firmId} data={data} />
        ) : (
          <NoData />
        )}
      </ErrorBoundary>
    </div>
  );
}

// A section switched away from changes state, not figures: its page is not built again.
const Body = React.memo(SectionBody) as typeof SectionBody;

// What a section's body and its details are drawn from.
interface SectionProps<K extends SectionKey> {
  sectionKey: K;
  clientId: string;
  firmId: string;
  data: SectionData[K];
}

function SectionBody<K extends SectionKey>({ sectionKey, clientId, firmId, data }: SectionProps<K>) {
  const view = viewOf(sectionKey);
  // The key figures come first; the charts, tables and commentary follow once the browser has drawn them, so that a
  // switch to a section read before shows its figures within the frame.
  const drawn = useDrawn();
  return (
    <div className="space-y-6 p-6">
      <div className="grid grid-cols-2 gap-4 rounded-lg bg-black p-4 md:grid-cols-4">
        {view.kpis(data).map((kpi) => (
          <KpiCard key={kpi.title} {...kpi} />
        ))}
      </div>
      {drawn ? <SectionDetails sectionKey={sectionKey} clientId={clientId} firmId={firmId} data={data} /> : <DetailsPlaceholder />}
    </div>
  );
}

// A view that is not being painted (a window hidden or not yet mapped) gets no frames: the details come after this
// long at the latest.
const DRAWN_AT_LATEST_MS = 100;

/** False until the browser has drawn the frame of the first render, then true (in a render that can yield). */
function useDrawn(): boolean {
  const [drawn, setDrawn] = React.useState(false);
  React.useEffect(() => {
    const show = () => React.startTransition(() => setDrawn(true));
    let timer: number | undefined;
    const frame = requestAnimationFrame(() => {
      // a task after the frame's callbacks runs once the frame is painted
      timer = window.setTimeout(show);
    });
    const latest = window.setTimeout(show, DRAWN_AT_LATEST_MS);
    return () => {
      cancelAnimationFrame(frame);
      window.clearTimeout(timer);
      window.clearTimeout(latest);
    };
  }, []);
  return drawn;
}

function DetailsPlaceholder() {
  return <div className="h-96 animate-pulse rounded-lg bg-gray-900" />;
}

function SectionDetails<K extends SectionKey>({ sectionKey, clientId, firmId, data }: SectionProps<K>) {
  const view = viewOf(sectionKey);
  const tables = view.tables(data);
  return (
    <>
      <React.Suspense fallback={<DetailsPlaceholder />}>
        <ChartGallery financialData={view.charts(data)} reportSection={sectionKey} />
      </React.Suspense>
      {/* two tables stand side by side on wide screens, each under half the width */}
      <div className={tables.length > 1 ? "flex flex-col gap-4 md:flex-row md:justify-between" : undefined}>
        {tables.map(({ card, table, rows, totals }) => (
          <div key={table} className={tables.length > 1 ? "w-full md:max-w-[49%]" : undefined}>
            <ExpandableCard title={card} description="Important performance indicators">
              <DataTableCard data={rows} title={table} totals={totals} />
            </ExpandableCard>
          </div>
        ))}
      </div>
      <AiInsightsPanel
        reportType={sectionKey}
        clientId={clientId}
        firmId={firmId}
        companyName={data.company_name}
        {...sectionInsightInputs(sectionKey, data)}
      />
    </>
  );
}
