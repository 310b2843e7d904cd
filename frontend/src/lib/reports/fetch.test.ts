import { beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "../bridge";
import { fetchReportData } from "./fetch";
import { SECTIONS, type SectionKey } from "./sections";

vi.mock("../bridge", () => ({ invoke: vi.fn() }));
const invoked = vi.mocked(invoke);

describe("fetchReportData", () => {
  beforeEach(() => {
    invoked.mockReset();
    vi.spyOn(console, "error").mockImplementation(() => {});
  });

  const calls: [SectionKey, string, Record<string, string>][] = [
    ["trialBalance", "get_trial_balance_data", {}],
    ["profitAndLoss", "get_profit_loss_data", {}],
    ["cashFlow", "get_report_data", { reportType: "Cash Flow" }],
    ["ratioAnalysis", "get_ratio_analysis_data", {}],
    ["billsPayable", "get_bills_data", { billType: "Bills Payable" }],
    ["billsReceivable", "get_bills_data", { billType: "Bills Receivable" }],
    ["overduePayables", "get_bills_data", { billType: "Overdue Payables" }],
    ["overdueReceivables", "get_bills_data", { billType: "Overdue Receivables" }],
    ["salesRegister", "get_report_data", { reportType: "Sales Register" }],
    ["purchaseRegister", "get_report_data", { reportType: "Purchase Register" }],
  ];
  it.each(calls)("reads %s with %s", async (key, command, extra) => {
    const data = { company_name: "Acme", extraction_timestamp: "2026-12-01 10:00:00" };
    invoked.mockResolvedValueOnce({ success: true, message: "", data });
    expect(await fetchReportData("client-1", "firm-1", key)).toBe(data);
    expect(invoked).toHaveBeenCalledWith(command, { clientId: "client-1", firmId: "firm-1", ...extra });
  });

  it("covers every section in tab order", () => {
    expect(SECTIONS.map((section) => section.key)).toEqual(calls.map(([key]) => key));
  });

  it("gives null for nothing stored and for a failed command, which it reports", async () => {
    invoked.mockResolvedValueOnce({ success: false, message: "no data", data: null });
    expect(await fetchReportData("c", "f", "cashFlow")).toBeNull();
    invoked.mockRejectedValueOnce("Failed to query ClickHouse");
    expect(await fetchReportData("c", "f", "cashFlow")).toBeNull();
    expect(console.error).toHaveBeenCalledWith("Failed to fetch cashFlow data:", "Failed to query ClickHouse");
  });
});
