import { formatSlideAmount, formatSlideCurrency } from "@/lib/money";
import { linesCountedOnce } from "@/lib/reports/lines";
import type { ProfitLossData, ProfitLossItem } from "@/lib/reports/types";
import {
  BLUE,
  GREEN,
  GREY,
  NAVY,
  PINK,
  RED,
  amountText,
  blueBox,
  chart,
  kpiRow,
  largestFirst,
  percentText,
  subHeading,
  table,
  text,
  type Deck,
  type Row,
  type SlideDescription,
} from "./model";

type Side = {
  items: { name: string; amount: number }[];
  total: number;
  other: string;
  series: string;
  distribution: string;
  top: string;
  summary: string;
  noun: string;
  barColor: string;
  pieColors: string[];
};

/**
 * The categories of one side with an amount above 0 on that side, largest first: its group lines (a group's amount
 * holds its ledgers', so listing both would count each rupee twice), or its items when it has no group lines.
 */
function sideItems(items: ProfitLossItem[], amount: (item: ProfitLossItem) => number) {
  return largestFirst(
    linesCountedOnce(items)
      .map((item) => ({ name: item.name, amount: amount(item) }))
      .filter((item) => item.amount > 0),
    (item) => item.amount,
  );
}

export function addProfitLossSlides(deck: Deck, data: ProfitLossData): void {
  const { total_income: income, total_expenses: expenses, net_profit_loss: net, is_profit: profit } = data.summary;
  // The report keeps the net unsigned beside a flag; a loss is a negative share of the income.
  const signedNet = profit ? net : -net;
  const margin = percentText(signedNet, income);
  const outcomeColor = profit ? GREEN : RED;

  const incomeSide: Side = {
    items: sideItems(data.income, (item) => item.credit ?? 0),
    total: income,
    other: "Other Income",
    series: "Income Sources",
    distribution: "Income Distribution",
    top: "Top Income Categories",
    summary: "Income Summary",
    noun: "Income",
    barColor: "#1976D2",
    pieColors: ["#1E88E5", "#43A047", "#FFC107", "#3949AB", "#00ACC1", "#8E24AA", "#757575"],
  };
  const expenseSide: Side = {
    items: sideItems(data.expenses, (item) => item.debit ?? 0),
    total: expenses,
    other: "Other Expenses",
    series: "Expense Categories",
    distribution: "Expense Distribution",
    top: "Top Expense Categories",
    summary: "Expense Summary",
    noun: "Expense",
    barColor: "#E91E63",
    pieColors: ["#E91E63", "#F57C00", "#7CB342", "#5D4037", "#D81B60", "#004D40", "#757575"],
  };

  const statement = deck.addSlide("Profit & Loss Statement");
  kpiRow(statement, [
    {
      title: profit ? "Net Profit" : "Net Loss",
      titleColor: outcomeColor,
      icon: profit ? "↗" : "↘",
      iconColor: outcomeColor,
      value: amountText(formatSlideAmount(Math.abs(net))),
      status: profit ? "Profitable" : "Loss-making",
      statusColor: outcomeColor,
    },
    blueBox("Total Income", "↓", amountText(formatSlideAmount(Math.abs(income)))),
    blueBox("Total Expenses", "↑", amountText(formatSlideAmount(Math.abs(expenses)))),
    { title: "Profit Margin", titleColor: outcomeColor, icon: "◷", iconColor: outcomeColor, value: margin },
  ]);
  subHeading(statement, "Income, Expenses and Profit/Loss", 0.5, 2.3, 9, NAVY);
  const labels = ["Amount"];
  chart(
    statement,
    "bar",
    [
      { name: "Income", labels, values: [income] },
      { name: "Expenses", labels, values: [expenses] },
      { name: profit ? "Profit" : "Loss", labels, values: [Math.abs(net)] },
    ],
    {
      x: 0.8,
      y: 2.3,
      w: 8.4,
      h: 3.3,
      barDir: "col",
      chartColors: ["#1976D2", "#E91E63", profit ? "#009933" : "#D32F2F"],
      showLegend: true,
      legendPos: "t",
      valAxisMinVal: 0,
      valAxisLabelFontSize: 9,
      catAxisLabelFontSize: 10,
      showValue: true,
      dataLabelFormatCode: "#,##0",
      dataLabelFontSize: 10,
    },
  );

  breakdownSlide(deck.addSlide("Income Breakdown"), incomeSide);
  breakdownSlide(deck.addSlide("Expense Breakdown"), expenseSide);
  detailsSlide(deck.addSlide("Profit & Loss Statement Details"), incomeSide, expenseSide, {
    signedNet,
    margin,
    profit,
  });
}

function breakdownSlide(slide: SlideDescription, side: Side): void {
  const { items } = side;
  if (items.length === 0) return;

  const slices = items.slice(0, 6);
  const rest = items.slice(6).reduce((sum, item) => sum + item.amount, 0);
  const pie = rest > 0 ? [...slices, { name: side.other, amount: rest }] : slices;
  subHeading(slide, side.distribution, 0.8, 0.7, 4, BLUE);
  chart(slide, "pie", [{ name: side.series, labels: pie.map((s) => s.name), values: pie.map((s) => s.amount) }], {
    x: 0.8,
    y: 0.8,
    w: 4,
    h: 3,
    showLegend: true,
    legendPos: "b",
    legendFontSize: 9,
    dataLabelFontSize: 9,
    chartColors: side.pieColors,
  });

  const bars = items.slice(0, 8);
  subHeading(slide, side.top, 5, 0.7, 4.2, BLUE);
  chart(slide, "bar", [{ name: "Amount", labels: bars.map((b) => b.name), values: bars.map((b) => b.amount) }], {
    x: 5,
    y: 1,
    w: 4.2,
    h: 3,
    barDir: "bar",
    chartColors: [side.barColor],
    showLegend: false,
    catAxisLabelFontSize: 9,
    valAxisLabelFontSize: 9,
  });

  const largest = items[0];
  subHeading(slide, side.summary, 0.8, 3.8, 8.4, BLUE);
  table(
    slide,
    ["Metric", "Value"],
    [
      [`Total ${side.noun} Categories`, String(items.length)],
      [`Total ${side.noun} Amount`, formatSlideCurrency(side.total)],
      [`Average ${side.noun} per Category`, formatSlideCurrency(side.total / items.length)],
      [`Largest ${side.noun} Category`, largest.name],
      [`Largest ${side.noun} Amount`, formatSlideCurrency(largest.amount)],
    ].map((cells) => ({ cells })),
    { x: 0.8, y: 4.1, w: 8.4, colW: [4.2, 4.2], fontSize: 8, rowH: 0.25 },
  );
}

function detailsSlide(
  slide: SlideDescription,
  income: Side,
  expenses: Side,
  outcome: { signedNet: number; margin: string; profit: boolean },
): void {
  const hiddenIncome = income.items.length - 6;
  const hiddenExpenses = expenses.items.length - 6;
  if (hiddenIncome > 0 || hiddenExpenses > 0) {
    const parts = [
      hiddenIncome > 0 ? `${hiddenIncome} additional income categories` : "",
      hiddenExpenses > 0 ? `${hiddenExpenses} additional expense categories` : "",
    ].filter(Boolean);
    text(slide, `Note: Showing top 6 items for each category. ${parts.join(" and ")} not shown.`, {
      x: 0.5,
      y: 0.6,
      w: 8.4,
      h: 0.3,
      fontSize: 9,
      italic: true,
      color: GREY,
    });
  }
  subHeading(slide, "Income and Expenses Statement", 0.8, 0.8, 8.4, BLUE);

  const sideRows = (side: Side, type: string, color: string, totalLabel: string): Row[] => [
    ...side.items.slice(0, 6).map((item) => ({
      cells: [item.name, { text: type, color }, formatSlideCurrency(item.amount), percentText(item.amount, side.total)],
    })),
    {
      total: "grey",
      cells: [totalLabel, "", formatSlideCurrency(side.total), "100.0%"].map((cell) => ({ text: cell, color })),
    },
  ];
  const outcomeColor = outcome.profit ? GREEN : RED;
  table(
    slide,
    ["Category", "Type", "Amount", "% of Group"],
    [
      ...sideRows(income, "Income", BLUE, "TOTAL INCOME"),
      ...sideRows(expenses, "Expense", PINK, "TOTAL EXPENSES"),
      {
        total: "grey",
        cells: [
          outcome.profit ? "NET PROFIT" : "NET LOSS",
          "",
          formatSlideCurrency(Math.abs(outcome.signedNet)),
          outcome.margin,
        ].map((cell) => ({ text: cell, color: outcomeColor })),
      },
    ],
    { x: 0.8, y: 1.2, w: 8.4, colW: [3, 1.2, 2.4, 1.8], fontSize: 9, rowH: 0.27 },
  );
}
