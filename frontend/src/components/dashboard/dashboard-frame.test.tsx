import * as React from "react";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { renderToString } from "react-dom/server";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const hosted = vi.hoisted(() => {
  const eq = vi.fn();
  const select = vi.fn(() => ({ eq }));
  return { auth: { getSession: vi.fn() }, from: vi.fn(() => ({ select })), select, eq };
});
vi.mock("@/lib/hosted", () => ({ hostedBackend: { auth: hosted.auth, from: hosted.from } }));
vi.mock("@/lib/reports/fetch", () => ({ fetchReportData: vi.fn() }));
vi.mock("next/navigation", () => ({ useRouter: () => ({ prefetch: vi.fn() }) }));
// The sections' charts and commentary are not this frame's business (and the commentary would call the back-end).
const charts = vi.hoisted(() => ({ failing: null as string | null }));
vi.mock("@/components/charts/chart-gallery", () => ({
  ChartGallery: ({ reportSection }: { reportSection: string }) => {
    if (reportSection === charts.failing) throw new Error("chart data unreadable");
    return null;
  },
}));
vi.mock("@/components/insights/ai-insights-panel", () => ({ AiInsightsPanel: () => null }));

import { fetchReportData } from "@/lib/reports/fetch";
import { ClientProvider, readClientsAtSignIn, useClientContext } from "./client-context";
import { readyDashboard } from "./ready-dashboard";
import { ClientSelector } from "./client-selector";
import { ReportDashboard } from "./report-dashboard";
import { SectionHeader } from "./section-header";
import { SectionTabs } from "./section-tabs";

const fetched = vi.mocked(fetchReportData);

const FIRM = { id: "firm-1", email: "owner@firm.in" };
const ACME = { id: "c-1", name: "Acme Traders" };
const BETA = { id: "c-2", name: "Beta Exports" };
const GAMMA = { id: "c-3", name: "Gamma Mills" };
/** The stored trial balance every dashboard test reads for Acme Traders. */
const ACME_TRIAL_BALANCE = {
  company_name: "Acme Traders",
  extraction_timestamp: "2026-12-01 10:00:00",
  accounts: [],
  total_debit: 0,
  total_credit: 0,
};

const signedIn = (user: unknown = FIRM) =>
  hosted.auth.getSession.mockResolvedValue({ data: { session: user && { user } } });
const rows = (...clients: { id: string; name: string }[]) => ({ data: clients, error: null });

/** An answer held back until the test releases it. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

let host: HTMLDivElement;
let root: Root;

/** Renders, and lets the browser draw a frame: a section's charts come after its figures' frame. */
async function show(node: React.ReactNode) {
  await act(async () => root.render(node));
  await nextFrame();
}

async function nextFrame() {
  await act(() => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done))));
}

const text = () => host.textContent ?? "";
const picker = () => host.querySelector("select");

async function choose(clientId: string) {
  await act(async () => {
    const select = picker()!;
    select.value = clientId;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
}

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  fetched.mockResolvedValue(null);
});

afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  vi.clearAllMocks();
  vi.restoreAllMocks();
});

describe("ClientSelector", () => {
  const onClientChange = vi.fn();
  it.each([
    ["a running read", { loading: true, error: "boom", clients: [ACME] }, "Loading clients..."],
    ["a failed read", { error: "boom", clients: [ACME] }, "Error loading clients"],
    ["no clients", { clients: [] }, "No clients available"],
  ])("shows only its box during %s", async (_name, props, shown) => {
    await show(<ClientSelector selectedClientId={null} onClientChange={onClientChange} {...props} />);
    expect(text()).toBe(shown);
    expect(picker()).toBeNull();
  });

  it("lists the clients after a disabled Select Client entry and reports the chosen id", async () => {
    await show(<ClientSelector clients={[ACME, BETA]} selectedClientId={null} onClientChange={onClientChange} />);
    const options = [...picker()!.options].map((option) => [option.value, option.text, option.disabled]);
    expect(options).toEqual([
      ["", "Select Client", true],
      ["c-1", "Acme Traders", false],
      ["c-2", "Beta Exports", false],
    ]);
    expect(picker()!.value).toBe("");
    await choose("c-2");
    expect(onClientChange).toHaveBeenCalledWith("c-2");
  });
});

describe("SectionTabs", () => {
  it("puts the three main statements first, the rest in their order, and reports the clicked tab", async () => {
    const onTemplateChange = vi.fn();
    const templates = ["bills-payable", "cash-flow", "sales-register", "trial-balance", "ratio-analysis"].map((id) => ({
      id,
      name: id,
    }));
    await show(
      <SectionTabs templates={templates} selectedTemplateId="ratio-analysis" onTemplateChange={onTemplateChange} />,
    );
    const tabs = [...host.querySelectorAll("button")];
    expect(tabs.map((tab) => tab.textContent)).toEqual([
      "trial-balance",
      "cash-flow",
      "bills-payable",
      "sales-register",
      "ratio-analysis",
    ]);
    expect(tabs.map((tab) => tab.getAttribute("aria-pressed"))).toEqual(["false", "false", "false", "false", "true"]);
    await act(async () => tabs[2].click());
    expect(onTemplateChange).toHaveBeenCalledWith("bills-payable");
  });
});

describe("SectionHeader", () => {
  it.each([
    ["nothing reported yet", null, "Untitled Section", null],
    ["a section never extracted", { title: "Cash Flow" }, "Cash Flow", null],
    [
      "an extraction time, read as local time",
      { title: "Cash Flow", extractionTimestamp: "2026-12-01 10:05:00" },
      "Cash Flow",
      `• Last data extraction: ${new Date(2026, 11, 1, 10, 5, 0).toLocaleString()}`,
    ],
    [
      "an unreadable time",
      { title: "Cash Flow", extractionTimestamp: "yesterday-ish" },
      "Cash Flow",
      `• Last data extraction: ${new Date(NaN).toLocaleString()}`,
    ],
  ])("with %s", async (_name, data, title, line) => {
    signedIn();
    hosted.eq.mockResolvedValue(rows());
    await show(
      <ClientProvider>
        <SectionHeader
          templates={[]}
          selectedTemplateId="cash-flow"
          onTemplateChange={() => {}}
          sectionHeaderData={data}
        />
      </ClientProvider>,
    );
    expect(host.querySelector("h1")!.textContent).toBe(title);
    expect(host.querySelector("p")?.textContent ?? null).toBe(line);
  });
});

/** Shows the context's value, so the tests can watch it. */
function Probe() {
  const { clients, selectedClientName, loading, error } = useClientContext();
  const names = clients.map((client) => client.name);
  return <output>{JSON.stringify({ clients: names, selectedClientName, loading, error })}</output>;
}
const probed = () => JSON.parse(host.querySelector("output")!.textContent!);

describe("client context", () => {
  it("refuses to be read outside its provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderToString(<Probe />)).toThrow("useClientContext must be used within a ClientProvider");
  });

  it("reads the signed-in firm's clients and selects the first", async () => {
    signedIn();
    hosted.eq.mockResolvedValue(rows(BETA, ACME));
    await show(
      <ClientProvider>
        <Probe />
      </ClientProvider>,
    );
    expect(hosted.from).toHaveBeenCalledWith("financials_client");
    expect(hosted.select).toHaveBeenCalledWith("id, name");
    expect(hosted.eq).toHaveBeenCalledWith("firm_id", "firm-1");
    expect(probed()).toEqual({
      clients: ["Beta Exports", "Acme Traders"],
      selectedClientName: "Beta Exports",
      loading: false,
      error: null,
    });
  });

  it("takes over the list read started at sign-in for the same firm only", async () => {
    signedIn();
    const atSignIn = deferred<ReturnType<typeof rows>>();
    hosted.eq.mockReturnValueOnce(atSignIn.promise).mockResolvedValue(rows(BETA, GAMMA));
    void readClientsAtSignIn("firm-1");
    await show(
      <ClientProvider>
        <Probe />
      </ClientProvider>,
    );
    expect(probed()).toMatchObject({ clients: [], loading: true });
    expect(hosted.eq).toHaveBeenCalledOnce();
    await act(async () => atSignIn.resolve(rows(BETA, GAMMA)));
    // the first client's selection reads the list again, as every selection does
    expect(probed()).toMatchObject({
      clients: ["Beta Exports", "Gamma Mills"],
      selectedClientName: "Beta Exports",
      loading: false,
    });
    expect(hosted.eq).toHaveBeenCalledTimes(2);

    // another firm's read is not taken, and one taken is not taken again
    void readClientsAtSignIn("firm-2");
    for (const reads of [5, 7]) {
      await act(async () => root.render(null));
      await show(
        <ClientProvider>
          <Probe />
        </ClientProvider>,
      );
      expect(hosted.eq).toHaveBeenCalledTimes(reads);
    }
  });

  it.each([
    ["its message", { message: "permission denied" }, "permission denied"],
    ["a stock text when it has none", {}, "Failed to load clients"],
  ])("keeps the former clients when a read fails, reporting %s", async (_name, failure, message) => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    signedIn();
    hosted.eq.mockResolvedValueOnce(rows(ACME, BETA)).mockResolvedValue({ data: null, error: failure });
    await show(
      <ClientProvider>
        <Probe />
      </ClientProvider>,
    );
    // the first client's selection re-reads the list, which fails
    expect(probed()).toEqual({
      clients: ["Acme Traders", "Beta Exports"],
      selectedClientName: "Acme Traders",
      loading: false,
      error: message,
    });
    expect(logged).toHaveBeenCalledWith("Error fetching clients:", failure);
  });

  it("drops a list that answers after a later selection's read", async () => {
    signedIn();
    const late = deferred<ReturnType<typeof rows>>();
    hosted.eq
      .mockResolvedValueOnce(rows(ACME, BETA)) // at start
      .mockReturnValueOnce(late.promise) // after Acme is selected
      .mockResolvedValueOnce(rows(ACME, BETA, GAMMA)); // after Beta is chosen
    await show(
      <ClientProvider>
        <ChooseBeta />
        <Probe />
      </ClientProvider>,
    );
    expect(probed()).toMatchObject({ selectedClientName: "Acme Traders", loading: true });
    await act(async () => host.querySelector("button")!.click());
    await act(async () => late.resolve(rows(ACME)));
    expect(probed()).toEqual({
      clients: ["Acme Traders", "Beta Exports", "Gamma Mills"],
      selectedClientName: "Beta Exports",
      loading: false,
      error: null,
    });
  });
});

function ChooseBeta() {
  const { selectClient } = useClientContext();
  return <button onClick={() => selectClient(BETA.id)}>Beta</button>;
}

/** An alert on screen: the section switched away from may stay in the page a moment, hidden. */
const shownAlert = () => [...host.querySelectorAll('[role="alert"]')].find((alert) => !alert.closest("[hidden]"));

describe("ReportDashboard", () => {
  it("turns away a visitor without a session", async () => {
    signedIn(null);
    await show(<ReportDashboard />);
    expect(text()).toBe("User Unauthorized");
    expect(hosted.from).not.toHaveBeenCalled();
  });

  it("sends a firm without clients to the Teams page, with no picker", async () => {
    signedIn();
    hosted.eq.mockResolvedValue(rows());
    await show(<ReportDashboard />);
    expect(text()).toBe("Please select a client to view reports or Add a new client from Teams page");
    expect(host.querySelector("a")!.getAttribute("href")).toBe("/teams");
    expect(picker()).toBeNull();
  });

  it("shows the first client's trial balance, then another client's after the list is read again", async () => {
    signedIn();
    hosted.eq.mockResolvedValue(rows(ACME, BETA));
    fetched.mockResolvedValue(ACME_TRIAL_BALANCE);
    await show(<ReportDashboard />);
    expect(host.querySelector("h1")!.textContent).toBe("Trial Balance| Acme Traders");
    expect(fetched).toHaveBeenLastCalledWith("c-1", "firm-1", "trialBalance");

    const reread = deferred<ReturnType<typeof rows>>();
    hosted.eq.mockReturnValueOnce(reread.promise);
    await choose("c-2");
    expect(text()).toContain("Loading clients...");
    expect(fetched).toHaveBeenLastCalledWith("c-2", "firm-1", "trialBalance");
    await act(async () => reread.resolve(rows(ACME, BETA)));
    expect(host.querySelector("h1")!.textContent).toBe("Trial Balance| Beta Exports");
    expect(picker()!.value).toBe("c-2");
  });

  it("shows the first client's section from the reads that a sign-in started", async () => {
    signedIn({ ...FIRM, id: "firm-4" });
    hosted.eq.mockResolvedValue(rows(ACME, BETA));
    fetched.mockResolvedValue(ACME_TRIAL_BALANCE);
    readyDashboard("firm-4");
    await act(async () => {});
    expect(fetched).toHaveBeenCalledWith("c-1", "firm-4", "trialBalance");
    await show(<ReportDashboard />);
    expect(host.querySelector("h1")!.textContent).toBe("Trial Balance| Acme Traders");
    // the sign-in's read taken over, and the first client's selection's own
    expect(hosted.eq).toHaveBeenCalledTimes(2);
    expect(fetched).toHaveBeenCalledOnce();
  });

  it("reports a failed list read that a sign-in started once the dashboard takes it over", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    signedIn({ ...FIRM, id: "firm-5" });
    const failure = new Error("offline");
    hosted.eq.mockRejectedValueOnce(failure);
    readyDashboard("firm-5");
    await show(<ReportDashboard />);
    expect(logged).toHaveBeenCalledWith("Error fetching clients:", failure);
    expect(text()).toBe("Please select a client to view reports or Add a new client from Teams page");
    expect(fetched).not.toHaveBeenCalled();
  });

  it("keeps the section and replaces the picker when a re-read of the list fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    // another firm: the sections read above are kept for the visit
    signedIn({ ...FIRM, id: "firm-2" });
    hosted.eq.mockResolvedValueOnce(rows(ACME, BETA)).mockResolvedValue({ data: null, error: { message: "offline" } });
    await show(<ReportDashboard />);
    expect(text()).toContain("Error loading clients");
    expect(text()).toContain("No Data");
    expect(picker()).toBeNull();
  });

  it("keeps the frame and the other sections up when one section fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    charts.failing = "trialBalance";
    try {
      signedIn({ ...FIRM, id: "firm-3" });
      hosted.eq.mockResolvedValue(rows(ACME));
      fetched.mockImplementation(async (_client, _firm, key) =>
        key === "profitAndLoss"
          ? ({
              company_name: "Acme Traders",
              extraction_timestamp: "2026-12-02 09:00:00",
              income: [],
              expenses: [],
              summary: { total_income: 100, total_expenses: 50, net_profit_loss: 50, is_profit: true },
            } as never)
          : ACME_TRIAL_BALANCE,
      );
      await show(<ReportDashboard />);
      expect(host.querySelector('[role="alert"]')!.textContent).toContain("Trial Balance could not be shown");
      expect(picker()!.value).toBe("c-1");

      const tab = [...host.querySelectorAll("button")].find((button) => button.textContent === "Profit and Loss")!;
      await act(async () => tab.click());
      await nextFrame();
      expect(shownAlert()).toBeUndefined();
      expect(host.querySelector("h1")!.textContent).toBe("Profit and Loss| Acme Traders");
      expect(text()).toContain("Profit Status");
    } finally {
      charts.failing = null;
    }
  });
});
