import { formatFixed, formatShare, formatSlideAmount, formatSlideCurrency, NOT_AVAILABLE } from "@/lib/money";
import { overdueOf } from "@/lib/reports/rules";
import type { Bill, BillsData } from "@/lib/reports/types";
import { sectionName, type BillSectionKey } from "@/lib/reports/sections";
import {
  BLUE,
  RED,
  amountText,
  blueBox,
  chart,
  kpiRow,
  largestFirst,
  subHeading,
  table,
  type Deck,
  type Row,
} from "./model";

type Bucket = { name: string; count: number; amount: number };

/** The aging buckets in their order; a bill without overdue days is current. */
export function agingBuckets(bills: Bill[]): Bucket[] {
  const buckets: Bucket[] = ["Current", "1-30 days", "31-60 days", "61-90 days", "Over 90 days"].map((name) => ({
    name,
    count: 0,
    amount: 0,
  }));
  for (const bill of bills) {
    const days = bill.overdue_days ?? 0;
    const bucket = buckets[days <= 0 ? 0 : days <= 30 ? 1 : days <= 60 ? 2 : days <= 90 ? 3 : 4];
    bucket.count += 1;
    bucket.amount += bill.amount ?? 0;
  }
  return buckets;
}

function overdueDaysColor(days: number): string {
  if (days > 90) return RED;
  if (days > 60) return "FF9800";
  if (days > 30) return "FFC107";
  if (days > 0) return "8BC34A";
  return "4CAF50";
}

/** A bill section's slides; a section without stored data counts as empty lists and zeros. */
export function addBillsSlides(deck: Deck, data: Partial<BillsData> | null, key: BillSectionKey): void {
  const name = sectionName(key);
  const total = data?.summary?.total_amount ?? 0;
  const count = data?.summary?.bills_count ?? 0;
  const parties = largestFirst(data?.summary?.parties ?? [], (party) => party.amount);
  const bills = data?.bills ?? [];

  const buckets = agingBuckets(bills);
  const overdue = overdueOf(bills, total);
  const overdueDays = overdue.bills.map((bill) => bill.overdue_days ?? 0);
  const averageDays = overdueDays.length > 0 ? overdueDays.reduce((sum, days) => sum + days, 0) / overdueDays.length : 0;

  const summary = deck.addSlide(name);
  const daysColor = averageDays > 30 ? RED : BLUE;
  kpiRow(summary, [
    blueBox("Total Outstanding", "₹", amountText(formatSlideAmount(total))),
    blueBox("Bills Count", "\u{1F4DD}", String(count)),
    {
      title: "Overdue Amount",
      titleColor: RED,
      icon: "⚠️",
      iconColor: RED,
      value: amountText(formatSlideAmount(overdue.amount)),
      status: `${formatShare(overdue.share, NOT_AVAILABLE)} of total`,
      statusColor: RED,
    },
    {
      title: "Avg. Overdue Days",
      titleColor: daysColor,
      icon: "\u{1F552}",
      iconColor: daysColor,
      value: formatFixed(averageDays, 0, NOT_AVAILABLE),
      status: overdueDays.length > 0 ? `Max: ${Math.max(...overdueDays)} days` : "No overdue",
      statusColor: daysColor,
    },
  ].map((box) => ({ ...box, valueFontSize: 18 })));

  subHeading(summary, "Aging Summary", 0.8, 2.3, 3.8, BLUE);
  table(
    summary,
    ["Aging Bucket", "Amount"],
    buckets.map((bucket) => ({ cells: [bucket.name, amountText(formatSlideAmount(bucket.amount))] })),
    { x: 0.8, y: 2.7, w: 3.8, fontSize: 10, rowH: 0.35 },
  );

  const topParties = parties.slice(0, 10);
  const partyNames = topParties.map((party) => party.party);
  // Payables arrive as negative amounts; a pie slice and a bar only make sense by size.
  const partyAmounts = topParties.map((party) => Math.abs(party.amount));
  if (parties.length > 0) {
    subHeading(summary, "Top Party Distribution", 5, 2.3, 4.2, BLUE);
    chart(summary, "pie", [{ name: "Party Distribution", labels: partyNames, values: partyAmounts }], {
      x: 5,
      y: 2.7,
      w: 4.5,
      h: 3,
      showLegend: true,
      legendPos: "b",
      legendFontSize: 9,
      dataLabelFontSize: 9,
      chartColors: [
        "#1E88E5",
        "#D81B60",
        "#FFC107",
        "#004D40",
        "#8E24AA",
        "#F57C00",
        "#5D4037",
        "#7CB342",
        "#00ACC1",
        "#3949AB",
      ],
    });

    const byParty = deck.addSlide(`Top 10 ${name} by Party`);
    chart(byParty, "bar", [{ name: "Amount", labels: partyNames, values: partyAmounts }], {
      x: 0.8,
      y: 1,
      w: 8.4,
      h: 4,
      barDir: "bar",
      chartColors: ["#1976D2"],
      showLegend: false,
      catAxisLabelFontSize: 9,
      valAxisLabelFontSize: 9,
      valAxisMinVal: 0,
    });
  }

  const share = (amount: number) => `${formatFixed((amount / (total || 1)) * 100, 1, NOT_AVAILABLE)}%`;
  const agingRows: Row[] = buckets.map((bucket) => ({
    cells: [bucket.name, String(bucket.count), formatSlideCurrency(bucket.amount), share(bucket.amount)],
  }));
  table(
    deck.addSlide(`${name} - Aging Summary`),
    ["Aging Bucket", "Count", "Amount", "% of Total"],
    [...agingRows, { total: "grey", cells: ["TOTAL", String(count), formatSlideCurrency(total), "100.0%"] }],
    { x: 0.8, y: 1.3, w: 8.4, colW: [2, 1.5, 2.5, 2.4], fontSize: 11, rowH: 0.4 },
  );

  if (bills.length > 0) {
    table(
      deck.addSlide(`Top 10 ${name} by Amount`),
      ["Party", "Reference", "Date", "Amount", "Overdue Days"],
      largestFirst(bills, (bill) => bill.amount ?? 0)
        .slice(0, 10)
        .map((bill) => ({
          cells: [
            bill.party || "Unknown",
            bill.reference ?? "",
            bill.date ?? "",
            formatSlideCurrency(bill.amount ?? 0),
            { text: String(bill.overdue_days ?? 0), color: overdueDaysColor(bill.overdue_days ?? 0) },
          ],
        })),
      { x: 0.8, y: 1, w: 8.4, colW: [2.5, 1.5, 1.5, 1.5, 1.4], fontSize: 10, rowH: 0.3 },
    );
  }
}
