import JSZip from "jszip";
import PptxGenJS from "pptxgenjs";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { renderInsightText } from "@/lib/insight-text";
import type { SectionData, SectionKey } from "@/lib/reports/sections";
import type { Bill, Period, Ratio } from "@/lib/reports/types";
import { insightSections } from "./insights";
import { Deck, type SlideItem, type SlideDescription } from "./model";
import { renderSlides } from "./render";
import { RUN_ORDER, addSectionSlides, buildPresentation, type SectionRecord } from "./sections";

const base = { company_name: "Acme Traders", extraction_timestamp: "2026-12-01 10:00:00" };

function period(name: string, inflow: number, outflow: number): Period {
  return { period: name, inflow, outflow, net_flow: inflow - outflow };
}

function ratio(name: string, category: string, numeric_value: number, value: string, isPercentage = false): Ratio {
  return {
    name,
    category,
    numeric_value,
    value,
    is_ratio: !isPercentage,
    is_percentage: isPercentage,
    is_debit: false,
    is_credit: false,
  };
}

const current = ratio("Current Ratio", "Liquidity Ratios", 2.5, "2.50 : 1");
const quick = ratio("Quick Ratio", "Liquidity Ratios", 0.6, "0.60 : 1");
const margin = ratio("Gross Profit %", "Profitability Ratios", 0, "12.5 %", true);

function fullSet(): SectionData {
  const periods = { periods: [period("Apr-2026", 500000, 200000), period("May-2026", 100000, 300000)] };
  const periodSummary = { summary: { total_inflow: 600000, total_outflow: 500000, total_net_flow: 100000 } };
  const bills = {
    bills: [
      { amount: 150000, party: "Kiran Steel", reference: "INV-1", date: "01-04-2026", overdue_days: 45 },
      { amount: 100000, party: "Mehta Bros", overdue_days: 0 },
    ],
    summary: {
      total_amount: 250000,
      bills_count: 2,
      parties: [
        { party: "Mehta Bros", amount: 100000, bill_count: 1 },
        { party: "Kiran Steel", amount: 150000, bill_count: 1 },
      ],
    },
  };
  return {
    trialBalance: {
      ...base,
      accounts: [
        { account_name: "Cash in Hand", debit: 40000, credit: 0 },
        { account_name: "Capital Account", debit: 0, credit: 100000 },
        { account_name: "Sales Accounts", debit: 0, credit: 60000.5 },
        { account_name: "Sundry Debtors", debit: 120000, credit: 0 },
      ],
      total_debit: 160000,
      total_credit: 160000.5,
    },
    profitAndLoss: {
      ...base,
      income: [{ name: "Sales", parent: "Sales Accounts", credit: 800000, debit: 0, is_group: false }],
      expenses: [
        { name: "Rent", parent: "Indirect Expenses", debit: 120000, credit: 0, is_group: false },
        { name: "Wages", parent: "Direct Expenses", debit: 480000, credit: 0, is_group: false },
      ],
      summary: { total_income: 800000, total_expenses: 600000, net_profit_loss: 200000, is_profit: true },
    },
    cashFlow: { ...base, ...periods, ...periodSummary },
    salesRegister: { ...base, ...periods, ...periodSummary },
    purchaseRegister: { ...base, ...periods, ...periodSummary },
    ratioAnalysis: {
      ...base,
      ratios: {
        all: [current, quick, margin],
        "Liquidity Ratios": [current, quick],
        "Profitability Ratios": [margin],
      },
    },
    billsPayable: { ...base, ...bills },
    billsReceivable: { ...base, ...bills },
    overduePayables: { ...base, ...bills },
    overdueReceivables: { ...base, ...bills },
  };
}

function records(data: Partial<Record<SectionKey, unknown>>, insights: Partial<Record<SectionKey, string>> = {}) {
  return RUN_ORDER.map(
    (type) =>
      ({
        type,
        data: data[type] ?? null,
        insights: insights[type] ? renderInsightText(insights[type]) : null,
      }) as SectionRecord,
  );
}

function slidesOf(record: Partial<SectionRecord> & { type: SectionKey }): SlideDescription[] {
  const deck = new Deck();
  addSectionSlides(deck, { data: null, insights: null, ...record } as SectionRecord);
  return deck.slides;
}

const texts = (slide: SlideDescription) => slide.items.flatMap((item) => (item.kind === "text" ? [item.text] : []));
const tables = (slide: SlideDescription) =>
  slide.items.flatMap((item) =>
    item.kind === "table" ? [item.rows.map((row) => row.map((cell) => cell.text as string))] : [],
  );
const charts = (slide: SlideDescription) =>
  slide.items.filter((item): item is Extract<SlideItem, { kind: "chart" }> => item.kind === "chart");
/** The KPI boxes' value texts: the 20 pt or 18 pt bold figures of the box row. */
const kpiValues = (slide: SlideDescription) =>
  slide.items.flatMap((item) =>
    item.kind === "text" && item.options.y === 1.3 && item.options.bold ? [item.text] : [],
  );

describe("the presentation of a full report set", () => {
  const slides = buildPresentation(records(fullSet(), { profitAndLoss: "MARGINS:\n- Margins held at 25 percent." }));

  it("gives every section's slides in the run order, commentary after its section", () => {
    const bill = (name: string) => [
      name,
      `Top 10 ${name} by Party`,
      `${name} - Aging Summary`,
      `Top 10 ${name} by Amount`,
    ];
    const period = (title: string, comparison: string, details: string) => [title, comparison, details];
    expect(slides.map((slide) => slide.title)).toEqual([
      "Trial Balance Analysis",
      "Trial Balance Distribution",
      "Trial Balance Details",
      "Profit & Loss Statement",
      "Income Breakdown",
      "Expense Breakdown",
      "Profit & Loss Statement Details",
      "Financial Insights",
      ...period("Cash Flow Analysis", "Cash Inflow vs Outflow Comparison", "Monthly Cash Flow Details"),
      "Ratio Analysis",
      "Ratio Analysis by Category",
      "Ratio Categories Summary",
      ...period("Sales Register Analysis", "Revenue vs Cost Comparison", "Monthly Sales Details"),
      ...period("Purchase Register Analysis", "Credits vs Debits Comparison", "Monthly Purchase Details"),
      ...bill("Bills Payable"),
      ...bill("Bills Receivable"),
      ...bill("Overdue Payables"),
      ...bill("Overdue Receivables"),
    ]);
  });

  it("is a file the writer can produce, one slide per description", async () => {
    const pptx = new PptxGenJS();
    renderSlides(pptx, slides);
    const zip = await JSZip.loadAsync((await pptx.write({ outputType: "nodebuffer" })) as Buffer);
    const slideFiles = Object.keys(zip.files).filter((name) => /^ppt\/slides\/slide\d+\.xml$/.test(name));
    expect(slideFiles).toHaveLength(slides.length);
    const first = await zip.file("ppt/slides/slide1.xml")!.async("string");
    expect(first).toContain("Trial Balance Analysis");
    expect(Object.keys(zip.files).filter((name) => name.startsWith("ppt/charts/chart")).length).toBeGreaterThan(10);
  });
});

describe("trial balance slides", () => {
  it("balance within a paisa, as the dashboard, and list the largest accounts with a total row", () => {
    const [analysis, distribution, details] = slidesOf({ type: "trialBalance", data: fullSet().trialBalance });
    // fifty paise apart is unbalanced here just as on the dashboard
    expect(kpiValues(analysis)).toEqual(["₹ 1.60L", "₹ 1.60L", "₹ 0.5", "4"]);
    expect(texts(analysis)).toContain("Unbalanced");
    expect(texts(distribution)).toContain("Trial Balance is not balanced");
    expect(texts(distribution)).toContain("Difference: ₹ 0.5");
    expect(tables(distribution)[0]).toEqual([
      ["Category", "Amount", "Percentage"],
      ["Other", "₹ 1.20L", "75.0%"],
      ["Capital", "₹ 1.00L", "62.5%"],
      ["Sales", "₹ 60,000.5", "37.5%"],
      ["Cash", "₹ 40,000", "25.0%"],
    ]);
    expect(tables(details)[0]).toEqual([
      ["Account Name", "Debit", "Credit", "Balance Type"],
      ["Sundry Debtors", "₹1,20,000.00", "₹0.00", "Debit"],
      ["Capital Account", "₹0.00", "₹1,00,000.00", "Credit"],
      ["Sales Accounts", "₹0.00", "₹60,000.50", "Credit"],
      ["Cash in Hand", "₹40,000.00", "₹0.00", "Debit"],
      ["TOTAL", "₹1,60,000.00", "₹1,60,000.50", "Diff: ₹0.50"],
    ]);
    const paisaNoise = [
      { account_name: "Cash", debit: 0.1 + 0.2, credit: 0 },
      { account_name: "Capital", debit: 0, credit: 0.3 },
    ];
    const [, level] = slidesOf({ type: "trialBalance", data: { ...base, accounts: paisaNoise, total_debit: 0, total_credit: 0 } });
    expect(texts(level)).toContain("Trial Balance is balanced");
  });

  it("show the difference of unbalanced books and note the accounts beyond the first 15", () => {
    const accounts = Array.from({ length: 16 }, (_, i) => ({ account_name: `Ledger ${i}`, debit: 100 + i, credit: 0 }));
    const [analysis, distribution, details] = slidesOf({
      type: "trialBalance",
      data: { ...base, accounts, total_debit: 0, total_credit: 0 },
    });
    expect(texts(analysis)).toContain("Unbalanced");
    expect(texts(distribution)).toContain("Difference: ₹ 1,720");
    expect(texts(details)).toContain("Note: Showing top 15 accounts out of 16 total accounts.");
    const rows = tables(details)[0];
    expect(rows).toHaveLength(17);
    expect(rows[1][0]).toBe("Ledger 15");
    expect(rows.at(-1)).toEqual(["TOTAL", "₹1,720.00", "₹0.00", "Diff: ₹1,720.00"]);
  });
});

describe("profit and loss slides", () => {
  const loss: SectionData["profitAndLoss"] = {
    ...base,
    income: Array.from({ length: 9 }, (_, i) => ({ name: `Income ${i}`, credit: 1000 * (i + 1), is_group: false })),
    expenses: [{ name: "Purchases", debit: 60000, is_group: false }],
    summary: { total_income: 45000, total_expenses: 60000, net_profit_loss: 15000, is_profit: false },
  };
  const [statement, income, expenses, details] = slidesOf({ type: "profitAndLoss", data: loss });

  it("give a loss a negative margin in its box and its net row", () => {
    expect(texts(statement)).toEqual(expect.arrayContaining(["Net Loss", "Loss-making", "-33.3%"]));
    expect(kpiValues(statement)).toEqual(["₹ 15,000", "₹ 45,000", "₹ 60,000", "-33.3%"]);
    expect(charts(statement)[0].data.map((series) => [series.name, series.values])).toEqual([
      ["Income", [45000]],
      ["Expenses", [60000]],
      ["Loss", [15000]],
    ]);
    expect(tables(details)[0].at(-1)).toEqual(["NET LOSS", "", "₹15,000.00", "-33.3%"]);
  });

  it("show six income slices and the rest as other income, eight bars, and note the hidden items", () => {
    const [pie, bars] = charts(income);
    expect(pie.data[0].labels).toEqual([...[8, 7, 6, 5, 4, 3].map((i) => `Income ${i}`), "Other Income"]);
    expect(pie.data[0].values.at(-1)).toBe(6000);
    expect(bars.data[0].values).toHaveLength(8);
    expect(tables(income)[0][4]).toEqual(["Largest Income Category", "Income 8"]);
    expect(texts(details)[0]).toBe(
      "Note: Showing top 6 items for each category. 3 additional income categories not shown.",
    );
    const rows = tables(details)[0];
    expect(rows.map((row) => row[0])).toContain("TOTAL INCOME");
    expect(rows[1]).toEqual(["Income 8", "Income", "₹9,000.00", "20.0%"]);
    expect(charts(expenses)[0].data[0].labels).toEqual(["Purchases"]);
  });

  it("break each side down by its group lines, not the groups and their ledgers together", () => {
    const statement: SectionData["profitAndLoss"] = {
      ...base,
      income: [
        { name: "Sales Accounts", credit: 500000, debit: 0, is_group: true },
        { name: "Sales", parent: "Sales Accounts", credit: 300000, debit: 0, is_group: false },
        { name: "Exports", parent: "Sales Accounts", credit: 200000, debit: 0, is_group: false },
        { name: "Indirect Incomes", credit: 40000, debit: 0, is_group: true },
        { name: "Interest", parent: "Indirect Incomes", credit: 40000, debit: 0, is_group: false },
      ],
      expenses: [
        { name: "Indirect Expenses", debit: 90000, credit: 0, is_group: true },
        { name: "Rent", parent: "Indirect Expenses", debit: 90000, credit: 0, is_group: false },
      ],
      summary: { total_income: 540000, total_expenses: 90000, net_profit_loss: 450000, is_profit: true },
    };
    const [, incomeSlide, expenseSlide, detailsSlide] = slidesOf({ type: "profitAndLoss", data: statement });
    const [pie, bars] = charts(incomeSlide);
    expect(pie.data[0]).toMatchObject({ labels: ["Sales Accounts", "Indirect Incomes"], values: [500000, 40000] });
    expect(bars.data[0].labels).toEqual(["Sales Accounts", "Indirect Incomes"]);
    expect(tables(incomeSlide)[0].slice(1, 4)).toEqual([
      ["Total Income Categories", "2"],
      ["Total Income Amount", "₹5,40,000.00"],
      ["Average Income per Category", "₹2,70,000.00"],
    ]);
    expect(charts(expenseSlide)[0].data[0].values).toEqual([90000]);
    expect(tables(detailsSlide)[0].map((row) => row[0])).toEqual([
      "Category",
      "Sales Accounts",
      "Indirect Incomes",
      "TOTAL INCOME",
      "Indirect Expenses",
      "TOTAL EXPENSES",
      "NET PROFIT",
    ]);
  });

  it("leave a breakdown slide bare when its side has no amounts", () => {
    const [, bare] = slidesOf({ type: "profitAndLoss", data: { ...loss, income: [] } });
    expect(bare.items).toEqual([]);
  });
});

describe("period report slides", () => {
  const periods = Array.from({ length: 13 }, (_, i) => period(`M${i + 1}`, 20000, i === 0 ? 0 : 10000));
  const data = { ...base, periods, summary: { total_inflow: 250000, total_outflow: 120000, total_net_flow: 130000 } };
  const [main, comparison, details] = slidesOf({ type: "salesRegister", data });

  it("chart every period with the dashboard's series and list the first nine", () => {
    const [line] = charts(main);
    expect(line.data.map((series) => series.name)).toEqual(["Inflow", "Outflow", "Net Flow"]);
    expect(line.data[0].labels).toHaveLength(13);
    expect(charts(comparison)[0].data.map((series) => series.values.length)).toEqual([13, 13]);
    const rows = tables(details)[0];
    expect(rows[0]).toEqual(["Period", "Revenue", "Costs", "Net Sales", "Ratio"]);
    expect(rows).toHaveLength(11);
    expect(rows[1]).toEqual(["M1", "20,000", "0", "20,000", "N/A"]);
    expect(rows[2].at(-1)).toBe("2.00");
    expect(rows.at(-1)).toEqual(["TOTAL", "2,50,000", "1,20,000", "1,30,000", "2.08"]);
  });

  it("write box amounts without a lakh step", () => {
    expect(kpiValues(main)).toEqual(["₹ 1,30,000", "₹ 2,50,000", "₹ 1,20,000", "2.08"]);
  });

  it("keep the slide titles but no charts or table without periods", () => {
    const empty = slidesOf({ type: "cashFlow", data: { ...data, periods: [] } });
    expect(empty.map((slide) => [slide.title, charts(slide).length, tables(slide).length])).toEqual([
      ["Cash Flow Analysis", 0, 0],
      ["Cash Inflow vs Outflow Comparison", 0, 0],
      ["Monthly Cash Flow Details", 0, 0],
    ]);
  });
});

describe("bill slides", () => {
  it("sort bills into aging buckets at 30, 60 and 90 days, a bill without days being current", () => {
    const bills: Bill[] = [30, 31, 90, 91, undefined].map((days, i) => ({
      amount: 1000 * (i + 1),
      party: `P${i}`,
      ...(days === undefined ? {} : { overdue_days: days }),
    }));
    const data = { ...base, bills, summary: { total_amount: 15000, bills_count: 5, parties: [] } };
    const [summary, aging] = slidesOf({ type: "overdueReceivables", data });
    expect(tables(aging)[0]).toEqual([
      ["Aging Bucket", "Count", "Amount", "% of Total"],
      ["Current", "1", "₹5,000.00", "33.3%"],
      ["1-30 days", "1", "₹1,000.00", "6.7%"],
      ["31-60 days", "1", "₹2,000.00", "13.3%"],
      ["61-90 days", "1", "₹3,000.00", "20.0%"],
      ["Over 90 days", "1", "₹4,000.00", "26.7%"],
      ["TOTAL", "5", "₹15,000.00", "100.0%"],
    ]);
    // Overdue share by amount (10,000 of 15,000), not by number of bills.
    expect(texts(summary)).toEqual(expect.arrayContaining(["66.7% of total", "61", "Max: 91 days"]));
  });

  it("rank parties and bills by size, negative receivables too, valuing the pie and bars by absolute amounts", () => {
    // Receivables are negative in Tally's sign: the top ten are the ten of largest size, not the ten smallest.
    const amounts = [-5000, 120000, -42613975, -300, -70000, 2500, -900000, -15, -60617.319, 88000, -1200000, -7];
    const receivables = {
      ...base,
      bills: amounts.map((amount, i): Bill => ({ amount, party: `P${i}`, overdue_days: i })),
      summary: {
        total_amount: amounts.reduce((sum, amount) => sum + amount, 0),
        bills_count: amounts.length,
        parties: amounts.map((amount, i) => ({ party: `P${i}`, amount, bill_count: 1 })),
      },
    };
    const bySize = [2, 10, 6, 1, 9, 4, 8, 0, 5, 3];
    const [summary, byParty, , byAmount] = slidesOf({ type: "billsReceivable", data: receivables });
    expect(charts(summary)[0].data[0]).toEqual({
      name: "Party Distribution",
      labels: bySize.map((i) => `P${i}`),
      values: bySize.map((i) => Math.abs(amounts[i])),
    });
    expect(charts(byParty)[0].data[0].labels).toEqual(bySize.map((i) => `P${i}`));
    expect(charts(byParty)[0].data[0].values).toEqual(bySize.map((i) => Math.abs(amounts[i])));
    expect(tables(byAmount)[0].slice(1).map((row) => row[0])).toEqual(bySize.map((i) => `P${i}`));
    expect(tables(byAmount)[0][1]).toEqual(["P2", "", "", "-₹4,26,13,975.00", "2"]);
    // the boxes keep the sign in the short form
    expect(kpiValues(summary)[0]).toBe("₹ -4.46Cr");
    expect(kpiValues(summary)[2]).toBe("₹ -4.46Cr");
    expect(kpiValues(slidesOf({ type: "billsReceivable", data: fullSet().billsReceivable })[0])[0]).toBe("₹ 2.50L");
  });

  it("give a section without stored data its summary and aging slides of zeros", () => {
    const slides = slidesOf({ type: "billsPayable", data: null });
    expect(slides.map((slide) => slide.title)).toEqual(["Bills Payable", "Bills Payable - Aging Summary"]);
    expect(texts(slides[0])).toContain("No overdue");
    expect(tables(slides[1])[0][1]).toEqual(["Current", "0", "₹0.00", "0.0%"]);
  });
});

describe("ratio slides", () => {
  const [overview, byCategory, summary] = slidesOf({ type: "ratioAnalysis", data: fullSet().ratioAnalysis });

  it("box the key ratios with their status and count statuses per category", () => {
    expect(kpiValues(overview)).toEqual(["2.50 : 1", "0.60 : 1", "12.5 %"]);
    expect(texts(overview)).toEqual(expect.arrayContaining(["↑", "Good", "↓", "Poor"]));
    expect(tables(summary)[0].slice(0, 3)).toEqual([
      ["Category", "Total", "Good", "Average", "Poor"],
      ["Liquidity Ratios", "2", "1", "0", "1"],
      ["Profitability Ratios", "1", "0", "0", "1"],
    ]);
    expect(charts(overview)[0].data[0].values).toEqual([2, 1]);
  });

  it("chart the first category by numeric value, reading the value text when there is none", () => {
    expect(texts(byCategory)).toContain("Liquidity Ratios Ratios Analysis");
    expect(charts(byCategory)[0].data[0].values).toEqual([2.5, 0.6]);
    const [, profitability] = slidesOf({
      type: "ratioAnalysis",
      data: { ...base, ratios: { all: [margin], "Profitability Ratios": [margin] } },
    });
    expect(charts(profitability)[0].data[0]).toMatchObject({ labels: ["Gross Profit"], values: [12.5] });
    expect(charts(profitability)[0].options.valAxisMinVal).toBe(0);
  });

  it("let a negative ratio (a loss) show below the axis's 0", () => {
    const loss = ratio("Nett Profit %", "Profitability Ratios", -4.5, "(-)4.50 %", true);
    const [, profitability] = slidesOf({
      type: "ratioAnalysis",
      data: { ...base, ratios: { all: [margin, loss], "Profitability Ratios": [margin, loss] } },
    });
    const [bars] = charts(profitability);
    expect(bars.data[0].values).toEqual([12.5, -4.5]);
    expect(bars.options.valAxisMinVal).toBeUndefined();
  });
});

describe("commentary slides", () => {
  const sections: [string, string, { title: string; points: string[] }[]][] = [
    [
      "text without headings is one box holding all of it",
      "Revenue rose in every quarter of the year.\nCosts stayed flat.",
      [{ title: "Key Insights", points: ["Revenue rose in every quarter of the year.\nCosts stayed flat."] }],
    ],
    [
      "points before the first heading are dropped; bullets and numbered points are stripped",
      "Opening words of the analyst here.\nGROWTH:\n- Sales up 12 percent.\n2. Margins widened.",
      [{ title: "GROWTH", points: ["Sales up 12 percent.", "Margins widened."] }],
    ],
    [
      "only the first colon of a heading goes",
      "Risks: Summary:\nDebtors are slow to pay this year.",
      [{ title: "Risks Summary:", points: ["Debtors are slow to pay this year."] }],
    ],
    [
      "a short line joins a point that has not ended and stands alone after one that has",
      "Outlook:\nCash position is improving but\nnot yet safe.\nWatch it.",
      [{ title: "Outlook", points: ["Cash position is improving but not yet safe.", "Watch it."] }],
    ],
  ];
  it.each(sections)("%s", (_name, commentary, expected) => {
    expect(insightSections(commentary)).toEqual(expected);
  });

  it("lay five sections out as four boxes, then one full-width box", () => {
    const commentary = ["GROWTH", "COSTS", "RISKS", "CASH", "OUTLOOK"]
      .map((heading) => `${heading}\n- The ${heading.toLowerCase()} point is a full sentence.`)
      .join("\n");
    const slides = slidesOf({ type: "cashFlow", data: null, insights: renderInsightText(commentary) });
    expect(slides.map((slide) => slide.title)).toEqual(["Cash Flow", "Financial Insights", "Financial Insights"]);
    const boxes = (slide: SlideDescription) =>
      slide.items.flatMap((item) => (item.kind === "shape" && item.shape === "roundRect" ? [item.options.w] : []));
    expect(boxes(slides[1])).toEqual([4.4, 4.4, 4.4, 4.4]);
    expect(boxes(slides[2])).toEqual([9]);
    expect(texts(slides[2])).toEqual(["OUTLOOK", "The outlook point is a full sentence."]);
  });
});

describe("a run with faults in its sections", () => {
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => {});
  });

  it("gives an unreadable section one slide saying so and goes on", () => {
    const data = fullSet();
    const broken = { ...data.profitAndLoss, summary: undefined };
    const slides = buildPresentation(records({ ...data, cashFlow: undefined, profitAndLoss: broken }));
    const titles = slides.map((slide) => slide.title);
    expect(titles.slice(3, 5)).toEqual(["Profit and Loss", "Cash Flow"]);
    expect(texts(slides[4])).toEqual(["No report data could be read for this section."]);
    expect(titles.at(-1)).toBe("Top 10 Overdue Receivables by Amount");
    expect(console.error).toHaveBeenCalledWith("Error generating profitAndLoss slides:", expect.any(TypeError));
  });

  it("puts a notice in place of commentary that cannot be laid out", () => {
    const slides = slidesOf({ type: "cashFlow", insights: "not a list" as never });
    expect(slides.map((slide) => slide.title)).toEqual(["Cash Flow", "AI Insights"]);
    expect(texts(slides[1])[0]).toBe("⚠️ Unable to generate AI Insights");
  });
});
