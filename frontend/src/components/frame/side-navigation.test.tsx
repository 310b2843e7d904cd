import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";

let pathname = "/";
const router = { prefetch: vi.fn() };
vi.mock("next/navigation", () => ({ usePathname: () => pathname, useRouter: () => router }));

const { SideNavigation } = await import("./side-navigation");

async function render(at: string) {
  pathname = at;
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  await act(async () => root.render(<SideNavigation />));
  return { host, unmount: () => act(async () => root.unmount()).then(() => host.remove()) };
}

afterEach(() => {
  vi.clearAllMocks();
  vi.restoreAllMocks();
});

describe("SideNavigation", () => {
  it("lists the entries in order with their routes", async () => {
    const { host, unmount } = await render("/");
    const links = [...host.querySelectorAll("a")].map((a) => [a.textContent, a.getAttribute("href")]);
    expect(links).toEqual([
      ["Dashboard", "/"],
      ["Apps", "/apps"],
      ["Chats", "/chats"],
      ["Tasks", "/tasks"],
      ["Teams", "/teams"],
      ["Calendar", "/calendar"],
      ["Workflow", "/workflow"],
      ["Settings", "/settings"],
    ]);
    await unmount();
  });

  it.each([
    ["/", "Dashboard"],
    ["/apps", "Apps"],
    ["/settings", "Settings"],
    ["/apps/tally-app", null],
    ["/login", null],
  ])("at %s marks %s as the active entry", async (at, label) => {
    const { host, unmount } = await render(at);
    const active = [...host.querySelectorAll('a[aria-current="page"]')];
    expect(active.map((a) => a.textContent)).toEqual(label ? [label] : []);
    for (const link of host.querySelectorAll("a")) {
      expect(link.classList.contains("text-electric")).toBe(link.textContent === label);
    }
    await unmount();
  });

  it("fetches an entry's page when the pointer or the focus comes to it, not when it is shown", async () => {
    const { host, unmount } = await render("/");
    expect(router.prefetch).not.toHaveBeenCalled();
    const link = (label: string) => [...host.querySelectorAll("a")].find((a) => a.textContent === label)!;
    await act(async () => {
      link("Teams").dispatchEvent(new PointerEvent("pointerover", { bubbles: true }));
      link("Calendar").focus();
    });
    expect(router.prefetch.mock.calls).toEqual([["/teams"], ["/calendar"]]);
    await unmount();
  });

  it("is left out below 768 px and shown from there on, 64 px wide", async () => {
    const { host, unmount } = await render("/");
    const nav = host.querySelector("nav")!;
    // "hidden" with "md:flex" (Tailwind's md starts at 768 px) is display:none below and a column from 768 px
    expect([...nav.classList]).toEqual(expect.arrayContaining(["hidden", "md:flex", "w-16"]));
    expect([...nav.classList].filter((name) => /^(flex|block|grid)$/.test(name))).toEqual([]);
    await unmount();
  });
});
