/**
 * Every figure the pages and slides show goes through here, so a lakh reads 1,00,000 everywhere and the short forms
 * (K, L, Cr, M) follow one rule: the unit is chosen by the figure's magnitude, the sign is kept, a figure that rounds
 * to zero shows without a sign, and a figure that is not a number (a ratio over nothing) never shows as NaN or ∞.
 */

const LOCALE = "en-IN";

/** What the dashboard shows where a figure does not exist, such as a ratio over nothing. */
export const NO_FIGURE = "—";
/** The same on the slides. */
export const NOT_AVAILABLE = "N/A";

/** A figure of a stored report as a number: NaN when it is missing or not a number, which every format here shows as absent. */
export function figureOf(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : Number.NaN;
}

/** A figure that may be missing from a stored report, read as 0: a line without a debit adds nothing to the debits. */
export function amountOf(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

type Unit = { size: number; suffix: string };
const CRORE: Unit = { size: 1e7, suffix: "Cr" };
const LAKH: Unit = { size: 1e5, suffix: "L" };
const MILLION: Unit = { size: 1e6, suffix: "M" };
const THOUSAND: Unit = { size: 1e3, suffix: "K" };

const formats = new Map<string, Intl.NumberFormat>();

function numberFormat(options: Intl.NumberFormatOptions): Intl.NumberFormat {
  const key = JSON.stringify(options);
  let format = formats.get(key);
  if (!format) {
    format = new Intl.NumberFormat(LOCALE, options);
    formats.set(key, format);
  }
  return format;
}

/** `value` rounded to `decimals` digits; one that rounds to zero is a plain 0, so "-0" is never written. */
function rounded(value: number, decimals: number): number {
  const result = Number(value.toFixed(decimals));
  return result === 0 ? 0 : result;
}

/** Indian digit grouping with `min` to `max` fraction digits, in rupees when `currency`. */
function grouped(value: number, max: number, min = 0, currency = false): string {
  const style: Intl.NumberFormatOptions = currency ? { style: "currency", currency: "INR" } : {};
  return numberFormat({ ...style, minimumFractionDigits: min, maximumFractionDigits: max }).format(rounded(value, max));
}

/**
 * The one short form of a figure: in the largest of `units` that its magnitude reaches, with the sign kept, or in
 * Indian grouping below them. `digits` gives the decimals for a unit (undefined: below every unit); `fixed` keeps
 * trailing zeros of a unit's decimals ("25.00L"), else they are dropped ("2.5M").
 */
function shortForm(
  value: number,
  units: readonly Unit[],
  digits: (unit: Unit | undefined) => number,
  fixed: boolean,
): string {
  if (!Number.isFinite(value)) return NO_FIGURE;
  const unit = unitOf(value, units);
  const decimals = digits(unit);
  if (!unit) return grouped(value, decimals);
  return `${grouped(value / unit.size, decimals, fixed ? decimals : 0)}${unit.suffix}`;
}

/** The largest unit that the magnitude of `value` reaches, if any. */
function unitOf(value: number, units: readonly Unit[]): Unit | undefined {
  return units.find(({ size }) => Math.abs(value) >= size);
}

/** A figure with a fixed number of decimals, as ratios and shares are shown: 1.5 → "1.50"; `missing` when not a number. */
export function formatFixed(value: number, decimals: number, missing: string = NO_FIGURE): string {
  return Number.isFinite(value) ? rounded(value, decimals).toFixed(decimals) : missing;
}

/** A ratio with two decimals; `missing` when the denominator is not above 0 and the ratio does not exist. */
export function formatRatio(numerator: number, denominator: number, missing: string = NO_FIGURE): string {
  return denominator > 0 ? formatFixed(numerator / denominator, 2, missing) : missing;
}

/** A percentage with one decimal and "%": 12.34 → "12.3%"; `missing` when it is not a number. */
export function formatShare(value: number, missing: string = NO_FIGURE): string {
  const share = formatFixed(value, 1, missing);
  return share === missing ? missing : `${share}%`;
}

/** A share of a whole with one decimal and "%"; `missing` when the whole is 0. */
export function formatPercent(part: number, whole: number, missing: string = NO_FIGURE): string {
  return whole !== 0 ? formatShare((part / whole) * 100, missing) : missing;
}

/** Whole rupees, as in tooltips: 0 → "₹0", 150000 → "₹1,50,000". */
export function formatRupees(value: number): string {
  return Number.isFinite(value) ? grouped(value, 0, 0, true) : NO_FIGURE;
}

/** Rupees with up to two paise digits, as in table cells: 1234.5 → "₹1,234.5". */
export function formatRupeeAmount(value: number): string {
  return Number.isFinite(value) ? grouped(value, 2, 0, true) : NO_FIGURE;
}

/** A plain number in Indian digit grouping with up to three fraction digits: 2500000 → "25,00,000". */
export function formatIndianNumber(value: number): string {
  return Number.isFinite(value) ? grouped(value, 3) : NO_FIGURE;
}

/** How a chart's value axis abbreviates: lakhs and crores (and K), or thousands and millions. */
export type AxisScale = "lakhCrore" | "thousands";

const AXIS_UNITS: Record<AxisScale, Unit[]> = { lakhCrore: [CRORE, LAKH, THOUSAND], thousands: [MILLION, THOUSAND] };
const MAX_AXIS_DECIMALS = 2;

/** One axis label with up to `decimals` digits: 150000 → "1.5L" (lakhs) or "150K" (thousands). */
export function formatAxisLabel(value: number, scale: AxisScale, decimals: number): string {
  return shortForm(value, AXIS_UNITS[scale], () => decimals, false);
}

/** Whether `decimals` digits of the axis unit write `value` without rounding it. */
function exactAt(value: number, scale: AxisScale, decimals: number): boolean {
  if (!Number.isFinite(value)) return true;
  const scaled = value / (unitOf(value, AXIS_UNITS[scale])?.size ?? 1);
  return Math.abs(scaled - rounded(scaled, decimals)) <= 1e-9 * Math.max(1, Math.abs(scaled));
}

/**
 * The labels of an axis's ticks, with as few decimals (two at most) as write every tick exactly: 1M, 1.5M, 2M
 * rather than 1M, 2M, 2M. Failing that, as few as keep the labels apart. Ticks of one round step (`axisTicks`)
 * are always written exactly within two decimals, so their labels never repeat.
 */
export function axisTickLabels(ticks: readonly number[], scale: AxisScale): string[] {
  const decimals = Array.from({ length: MAX_AXIS_DECIMALS + 1 }, (_, d) => d);
  const labelsAt = (d: number) => ticks.map((tick) => formatAxisLabel(tick, scale, d));
  const exact = decimals.find((d) => ticks.every((tick) => exactAt(tick, scale, d)));
  const apart = decimals.find((d) => new Set(labelsAt(d)).size === ticks.length);
  return labelsAt(exact ?? apart ?? MAX_AXIS_DECIMALS);
}

/** A treemap cell's value: nothing when missing, "₹0", "₹1.5L", "₹2.5Cr", "₹45K", else "₹" and the number. */
export function formatTreemapValue(value: number | null | undefined): string {
  if (value === null || value === undefined) return "";
  if (value === 0) return "₹0";
  const text = shortForm(value, [CRORE, LAKH, THOUSAND], (unit) => (unit === THOUSAND ? 0 : unit ? 1 : 2), true);
  return text === NO_FIGURE ? text : `₹${text}`;
}

const keyFigure = (value: number, units: readonly Unit[]) => shortForm(value, units, () => 2, true);

/** A key figure without its "₹" prefix: 12345678 → "1.23Cr", -234567 → "-2.35L", 99999.5 → "99,999.5". */
export function formatKpiAmount(value: number): string {
  return keyFigure(value, [CRORE, LAKH]);
}

/** An amount on a presentation slide: the "₹" prefix and the figure, shown as prefix, a blank, figure. */
export type SlideAmount = { prefix: "₹"; main: string };

function slideAmount(value: number, units: readonly Unit[]): SlideAmount {
  return { prefix: "₹", main: Number.isFinite(value) ? keyFigure(value, units) : NOT_AVAILABLE };
}

/** A slide amount in crores, lakhs or Indian grouping, as the key figures: 250000 → "₹ 2.50L". */
export function formatSlideAmount(value: number): SlideAmount {
  return slideAmount(value, [CRORE, LAKH]);
}

/** The period slides' amounts know crores only: 250000 → "₹ 2,50,000", 25000000 → "₹ 2.50Cr". */
export function formatSlideCroreAmount(value: number): SlideAmount {
  return slideAmount(value, [CRORE]);
}

/** Rupees and paise, as in the slides' tables: 123456 → "₹1,23,456.00". */
export function formatSlideCurrency(value: number): string {
  return Number.isFinite(value) ? grouped(value, 2, 2, true) : NOT_AVAILABLE;
}
