import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { renderHook } from "@/lib/render.testing";
import { useSqlEditor } from "./use-sql-editor";

const invoke = vi.hoisted(() => vi.fn());
vi.mock("@/lib/bridge", () => ({ invoke }));

let editor: Awaited<ReturnType<typeof renderHook<ReturnType<typeof useSqlEditor>>>>;

const shortcut = () =>
  act(async () => {
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", ctrlKey: true, bubbles: true }));
  });
const run = () => act(() => editor.value.run());

beforeEach(async () => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  editor = await renderHook(useSqlEditor);
});

afterEach(async () => {
  await editor.unmount();
  vi.clearAllMocks();
  vi.restoreAllMocks();
});

describe("running queries", () => {
  it("runs one query at a time, by the shortcut too, and none for an empty text", async () => {
    let answer!: (value: unknown) => void;
    invoke.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    await shortcut();
    expect(editor.value.running).toBe(true);
    await shortcut();
    await run();
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith("run_query", {
      queryRequest: { query: "SELECT * FROM morvane_tally.raw_mst_ledger LIMIT 5;" },
    });
    await act(async () => answer({ text: "n\n1\n", status: 200 }));
    expect(editor.value).toMatchObject({ running: false, result: { headers: ["n"], rows: [["1"]] } });

    await act(async () => editor.value.setQuery("  \n "));
    await shortcut();
    await run();
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it("says why a run failed, keeping the former result and the history", async () => {
    invoke.mockResolvedValueOnce({ text: "n\n1\n", status: 200 });
    await run();
    invoke.mockResolvedValueOnce({ text: "Code: 62. DB::Exception: Syntax error", status: 400 });
    await run();
    expect(editor.value.error).toBe("Query failed: Code: 62. DB::Exception: Syntax error");

    vi.spyOn(console, "error").mockImplementation(() => {});
    for (const [failure, text] of [
      ["Failed to execute query: connection refused", "Failed to execute query: connection refused"],
      [new Error("bridge gone"), "bridge gone"],
      [{}, "Error executing query"],
    ] as const) {
      invoke.mockRejectedValueOnce(failure);
      await run();
      expect(editor.value.error).toBe(text);
    }
    expect(editor.value.result?.rowCount).toBe(1);
    expect(editor.value.history).toHaveLength(1);
  });
});
