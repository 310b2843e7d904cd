import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "@/lib/bridge";
import type { InsightsResponse } from "@/lib/commands";
import { AiInsightsPanel, type AiInsightsPanelProps } from "./ai-insights-panel";

vi.mock("@/lib/bridge", () => ({ invoke: vi.fn() }));
const invoked = vi.mocked(invoke) as unknown as ReturnType<typeof vi.fn<(name: string, args: object) => Promise<unknown>>>;

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;

beforeEach(() => {
  invoked.mockReset();
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});

afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  vi.restoreAllMocks();
});

const saved = (insights: string): InsightsResponse => ({ success: true, message: "", insights, error: null });
const none: InsightsResponse = { success: false, message: "No saved insights found", insights: null, error: null };

const accounts = [{ account_name: "Cash", credit: 0, debit: 100 }];
const trialBalance: AiInsightsPanelProps = {
  reportType: "trialBalance",
  clientId: "client-1",
  firmId: "firm-1",
  companyName: "Acme Traders",
  data: accounts,
  summary: { total_credit: 0, total_debit: 100 },
};

/** A promise the test settles when it chooses, to hold an answer back. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

async function show(props: AiInsightsPanelProps) {
  await act(async () => root.render(<AiInsightsPanel {...props} />));
}

const body = () => host.querySelector("section > div")!.textContent;
const generateButton = () => [...host.querySelectorAll("button")].find((b) => b.textContent === "Generate Insights");

describe("AiInsightsPanel", () => {
  it("shows the saved commentary under the section's title-case name and the company", async () => {
    invoked.mockResolvedValueOnce(saved("KEY FINDINGS\n- Net profit rose.\nMargins held."));
    await show({ reportType: "profitAndLoss", clientId: "c1", firmId: "f1", companyName: "Acme", summary: {} });

    expect(invoked).toHaveBeenCalledWith("get_saved_insights", {
      clientId: "c1",
      firmId: "f1",
      reportType: "profitAndLoss",
      companyName: "Acme",
    });
    expect([...host.querySelectorAll("section div h3, section div p")].map((e) => e.textContent)).toEqual([
      "Profit And Loss Analysis - Acme",
      "KEY FINDINGS",
      "•Net profit rose.",
      "Margins held.",
    ]);
    expect(generateButton()).toBeUndefined();
  });

  it("offers a generation when nothing is saved, and shows its commentary", async () => {
    invoked.mockResolvedValueOnce(none).mockResolvedValueOnce(saved("Cash is strong."));
    await show(trialBalance);
    expect(body()).toContain("No insights available");

    await act(async () => generateButton()!.click());
    expect(invoked).toHaveBeenLastCalledWith("generate_financial_insights", {
      reportType: "trialBalance",
      clientId: "client-1",
      firmId: "firm-1",
      companyName: "Acme Traders",
      data: { accounts },
      summary: '{"total_credit":0,"total_debit":100}',
    });
    expect(body()).toContain("Trial Balance Analysis - Acme Traders");
    expect(body()).toContain("Cash is strong.");
  });

  it("starts a generation at once when reading the saved one is rejected and there are figures", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const generation = deferred<InsightsResponse>();
    invoked.mockRejectedValueOnce("Database error: locked").mockReturnValueOnce(generation.promise);
    await show(trialBalance);

    expect(console.error).toHaveBeenCalledWith("Error loading saved insights:", "Database error: locked");
    expect(invoked.mock.calls.map(([name]) => name)).toEqual(["get_saved_insights", "generate_financial_insights"]);
    // the reading state lasts until the generation ends
    expect(body()).toContain("Generating financial insights...");

    await act(async () => generation.resolve(saved("Written now.")));
    expect(body()).toContain("Written now.");
  });

  it("stays empty when reading is rejected for a section without figures", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    invoked.mockRejectedValueOnce(new Error("no bridge"));
    await show({ reportType: "billsPayable", clientId: "c1", firmId: "f1", companyName: "Acme", summary: {} });
    expect(invoked).toHaveBeenCalledTimes(1);
    expect(body()).toContain("No insights available");
  });

  it.each<[string, () => Promise<unknown>, string]>([
    ["success false without error", () => Promise.resolve({ ...none, message: "" }), "Failed to generate insights"],
    [
      "success false with its error",
      () => Promise.resolve({ ...none, error: "Failed to generate insights: Error from Claude API: 401" }),
      "Failed to generate insights: Error from Claude API: 401",
    ],
    ["success without a text", () => Promise.resolve(saved("")), "Failed to generate insights"],
    ["a rejected call with a text", () => Promise.reject("Missing argument companyName"), "Missing argument companyName"],
    ["a rejected call with a script error", () => Promise.reject(new TypeError("bridge gone")), "bridge gone"],
    ["a rejected call without a message", () => Promise.reject({}), "An unexpected error occurred"],
  ])("shows the error box for %s", async (_, answer, text) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    invoked.mockResolvedValueOnce(none).mockImplementationOnce(answer);
    await show(trialBalance);
    await act(async () => generateButton()!.click());
    expect(body()).toBe(`Error${text}`);
  });

  it("drops a saved commentary that arrives after the client changed", async () => {
    const first = deferred<InsightsResponse>();
    const second = deferred<InsightsResponse>();
    invoked.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    await show(trialBalance);
    await show({ ...trialBalance, clientId: "client-2", companyName: "Beta Mills" });

    await act(async () => first.resolve(saved("Acme's commentary")));
    expect(body()).toContain("Generating financial insights...");
    await act(async () => second.resolve(none));
    expect(body()).not.toContain("Acme's commentary");
    expect(body()).toContain("No insights available");
  });

  it("drops a generation that ends after the section changed, and clears the former commentary", async () => {
    const generation = deferred<InsightsResponse>();
    invoked
      .mockResolvedValueOnce(none)
      .mockReturnValueOnce(generation.promise)
      .mockResolvedValueOnce(saved("Cash flow commentary"))
      .mockResolvedValueOnce(none);
    await show(trialBalance);
    await act(async () => generateButton()!.click());
    await show({ ...trialBalance, reportType: "cashFlow", data: [], summary: {} });
    expect(body()).toContain("Cash Flow Analysis - Acme Traders");

    await act(async () => generation.resolve(saved("Trial balance commentary")));
    expect(body()).toContain("Cash flow commentary");
    expect(body()).not.toContain("Trial balance commentary");

    // a firm with nothing saved shows nothing of the one before
    await show({ ...trialBalance, reportType: "cashFlow", firmId: "firm-2", data: [], summary: {} });
    expect(body()).toContain("No insights available");
  });
});
