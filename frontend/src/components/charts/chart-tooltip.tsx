import type { ReactNode } from "react";
import { figureOf, formatRupees } from "@/lib/money";

/** What the chart library hands a tooltip: the hovered label and one entry per series (or the hovered item). */
export type TooltipEntry = {
  name?: string | number;
  value?: unknown;
  color?: string;
  fill?: string;
  dataKey?: unknown;
  payload?: Record<string, unknown>;
};
export type TooltipState = { active?: boolean; payload?: readonly TooltipEntry[]; label?: unknown };

/** Numbers in rupees; the words of a status series as they are; a value the report lacks as absent. */
export function tooltipValue(value: unknown): string {
  if (typeof value === "string" && value !== "") return value;
  return formatRupees(figureOf(value));
}

export function TooltipBox({ children }: { children: ReactNode }) {
  return <div className="rounded-md border border-gray-700 bg-gray-800 px-3 py-2 text-xs text-white shadow-lg">{children}</div>;
}

/**
 * The tooltip of the series charts: the hovered label, then one line per series with its colour dot, its name and
 * its value. `textColor` colours a series' line (the line view's), `valueOf` reads an entry's shown value.
 */
export function SeriesTooltip({
  active,
  payload,
  label,
  textColor,
  valueOf = (entry) => entry.value,
}: TooltipState & { textColor?: (name: string) => string; valueOf?: (entry: TooltipEntry) => unknown }) {
  if (!active || !payload?.length) return null;
  return (
    <TooltipBox>
      <p className="mb-1 font-semibold">{String(label ?? "")}</p>
      {payload.map((entry) => {
        const name = String(entry.name ?? "");
        return (
          <p key={name} className="flex items-center gap-2" style={textColor ? { color: textColor(name) } : undefined}>
            <span className="inline-block h-2 w-2 rounded-full" style={{ backgroundColor: entry.color ?? entry.fill }} />
            <span>{name}:</span>
            <span>{tooltipValue(valueOf(entry))}</span>
          </p>
        );
      })}
    </TooltipBox>
  );
}
