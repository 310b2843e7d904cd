import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PeriodData } from "@/lib/reports/types";
import { ChartGallery } from "./chart-gallery";

const cashFlow: PeriodData = {
  company_name: "Demo",
  extraction_timestamp: "2025-04-01 10:00:00",
  periods: [{ period: "Apr-2024", inflow: 500, outflow: 300, net_flow: 200 }],
  summary: { total_inflow: 500, total_outflow: 300, total_net_flow: 200 },
};

let host: HTMLDivElement;
let root: Root;

beforeEach(async () => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  // Unsized charts make the chart library warn; what is drawn is not under test here.
  vi.spyOn(console, "warn").mockImplementation(() => {});
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root.render(<ChartGallery financialData={cashFlow} reportSection="cashFlow" />));
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.restoreAllMocks();
});

const cardTitles = () =>
  [...host.querySelectorAll("article")].map((card) => document.getElementById(card.getAttribute("aria-labelledby")!)?.textContent);
const toggle = (name: string) =>
  [...host.querySelectorAll<HTMLButtonElement>('[aria-label="Chart types"] button')].find((button) => button.textContent === name)!;
const pressed = () =>
  [...host.querySelectorAll('[aria-label="Chart types"] button')].map((button) => [button.textContent, button.getAttribute("aria-pressed")]);
const click = (element: Element) => act(async () => element.dispatchEvent(new MouseEvent("click", { bubbles: true })));

describe("ChartGallery", () => {
  it("starts with the line and column charts, their toggles on", () => {
    expect(cardTitles()).toEqual(["Monthly Cash Flow Trends", "Monthly Cash Inflow vs Outflow"]);
    expect(pressed()).toEqual([
      ["Line", "true"],
      ["Bar", "true"],
      ["Area", "false"],
      ["Composed", "false"],
      ["Pie", "false"],
      ["Treemap", "false"],
    ]);
  });

  it("switching Line off and Pie on leaves the column chart and the pie, in registry order", async () => {
    await click(toggle("Pie"));
    await click(toggle("Line"));
    expect(cardTitles()).toEqual(["Monthly Cash Inflow vs Outflow", "Cash Flow Distribution"]);
    expect(toggle("Line").getAttribute("aria-pressed")).toBe("false");
    expect(toggle("Pie").getAttribute("aria-pressed")).toBe("true");
  });

  it("removing every card shows the empty text and turns the toggles off; a toggle brings a chart back", async () => {
    for (const title of ["Monthly Cash Flow Trends", "Monthly Cash Inflow vs Outflow"]) {
      const card = [...host.querySelectorAll("article")].find((article) => article.textContent?.includes(title))!;
      await click(card.querySelector('button[aria-label="Remove"]')!);
    }
    expect(cardTitles()).toEqual([]);
    expect(host.textContent).toContain("No charts selected. Please select a chart type from above.");
    expect(pressed().every(([, state]) => state === "false")).toBe(true);

    await click(toggle("Bar"));
    expect(cardTitles()).toEqual(["Monthly Cash Inflow vs Outflow"]);
  });

  it("gives each card its download, full-window and remove buttons; the full window closes by button or Escape", async () => {
    const card = host.querySelector("article")!;
    const names = [...card.querySelectorAll("header button")].map((button) => button.getAttribute("aria-label"));
    expect(names).toEqual(["Download Chart", "Maximize", "Remove"]);

    await click(card.querySelector('button[aria-label="Maximize"]')!);
    const dialog = host.querySelector('[role="dialog"]')!;
    expect(dialog.getAttribute("aria-label")).toBe("Monthly Cash Flow Trends");
    expect(dialog.querySelector('button[aria-label="Download Expanded Chart"]')).not.toBeNull();
    await click(dialog.querySelector('button[aria-label="Close"]')!);
    expect(host.querySelector('[role="dialog"]')).toBeNull();

    await click(card.querySelector('button[aria-label="Maximize"]')!);
    await act(async () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(host.querySelector('[role="dialog"]')).toBeNull();
  });
});
