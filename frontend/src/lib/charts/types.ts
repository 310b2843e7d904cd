/**
 * The description of one chart: what the chart views draw and what the presentation export reads. Builders produce
 * it from a section's report data; nothing here knows about React or a drawing library.
 */
import { amountOf } from "@/lib/money";

export { amountOf };

export type ChartKind = "line" | "bar" | "area" | "composed" | "pie" | "treemap";
export type SeriesChartKind = Exclude<ChartKind, "pie" | "treemap">;

export const CHART_KINDS: readonly ChartKind[] = ["line", "bar", "area", "composed", "pie", "treemap"];

/** One row of a series chart; the series and the horizontal axis name its fields. */
export type ChartRow = Record<string, string | number | boolean | null | undefined>;

export type ChartSeries = {
  /** the row field holding the values */
  dataKey: string;
  /** the legend text */
  name: string;
  color: string;
  /** the row field holding each point's own colour, for a series coloured per item */
  pointColorKey?: string;
};

export type SeriesChart = {
  id: string;
  type: SeriesChartKind;
  title: string;
  data: ChartRow[];
  xAxisDataKey: string;
  series: ChartSeries[];
};

export type PieSlice = { name: string; value: number; color: string };

export type PieChart = {
  id: string;
  type: "pie";
  title: string;
  data: PieSlice[];
  dataKey: "value";
  nameKey: "name";
};

/** A leaf carries a size; a group carries its children (possibly none). */
export type TreemapNode = { name: string; color: string; size?: number; children?: TreemapNode[] };

export type TreemapChart = { id: string; type: "treemap"; title: string; data: TreemapNode[] };

export type ChartDescription = SeriesChart | PieChart | TreemapChart;

/** The ten chart colours, P0 to P9. */
export const chartPalette = [
  "#7DF9FF",
  "#2c75ff",
  "#3137fd",
  "#035096",
  "#536878",
  "#5de6eb",
  "#FF7F50",
  "#FF69B4",
  "#FF4500",
  "#4169E1",
] as const;

/** Palette colour `index`, wrapping after the tenth. */
export function paletteColor(index: number): string {
  return chartPalette[index % chartPalette.length];
}

/**
 * The `count` rows of largest `value` by size, largest first; rows of equal size keep their order. Every "top N"
 * ranks by size: receivables are negative in Tally's sign, and the largest of them are the ones to show.
 */
export function largest<T>(rows: readonly T[], value: (row: T) => number, count: number): T[] {
  const size = (row: T) => Math.abs(amountOf(value(row)));
  return [...rows].sort((a, b) => size(b) - size(a)).slice(0, count);
}

export function seriesChart(
  id: string,
  type: SeriesChartKind,
  title: string,
  data: ChartRow[],
  xAxisDataKey: string,
  series: ChartSeries[],
): SeriesChart {
  return { id, type, title, data, xAxisDataKey, series };
}

/** A pie of the slices' sizes: a slice cannot be negative, so a figure in Tally's sign (credit) is taken by size. */
export function pieChart(id: string, title: string, data: PieSlice[]): PieChart {
  const slices = data.map((slice) => ({ ...slice, value: Math.abs(amountOf(slice.value)) }));
  return { id, type: "pie", title, data: slices, dataKey: "value", nameKey: "name" };
}

export function treemapChart(id: string, title: string, data: TreemapNode[]): TreemapChart {
  return { id, type: "treemap", title, data };
}
