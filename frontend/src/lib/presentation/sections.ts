import type { InsightLine } from "@/lib/insight-text";
import { sectionName, type SectionData, type SectionKey } from "@/lib/reports/sections";
import { addBillsSlides } from "./bills";
import { addInsightErrorSlide, addInsightSlides } from "./insights";
import { GREY, Deck, text, type SlideDescription } from "./model";
import { addPeriodReportSlides } from "./periods";
import { addProfitLossSlides } from "./profit-loss";
import { addRatioSlides } from "./ratios";
import { addTrialBalanceSlides } from "./trial-balance";

/** One section of a run: its stored report (null when none could be read) and its saved commentary's lines. */
export type SectionRecord = {
  [K in SectionKey]: { type: K; data: SectionData[K] | null; insights: InsightLine[] | null };
}[SectionKey];

/** The order of the sections in the presentation (not the tab order). */
export const RUN_ORDER: readonly SectionKey[] = [
  "trialBalance",
  "profitAndLoss",
  "cashFlow",
  "ratioAnalysis",
  "salesRegister",
  "purchaseRegister",
  "billsPayable",
  "billsReceivable",
  "overduePayables",
  "overdueReceivables",
];

function addReportSlides(deck: Deck, record: SectionRecord): void {
  switch (record.type) {
    case "billsPayable":
    case "billsReceivable":
    case "overduePayables":
    case "overdueReceivables":
      // A bill list without stored data is an empty list: its slides show zeros.
      return addBillsSlides(deck, record.data, record.type);
    case "trialBalance":
      return record.data ? addTrialBalanceSlides(deck, record.data) : addNoDataSlide(deck, record.type);
    case "profitAndLoss":
      return record.data ? addProfitLossSlides(deck, record.data) : addNoDataSlide(deck, record.type);
    case "cashFlow":
    case "salesRegister":
    case "purchaseRegister":
      return record.data ? addPeriodReportSlides(deck, record.data, record.type) : addNoDataSlide(deck, record.type);
    case "ratioAnalysis":
      return record.data ? addRatioSlides(deck, record.data) : addNoDataSlide(deck, record.type);
  }
}

function addNoDataSlide(deck: Deck, key: SectionKey): void {
  text(deck.addSlide(sectionName(key)), "No report data could be read for this section.", {
    x: 0.5,
    y: 1.1,
    w: 9,
    h: 0.5,
    fontSize: 14,
    italic: true,
    color: GREY,
  });
}

/**
 * A section's slides followed by its commentary. A section whose report cannot be read or laid out gets one slide
 * saying so, and the run goes on.
 */
export function addSectionSlides(deck: Deck, record: SectionRecord): void {
  const before = deck.slides.length;
  try {
    addReportSlides(deck, record);
  } catch (error) {
    console.error(`Error generating ${record.type} slides:`, error);
    deck.slides.length = before;
    addNoDataSlide(deck, record.type);
  }
  const beforeInsights = deck.slides.length;
  try {
    addInsightSlides(deck, record.insights);
  } catch (error) {
    console.error("Error generating insights slides:", error);
    deck.slides.length = beforeInsights;
    addInsightErrorSlide(deck);
  }
}

/** Every slide of a run, section after section in the order given. */
export function buildPresentation(records: SectionRecord[]): SlideDescription[] {
  const deck = new Deck();
  for (const record of records) addSectionSlides(deck, record);
  return deck.slides;
}
