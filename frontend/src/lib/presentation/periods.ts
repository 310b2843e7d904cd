import { buildChartData, type ChartDescription } from "@/lib/charts";
import { formatIndianNumber, formatSlideCroreAmount } from "@/lib/money";
import type { PeriodSectionKey } from "@/lib/reports/sections";
import type { PeriodData } from "@/lib/reports/types";
import {
  BLUE,
  GREEN,
  GREY,
  INK,
  RED,
  amountText,
  blueBox,
  chart,
  kpiRow,
  ratioText,
  table,
  type Deck,
  type SeriesData,
} from "./model";

type Labels = {
  title: string;
  net: string;
  inflow: string;
  outflow: string;
  ratio: string;
  trends: string;
  comparison: string;
  details: string;
  header: [string, string, string, string, string];
};

const LABELS: Record<PeriodSectionKey, Labels> = {
  cashFlow: {
    title: "Cash Flow Analysis",
    net: "Net Cash Flow",
    inflow: "Total Inflow",
    outflow: "Total Outflow",
    ratio: "Inflow/Outflow Ratio",
    trends: "Cash Flow Trends",
    comparison: "Cash Inflow vs Outflow Comparison",
    details: "Monthly Cash Flow Details",
    header: ["Period", "Inflow", "Outflow", "Net Flow", "Ratio"],
  },
  salesRegister: {
    title: "Sales Register Analysis",
    net: "Net Sales",
    inflow: "Total Revenue",
    outflow: "Total Costs",
    ratio: "Revenue/Cost Ratio",
    trends: "Sales Trends",
    comparison: "Revenue vs Cost Comparison",
    details: "Monthly Sales Details",
    header: ["Period", "Revenue", "Costs", "Net Sales", "Ratio"],
  },
  purchaseRegister: {
    title: "Purchase Register Analysis",
    net: "Net Purchases",
    inflow: "Total Credits",
    outflow: "Total Debits",
    ratio: "Credit/Debit Ratio",
    trends: "Purchase Trends",
    comparison: "Credits vs Debits Comparison",
    details: "Monthly Purchase Details",
    header: ["Period", "Credits", "Debits", "Net Purchase", "Ratio"],
  },
};

/** The series of a dashboard chart as the writer takes them: one value per row, 0 where a row has none. */
function chartSeries(description: ChartDescription): SeriesData[] {
  if (!("series" in description)) return [];
  const labels = description.data.map((row) => String(row[description.xAxisDataKey] ?? ""));
  return description.series.map((series) => ({
    name: series.name,
    labels,
    values: description.data.map((row) => Number(row[series.dataKey] ?? 0) || 0),
  }));
}

const crores = (value: number) => amountText(formatSlideCroreAmount(value));

export function addPeriodReportSlides(deck: Deck, data: PeriodData, key: PeriodSectionKey): void {
  const labels = LABELS[key];
  const { total_inflow: inflow, total_outflow: outflow, total_net_flow: net } = data.summary;
  const ratio = ratioText(inflow, outflow);
  const netColor = net >= 0 ? GREEN : RED;
  const periods = data.periods;

  const main = deck.addSlide(labels.title);
  kpiRow(main, [
    {
      title: labels.net,
      titleColor: BLUE,
      icon: "↗",
      iconColor: netColor,
      value: crores(net),
      status: net >= 0 ? "Positive" : "Negative",
      statusColor: netColor,
    },
    blueBox(labels.inflow, "↓", crores(inflow)),
    blueBox(labels.outflow, "↑", crores(outflow)),
    blueBox(labels.ratio, "◷", ratio),
  ]);
  if (periods.length > 0) {
    chart(main, "line", chartSeries(buildChartData(data, key, "line", `${key}-line-chart`)), {
      x: 0.8,
      y: 2.3,
      w: 8.4,
      h: 3,
      showTitle: true,
      title: labels.trends,
      titleFontSize: 14,
      titleColor: "1E5096",
      showLegend: true,
      legendPos: "t",
      lineSmooth: true,
      lineSize: 2,
      chartColors: ["#1976D2", "#29B6F6"],
      valAxisLabelFormatCode: "#,##0",
      catAxisLabelFontSize: 8,
      valAxisLabelFontSize: 8,
      showCatAxisTitle: false,
      showValAxisTitle: false,
    });
  }

  const comparison = deck.addSlide(labels.comparison);
  if (periods.length > 0) {
    chart(comparison, "bar", chartSeries(buildChartData(data, key, "bar", `${key}-bar-chart`)), {
      x: 0.8,
      y: 0.9,
      w: 8.4,
      h: 4,
      barDir: "col",
      chartColors: ["#1976D2", "#E91E63"],
      showLegend: true,
      legendPos: "t",
      catAxisLabelFontSize: 8,
      valAxisLabelFontSize: 8,
      showTitle: false,
      showCatAxisTitle: false,
      showValAxisTitle: false,
    });
  }

  const details = deck.addSlide(labels.details);
  if (periods.length > 0) {
    const flowCell = (value: number, bold?: boolean) => ({
      text: formatIndianNumber(value),
      color: value >= 0 ? GREEN : RED,
      bold,
    });
    table(
      details,
      labels.header,
      [
        ...periods.slice(0, 9).map((period) => ({
          cells: [
            period.period,
            formatIndianNumber(period.inflow ?? 0),
            formatIndianNumber(period.outflow ?? 0),
            flowCell(period.net_flow ?? 0),
            { text: ratioText(period.inflow ?? 0, period.outflow ?? 0), color: GREY },
          ],
        })),
        {
          total: "plain" as const,
          cells: [
            { text: "TOTAL", color: INK },
            { text: formatIndianNumber(inflow), color: INK },
            { text: formatIndianNumber(outflow), color: INK },
            flowCell(net, true),
            { text: ratio, color: INK },
          ],
        },
      ],
      { x: 0.8, y: 1.0, w: 8.4, colW: [1.5, 1.8, 1.8, 1.8, 1.5], fontSize: 10, rowH: 0.35, margin: 0.1 },
    );
  }
}
