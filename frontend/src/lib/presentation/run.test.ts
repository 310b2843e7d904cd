import { beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "@/lib/bridge";
import { fetchReportData } from "@/lib/reports/fetch";
import { readSectionRecords } from "./run";
import { RUN_ORDER } from "./sections";

vi.mock("@/lib/bridge", () => ({ invoke: vi.fn() }));
vi.mock("@/lib/reports/fetch", () => ({ fetchReportData: vi.fn() }));
const invoked = vi.mocked(invoke);
const fetched = vi.mocked(fetchReportData);

describe("reading a run's sections", () => {
  const client = { clientId: "client-1", firmId: "firm-1", clientName: "Acme" };

  beforeEach(() => {
    invoked.mockReset();
    fetched.mockReset();
    vi.spyOn(console, "error").mockImplementation(() => {});
  });

  it("reads every section in run order, the commentary under the report's company name", async () => {
    const order: string[] = [];
    fetched.mockImplementation(async (_client, _firm, key) => {
      order.push(`data ${key}`);
      return key === "cashFlow" ? null : ({ company_name: "Acme Traders Pvt Ltd" } as never);
    });
    invoked.mockImplementation((async (_name: string, args: { reportType: string; companyName: string }) => {
      const { reportType, companyName } = args;
      order.push(`insights ${reportType}`);
      if (reportType === "ratioAnalysis") throw "no bridge";
      return { success: true, message: "", error: null, insights: `SUMMARY\nSaved under ${companyName}` };
    }) as never);

    const records = await readSectionRecords(client);

    expect(order).toEqual(RUN_ORDER.flatMap((key) => [`data ${key}`, `insights ${key}`]));
    expect(invoked).toHaveBeenCalledWith("get_saved_insights", {
      clientId: "client-1",
      firmId: "firm-1",
      reportType: "trialBalance",
      companyName: "Acme Traders Pvt Ltd",
    });
    const byType = Object.fromEntries(records.map((record) => [record.type, record]));
    expect(byType.trialBalance.insights?.[1]).toMatchObject({ text: "Saved under Acme Traders Pvt Ltd" });
    // Without a report the client's own name is the only key left.
    expect(byType.cashFlow).toMatchObject({ data: null, insights: [{}, { text: "Saved under Acme" }] });
    // A commentary that cannot be read leaves the section without one; the run goes on.
    expect(byType.ratioAnalysis.insights).toBeNull();
    expect(records.map((record) => record.type)).toEqual(RUN_ORDER);
  });

  it("keeps no commentary when none is saved", async () => {
    fetched.mockResolvedValue(null);
    invoked.mockResolvedValue({ success: true, message: "", error: null, insights: "" });
    const records = await readSectionRecords(client);
    expect(records.every((record) => record.insights === null)).toBe(true);
  });
});
