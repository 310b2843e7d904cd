import { describe, expect, it } from "vitest";
import {
  axisTickLabels,
  formatAxisLabel,
  formatFixed,
  formatIndianNumber,
  formatKpiAmount,
  formatPercent,
  formatRatio,
  formatRupeeAmount,
  formatRupees,
  formatSlideAmount,
  formatSlideCroreAmount,
  formatSlideCurrency,
  formatTreemapValue,
} from "./money";

const slide = (format: (value: number) => { prefix: string; main: string }) => (value: number) => {
  const { prefix, main } = format(value);
  return `${prefix} ${main}`;
};

describe("money formats", () => {
  const cases: [string, (value: number) => string, number, string][] = [
    ["rupees of zero", formatRupees, 0, "₹0"],
    ["rupees in Indian grouping, no paise", formatRupees, 150000.4, "₹1,50,000"],
    ["negative rupees", formatRupees, -2500000, "-₹25,00,000"],
    ["table rupees keep two paise digits", formatRupeeAmount, 1234.567, "₹1,234.57"],
    ["table rupees drop zero paise", formatRupeeAmount, 1000000, "₹10,00,000"],
    ["plain numbers in Indian grouping", formatIndianNumber, -2500000, "-25,00,000"],
    ["plain numbers keep three fraction digits", formatIndianNumber, 1.23456, "1.235"],
    ["lakh axis", (v) => formatAxisLabel(v, "lakhCrore", 1), 150000, "1.5L"],
    ["crore axis", (v) => formatAxisLabel(v, "lakhCrore", 1), 25000000, "2.5Cr"],
    ["thousands on the lakh axis", (v) => formatAxisLabel(v, "lakhCrore", 0), 4500, "5K"],
    ["small values on the lakh axis", (v) => formatAxisLabel(v, "lakhCrore", 0), 999, "999"],
    ["thousands axis", (v) => formatAxisLabel(v, "thousands", 0), 150000, "150K"],
    ["millions axis", (v) => formatAxisLabel(v, "thousands", 0), 2400000, "2M"],
    ["small values on the thousands axis", (v) => formatAxisLabel(v, "thousands", 1), 12.5, "12.5"],
    ["treemap zero", formatTreemapValue, 0, "₹0"],
    ["treemap crores", formatTreemapValue, 12345678, "₹1.2Cr"],
    ["treemap lakhs", formatTreemapValue, 234567, "₹2.3L"],
    ["treemap thousands", formatTreemapValue, 4500, "₹5K"],
    ["treemap small", formatTreemapValue, 999.5, "₹999.5"],
    ["key figure in crores", formatKpiAmount, 12345678, "1.23Cr"],
    ["key figure in lakhs", formatKpiAmount, 234567, "2.35L"],
    ["key figure below a lakh", formatKpiAmount, 99999.5, "99,999.5"],
  ];
  it.each(cases)("%s", (_name, format, value, expected) => {
    expect(format(value)).toBe(expected);
  });

  it("writes nothing for a missing treemap value", () => {
    expect(formatTreemapValue(undefined)).toBe("");
    expect(formatTreemapValue(null)).toBe("");
  });
});

describe("short forms keep the sign, choose the unit by magnitude and never show -0", () => {
  const cases: [string, (value: number) => string, number, string][] = [
    ["negative key figure in crores", formatKpiAmount, -42613975, "-4.26Cr"],
    ["negative key figure in lakhs", formatKpiAmount, -2500000, "-25.00L"],
    ["negative key figure below a lakh: two decimals at most", formatKpiAmount, -60617.319, "-60,617.32"],
    ["key figure rounding to zero", formatKpiAmount, -0.004, "0"],
    ["negative slide amount in crores", slide(formatSlideAmount), -42613975, "₹ -4.26Cr"],
    ["negative slide amount in lakhs", slide(formatSlideAmount), -250000, "₹ -2.50L"],
    ["negative period box in crores", slide(formatSlideCroreAmount), -25000000, "₹ -2.50Cr"],
    ["negative treemap value", formatTreemapValue, -234567, "₹-2.3L"],
    ["negative millions axis", (v) => formatAxisLabel(v, "thousands", 0), -2500000, "-3M"],
    ["negative lakh axis", (v) => formatAxisLabel(v, "lakhCrore", 1), -250000, "-2.5L"],
    ["negative zero rupees", formatRupees, -0.3, "₹0"],
    ["negative zero table rupees", formatRupeeAmount, -0.001, "₹0"],
    ["negative zero number", formatIndianNumber, -0.0001, "0"],
    ["negative zero slide currency", formatSlideCurrency, -0.001, "₹0.00"],
    ["negative zero fixed", (v) => formatFixed(v, 2), -0.001, "0.00"],
    ["negative zero axis", (v) => formatAxisLabel(v, "thousands", 0), -0.2, "0"],
  ];
  it.each(cases)("%s", (_name, format, value, expected) => {
    expect(format(value)).toBe(expected);
  });
});

describe("figures that do not exist", () => {
  const formats: [string, (value: number) => string, string][] = [
    ["rupees", formatRupees, "—"],
    ["table rupees", formatRupeeAmount, "—"],
    ["numbers", formatIndianNumber, "—"],
    ["key figures", formatKpiAmount, "—"],
    ["axis labels", (v) => formatAxisLabel(v, "lakhCrore", 2), "—"],
    ["treemap values", formatTreemapValue, "—"],
    ["fixed decimals", (v) => formatFixed(v, 1), "—"],
    ["slide amounts", slide(formatSlideAmount), "₹ N/A"],
    ["slide currency", formatSlideCurrency, "N/A"],
  ];
  it.each(formats)("%s show no NaN or infinity", (_name, format, expected) => {
    for (const value of [Number.NaN, Number.POSITIVE_INFINITY, Number.NEGATIVE_INFINITY]) {
      expect(format(value)).toBe(expected);
    }
  });

  it.each([
    [1000, 0, "—"],
    [1000, -5, "—"],
    [0, 0, "—"],
    [1000, 400, "2.50"],
  ])("the ratio of %d to %d is %s", (numerator, denominator, expected) => {
    expect(formatRatio(numerator, denominator)).toBe(expected);
    expect(formatRatio(numerator, denominator, "N/A")).toBe(expected === "—" ? "N/A" : expected);
  });

  it.each([
    [50, 0, "—"],
    [-100000, 800000, "-12.5%"],
    [-0.0001, 100, "0.0%"],
  ])("the share of %d in %d is %s", (part, whole, expected) => {
    expect(formatPercent(part, whole)).toBe(expected);
  });
});

describe("axis tick labels", () => {
  it.each<[string, number[], "thousands" | "lakhCrore", string[]]>([
    ["half millions take a decimal", [0, 500000, 1000000, 1500000, 2000000, 2500000], "thousands", ["0", "500K", "1M", "1.5M", "2M", "2.5M"]],
    ["falling ticks", [2500000, 2000000, 1500000, 1000000], "thousands", ["2.5M", "2M", "1.5M", "1M"]],
    ["quarter millions take two", [1000000, 1250000, 1500000, 1750000], "thousands", ["1M", "1.25M", "1.5M", "1.75M"]],
    ["negative ticks keep their sign", [-2500000, -2000000, -1500000, 0], "thousands", ["-2.5M", "-2M", "-1.5M", "0"]],
    ["whole lakhs need none", [0, 100000, 200000, 300000], "lakhCrore", ["0", "1L", "2L", "3L"]],
    ["crores and lakhs", [0, 5000000, 10000000, 15000000], "lakhCrore", ["0", "50L", "1Cr", "1.5Cr"]],
    ["small ratios", [0, 0.25, 0.5, 0.75, 1], "thousands", ["0", "0.25", "0.5", "0.75", "1"]],
  ])("%s", (_name, ticks, scale, labels) => {
    expect(axisTickLabels(ticks, scale)).toEqual(labels);
  });
});

describe("slide amounts", () => {
  const cases: [string, (value: number) => string, number, string][] = [
    ["crores", slide(formatSlideAmount), 12345678, "₹ 1.23Cr"],
    ["lakhs", slide(formatSlideAmount), 250000, "₹ 2.50L"],
    ["below a lakh", slide(formatSlideAmount), 99999.5, "₹ 99,999.5"],
    ["period boxes have no lakh step", slide(formatSlideCroreAmount), 250000, "₹ 2,50,000"],
    ["period boxes in crores", slide(formatSlideCroreAmount), 25000000, "₹ 2.50Cr"],
    ["table currency keeps two paise digits", formatSlideCurrency, 123456, "₹1,23,456.00"],
    ["negative table currency", formatSlideCurrency, -1234.5, "-₹1,234.50"],
  ];
  it.each(cases)("%s", (_name, format, value, expected) => {
    expect(format(value)).toBe(expected);
  });
});
