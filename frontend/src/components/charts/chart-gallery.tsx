"use client";

import { useMemo, useState } from "react";
import { ChartLine } from "lucide-react";
import { buildChartData, type ChartInput } from "@/lib/charts";
import type { SectionKey } from "@/lib/reports/sections";
import { ChartCard } from "./chart-card";
import { ChartTypeToggles } from "./chart-type-toggles";
import { INITIAL_REGISTRY, removeChart, toggleChartKind } from "./registry";

/** The block of charts of a section: kind toggles above, one card per chart switched on. */
export function ChartGallery<K extends SectionKey>({
  financialData,
  reportSection,
}: {
  financialData: ChartInput[K] | null | undefined;
  reportSection: K;
}) {
  const [registry, setRegistry] = useState(INITIAL_REGISTRY);
  // Built again only when the registry or the data change, not on every redraw.
  const charts = useMemo(
    () =>
      registry
        .filter((entry) => entry.visible)
        .map((entry) => buildChartData(financialData, reportSection, entry.type, entry.id)),
    [registry, financialData, reportSection],
  );

  return (
    <section aria-label="Charts" className="space-y-4">
      <ChartTypeToggles selectedCharts={registry} onChartToggle={(kind) => setRegistry((current) => toggleChartKind(current, kind))} />
      {charts.length === 0 ? (
        <div className="flex flex-col items-center justify-center gap-3 rounded-xl border border-gray-800 py-16 text-gray-400">
          <ChartLine className="h-10 w-10 text-gray-600" aria-hidden />
          <p>No charts selected. Please select a chart type from above.</p>
        </div>
      ) : (
        <div className="grid grid-cols-1 gap-4 lg:grid-cols-2">
          {charts.map((chart) => (
            <ChartCard key={chart.id} chartData={chart} onRemove={(id) => setRegistry((current) => removeChart(current, id))} />
          ))}
        </div>
      )}
    </section>
  );
}
