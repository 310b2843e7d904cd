/**
 * Every figure the pages show in rupees or in Indian digit grouping goes through here, so a lakh reads 1,00,000
 * everywhere and the axis and card abbreviations (K, L, Cr) follow one rule per place they are used.
 */

const LOCALE = "en-IN";
const CRORE = 1e7;
const LAKH = 1e5;
const THOUSAND = 1e3;

const wholeRupees = new Intl.NumberFormat(LOCALE, { style: "currency", currency: "INR", maximumFractionDigits: 0 });
const rupeesWithPaise = new Intl.NumberFormat(LOCALE, {
  style: "currency",
  currency: "INR",
  minimumFractionDigits: 0,
  maximumFractionDigits: 2,
});
const rupeesWithTwoPaise = new Intl.NumberFormat(LOCALE, {
  style: "currency",
  currency: "INR",
  minimumFractionDigits: 2,
  maximumFractionDigits: 2,
});
const indianNumber = new Intl.NumberFormat(LOCALE, { maximumFractionDigits: 3 });

/** Whole rupees, as in tooltips: 0 → "₹0", 150000 → "₹1,50,000". */
export function formatRupees(value: number): string {
  return value === 0 ? "₹0" : wholeRupees.format(value);
}

/** Rupees with up to two paise digits, as in table cells: 1234.5 → "₹1,234.5". */
export function formatRupeeAmount(value: number): string {
  return rupeesWithPaise.format(value);
}

/** A plain number in Indian digit grouping with up to three fraction digits: 2500000 → "25,00,000". */
export function formatIndianNumber(value: number): string {
  return indianNumber.format(value);
}

/** Axis labels in lakhs and crores: 150000 → "1.5L", 25000000 → "2.5Cr", 4500 → "5K" (rounded), 999 → "999". */
export function formatAxisLakhCrore(value: number): string {
  if (value >= CRORE) return `${(value / CRORE).toFixed(1)}Cr`;
  if (value >= LAKH) return `${(value / LAKH).toFixed(1)}L`;
  if (value >= THOUSAND) return `${(value / THOUSAND).toFixed(0)}K`;
  return String(value);
}

/** Axis labels in thousands and millions: 150000 → "150K", 2400000 → "2M". */
export function formatAxisThousands(value: number): string {
  if (value >= 1e6) return `${Math.round(value / 1e6)}M`;
  if (value >= THOUSAND) return `${Math.round(value / THOUSAND)}K`;
  return String(value);
}

/** A treemap cell's value: nothing when missing, "₹0", "₹1.5L", "₹2.5Cr", "₹45K", else "₹" and the number. */
export function formatTreemapValue(value: number | null | undefined): string {
  if (value === null || value === undefined) return "";
  if (value === 0) return "₹0";
  if (value >= CRORE) return `₹${(value / CRORE).toFixed(1)}Cr`;
  if (value >= LAKH) return `₹${(value / LAKH).toFixed(1)}L`;
  if (value >= THOUSAND) return `₹${(value / THOUSAND).toFixed(0)}K`;
  return `₹${formatIndianNumber(value)}`;
}

/** A key figure without its "₹" prefix: 12345678 → "1.23Cr", 234567 → "2.35L", smaller values grouped. */
export function formatKpiAmount(value: number): string {
  if (value >= CRORE) return `${(value / CRORE).toFixed(2)}Cr`;
  if (value >= LAKH) return `${(value / LAKH).toFixed(2)}L`;
  return formatIndianNumber(value);
}

/** An amount on a presentation slide: the "₹" prefix and the figure, shown as prefix, a blank, figure. */
export type SlideAmount = { prefix: "₹"; main: string };

/** A slide amount in crores, lakhs or Indian grouping: 250000 → "₹ 2.50L". */
export function formatSlideAmount(value: number): SlideAmount {
  if (value >= CRORE) return { prefix: "₹", main: `${(value / CRORE).toFixed(2)}Cr` };
  if (value >= LAKH) return { prefix: "₹", main: `${(value / LAKH).toFixed(2)}L` };
  return { prefix: "₹", main: formatIndianNumber(value) };
}

/** The period slides' amounts know crores only: 250000 → "₹ 2,50,000", 25000000 → "₹ 2.50Cr". */
export function formatSlideCroreAmount(value: number): SlideAmount {
  if (value >= CRORE) return { prefix: "₹", main: `${(value / CRORE).toFixed(2)}Cr` };
  return { prefix: "₹", main: formatIndianNumber(value) };
}

/** Rupees and paise, as in the slides' tables: 123456 → "₹1,23,456.00". */
export function formatSlideCurrency(value: number): string {
  return rupeesWithTwoPaise.format(value);
}
