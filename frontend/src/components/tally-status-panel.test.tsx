import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { TallyStatusPanel, tallyStatusText } from "./tally-status-panel";

const NO_BRIDGE_TEXT = "Tally connection is only available in the desktop app";

afterEach(() => {
  delete window.__MORVANE__;
  vi.restoreAllMocks();
});

describe("tallyStatusText", () => {
  it.each([
    ["a failed probe", () => Promise.resolve({ success: false, message: "Could not connect to Tally." }), "Could not connect to Tally."],
    ["a running Tally", () => Promise.resolve({ success: true, message: "TallyPrime Server is Running" }), "TallyPrime Server is Running"],
    ["a text answer", () => Promise.resolve("plain answer"), "plain answer"],
    ["an answer without a message", () => Promise.resolve({ success: true }), '{"success":true}'],
    ["a null answer", () => Promise.resolve(null), "null"],
    ["an error text", () => Promise.reject("Command check_tally_status not found"), "Failed to check Tally status: Command check_tally_status not found"],
    ["a script error", () => Promise.reject(new TypeError("bridge closed")), "Failed to check Tally status: bridge closed"],
  ])("shows %s", async (_, answer, expected) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const invoke = vi.fn(answer);
    window.__MORVANE__ = { invoke } as MorvaneBridge;
    await expect(tallyStatusText()).resolves.toBe(expected);
    expect(invoke).toHaveBeenCalledWith("check_tally_status", undefined);
  });

  it("keeps the bridge as `this` when calling it", async () => {
    class Bridge {
      private readonly answer = { message: "from the bridge" };
      invoke() {
        return Promise.resolve(this.answer);
      }
    }
    window.__MORVANE__ = new Bridge() as MorvaneBridge;
    await expect(tallyStatusText()).resolves.toBe("from the bridge");
  });

  it.each([
    ["no bridge", undefined],
    ["a bridge without invoke", {}],
  ])("says the check needs the desktop app with %s", async (_, bridge) => {
    window.__MORVANE__ = bridge;
    await expect(tallyStatusText()).resolves.toBe(NO_BRIDGE_TEXT);
  });
});

describe("TallyStatusPanel", () => {
  it("shows the answer after a click on Check Tally", async () => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    window.__MORVANE__ = { invoke: () => Promise.resolve({ success: false, message: "Tally is closed" }) } as MorvaneBridge;
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    await act(async () => root.render(<TallyStatusPanel />));

    const button = host.querySelector("button")!;
    const status = host.querySelector('[data-testid="tally-status"]')!;
    expect(button.textContent).toBe("Check Tally");
    expect(status.textContent).toBe("");

    await act(async () => button.click());
    expect(status.textContent).toBe("Tally is closed");
    expect(button.disabled).toBe(false);

    await act(async () => root.unmount());
    host.remove();
  });
});
