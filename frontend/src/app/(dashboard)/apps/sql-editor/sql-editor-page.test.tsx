import * as React from "react";
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "@/lib/render.testing";

const router = { replace: vi.fn() };
vi.mock("next/navigation", () => ({ useRouter: () => router }));

const auth = { getSession: vi.fn() };
vi.mock("@/lib/hosted", () => ({ hostedBackend: { auth } }));

const invoke = vi.fn();
vi.mock("@/lib/bridge", () => ({ invoke }));

// The code editor stands in as a text area: what the page does with the text is under test, not CodeMirror.
vi.mock("next/dynamic", () => ({
  default: () =>
    function Editor({ value, onChange, label }: { value: string; onChange: (text: string) => void; label: string }) {
      return <textarea aria-label={label} value={value} onChange={(event) => onChange(event.target.value)} />;
    },
}));

const { default: SqlEditorPage } = await import("./page");

let host: HTMLElement;
let unmount: () => Promise<void>;

async function show(email: string | undefined, allowed: string[]) {
  const meta = document.createElement("meta");
  meta.name = "morvane-runtime";
  meta.content = JSON.stringify({ sqlEditorAllowedEmails: allowed });
  document.head.replaceChildren(meta);
  auth.getSession.mockResolvedValue({ data: { session: { user: { id: "u", email } } }, error: null });
  ({ host, unmount } = await render(<SqlEditorPage />));
}

const button = (text: string) =>
  [...host.querySelectorAll("button")].find((element) => element.textContent?.trim() === text)!;
const press = async (element: Element) => act(async () => (element as HTMLElement).click());
const shortcut = () =>
  act(async () => {
    (host.querySelector("textarea") ?? document.body).dispatchEvent(
      new KeyboardEvent("keydown", { key: "Enter", ctrlKey: true, bubbles: true }),
    );
  });
const bodyRows = () => host.querySelectorAll("tbody tr");

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});

afterEach(async () => {
  await unmount();
  vi.clearAllMocks();
});

describe("who gets the SQL editor", () => {
  it.each([
    ["a user not on the list", "guest@acme.test", ["owner@acme.test"]],
    ["anyone while the list is empty", "owner@acme.test", []],
    ["a session without an address", undefined, ["owner@acme.test"]],
  ])("sends %s to /apps without showing or running anything", async (_name, email, allowed) => {
    await show(email, allowed);
    expect(router.replace).toHaveBeenCalledWith("/apps");
    expect(host.textContent).toBe("");
    await shortcut();
    expect(invoke).not.toHaveBeenCalled();
  });

  it("shows nothing until the session has been read", async () => {
    auth.getSession.mockReturnValue(new Promise(() => {}));
    ({ host, unmount } = await render(<SqlEditorPage />));
    expect(host.textContent).toBe("");
    expect(router.replace).not.toHaveBeenCalled();
  });
});

describe("running queries", () => {
  beforeEach(async () => {
    await show("Owner@Acme.test", ["owner@acme.test"]);
  });

  it("runs the editor's text and shows the answer, its summary and the history", async () => {
    invoke.mockResolvedValue({ text: "id\tname\tnote\n1\tA\t\\N\n2\tB\t\n", status: 200 });
    await press(button("Run Query"));
    expect(invoke).toHaveBeenCalledWith("run_query", {
      queryRequest: { query: "SELECT * FROM morvane_tally.raw_mst_ledger LIMIT 5;" },
    });
    expect([...host.querySelectorAll("th")].map((cell) => cell.textContent)).toEqual(["id", "name", "note"]);
    expect([...bodyRows()].map((row) => [...row.children].map((cell) => cell.textContent))).toEqual([
      ["1", "A", "\\N"],
      ["2", "B", "empty"],
    ]);
    expect(host.querySelector("[data-testid=run-summary]")!.textContent).toMatch(/^2 rows • \d+\.\d{3}s$/);
    expect(host.textContent).toContain("Showing 2 of 2 rows");

    await press(button("History"));
    expect(host.querySelector("li")!.textContent).toContain("SELECT * FROM morvane_tally.raw_mst_ledger LIMIT 5;");
    expect(host.querySelector("li")!.textContent).toContain("2 rows • ");
  });

  it("says so while a query runs, also one started by the shortcut", async () => {
    let answer!: (value: unknown) => void;
    invoke.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    await shortcut();
    expect(button("Running...").disabled).toBe(true);
    expect(host.textContent).toContain("Running query...");
    await act(async () => answer({ text: "n\n1\n", status: 200 }));
    expect(bodyRows()).toHaveLength(1);
    expect(button("Run Query").disabled).toBe(false);
  });

  it("shows a failure in the alert in place of the former rows", async () => {
    invoke.mockResolvedValueOnce({ text: "n\n1\n", status: 200 });
    await press(button("Run Query"));
    invoke.mockResolvedValueOnce({ text: "Code: 62. DB::Exception: Syntax error", status: 400 });
    await press(button("Run Query"));
    expect(host.querySelector("[role=alert]")!.textContent).toBe("Query failed: Code: 62. DB::Exception: Syntax error");
    expect(bodyRows()).toHaveLength(0);
    expect(host.querySelector("[data-testid=run-summary]")!.textContent).toMatch(/^1 row • /);
    await press(button("History"));
    expect(host.querySelectorAll("li")).toHaveLength(1);
  });

  it("shows the first 100 of many rows, and nothing to export for an answer without rows", async () => {
    const rows = Array.from({ length: 250 }, (_, index) => `${index}\n`).join("");
    invoke.mockResolvedValueOnce({ text: `n\n${rows}`, status: 200 });
    await press(button("Run Query"));
    expect(bodyRows()).toHaveLength(100);
    expect(host.textContent).toContain("Showing 100 of 250 rows");
    expect(host.textContent).toContain("Limited to 100 rows");

    invoke.mockResolvedValueOnce({ text: "n\n", status: 200 });
    await press(button("Run Query"));
    expect(host.querySelector("[data-testid=run-summary]")!.textContent).toMatch(/^0 rows • /);
    expect(host.textContent).toContain("Run a query to see results");
    expect(host.textContent).not.toContain("Showing");
    expect(button("Export").disabled).toBe(true);
  });
});
