import { KEY_RATIOS, prepareRatio, type RatioStatus } from "@/lib/charts/ratios";
import { NOT_AVAILABLE } from "@/lib/money";
import type { Ratio, RatioData } from "@/lib/reports/types";
import { BLUE, GREEN, INK, NAVY, RED, chart, kpiRow, subHeading, table, text, type Deck } from "./model";

const STATUS_DISPLAY: Record<RatioStatus, { text: string; color: string; indicator: string }> = {
  good: { text: "Good", color: GREEN, indicator: "↑" },
  average: { text: "Average", color: "FFC107", indicator: "→" },
  poor: { text: "Poor", color: RED, indicator: "↓" },
  neutral: { text: "Neutral", color: BLUE, indicator: "○" },
};

/** A ratio's value text as the report gives it; a ratio stored without one has none to show. */
const valueText = (ratio: Ratio) => ratio.value ?? NOT_AVAILABLE;

const CATEGORY_DESCRIPTIONS: [string, string][] = [
  ["Liquidity", "Measures the company's ability to pay short-term obligations"],
  ["Profitability", "Measures ability to generate earnings relative to sales, assets, equity"],
  ["Solvency", "Measures the company's ability to meet long-term obligations"],
  ["Efficiency", "Measures how efficiently the company uses its assets and liabilities"],
  ["Valuation", "Measures the value of company shares relative to earnings, book value, etc."],
];

/** The number in a value text such as "1.25 : 1" or "12.5%", 0 when it holds none. */
function numberInText(value: string): number {
  return Number.parseFloat(value.replace(/[^\d.-]/g, "")) || 0;
}

const statusCell = (status: RatioStatus) => ({
  text: STATUS_DISPLAY[status].text,
  color: STATUS_DISPLAY[status].color,
  bold: true,
});

export function addRatioSlides(deck: Deck, data: RatioData): void {
  const all = data.ratios.all.map(prepareRatio);
  const categories = Object.entries(data.ratios)
    .filter(([key, items]) => key !== "all" && Array.isArray(items))
    .map(([key, items]) => ({
      name: key.charAt(0).toUpperCase() + key.slice(1),
      items: items.map(prepareRatio),
    }));
  const keyRatios = all.filter((ratio) => KEY_RATIOS.includes(ratio.name));

  const overview = deck.addSlide("Ratio Analysis");
  kpiRow(
    overview,
    keyRatios.slice(0, 4).map((ratio) => {
      const status = STATUS_DISPLAY[ratio.status];
      return {
        title: ratio.name,
        titleColor: BLUE,
        icon: status.indicator,
        iconColor: status.color,
        value: valueText(ratio),
        status: status.text,
        statusColor: status.color,
      };
    }),
  );
  if (keyRatios.length > 0) {
    subHeading(overview, "Key Financial Ratios", 0.5, 2.3, 4.4, NAVY);
    table(
      overview,
      ["Ratio", "Value", "Status"],
      keyRatios.map((ratio) => ({ cells: [ratio.name, valueText(ratio), statusCell(ratio.status)] })),
      { x: 0.5, y: 2.7, w: 4.4, fontSize: 10, rowH: 0.35 },
    );
  }
  if (categories.length > 0) {
    subHeading(overview, "Ratio Categories Distribution", 5.2, 2.3, 4.4, NAVY);
    chart(
      overview,
      "pie",
      [
        {
          name: "Categories",
          labels: categories.map((category) => category.name),
          values: categories.map((category) => category.items.length),
        },
      ],
      {
        x: 5.2,
        y: 2.7,
        w: 4.3,
        h: 3,
        showLegend: true,
        legendPos: "b",
        legendFontSize: 9,
        dataLabelFontSize: 9,
        chartColors: ["#1E88E5", "#D81B60", "#FFC107", "#004D40", "#8E24AA", "#F57C00", "#5D4037", "#7CB342"],
      },
    );
  }

  const byCategory = deck.addSlide("Ratio Analysis by Category");
  const first = categories.find((category) => category.items.length > 0);
  if (first) {
    text(byCategory, `${first.name} Ratios Analysis`, {
      x: 0.5,
      y: 0.9,
      w: 9,
      h: 0.3,
      fontSize: 16,
      bold: true,
      color: BLUE,
    });
    const values = first.items.map((ratio) => ratio.normalizedValue || numberInText(ratio.value ?? ""));
    chart(
      byCategory,
      "bar",
      [{ name: "Value", labels: first.items.map((ratio) => ratio.displayName || ratio.name), values }],
      {
        x: 0.8,
        y: 1.3,
        w: 8.4,
        h: 2.5,
        barDir: "bar",
        chartColors: ["#1976D2"],
        showLegend: false,
        catAxisLabelFontSize: 9,
        valAxisLabelFontSize: 9,
        // the axis starts at 0 unless a ratio is negative (a loss), which would fall off it
        ...(values.some((value) => value < 0) ? {} : { valAxisMinVal: 0 }),
      },
    );
    table(
      byCategory,
      ["Ratio Name", "Value", "Benchmark", "Status"],
      // The ratio report carries no benchmarks.
      first.items.map((ratio) => ({ cells: [ratio.name, valueText(ratio), NOT_AVAILABLE, statusCell(ratio.status)] })),
      { x: 0.8, y: 4, w: 8.4, colW: [3.2, 1.8, 1.8, 1.6], fontSize: 9, rowH: 0.2 },
    );
  }

  const summary = deck.addSlide("Ratio Categories Summary");
  const countCell = (count: number, color: string, bold: boolean) =>
    count > 0 ? { text: String(count), color, bold } : { text: String(count), color: INK };
  table(
    summary,
    ["Category", "Total", "Good", "Average", "Poor"],
    categories.map((category) => {
      const count = (status: RatioStatus) => category.items.filter((ratio) => ratio.status === status).length;
      return {
        cells: [
          category.name,
          String(category.items.length),
          countCell(count("good"), GREEN, true),
          countCell(count("average"), "FFC107", false),
          countCell(count("poor"), RED, true),
        ],
      };
    }),
    { x: 0.8, y: 0.8, w: 8.4, colW: [2.4, 1.5, 1.5, 1.5, 1.5], fontSize: 11, rowH: 0.35 },
  );
  subHeading(summary, "Ratio Categories Description", 0.8, 3, 8.4, NAVY);
  table(
    summary,
    ["Category", "Description"],
    CATEGORY_DESCRIPTIONS.map((cells) => ({ cells })),
    { x: 0.8, y: 3.3, w: 8.4, colW: [2.4, 6], fontSize: 10, rowH: 0.3 },
  );
}
