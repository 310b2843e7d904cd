import { describe, expect, it } from "vitest";
import {
  formatAxisLakhCrore,
  formatAxisThousands,
  formatIndianNumber,
  formatKpiAmount,
  formatRupeeAmount,
  formatRupees,
  formatSlideAmount,
  formatSlideCroreAmount,
  formatSlideCurrency,
  formatTreemapValue,
} from "./money";

describe("money formats", () => {
  const cases: [string, (value: number) => string, number, string][] = [
    ["rupees of zero", formatRupees, 0, "₹0"],
    ["rupees in Indian grouping, no paise", formatRupees, 150000.4, "₹1,50,000"],
    ["negative rupees", formatRupees, -2500000, "-₹25,00,000"],
    ["table rupees keep two paise digits", formatRupeeAmount, 1234.567, "₹1,234.57"],
    ["table rupees drop zero paise", formatRupeeAmount, 1000000, "₹10,00,000"],
    ["plain numbers in Indian grouping", formatIndianNumber, -2500000, "-25,00,000"],
    ["plain numbers keep three fraction digits", formatIndianNumber, 1.23456, "1.235"],
    ["lakh axis", formatAxisLakhCrore, 150000, "1.5L"],
    ["crore axis", formatAxisLakhCrore, 25000000, "2.5Cr"],
    ["thousands on the lakh axis", formatAxisLakhCrore, 4500, "5K"],
    ["small values on the lakh axis", formatAxisLakhCrore, 999, "999"],
    ["thousands axis", formatAxisThousands, 150000, "150K"],
    ["millions axis", formatAxisThousands, 2400000, "2M"],
    ["small values on the thousands axis", formatAxisThousands, 12.5, "12.5"],
    ["treemap zero", formatTreemapValue, 0, "₹0"],
    ["treemap crores", formatTreemapValue, 12345678, "₹1.2Cr"],
    ["treemap lakhs", formatTreemapValue, 234567, "₹2.3L"],
    ["treemap thousands", formatTreemapValue, 4500, "₹5K"],
    ["treemap small", formatTreemapValue, 999.5, "₹999.5"],
    ["key figure in crores", formatKpiAmount, 12345678, "1.23Cr"],
    ["key figure in lakhs", formatKpiAmount, 234567, "2.35L"],
    ["key figure below a lakh", formatKpiAmount, 99999.5, "99,999.5"],
    ["negative key figure", formatKpiAmount, -2500000, "-25,00,000"],
  ];
  it.each(cases)("%s", (_name, format, value, expected) => {
    expect(format(value)).toBe(expected);
  });

  it("writes nothing for a missing treemap value", () => {
    expect(formatTreemapValue(undefined)).toBe("");
    expect(formatTreemapValue(null)).toBe("");
  });
});

describe("slide amounts", () => {
  const text = ({ prefix, main }: { prefix: string; main: string }) => `${prefix} ${main}`;
  const cases: [string, (value: number) => string, number, string][] = [
    ["crores", (v) => text(formatSlideAmount(v)), 12345678, "₹ 1.23Cr"],
    ["lakhs", (v) => text(formatSlideAmount(v)), 250000, "₹ 2.50L"],
    ["below a lakh", (v) => text(formatSlideAmount(v)), 99999.5, "₹ 99,999.5"],
    ["negative amounts are grouped, not stepped", (v) => text(formatSlideAmount(v)), -250000, "₹ -2,50,000"],
    ["period boxes have no lakh step", (v) => text(formatSlideCroreAmount(v)), 250000, "₹ 2,50,000"],
    ["period boxes in crores", (v) => text(formatSlideCroreAmount(v)), 25000000, "₹ 2.50Cr"],
    ["table currency keeps two paise digits", formatSlideCurrency, 123456, "₹1,23,456.00"],
    ["negative table currency", formatSlideCurrency, -1234.5, "-₹1,234.50"],
  ];
  it.each(cases)("%s", (_name, format, value, expected) => {
    expect(format(value)).toBe(expected);
  });
});
