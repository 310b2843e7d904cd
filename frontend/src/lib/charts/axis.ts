/**
 * The value axis of a series chart: ticks of one round step that take in every value and 0, and their labels, so
 * the chart library never picks ticks whose short labels repeat.
 */
import { axisTickLabels, type AxisScale } from "@/lib/money";
import type { ChartRow } from "./types";

/** Steps are 1, 2, 2.5 or 5 times a power of ten, and never below a hundredth (labels carry two decimals). */
const STEP_FACTORS = [1, 2, 2.5, 5, 10];
const SMALLEST_STEP = 0.01;
const TICK_COUNT = 5;

export type ValueAxis = { ticks: number[]; domain: [number, number]; label: (value: number) => string };

/** Ticks from at or below the smallest value to at or above the largest, 0 among them, about five of them. */
export function axisTicks(values: readonly number[], count = TICK_COUNT): number[] {
  const finite = values.filter(Number.isFinite);
  const low = Math.min(0, ...finite);
  const high = Math.max(0, ...finite);
  if (low === high) return [0, 1];
  const rough = (high - low) / (count - 1);
  const power = 10 ** Math.floor(Math.log10(rough));
  const step = Math.max(SMALLEST_STEP, STEP_FACTORS.map((factor) => factor * power).find((s) => s >= rough) ?? rough);
  const first = Math.floor(low / step);
  const last = Math.ceil(high / step);
  // toPrecision drops the float noise of multiplying the step (3 * 0.1 is 0.30000000000000004)
  return Array.from({ length: last - first + 1 }, (_, i) => Number(((first + i) * step).toPrecision(12)) || 0);
}

/** The axis of the numeric values of `dataKeys` over the rows, labelled in `scale`. */
export function valueAxis(rows: readonly ChartRow[], dataKeys: readonly string[], scale: AxisScale): ValueAxis {
  const values = rows.flatMap((row) => dataKeys.map((key) => row[key]).filter((value) => typeof value === "number"));
  const ticks = axisTicks(values as number[]);
  const labels = new Map(axisTickLabels(ticks, scale).map((label, i) => [ticks[i], label]));
  return {
    ticks,
    domain: [ticks[0], ticks[ticks.length - 1]],
    label: (value) => labels.get(value) ?? axisTickLabels([value], scale)[0],
  };
}
