import { formatFixed, formatSlideAmount, formatSlideCurrency, NOT_AVAILABLE } from "@/lib/money";
import { isBalanced } from "@/lib/reports/rules";
import type { TrialBalanceAccount, TrialBalanceData } from "@/lib/reports/types";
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
  subHeading,
  table,
  text,
  type Deck,
  type SlideDescription,
} from "./model";

const CATEGORY_WORDS = new Set([
  "cash",
  "bank",
  "sales",
  "purchase",
  "salary",
  "rent",
  "loan",
  "capital",
  "asset",
  "liability",
  "expense",
  "income",
]);

const debitOf = (account: TrialBalanceAccount) => account.debit ?? 0;
const creditOf = (account: TrialBalanceAccount) => account.credit ?? 0;
const turnover = (account: TrialBalanceAccount) => debitOf(account) + creditOf(account);

/** A coarse category from an account's first word: "Cash in Hand" → "Cash", anything unlisted → "Other". */
function categoryOf(account: TrialBalanceAccount): string {
  const word = account.account_name.split(" ")[0].toLowerCase();
  return CATEGORY_WORDS.has(word) ? word.charAt(0).toUpperCase() + word.slice(1) : "Other";
}

export function addTrialBalanceSlides(deck: Deck, data: TrialBalanceData): void {
  const accounts = data.accounts;
  const debit = accounts.reduce((sum, account) => sum + debitOf(account), 0);
  const credit = accounts.reduce((sum, account) => sum + creditOf(account), 0);
  const gap = Math.abs(debit - credit);
  const balanced = isBalanced(debit, credit);
  const byTurnover = largestFirst(accounts, turnover);

  const totals = { debit, credit, gap, balanced };
  analysisSlide(deck.addSlide("Trial Balance Analysis"), { ...totals, count: accounts.length }, byTurnover);
  distributionSlide(deck.addSlide("Trial Balance Distribution"), accounts, debit + credit, gap, balanced);
  detailsSlide(deck.addSlide("Trial Balance Details"), byTurnover, totals);
}

type Totals = { debit: number; credit: number; gap: number; balanced: boolean };

function analysisSlide(
  slide: SlideDescription,
  totals: Totals & { count: number },
  byTurnover: TrialBalanceAccount[],
): void {
  const gapColor = totals.balanced ? GREEN : RED;
  kpiRow(slide, [
    blueBox("Total Debit", "↓", amountText(formatSlideAmount(totals.debit))),
    blueBox("Total Credit", "↑", amountText(formatSlideAmount(totals.credit))),
    {
      title: "Difference",
      titleColor: BLUE,
      icon: "⚖️",
      iconColor: gapColor,
      value: amountText(formatSlideAmount(totals.gap)),
      status: totals.balanced ? "Balanced" : "Unbalanced",
      statusColor: gapColor,
    },
    blueBox("Number of Accounts", "\u{1F4CA}", String(totals.count)),
  ]);
  subHeading(slide, "Top Accounts by Value", 0.5, 2.3, 9, NAVY);
  const top = byTurnover.slice(0, 8);
  const labels = top.map((account) => account.account_name);
  chart(
    slide,
    "bar",
    [
      { name: "Debit", labels, values: top.map(debitOf) },
      { name: "Credit", labels, values: top.map(creditOf) },
    ],
    {
      x: 0.8,
      y: 2.2,
      w: 8.4,
      h: 3.3,
      barDir: "bar",
      chartColors: ["#1976D2", "#E91E63"],
      showLegend: true,
      legendPos: "t",
      catAxisLabelFontSize: 9,
      valAxisLabelFontSize: 9,
      showTitle: false,
    },
  );
}

function distributionSlide(
  slide: SlideDescription,
  accounts: TrialBalanceAccount[],
  turnoverSum: number,
  gap: number,
  balanced: boolean,
): void {
  const values = new Map<string, number>();
  for (const account of accounts) {
    const category = categoryOf(account);
    values.set(category, (values.get(category) ?? 0) + Math.max(debitOf(account), creditOf(account)));
  }
  const categories = largestFirst([...values], ([, value]) => value).slice(0, 6);
  chart(
    slide,
    "pie",
    [
      {
        name: "Account Categories",
        labels: categories.map(([name]) => name),
        values: categories.map(([, value]) => value),
      },
    ],
    {
      x: 0.8,
      y: 0.9,
      w: 4.5,
      h: 3.5,
      showLegend: true,
      legendPos: "b",
      legendFontSize: 9,
      dataLabelFontSize: 9,
      chartColors: ["#1E88E5", "#D81B60", "#FFC107", "#004D40", "#8E24AA", "#F57C00"],
    },
  );

  subHeading(slide, "Distribution Summary", 5.6, 0.9, 3.6, NAVY);
  // Each account counts once, by its larger side, against both sides' sum: hence the factor 200.
  table(
    slide,
    ["Category", "Amount", "Percentage"],
    categories.map(([name, value]) => ({
      cells: [
        name,
        amountText(formatSlideAmount(value)),
        turnoverSum > 0 ? `${formatFixed((value / turnoverSum) * 200, 1, NOT_AVAILABLE)}%` : "0.0%",
      ],
    })),
    { x: 5.6, y: 1.3, w: 3.6, fontSize: 10, rowH: 0.35 },
  );

  subHeading(slide, "Trial Balance Status", 5.6, 4.1, 3.6, NAVY);
  const color = balanced ? "137333" : "C5221F";
  slide.items.push({
    kind: "shape",
    shape: "roundRect",
    options: {
      x: 5.6,
      y: 4.5,
      w: 3.6,
      h: 1,
      fill: { color: balanced ? "E6F4EA" : "FDEDED" },
      line: { color: balanced ? "A8DAB5" : "F4C7C7", width: 1 },
    },
  });
  text(slide, balanced ? "✓" : "⚠", { x: 5.8, y: 4.6, w: 0.6, h: 0.8, fontSize: 24, color, valign: "middle" });
  text(slide, balanced ? "Trial Balance is balanced" : "Trial Balance is not balanced", {
    x: 6.5,
    y: 4.6,
    w: 2.5,
    h: 0.4,
    fontSize: 14,
    bold: true,
    color,
    valign: "middle",
  });
  if (!balanced) {
    text(slide, `Difference: ${amountText(formatSlideAmount(gap))}`, {
      x: 6.5,
      y: 5.0,
      w: 2.5,
      h: 0.4,
      fontSize: 12,
      color: "C5221F",
    });
  }
}

function detailsSlide(slide: SlideDescription, byTurnover: TrialBalanceAccount[], totals: Totals): void {
  if (byTurnover.length > 15) {
    text(slide, `Note: Showing top 15 accounts out of ${byTurnover.length} total accounts.`, {
      x: 6,
      y: 0.3,
      w: 8.4,
      h: 0.3,
      fontSize: 10,
      italic: true,
      color: GREY,
    });
  }
  const rows = byTurnover.slice(0, 15).map((account) => {
    const [type, color] =
      debitOf(account) > creditOf(account)
        ? ["Debit", BLUE]
        : creditOf(account) > debitOf(account)
          ? ["Credit", PINK]
          : ["Balanced", GREEN];
    return {
      cells: [
        account.account_name,
        formatSlideCurrency(debitOf(account)),
        formatSlideCurrency(creditOf(account)),
        { text: type, color },
      ],
    };
  });
  table(
    slide,
    ["Account Name", "Debit", "Credit", "Balance Type"],
    [
      ...rows,
      {
        total: "grey",
        cells: [
          "TOTAL",
          formatSlideCurrency(totals.debit),
          formatSlideCurrency(totals.credit),
          {
            text: totals.balanced ? "Balanced" : `Diff: ${formatSlideCurrency(totals.gap)}`,
            color: totals.balanced ? GREEN : RED,
          },
        ],
      },
    ],
    { x: 0.8, y: 0.8, w: 8.4, colW: [3.4, 1.8, 1.8, 1.4], fontSize: 8, rowH: 0.28 },
  );
}
