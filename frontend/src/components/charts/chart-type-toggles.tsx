"use client";

import { ChartArea, ChartLine, ChartNoAxesColumn, ChartPie, GitBranch, SquareKanban, type LucideIcon } from "lucide-react";
import type { ChartKind } from "@/lib/charts";
import { cn } from "@/lib/utils";
import { isKindShown, type ChartRegistryEntry } from "./registry";

const TOGGLES: { kind: ChartKind; label: string; Icon: LucideIcon }[] = [
  { kind: "line", label: "Line", Icon: ChartLine },
  { kind: "bar", label: "Bar", Icon: ChartNoAxesColumn },
  { kind: "area", label: "Area", Icon: ChartArea },
  { kind: "composed", label: "Composed", Icon: GitBranch },
  { kind: "pie", label: "Pie", Icon: ChartPie },
  { kind: "treemap", label: "Treemap", Icon: SquareKanban },
];

export function ChartTypeToggles({
  selectedCharts,
  onChartToggle,
}: {
  selectedCharts: readonly ChartRegistryEntry[];
  onChartToggle: (kind: ChartKind) => void;
}) {
  return (
    <div className="flex flex-wrap gap-2" role="group" aria-label="Chart types">
      {TOGGLES.map(({ kind, label, Icon }) => {
        const on = isKindShown(selectedCharts, kind);
        return (
          <button
            key={kind}
            type="button"
            aria-pressed={on}
            onClick={() => onChartToggle(kind)}
            className={cn(
              "flex items-center gap-2 rounded-full px-4 py-2 text-sm font-medium transition-colors",
              on ? "bg-electric text-gray-900 shadow-lg" : "border border-gray-700 bg-gray-800 text-gray-300 hover:text-white",
            )}
          >
            <Icon className="h-4 w-4" aria-hidden />
            {label}
          </button>
        );
      })}
    </div>
  );
}
