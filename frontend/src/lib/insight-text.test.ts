import { describe, expect, it } from "vitest";
import { generationArguments, renderInsightText, sectionInsightInputs, type InsightLine } from "./insight-text";
import type { SectionData, SectionKey } from "./reports/sections";

describe("renderInsightText", () => {
  it.each<[string, InsightLine[]]>([
    ["- Revenue Growth", [{ kind: "subheading", text: "Revenue Growth" }]],
    ["  *   Cash Position  ", [{ kind: "subheading", text: "Cash Position" }]],
    ["- Revenue grew 12% over the year.", [{ kind: "bullet", text: "Revenue grew 12% over the year." }]],
    [`- ${"a".repeat(50)}`, [{ kind: "bullet", text: "a".repeat(50) }]],
    [`- ${"a".repeat(49)}`, [{ kind: "subheading", text: "a".repeat(49) }]],
    ["KEY FINDINGS", [{ kind: "heading", text: "KEY FINDINGS" }]],
    ["Q1 2024:", [{ kind: "heading", text: "Q1 2024:" }]],
    ["  RISKS  ", [{ kind: "heading", text: "RISKS" }]],
    ["OK", [{ kind: "paragraph", text: "OK" }]],
    ["NOTE: SEE ABOVE.", [{ kind: "paragraph", text: "NOTE: SEE ABOVE." }]],
    ["  Margins are thin.", [{ kind: "paragraph", text: "  Margins are thin." }]],
    ["", []],
    ["  \n\t\n", []],
  ])("%j", (text, lines) => {
    expect(renderInsightText(text)).toEqual(lines);
  });

  it("reads a whole commentary line by line, with Windows line ends too", () => {
    expect(renderInsightText("EXECUTIVE SUMMARY\r\n\r\nSales rose.\n- Liquidity\n* Current ratio is 1.2.")).toEqual([
      { kind: "heading", text: "EXECUTIVE SUMMARY" },
      { kind: "paragraph", text: "Sales rose." },
      { kind: "subheading", text: "Liquidity" },
      { kind: "bullet", text: "Current ratio is 1.2." },
    ]);
  });

  it.each([[null], [undefined]])("gives no lines for %j", (text) => {
    expect(renderInsightText(text)).toEqual([]);
  });
});

const base = { company_name: "Acme Traders", extraction_timestamp: "2026-12-01 10:00:00" };
const accounts = [{ account_name: "Cash", credit: 0, debit: 100 }];
const periods = [{ period: "Apr 2025", inflow: 10, outflow: 4, net_flow: 6 }];
const periodSummary = { total_inflow: 10, total_outflow: 4, total_net_flow: 6 };
const billSummary = { total_amount: 500, bills_count: 2, parties: [] };
const ratio = {
  name: "Current Ratio",
  value: "1.5",
  numeric_value: 1.5,
  category: "Liquidity Ratios",
  is_ratio: true,
  is_percentage: false,
  is_debit: false,
  is_credit: false,
};
const plSummary = { total_income: 100, total_expenses: 80, net_profit_loss: 20, is_profit: true };

const reports: { [K in SectionKey]: SectionData[K] } = {
  trialBalance: { ...base, accounts, total_debit: 100, total_credit: 0 },
  profitAndLoss: { ...base, income: [], expenses: [], summary: plSummary },
  cashFlow: { ...base, periods, summary: periodSummary },
  salesRegister: { ...base, periods, summary: periodSummary },
  purchaseRegister: { ...base, periods, summary: periodSummary },
  ratioAnalysis: { ...base, ratios: { all: [ratio], "Liquidity Ratios": [ratio] } },
  billsPayable: { ...base, bills: [], summary: billSummary },
  billsReceivable: { ...base, bills: [], summary: billSummary },
  overduePayables: { ...base, bills: [], summary: billSummary },
  overdueReceivables: { ...base, bills: [], summary: billSummary },
};

describe("what each section sends for its commentary", () => {
  const key = { clientId: "c1", firmId: "f1", companyName: "Acme Traders" };
  it.each<[SectionKey, unknown, string | undefined]>([
    ["trialBalance", { accounts }, '{"total_credit":0,"total_debit":100}'],
    ["profitAndLoss", undefined, JSON.stringify(plSummary)],
    ["cashFlow", { accounts: periods }, '{"total_inflow":10,"total_outflow":4,"total_net_flow":6}'],
    ["salesRegister", { accounts: periods }, JSON.stringify(periodSummary)],
    ["purchaseRegister", { accounts: periods }, JSON.stringify(periodSummary)],
    ["ratioAnalysis", { accounts: [ratio] }, undefined],
    ["billsPayable", undefined, '{"total_amount":500,"bills_count":2,"parties":[]}'],
    ["billsReceivable", undefined, JSON.stringify(billSummary)],
    ["overduePayables", undefined, JSON.stringify(billSummary)],
    ["overdueReceivables", undefined, JSON.stringify(billSummary)],
  ])("%s", (reportType, data, summary) => {
    const args = generationArguments({ reportType, ...key }, sectionInsightInputs(reportType, reports[reportType]));
    const expected: Record<string, unknown> = { reportType, ...key };
    if (data !== undefined) expected.data = data;
    if (summary !== undefined) expected.summary = summary;
    // a missing part is left out, not sent as null
    expect(args).toStrictEqual(expected);
  });

  it("passes an object as it is and leaves out null inputs", () => {
    const key4 = { reportType: "custom", ...key };
    expect(generationArguments(key4, { data: { rows: 1 } })).toStrictEqual({ ...key4, data: { rows: 1 } });
    expect(generationArguments(key4, { data: null as never, summary: null as never })).toStrictEqual(key4);
  });
});
