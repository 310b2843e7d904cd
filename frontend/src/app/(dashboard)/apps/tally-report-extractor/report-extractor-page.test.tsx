import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chooseCustomer } from "@/components/tally/choose-customer.testing";
import { OTHER } from "@/components/tally/tally-backend.testing";
import { render } from "@/lib/render.testing";

// The extraction's flow is its hook's test (components/tally); these tell what the page shows of it.
vi.mock("@/lib/hosted", () => import("@/components/tally/tally-backend.testing"));

const { default: TallyReportExtractorPage } = await import("./page");

let host: HTMLElement;
let unmount: () => Promise<void>;

async function runWith(answer: unknown) {
  const invoke = vi.fn(async (name: string) =>
    name === "check_tally_status" ? { success: true, message: "TallyPrime Server is Running" } : answer,
  );
  window.__MORVANE__ = { invoke } as MorvaneBridge;
  ({ host, unmount } = await render(<TallyReportExtractorPage />));
  const start = [...host.querySelectorAll("button")].find((b) => b.textContent?.trim() === "Extract Tally Reports")!;
  await act(async () => start.click());
}

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});

afterEach(async () => {
  await unmount();
  delete window.__MORVANE__;
  vi.clearAllMocks();
});

describe("TallyReportExtractorPage", () => {
  it("lists each report's outcome after a successful run", async () => {
    await runWith({
      success: true,
      message: "Tally data import completed for Acme Traders",
      reports: [
        { report: "cash flow", success: true, message: "ok" },
        { report: "bills payable", success: false, message: "Tally query error" },
      ],
    });
    expect(host.textContent).toContain("Report Extraction SuccessfulTally data import completed for Acme Traders");
    const list = host.querySelector('[aria-label="Extraction Results"] ul')!;
    expect([...list.children].map((item) => item.textContent)).toEqual(["cash flowSuccess", "bills payableFailed"]);
    expect(list.children[1].getAttribute("title")).toBe("Tally query error");
    expect(host.querySelector('[data-testid="progress-value"]')?.textContent).toBe("100%");
  });

  it("shows the mapped failure in the error box and the red result box", async () => {
    await runWith({ success: false, message: "Failed to save company info: Company name mismatch" });
    const mapped =
      "Company name mismatch: The selected company doesn't match the company open in Tally. " +
      "Please open the correct company in Tally and try again.";
    expect(host.querySelector('[data-testid="error-text"]')?.textContent).toBe(mapped);
    expect(host.textContent).toContain(`Report Extraction Failed${mapped}`);
    expect(host.querySelector('[aria-label="Extraction Results"]')).toBeNull();
  });

  it.each([
    ["a successful run", { success: true, message: "Tally data import completed for Acme Traders", reports: [] }],
    ["a failed run", { success: false, message: "Company name mismatch" }],
  ])("shows nothing of %s once another customer is chosen", async (_, answer) => {
    await runWith(answer);
    expect(host.textContent).toContain("Report Extraction");
    await chooseCustomer(host, OTHER.name);
    expect(host.querySelector('[data-testid="customer-name"]')?.textContent).toBe(OTHER.name);
    expect(host.textContent).not.toMatch(/Report Extraction|Extraction Results|Extraction Progress/);
    expect(host.querySelector('[role="alert"]')).toBeNull();
  });
});
