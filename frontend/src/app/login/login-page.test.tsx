import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { AuthRetryableFetchError } from "@supabase/supabase-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// Next hands out one router for the page's lifetime, so the mock does too.
const router = { replace: vi.fn(), prefetch: vi.fn() };
const { replace } = router;
vi.mock("next/navigation", () => ({ useRouter: () => router }));

const auth = { getSession: vi.fn(), signInWithPassword: vi.fn() };
vi.mock("@/lib/hosted", () => ({ hostedBackend: { auth } }));
const { readyDashboard } = vi.hoisted(() => ({ readyDashboard: vi.fn() }));
vi.mock("@/components/dashboard/ready-dashboard", () => ({ readyDashboard }));

const { default: LoginPage } = await import("./page");

let host: HTMLDivElement;
let root: Root;

async function show() {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root.render(<LoginPage />));
}

// React tracks the value it last set, so a typed value goes through the native setter and an input event.
function type(selector: string, value: string) {
  const input = host.querySelector<HTMLInputElement>(selector)!;
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

// Dispatched directly, so that the page's own checks run without the browser's field validation in front.
async function submit(email: string, password: string) {
  await act(async () => {
    type("#email", email);
    type("#password", password);
  });
  await act(async () => {
    host.querySelector("form")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
  });
}

const UNREACHABLE = "Cannot reach the sign-in service. Please check your connection and try again.";
const messageText = () => host.querySelector('[role="alert"], [role="status"]')?.textContent ?? null;

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  auth.getSession.mockResolvedValue({ data: { session: null }, error: null });
});

afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  delete window.__MORVANE__;
  vi.clearAllMocks();
  vi.restoreAllMocks();
});

describe("LoginPage", () => {
  it.each([
    ["an empty e-mail", "", "secret1", "Please enter your email address"],
    ["an e-mail of blanks", "   ", "secret1", "Please enter your email address"],
    ["a 5-character password", "a@b.in", "12345", "Please enter a valid password (minimum 6 characters)"],
    ["both wrong, e-mail first", "", "1", "Please enter your email address"],
  ])("refuses %s without contacting the service", async (_, email, password, text) => {
    await show();
    await submit(email, password);
    expect(messageText()).toBe(text);
    expect(auth.signInWithPassword).not.toHaveBeenCalled();
  });

  it("signs in with a 6-character password as typed and moves to the dashboard", async () => {
    auth.signInWithPassword.mockResolvedValue({ data: { user: { id: "u1" } }, error: null });
    await show();
    await submit("a@b.in", "123456");
    expect(auth.signInWithPassword).toHaveBeenCalledWith({ email: "a@b.in", password: "123456" });
    expect(messageText()).toBe("Login successful!");
    expect(readyDashboard).toHaveBeenCalledWith("u1");
    expect(replace).toHaveBeenCalledWith("/");
    expect(host.querySelector<HTMLButtonElement>('button[type="submit"]')!.disabled).toBe(false);
  });

  it.each([
    ["a wrong password", "Invalid login credentials", "Invalid email or password. Please try again."],
    ["another service error", "Email not confirmed", "Email not confirmed"],
    ["an error without text", "", "Failed to sign in. Please try again."],
  ])("explains %s", async (_, serviceText, shown) => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    auth.signInWithPassword.mockResolvedValue({ data: { user: null }, error: new Error(serviceText) });
    await show();
    await submit("a@b.in", "wrongpass");
    expect(messageText()).toBe(shown);
    expect(logged).toHaveBeenCalledWith("Login error:", expect.any(Error));
    expect(replace).not.toHaveBeenCalled();
    expect(host.querySelector<HTMLButtonElement>('button[type="submit"]')!.textContent).toBe("Sign In");
  });

  it.each([
    ["an unreachable service", new AuthRetryableFetchError("Failed to fetch", 0), UNREACHABLE],
    // the gateway answered: its own text says more than a guess about the connection
    ["a gateway's 503", new AuthRetryableFetchError("Service Unavailable", 503), "Service Unavailable"],
  ])("explains %s", async (_, error, shown) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    auth.signInWithPassword.mockResolvedValue({ data: { user: null }, error });
    await show();
    await submit("a@b.in", "wrongpass");
    expect(messageText()).toBe(shown);
  });

  it("shows Signing in... and locks the form while the service answers", async () => {
    let answer!: (value: unknown) => void;
    auth.signInWithPassword.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    await show();
    await submit("a@b.in", "123456");
    const button = host.querySelector<HTMLButtonElement>('button[type="submit"]')!;
    expect(button.textContent).toBe("Signing in...");
    expect(button.disabled).toBe(true);
    expect(host.querySelector<HTMLInputElement>("#email")!.disabled).toBe(true);
    await act(async () => answer({ data: { user: { id: "u1" } }, error: null }));
    expect(button.textContent).toBe("Sign In");
  });

  it("sends a signed-in user on to the dashboard", async () => {
    auth.getSession.mockResolvedValue({ data: { session: { user: { id: "u1" } } }, error: null });
    await show();
    expect(replace).toHaveBeenCalledWith("/");
  });

  it.each([
    ["inside the desktop app", true],
    ["in a plain browser", false],
  ])("shows the Desktop App pill only %s", async (_, inside) => {
    if (inside) window.__MORVANE__ = { invoke: vi.fn() } as MorvaneBridge;
    await show();
    expect(host.textContent!.includes("Desktop App")).toBe(inside);
  });
});
