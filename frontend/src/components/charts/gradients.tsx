import type { ChartSeries } from "@/lib/charts";

/** The id of a series' fill gradient, unique per drawn chart (a card and its full-window view draw the same chart). */
export function gradientId(chartKey: string, series: ChartSeries): string {
  return `${chartKey}-${series.dataKey}-fill`;
}

/** Each series' colour fading downwards, from 80 % opacity near the top to 10 % near the bottom. */
export function SeriesGradients({ chartKey, series }: { chartKey: string; series: readonly ChartSeries[] }) {
  return (
    <defs>
      {series.map((item) => (
        <linearGradient key={item.dataKey} id={gradientId(chartKey, item)} x1="0" y1="0" x2="0" y2="1">
          <stop offset="5%" stopColor={item.color} stopOpacity={0.8} />
          <stop offset="95%" stopColor={item.color} stopOpacity={0.1} />
        </linearGradient>
      ))}
    </defs>
  );
}
