import * as React from "react";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// Next hands out one router for the page's lifetime, so the mock does too.
const router = { replace: vi.fn() };
const { replace } = router;
vi.mock("next/navigation", () => ({ useRouter: () => router, usePathname: () => "/" }));

const unsubscribe = vi.fn();
let onChange: (event: string, session: unknown) => void;
const auth = {
  getSession: vi.fn(),
  signOut: vi.fn(),
  onAuthStateChange: vi.fn((listener: typeof onChange) => {
    onChange = listener;
    return { data: { subscription: { unsubscribe } } };
  }),
};
vi.mock("@/lib/hosted", () => ({ hostedBackend: { auth } }));

const { default: DashboardLayout } = await import("./layout");

const NO_SESSION = "this browser has no MorvaneHub session (see the notice at the top)";
const SIGNED_IN = { data: { session: { user: { id: "firm-1", email: "owner@firm.in" } } }, error: null };

let host: HTMLDivElement;
let root: Root;

async function show(Layout = DashboardLayout, page: React.ReactNode = "page body") {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root.render(<Layout>{page}</Layout>));
}

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});

afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  vi.clearAllMocks();
  vi.restoreAllMocks();
});

describe("DashboardLayout", () => {
  it("shows the loading screen until the sign-in check answers", async () => {
    auth.getSession.mockReturnValue(new Promise(() => {}));
    await show();
    expect(host.textContent).toBe("Loading...");
    expect(replace).not.toHaveBeenCalled();
  });

  it.each([
    ["nobody is signed in", { data: { session: null }, error: null }],
    ["the service is unreachable", { data: { session: null }, error: new Error("fetch failed") }],
  ])("sends the user to /login when %s, showing nothing", async (_, answer) => {
    auth.getSession.mockResolvedValue(answer);
    await show();
    expect(replace).toHaveBeenCalledWith("/login");
    expect(host.textContent).toBe("");
  });

  it("frames the page for a signed-in user and leaves once the sign-in ends", async () => {
    auth.getSession.mockResolvedValue(SIGNED_IN);
    await show();
    expect(host.textContent).toContain("owner@firm.in");
    expect(host.textContent).toContain("page body");

    act(() => onChange("TOKEN_REFRESHED", SIGNED_IN.data.session));
    expect(replace).not.toHaveBeenCalled();
    act(() => onChange("SIGNED_OUT", null));
    expect(replace).toHaveBeenCalledWith("/login");

    await act(async () => root.unmount());
    expect(unsubscribe).toHaveBeenCalledOnce();
    root = createRoot(host); // for afterEach
  });

  it.each([
    ["succeeds", { error: null }, ["/login"]],
    ["fails", { error: new Error("network down") }, []],
  ])("signing out that %s", async (_, answer, moves) => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    auth.getSession.mockResolvedValue(SIGNED_IN);
    let finish!: (value: unknown) => void;
    auth.signOut.mockReturnValue(new Promise((resolve) => (finish = resolve)));
    await show();
    const button = [...host.querySelectorAll("button")].find((b) => b.textContent === "Sign Out")!;

    await act(async () => button.click());
    expect(button.textContent).toBe("Signing out...");
    expect(button.disabled).toBe(true);
    await act(async () => finish(answer));

    expect(replace.mock.calls.map(([to]) => to)).toEqual(moves);
    expect(button.textContent).toBe("Sign Out");
    expect(logged.mock.calls).toEqual(answer.error ? [["Error signing out:", answer.error]] : []);
  });
});

describe("in browser mode", () => {
  beforeEach(() => {
    const meta = document.createElement("meta");
    meta.name = "morvane-runtime";
    meta.content = JSON.stringify({ bridge: "http" });
    document.head.replaceChildren(meta);
    auth.getSession.mockResolvedValue(SIGNED_IN);
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => document.head.replaceChildren());

  /** A fresh page load whose content checks Tally twice, as two parts of a page would, and shows the answers. */
  async function showCheckingPage(status: number, body: string) {
    vi.spyOn(globalThis, "fetch").mockImplementation(async () => new Response(body, { status }));
    vi.resetModules();
    const { default: Layout } = await import("./layout");
    const { checkTallyStatus } = await import("@/lib/bridge");
    function Checking() {
      const [message, setMessage] = React.useState("");
      React.useEffect(() => {
        void checkTallyStatus().then((result) => setMessage(result.message ?? ""));
      }, []);
      return <p className="check">{message}</p>;
    }
    await show(Layout, [<Checking key="a" />, <Checking key="b" />]);
  }

  const notices = () => [...host.querySelectorAll('[role="alert"]')];

  it("says once that this browser has no session, and how to get one, when the program refuses it", async () => {
    await showCheckingPage(403, "Forbidden.\n");
    expect(notices()).toHaveLength(1);
    expect(notices()[0].textContent).toContain("This browser is not signed in to MorvaneHub");
    expect(notices()[0].textContent).toContain("the address it printed when it started");
    expect(notices()[0].textContent).toContain("--serve");
    expect(host.textContent).not.toContain("Forbidden");
    const checks = [...host.querySelectorAll(".check")].map((check) => check.textContent);
    expect(checks).toEqual(Array(2).fill(`Failed to check Tally status: ${NO_SESSION}`));
  });

  it("says nothing of sessions when a command itself fails", async () => {
    await showCheckingPage(400, "Could not connect to Tally");
    expect(notices()).toHaveLength(0);
    expect(host.querySelector(".check")!.textContent).toBe("Failed to check Tally status: Could not connect to Tally");
  });
});
