import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { renderHook } from "@/lib/render.testing";
import { configReads, later, OTHER } from "./tally-backend.testing";
import { useReportExtraction } from "./use-report-extraction";
import { useTallyPage } from "./use-tally-page";

vi.mock("@/lib/hosted", () => import("./tally-backend.testing"));

function useExtractorPage() {
  const page = useTallyPage();
  return { page, run: useReportExtraction(page) };
}

let hooks: Awaited<ReturnType<typeof renderHook<ReturnType<typeof useExtractorPage>>>>;
const run = () => hooks.value.run;

/** Shows the page with a back-end whose extraction answers `answer`. */
async function show(answer: unknown) {
  const invoke = vi.fn(async (name: string) =>
    name === "check_tally_status" ? { success: true, message: "TallyPrime Server is Running" } : answer,
  );
  window.__MORVANE__ = { invoke } as MorvaneBridge;
  hooks = await renderHook(useExtractorPage);
  return invoke;
}
const extract = () => act(() => hooks.value.run.runExtraction());

const SUCCEEDED = { success: true, message: "Tally data import completed for Acme Traders", reports: [] };
const MISMATCH = { success: false, message: "Failed to save company info: Company name mismatch" };
const MAPPED =
  "Company name mismatch: The selected company doesn't match the company open in Tally. " +
  "Please open the correct company in Tally and try again.";

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});

afterEach(async () => {
  await hooks.unmount();
  delete window.__MORVANE__;
  vi.clearAllMocks();
});

describe("a report extraction", () => {
  it("keeps each report's outcome of a successful run and reads the update time again", async () => {
    const reports = [
      { report: "cash flow", success: true, message: "ok" },
      { report: "bills payable", success: false, message: "Tally query error" },
    ];
    const invoke = await show({ ...SUCCEEDED, reports });
    await extract();
    expect(invoke).toHaveBeenCalledWith("import_tally_report_data", {
      request: { client_id: "c1", company_name: "Acme Traders", firm_id: "firm-1" },
    });
    expect(run()).toMatchObject({ extracting: false, showResult: true, outcomes: reports, progress: 100 });
    expect(hooks.value.page.error).toBeNull();
    expect(configReads).toHaveBeenCalledTimes(2);
  });

  it("maps a failed run's message into the error box", async () => {
    await show(MISMATCH);
    await extract();
    expect(hooks.value.page.error).toBe(MAPPED);
    expect(run()).toMatchObject({ showResult: true, extractionResult: MISMATCH, outcomes: [], progress: 0 });
  });

  it.each([
    ["a successful run", SUCCEEDED],
    ["a failed run", MISMATCH],
  ])("keeps nothing of %s once another customer is chosen", async (_, answer) => {
    await show(answer);
    await extract();
    await act(async () => hooks.value.page.chooseCustomer(OTHER.id));
    expect(hooks.value.page.selectedCustomer).toEqual(OTHER);
    expect(hooks.value.page.error).toBeNull();
    expect(run()).toMatchObject({ extracting: false, extractionResult: null, showResult: false, progress: 0 });
  });

  it("drops an answer that arrives after another customer was chosen", async () => {
    const extracted = later();
    await show(extracted.promise);
    await act(async () => void hooks.value.run.runExtraction());
    expect(run().extracting).toBe(true);
    await act(async () => hooks.value.page.chooseCustomer(OTHER.id));
    await extracted.answer(MISMATCH);
    expect(hooks.value.page.error).toBeNull();
    expect(run()).toMatchObject({ extracting: false, extractionResult: null, showResult: false });
  });
});
