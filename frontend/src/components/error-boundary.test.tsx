import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import PageTemplate from "@/app/(dashboard)/template";
import { ErrorBoundary } from "./error-boundary";

let host: HTMLDivElement;
let root: Root;
const broken = { now: true };

function Fragile({ label }: { label: string }) {
  if (broken.now) throw new Error(`${label} broke`);
  return <p>{label} works</p>;
}

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  vi.spyOn(console, "error").mockImplementation(() => {});
  host = document.createElement("div");
  root = createRoot(host);
  broken.now = true;
});

afterEach(async () => {
  await act(async () => root.unmount());
  vi.restoreAllMocks();
});

const alertText = () => host.querySelector('[role="alert"]')?.textContent ?? null;
const retry = () => act(async () => host.querySelector("button")!.click());

describe("ErrorBoundary", () => {
  it("says what failed in place of its part, leaves the rest up, and shows the part again on a retry", async () => {
    const onRetry = vi.fn();
    await act(async () =>
      root.render(
        <main>
          <h1>Frame</h1>
          <ErrorBoundary failure="Cash Flow could not be shown" onRetry={onRetry}>
            <Fragile label="Cash Flow" />
          </ErrorBoundary>
        </main>,
      ),
    );
    expect(host.querySelector("h1")!.textContent).toBe("Frame");
    expect(alertText()).toBe("Cash Flow could not be shownCash Flow brokeRetry");
    expect(console.error).toHaveBeenCalledWith("Cash Flow could not be shown:", expect.any(Error), expect.any(String));

    broken.now = false;
    await retry();
    expect(alertText()).toBeNull();
    expect(host.textContent).toBe("FrameCash Flow works");
    expect(onRetry).toHaveBeenCalledTimes(1);
  });

  it("shows its part again when a reset key changes (a new answer), not before", async () => {
    const render = (answer: number) =>
      act(async () =>
        root.render(
          <ErrorBoundary failure="It could not be shown" resetKeys={[answer]}>
            <Fragile label={`answer ${answer}`} />
          </ErrorBoundary>,
        ),
      );
    await render(1);
    await render(1);
    expect(alertText()).toContain("answer 1 broke");
    // the same failure with the new key shows again rather than looping
    await render(2);
    expect(alertText()).toContain("answer 2 broke");
    broken.now = false;
    await render(3);
    expect(host.textContent).toBe("answer 3 works");
  });

  it("holds a failing page of the frame", async () => {
    await act(async () => root.render(<PageTemplate><Fragile label="Calendar" /></PageTemplate>));
    expect(alertText()).toContain("This page could not be shown");
    expect(alertText()).toContain("Calendar broke");
  });
});
