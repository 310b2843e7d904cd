import type * as React from "react";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("@/lib/reports/fetch", () => ({ fetchReportData: vi.fn() }));
// The real store, watched: a test lets the render find nothing kept while the effect after it does.
vi.mock("@/lib/reports/kept", async (original) => {
  const real = await original<typeof import("@/lib/reports/kept")>();
  return { ...real, keptReport: vi.fn(real.keptReport) };
});

// The embedded blocks have their own tests; here they only record what the section hands them.
const seen = vi.hoisted(() => ({
  /** when set, the table card fails to render with this error */
  tableFailure: null as Error | null,
  galleries: [] as unknown[],
  cards: [] as unknown[],
  tables: [] as unknown[],
  panels: [] as unknown[],
}));
vi.mock("@/components/charts/chart-gallery", () => ({
  ChartGallery: (props: unknown) => void seen.galleries.push(props),
}));
vi.mock("@/components/report-table/expandable-card", () => ({
  ExpandableCard: ({ children, ...props }: { children: React.ReactNode }) => {
    seen.cards.push(props);
    return children;
  },
}));
vi.mock("@/components/report-table/data-table-card", () => ({
  DataTableCard: (props: unknown) => {
    if (seen.tableFailure) throw seen.tableFailure;
    seen.tables.push(props);
    return null;
  },
}));
vi.mock("@/components/insights/ai-insights-panel", () => ({
  AiInsightsPanel: (props: unknown) => void seen.panels.push(props),
}));

import { importTallyData, importTallyReportData } from "@/lib/bridge";
import { fetchReportData } from "@/lib/reports/fetch";
import { keptReport, readReport } from "@/lib/reports/kept";
import type { SectionKey } from "@/lib/reports/sections";
import type { BillsData, PeriodData, ProfitLossData, RatioData, TrialBalanceData } from "@/lib/reports/types";
import { ReportSection } from "./report-section";

const fetched = vi.mocked(fetchReportData);
const setHeader = vi.fn();

const at = (extraction_timestamp: string) => ({ company_name: "Acme Traders", extraction_timestamp });
const trialBalance = (debit: number, credit: number, time = "2026-12-01 10:00:00"): TrialBalanceData => ({
  ...at(time),
  accounts: [
    { account_name: "Cash", debit, credit: 0 },
    { account_name: "Capital Account", debit: 0, credit },
  ],
  total_debit: debit,
  total_credit: credit,
});
const profitLoss: ProfitLossData = {
  ...at("2026-12-02 09:00:00"),
  income: [{ name: "Sales", parent: "Sales Accounts", credit: 400000 }],
  expenses: [{ name: "Rent", parent: "Indirect Expenses", debit: 450000 }],
  summary: { total_income: 400000, total_expenses: 450000, net_profit_loss: 50000, is_profit: false },
};
const periods: PeriodData = {
  ...at("2026-12-03 09:00:00"),
  periods: [{ inflow: 300000, net_flow: 100000, outflow: 200000, period: "04-2024" }],
  summary: { total_inflow: 300000, total_outflow: 200000, total_net_flow: 100000 },
};
const bills: BillsData = {
  ...at("2026-12-04 09:00:00"),
  bills: [{ party: "Zen Supplies", amount: 5000, overdue_days: 3 }],
  summary: { total_amount: 5000, bills_count: 1, parties: [] },
};
const ratios: RatioData = { ...at("2026-12-05 09:00:00"), ratios: { all: [] } };
const ratioOf = (name: string) => ({
  name,
  value: "1",
  numeric_value: 1,
  category: "Profitability Ratios",
  is_ratio: false,
  is_percentage: true,
  is_debit: false,
  is_credit: false,
});

let host: HTMLDivElement;
let root: Root;
// Answers are kept for the visit, which here is the whole file: each test reads for clients of its own.
let tests = 0;
let client: string;

/** Lets the browser draw a frame: a section's charts, tables and commentary come after its figures' frame. */
async function nextFrame() {
  await act(() => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done))));
}

async function show(sectionKey: SectionKey, clientId = client) {
  await act(async () =>
    root.render(
      <ReportSection sectionKey={sectionKey} clientId={clientId} firmId="firm-1" setHeaderSectionData={setHeader} />,
    ),
  );
  await nextFrame();
}

/** The key figures as shown: each card's title with the text under it. */
function cards(): Record<string, string> {
  return Object.fromEntries(
    [...host.querySelectorAll('[role="group"]')].map((card) => {
      const title = document.getElementById(card.getAttribute("aria-labelledby")!)!.textContent!;
      return [title, card.textContent!.slice(title.length)];
    }),
  );
}

const skeleton = () => host.querySelector('[aria-label="Loading section"]');

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

beforeEach(() => {
  tests += 1;
  client = `c-${tests}`;
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  fetched.mockResolvedValue(null);
});

afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  vi.resetAllMocks();
  seen.tableFailure = null;
  for (const list of [seen.galleries, seen.cards, seen.tables, seen.panels]) list.length = 0;
});

const button = (name: string) => [...host.querySelectorAll("button")].find((b) => b.textContent === name)!;
const alertText = () => host.querySelector('[role="alert"]')?.textContent ?? null;

/** The section shown in place of another, as a tab click does: rendered, with no answer awaited. */
function switchTo(sectionKey: SectionKey) {
  act(() => root.render(<ReportSection key={sectionKey} sectionKey={sectionKey} clientId={client} firmId="firm-1" setHeaderSectionData={setHeader} />));
}

describe("answers kept for the visit", () => {
  it("shows a section read before at once on a switch back, without reading it again", async () => {
    fetched.mockResolvedValueOnce(trialBalance(100, 100)).mockResolvedValueOnce(profitLoss);
    await act(async () => switchTo("trialBalance"));
    await act(async () => switchTo("profitAndLoss"));
    fetched.mockClear();
    setHeader.mockClear();

    switchTo("trialBalance");
    expect(cards()["Total Debit"]).toBe("₹100");
    expect(setHeader).toHaveBeenCalledWith({ title: "Trial Balance", extractionTimestamp: "2026-12-01 10:00:00" });
    await act(async () => {});
    expect(fetched).not.toHaveBeenCalled();
  });

  it("shows the answer of a read started elsewhere that was kept only after its render", async () => {
    fetched.mockResolvedValueOnce(trialBalance(100, 100));
    await readReport(client, "firm-1", "trialBalance");
    // the render looks before the read (started at sign-in, say) has kept its answer; the effect after it finds it
    vi.mocked(keptReport).mockReturnValueOnce(undefined);
    await show("trialBalance");
    expect(cards()["Total Debit"]).toBe("₹100");
    expect(setHeader).toHaveBeenCalledWith({ title: "Trial Balance", extractionTimestamp: "2026-12-01 10:00:00" });
    expect(fetched).toHaveBeenCalledOnce();
  });

  it.each([
    ["an extraction", () => importTallyReportData("any", "Acme Traders", "firm-1")],
    ["an import", () => importTallyData("any", "Acme Traders", "firm-1")],
  ])("reads a kept section again, in the background, once %s has finished", async (_name, run) => {
    Object.assign(window, { __MORVANE__: { invoke: vi.fn().mockResolvedValue({ success: true, message: "done" }) } });
    try {
      fetched.mockResolvedValueOnce(trialBalance(100, 100));
      await act(async () => switchTo("trialBalance"));
      await act(async () => switchTo("cashFlow"));
      await run();

      const newer = deferred<TrialBalanceData>();
      fetched.mockReset().mockReturnValueOnce(newer.promise);
      switchTo("trialBalance");
      expect(cards()["Total Debit"]).toBe("₹100");
      expect(fetched).toHaveBeenCalledWith(client, "firm-1", "trialBalance");
      await act(async () => newer.resolve(trialBalance(300, 300, "2026-12-10 09:00:00")));
      expect(cards()["Total Debit"]).toBe("₹300");
      expect(setHeader).toHaveBeenLastCalledWith({ title: "Trial Balance", extractionTimestamp: "2026-12-10 09:00:00" });
    } finally {
      delete (window as { __MORVANE__?: unknown }).__MORVANE__;
    }
  });

  it("never shows one client's kept answer for another, and keeps each client's apart", async () => {
    fetched.mockResolvedValueOnce(trialBalance(100, 100)).mockReturnValueOnce(new Promise(() => {}));
    await show("trialBalance", `${client}-a`);
    await show("trialBalance", `${client}-b`);
    expect(skeleton()).not.toBeNull();
    expect(cards()).toEqual({});
    await show("trialBalance", `${client}-a`);
    expect(cards()["Total Debit"]).toBe("₹100");
    expect(fetched).toHaveBeenCalledTimes(2);
    // the read for the client left behind does not leave this one refreshing
    expect(button("Refresh").disabled).toBe(false);
  });

  it("reads the section again on its refresh, keeping the figures up meanwhile", async () => {
    fetched.mockResolvedValueOnce(trialBalance(100, 100));
    await show("trialBalance");
    const newer = deferred<TrialBalanceData>();
    fetched.mockReturnValueOnce(newer.promise);
    await act(async () => button("Refresh").click());
    expect(button("Refreshing...").disabled).toBe(true);
    expect(cards()["Total Debit"]).toBe("₹100");
    await act(async () => newer.resolve(trialBalance(250, 250)));
    expect(cards()["Total Debit"]).toBe("₹250");
    expect(fetched).toHaveBeenCalledTimes(2);
  });
});

describe("a section that fails", () => {
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => {});
  });

  it("says what failed in its place, and shows the section again after a retry reads it anew", async () => {
    seen.tableFailure = new Error("rows unreadable");
    fetched.mockResolvedValueOnce(bills);
    await show("billsPayable");
    expect(alertText()).toContain("Bills Payable could not be shown");
    expect(alertText()).toContain("rows unreadable");
    expect(button("Refresh")).toBeDefined();

    seen.tableFailure = null;
    fetched.mockResolvedValueOnce({ ...bills, summary: { ...bills.summary, total_amount: 7000 } });
    await act(async () => button("Retry").click());
    await nextFrame();
    expect(alertText()).toBeNull();
    expect(cards()["Total Outstanding"]).toBe("₹7,000");
    expect(fetched).toHaveBeenCalledTimes(2);
  });

  const nothing = null as unknown as number;
  it.each([
    ["profitAndLoss", { ...at("2026-12-02 09:00:00"), income: [], expenses: [] }, "Profit Margin", "—"],
    [
      "ratioAnalysis",
      { ...at("2026-12-05 09:00:00"), ratios: { all: [{ ...ratioOf("Nett Profit %"), numeric_value: nothing, value: nothing }] } },
      "Profitability",
      "—",
    ],
    ["ratioAnalysis", at("2026-12-05 09:00:00"), "Current Ratio", "N/A"],
    ["billsPayable", { ...at("2026-12-04 09:00:00"), bills: [{ party: "A", amount: nothing }] }, "Total Bills", "—"],
  ] as const)("%s with missing or null values shows them as absent", async (key, data, card, value) => {
    fetched.mockResolvedValueOnce(data as never);
    await show(key);
    expect(alertText()).toBeNull();
    expect(cards()[card]).toBe(value);
  });
});

describe("a report section", () => {
  it.each([
    ["trialBalance", trialBalance(100, 100), "Trial Balance", "Balance Status", "Balanced"],
    ["profitAndLoss", profitLoss, "Profit and Loss", "Profit Margin", "-12.5%"],
    ["cashFlow", periods, "Cash Flow", "Inflow/Outflow Ratio", "1.50"],
    ["salesRegister", periods, "Sales Register", "Net Cash Flow", "₹1.00LPositive"],
    ["purchaseRegister", periods, "Purchase Register", "Total Outflow", "₹2.00L"],
    ["ratioAnalysis", ratios, "Ratio Analysis", "Current Ratio", "N/A"],
    ["billsPayable", bills, "Bills Payable", "Overdue Status", "₹5,000100.0% of total"],
    ["billsReceivable", bills, "Bills Receivable", "Total Bills", "1"],
    ["overduePayables", bills, "Overdue Payables", "Total Outstanding", "₹5,000"],
    ["overdueReceivables", bills, "Overdue Receivables", "Average Bill Amount", "₹5,000"],
  ] as const)("%s reads its report and shows its figures under the header %j", async (...row) => {
    const [key, data, title, card, value] = row;
    const answer = deferred<typeof data>();
    fetched.mockReturnValue(answer.promise);
    await show(key);
    expect(skeleton()).not.toBeNull();
    expect(fetched).toHaveBeenCalledWith(client, "firm-1", key);

    await act(async () => answer.resolve(data));
    expect(skeleton()).toBeNull();
    expect(Object.keys(cards())).toHaveLength(4);
    expect(cards()[card]).toBe(value);
    expect(setHeader).toHaveBeenCalledWith({ title, extractionTimestamp: data.extraction_timestamp });
  });

  it("says No Data when nothing is stored, with the title and no extraction time", async () => {
    fetched.mockResolvedValue(null);
    await show("cashFlow");
    expect(host.textContent).toContain("No Data");
    expect(cards()).toEqual({});
    expect(setHeader).toHaveBeenCalledWith({ title: "Cash Flow", extractionTimestamp: undefined });
  });

  it("never shows an earlier client's figures once another is chosen", async () => {
    const forA = deferred<TrialBalanceData>();
    const forB = deferred<TrialBalanceData>();
    fetched.mockReturnValueOnce(forA.promise).mockReturnValueOnce(forB.promise);
    await show("trialBalance", `${client}-a`);
    await show("trialBalance", `${client}-b`);

    await act(async () => forB.resolve(trialBalance(200, 200, "2026-12-09 09:00:00")));
    await act(async () => forA.resolve(trialBalance(100, 900, "2026-11-01 09:00:00")));
    expect(cards()["Total Debit"]).toBe("₹200");
    expect(setHeader.mock.calls).toEqual([[{ title: "Trial Balance", extractionTimestamp: "2026-12-09 09:00:00" }]]);
  });

  it("puts the skeleton back at once when the client changes", async () => {
    fetched.mockResolvedValueOnce(trialBalance(100, 100)).mockReturnValueOnce(new Promise(() => {}));
    await show("trialBalance", `${client}-a`);
    expect(cards()["Total Debit"]).toBe("₹100");
    await show("trialBalance", `${client}-b`);
    expect(skeleton()).not.toBeNull();
  });

  it("ignores the answer of a section that is no longer shown", async () => {
    const late = deferred<TrialBalanceData>();
    fetched.mockReturnValue(late.promise);
    await show("trialBalance");
    await act(async () => root.unmount());
    await act(async () => late.resolve(trialBalance(1, 1)));
    expect(setHeader).not.toHaveBeenCalled();
    root = createRoot(host); // for afterEach
  });

  const DESCRIPTION = "Important performance indicators";
  const period = { period: "04-2024", inflow: 300000, net_flow: 100000, outflow: 200000 };
  const tb = trialBalance(5, 5);
  const pl = profitLoss;
  const summed = { inflow: 300000, outflow: 200000, net_flow: 100000 };
  // section, report, what the charts get, the table cards as [card title, table title, rows]
  it.each([
    ["trialBalance", tb, tb.accounts, [["Key Financial Metrics", "Trial Balance", tb.accounts]]],
    [
      "profitAndLoss",
      pl,
      pl,
      [
        ["Expenses", "Profit and Loss Expenses", pl.expenses],
        ["Income", "Profit and Loss Income", pl.income],
      ],
    ],
    ["cashFlow", periods, periods, [["Cash Flow Period Details", "Period Details", [period], summed]]],
    ["salesRegister", periods, periods, [["Sales Register Period Details", "Period Details", [period], summed]]],
    ["purchaseRegister", periods, periods, [["Purchase Register Period Details", "Period Details", [period], summed]]],
    ["ratioAnalysis", ratios, ratios, [["Ratios", "Ratios", ratios.ratios.all]]],
    ["billsPayable", bills, bills, [["Bills Details", "Bills Payable", bills.bills]]],
    ["billsReceivable", bills, bills, [["Bills Details", "Bills Receivable", bills.bills]]],
    ["overduePayables", bills, bills, [["Overdue Details", "Overdue Payables", bills.bills]]],
    ["overdueReceivables", bills, bills, [["Overdue Details", "Overdue Receivables", bills.bills]]],
  ] as const)("%s hands its charts, tables and commentary their parts of the report", async (...row) => {
    const [key, data, charted, tables] = row;
    fetched.mockResolvedValue(data);
    await show(key);
    expect(seen.galleries.at(-1)).toEqual({ financialData: charted, reportSection: key });
    expect(seen.cards).toEqual(tables.map(([title]) => ({ title, description: DESCRIPTION })));
    expect(seen.tables).toEqual(
      tables.map(([, title, rows, totals]: readonly unknown[]) => ({ title, data: rows, totals })),
    );
    expect(seen.panels.at(-1)).toMatchObject({
      reportType: key,
      clientId: client,
      firmId: "firm-1",
      companyName: "Acme Traders",
    });
  });

  it("leads the period tables with the period, and gives the commentary each section's inputs", async () => {
    fetched.mockResolvedValue(periods);
    await show("cashFlow");
    const [{ data: rows }] = seen.tables as { data: object[] }[];
    expect(Object.keys(rows[0])).toEqual(["period", "inflow", "net_flow", "outflow"]);
    expect(seen.panels.at(-1)).toMatchObject({ data: periods.periods, summary: periods.summary });

    const sevens = trialBalance(7, 7);
    fetched.mockResolvedValue(sevens);
    await show("trialBalance", `${client}-2`);
    expect(seen.panels.at(-1)).toMatchObject({ data: sevens.accounts, summary: { total_credit: 7, total_debit: 7 } });
  });
});
