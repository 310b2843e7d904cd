import { describe, expect, it } from "vitest";
import { reportOutcomes } from "./report-run";

const step = (report: string, success: boolean) => ({ message: success ? "ok" : "Tally query error", report, success });

describe("reportOutcomes", () => {
  it("lists a successful run's reports in run order", () => {
    const reports = [step("cash flow", true), step("sales register", false), step("ratio analysis", true)];
    expect(reportOutcomes({ success: true, message: "Tally data import completed for Acme", reports })).toEqual(reports);
  });

  it.each([
    ["a failed run", { success: false, message: "No report could be extracted for Acme", reports: [step("x", false)] }],
    ["a run without reports", { success: true, message: "done" }],
    ["reports that are not a list", { success: true, message: "done", reports: { report: "x" } }],
    ["no result", null],
  ])("lists nothing for %s", (_, result) => {
    expect(reportOutcomes(result)).toEqual([]);
  });

  it("leaves out entries that are not outcomes", () => {
    const result = { success: true, message: "done", reports: [null, "cash flow", { report: "x" }, step("bills", true)] };
    expect(reportOutcomes(result)).toEqual([step("bills", true)]);
  });
});
