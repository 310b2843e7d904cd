import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DataTableCard } from "./data-table-card";
import { ExpandableCard } from "./expandable-card";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;

beforeEach(() => {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});

afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

async function show(node: ReactNode) {
  await act(async () => root.render(node));
}

/** Runs the page until the check passes, inside act so the export's own state changes are rendered. */
async function until(check: () => void) {
  await act(() => vi.waitFor(check, { timeout: 20_000 }));
}

const texts = (selector: string) => [...host.querySelectorAll(selector)].map((cell) => cell.textContent);
const button = (label: string) => [...host.querySelectorAll("button")].find((b) => b.textContent === label)!;

const accounts = [
  { account_name: "Capital", credit: 150000, debit: 0 },
  { account_name: "=cmd|' /C calc'!A0", credit: 0, debit: 150000 },
];

/** Captures what an export hands to the browser: the file's name and its content. */
function captureDownloads() {
  const files: { name: string; blob: Blob }[] = [];
  const blobs = new Map<string, Blob>();
  vi.spyOn(URL, "createObjectURL").mockImplementation((blob) => {
    const url = `blob:test/${blobs.size}`;
    blobs.set(url, blob as Blob);
    return url;
  });
  vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
  vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
    files.push({ name: this.download, blob: blobs.get(this.getAttribute("href")!)! });
  });
  return files;
}

describe("DataTableCard", () => {
  it("shows headers, cell texts and a totals row with TOTAL under a text first column", async () => {
    await show(<DataTableCard data={accounts} title="Trial Balance" />);
    expect(host.querySelector("h3")!.textContent).toBe("Trial Balance");
    expect(texts("th")).toEqual(["ACCOUNT NAME", "CREDIT", "DEBIT"]);
    const rows = [...host.querySelectorAll("tbody tr")].map((row) => [...row.children].map((c) => c.textContent));
    expect(rows).toEqual([
      ["Capital", "₹1,50,000", "₹0"],
      ["=cmd|' /C calc'!A0", "₹0", "₹1,50,000"],
      ["TOTAL", "₹1,50,000", "₹1,50,000"],
    ]);
  });

  it.each([[[]], [null], [{ accounts }]])("shows only No data available for %j", async (data) => {
    await show(<DataTableCard data={data} title="Trial Balance" />);
    expect(host.textContent).toBe("No data available");
    expect(host.querySelector("button")).toBeNull();
  });

  it("calls an untitled table Table Data", async () => {
    await show(<DataTableCard data={accounts} title="" />);
    expect(host.querySelector("h3")!.textContent).toBe("Table Data");
  });

  it("exports CSV under the file name and today's UTC date, both buttons disabled meanwhile", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-04-01T02:00:00+05:30"));
    const files = captureDownloads();
    await show(<DataTableCard data={accounts} title="Trial Balance" fileName="tb" />);

    act(() => button("CSV").click());
    expect([button("Excel").disabled, button("CSV").disabled]).toEqual([true, true]);
    await until(() => expect(files).toHaveLength(1));
    expect([button("Excel").disabled, button("CSV").disabled]).toEqual([false, false]);

    expect(files.map((file) => file.name)).toEqual(["tb-2026-03-31.csv"]);
    expect(files[0].blob.type).toBe("text/csv;charset=utf-8;");
    expect(await files[0].blob.text()).toBe(
      "ACCOUNT NAME,CREDIT,DEBIT\r\nCapital,150000,0\r\n'=cmd|' /C calc'!A0,0,150000\r\nTOTAL,150000,150000\r\n",
    );
  });

  it("exports a workbook named after the title", { timeout: 30_000 }, async () => {
    const files = captureDownloads();
    await show(<DataTableCard data={accounts} title="Trial Balance" />);
    act(() => button("Excel").click());
    await until(() => expect(files).toHaveLength(1));
    expect(files[0].name).toMatch(/^Trial Balance-\d{4}-\d{2}-\d{2}\.xlsx$/);
    // an xlsx file is a zip archive
    expect([...new Uint8Array(await files[0].blob.arrayBuffer()).slice(0, 2)]).toEqual([0x50, 0x4b]);
  });

  it("reports a failed export and ends the busy state", async () => {
    const failure = new Error("no downloads here");
    vi.spyOn(URL, "createObjectURL").mockImplementation(() => {
      throw failure;
    });
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    await show(<DataTableCard data={accounts} title="Trial Balance" />);
    act(() => button("CSV").click());
    await until(() => expect(logged).toHaveBeenCalledWith("Export failed:", failure));
    expect([button("Excel").disabled, button("CSV").disabled]).toEqual([false, false]);
  });
});

describe("ExpandableCard", () => {
  it("fills the window with its description on Expand and goes back on Minimize", async () => {
    await show(
      <ExpandableCard title="Key Financial Metrics" description="Important performance indicators" maxWidth="49%">
        <p>rows</p>
      </ExpandableCard>,
    );
    expect(host.querySelector("[role=dialog]")).toBeNull();
    expect(host.textContent).not.toContain("Important performance indicators");
    expect((host.firstElementChild as HTMLElement).style.maxWidth).toBe("49%");

    await act(async () => button("Expand").click());
    const dialog = host.querySelector("[role=dialog]")!;
    expect(dialog.textContent).toContain("Key Financial Metrics");
    expect(dialog.textContent).toContain("rows");
    expect(dialog.textContent).toContain("Important performance indicators");

    await act(async () => button("Minimize").click());
    expect(host.querySelector("[role=dialog]")).toBeNull();
    expect(host.textContent).toContain("rows");
  });
});
