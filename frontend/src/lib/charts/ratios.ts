import type { Ratio, RatioData } from "@/lib/reports/types";
import { figureOf } from "@/lib/money";
import {
  amountOf,
  paletteColor,
  pieChart,
  seriesChart,
  treemapChart,
  type ChartDescription,
  type ChartKind,
  type TreemapNode,
} from "./types";

export type RatioStatus = "good" | "average" | "poor" | "neutral";

export const STATUS_COLORS: Record<RatioStatus, string> = {
  good: "#4caf50",
  average: "#ff9800",
  poor: "#f44336",
  neutral: "#f44336",
};

/** The key ratios, in the order the charts and slides list them. */
export const KEY_RATIOS = [
  "Current Ratio",
  "Quick Ratio",
  "Debt/Equity Ratio",
  "Gross Profit %",
  "Nett Profit %",
  "Return on Investment %",
];

const CATEGORY_COLORS: Record<string, string> = {
  "Liquidity Ratios": "#4169E1",
  "Solvency Ratios": "#32CD32",
  "Profitability Ratios": "#FF8C00",
  "Efficiency Ratios": "#9370DB",
  "Other Ratios": "#20B2AA",
};
const OTHER_CATEGORY_COLOR = "#7DF9FF";

/** Value ranges of the distribution chart, each taking the values below its bound. */
const VALUE_RANGES: [string, number][] = [
  ["< 1", 1],
  ["1-2", 2],
  ["2-5", 5],
  ["5-10", 10],
  ["> 10", Number.POSITIVE_INFINITY],
];

/** How healthy a ratio is, for the ratios that have a rule of thumb; "neutral" for the rest. */
export function ratioStatus(ratio: Pick<Ratio, "name" | "category" | "numeric_value" | "is_percentage">): RatioStatus {
  const value = ratio.numeric_value;
  // a ratio stored without a number has no health to judge
  if (typeof value !== "number" || !Number.isFinite(value)) return "neutral";
  if (ratio.category === "Liquidity Ratios" && ratio.name === "Current Ratio") {
    return value >= 2 ? "good" : value >= 1 ? "average" : "poor";
  }
  if (ratio.category === "Liquidity Ratios" && ratio.name === "Quick Ratio") return value >= 1 ? "good" : "poor";
  if (ratio.category === "Profitability Ratios" && ratio.is_percentage) {
    return value >= 15 ? "good" : value >= 5 ? "average" : "poor";
  }
  if (ratio.category === "Solvency Ratios" && ratio.name === "Debt/Equity Ratio") {
    // below 0 the equity is negative: worse than any debt
    return value < 0 ? "poor" : value <= 1 ? "good" : value <= 2 ? "average" : "poor";
  }
  return "neutral";
}

/**
 * A ratio as the charts and the presentation show it: a label without "%", its value as a number (null when the
 * report holds none, so that no chart draws it as 0), its status.
 */
export type PreparedRatio = Ratio & {
  displayName: string;
  normalizedValue: number | null;
  status: RatioStatus;
  statusColor: string;
};

export function prepareRatio(ratio: Ratio): PreparedRatio {
  const status = ratioStatus(ratio);
  return {
    ...ratio,
    displayName: ratio.name.replace(/%$/, "").trim(),
    normalizedValue: Number.isFinite(figureOf(ratio.numeric_value)) ? ratio.numeric_value : null,
    status,
    statusColor: STATUS_COLORS[status],
  };
}

function groupByCategory<T extends { category: string }>(items: readonly T[]): Map<string, T[]> {
  const groups = new Map<string, T[]>();
  for (const item of items) {
    if (!groups.has(item.category)) groups.set(item.category, []);
    groups.get(item.category)!.push(item);
  }
  return groups;
}

const isShownRatio = (ratio: Ratio) => ratio.is_ratio || ratio.is_percentage;
const hasValue = (ratio: PreparedRatio): ratio is PreparedRatio & { normalizedValue: number } =>
  ratio.normalizedValue !== null;

/** A value text with Tally's "(-)" for negatives written with a leading minus: "(-)5.20%" → "-5.20%". */
export function signedValueText(value: string): string {
  return value.includes("(-)") ? `-${value.replaceAll("(-)", "").trim()}` : value;
}

function categoryTreemap(ratios: RatioData["ratios"]): TreemapNode[] {
  return Object.keys(ratios)
    .filter((key) => key !== "all")
    .sort()
    .flatMap((category) => {
      const color = CATEGORY_COLORS[category] ?? OTHER_CATEGORY_COLOR;
      const children = (ratios[category] ?? []).filter(isShownRatio).map((ratio) => ({
        name: `${ratio.name}: ${signedValueText(ratio.value ?? "")}`,
        size: Math.abs(amountOf(ratio.numeric_value)) || 1,
        color,
      }));
      return children.length > 0 ? [{ name: category, color, children }] : [];
    });
}

export function buildRatioChart(report: RatioData | null | undefined, kind: ChartKind, id: string): ChartDescription {
  const items = (report?.ratios?.all ?? []).map(prepareRatio);
  const valueSeries = { dataKey: "normalizedValue", name: "Value", color: paletteColor(0) };

  switch (kind) {
    case "bar": {
      const [first] = groupByCategory(items);
      const [category, rows] = first ?? ["Ratio", []];
      return seriesChart(id, kind, `${category} Analysis`, rows, "displayName", [valueSeries]);
    }
    case "line": {
      const rows = [...groupByCategory(items.filter(isShownRatio).filter(hasValue))].map(([category, group]) => ({
        category,
        value: group.reduce((sum, ratio) => sum + ratio.normalizedValue, 0) / group.length,
      }));
      return seriesChart(id, kind, "Category Average Ratios", rows, "category", [
        { dataKey: "value", name: "Average Value", color: paletteColor(0) },
      ]);
    }
    case "area": {
      const rows = VALUE_RANGES.map(([range]) => ({ range, count: 0 }));
      for (const item of items.filter(hasValue)) {
        const magnitude = Math.abs(item.normalizedValue);
        rows[VALUE_RANGES.findIndex(([, below]) => magnitude < below)].count += 1;
      }
      return seriesChart(id, kind, "Distribution of Ratio Values", rows, "range", [
        { dataKey: "count", name: "Number of Ratios", color: paletteColor(0) },
      ]);
    }
    case "composed":
      return seriesChart(
        id,
        kind,
        "Key Performance Indicators",
        items.filter((item) => KEY_RATIOS.includes(item.name)),
        "displayName",
        [valueSeries, { dataKey: "status", name: "Status", color: STATUS_COLORS.average, pointColorKey: "statusColor" }],
      );
    case "pie":
      return pieChart(
        id,
        "Ratio Distribution by Category",
        [...groupByCategory(items)].map(([category, group], i) => ({
          name: category,
          value: group.length,
          color: paletteColor(i),
        })),
      );
    case "treemap":
      return treemapChart(id, "Ratio Analysis by Category", report?.ratios ? categoryTreemap(report.ratios) : []);
  }
}
