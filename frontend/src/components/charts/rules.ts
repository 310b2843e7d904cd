/**
 * The decisions of the chart views that do not need a drawing: file names, label wrapping, how a composed chart
 * draws each series, which pie slices carry a label, and how treemap cells are prepared and labelled.
 */

import { amountOf, type ChartSeries, type TreemapNode } from "@/lib/charts";

/** "Monthly Cash Flow Trends" → "monthly-cash-flow-trends.png". */
export function chartFileName(title: string): string {
  return `${title.toLowerCase().replace(/\s+/g, "-")}.png`;
}

const LABEL_LINE = 14;
const CUT_WORD = 11;

/** A column label in lines of at most 14 characters, broken at blanks; a longer word is cut to 11 and "...". */
export function wrapColumnLabel(label: string): string[] {
  const lines: string[] = [];
  let line = "";
  for (const rawWord of label.split(/\s+/).filter(Boolean)) {
    const word = rawWord.length > LABEL_LINE ? `${rawWord.slice(0, CUT_WORD)}...` : rawWord;
    if (line && line.length + 1 + word.length <= LABEL_LINE) {
      line += ` ${word}`;
    } else {
      if (line) lines.push(line);
      line = word;
    }
  }
  if (line) lines.push(line);
  return lines;
}

export type SeriesDrawing = "bar" | "line" | "area";

const DRAWING_CYCLE: SeriesDrawing[] = ["bar", "line", "area", "bar", "line"];

/** How the composed view draws a series: by what its key names, else by its position. */
export function composedSeriesKind(dataKey: string, position: number): SeriesDrawing {
  const key = dataKey.toLowerCase();
  if (key === "debit") return "bar";
  if (key === "credit") return "line";
  if (["margin", "rate", "percentage", "growth"].some((word) => key.includes(word))) return "line";
  if (["revenue", "sales"].some((word) => key.includes(word))) return "bar";
  if (["total", "cumulative"].some((word) => key.includes(word))) return "area";
  return DRAWING_CYCLE[position % DRAWING_CYCLE.length];
}

/** Slices below 5 % of the pie are too thin to carry their share inside the ring. */
export function pieLabelVisible(share: number): boolean {
  return share >= 0.05;
}

/**
 * A series whose values are status words ("good", "average", "poor", "neutral") is drawn on a second axis of
 * these levels, each point in its own colour.
 */
export const STATUS_LEVELS = ["neutral", "poor", "average", "good"] as const;

export function statusLevel(status: unknown): number {
  const level = STATUS_LEVELS.indexOf(status as (typeof STATUS_LEVELS)[number]);
  return level < 0 ? 0 : level;
}

export function isWordSeries(series: ChartSeries): boolean {
  return series.pointColorKey !== undefined;
}

export type PreparedTreemapNode = {
  name: string;
  size: number;
  color: string;
  fill: string;
  parentName?: string;
  total?: { name: "Total"; size: number };
  children?: PreparedTreemapNode[];
};

/**
 * Nodes of any depth: a group takes the sum of its children as its size and its colour as fill; a leaf's size is
 * its absolute amount (a treemap cannot draw a negative area); children keep their own colour (or take their
 * parent's) and remember their parent; every top node knows the total of all top nodes.
 */
export function prepareTreemapNodes(nodes: readonly TreemapNode[]): PreparedTreemapNode[] {
  const prepare = (node: TreemapNode, parent?: { name: string; color: string }): PreparedTreemapNode => {
    const color = node.color || parent?.color || "";
    const own = { name: node.name, color, fill: color, ...(parent ? { parentName: parent.name } : {}) };
    if (!node.children) return { ...own, size: Math.abs(amountOf(node.size)) };
    const children = node.children.map((child) => prepare(child, { name: node.name, color }));
    return { ...own, size: children.reduce((sum, child) => sum + child.size, 0), children };
  };
  const prepared = nodes.map((node) => prepare(node));
  const total = { name: "Total" as const, size: prepared.reduce((sum, node) => sum + node.size, 0) };
  return prepared.map((node) => ({ ...node, total }));
}

const DARK_TEXT_FILLS = ["#7DF9FF", "#5de6eb", "#2c75ff", "#4169E1"];

/** Black text on the light fills, white on the rest. */
export function treemapTextColor(fill: string): "#000" | "#fff" {
  return DARK_TEXT_FILLS.includes(fill) ? "#000" : "#fff";
}

/** Cells smaller than this either way are not drawn. */
export function treemapCellDrawn(width: number, height: number): boolean {
  return width >= 10 && height >= 10;
}

export type TopCellText =
  | { kind: "full"; name: string; nameSize: number; value: string | null; valueSize: number }
  | { kind: "short"; text: string }
  | null;

/** The text of a top-level cell: name and value when there is room, a shortened name when less, else none. */
export function topCellText(width: number, height: number, name: string, value: string | null): TopCellText {
  if (width > 70 && height > 40) {
    return { kind: "full", name, nameSize: Math.min(14, width / 10), value, valueSize: Math.min(13, width / 10) };
  }
  if (width > 40 && height > 30) return { kind: "short", text: `${name.slice(0, 8)}...` };
  return null;
}

/** The text of a child cell, when it has room: its name (cut beyond 14 characters) and its value. */
export function childCellText(width: number, height: number, name: string, value: string): { name: string; value: string } | null {
  if (width <= 50 || height <= 30) return null;
  return { name: name.length > 14 ? `${name.slice(0, 12)}...` : name, value };
}
