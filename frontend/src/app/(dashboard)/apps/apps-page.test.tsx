import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

const auth = { getSession: vi.fn() };
vi.mock("@/lib/hosted", () => ({ hostedBackend: { auth } }));

const { default: AppsLauncherPage } = await import("./page");

let host: HTMLDivElement;
let root: Root;

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  const meta = document.createElement("meta");
  meta.name = "morvane-runtime";
  meta.content = JSON.stringify({ sqlEditorAllowedEmails: ["owner@acme.test"] });
  document.head.replaceChildren(meta);
});

afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
});

async function show(email: string | undefined) {
  auth.getSession.mockResolvedValue({ data: { session: email ? { user: { id: "u", email } } : null }, error: null });
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root.render(<AppsLauncherPage />));
}

const links = () => [...host.querySelectorAll("a")].map((link) => link.getAttribute("href"));

it.each([
  ["a listed user", "owner@acme.test", 11],
  ["another user", "guest@acme.test", 10],
  ["no session", undefined, 10],
])("shows %s the catalogue with the SQL editor only when permitted", async (_name, email, cards) => {
  await show(email);
  expect(links()).toHaveLength(cards);
  expect(links()[5] === "/apps/sql-editor").toBe(cards === 11);
});

it("marks the SQL editor's card available, as the other working tools", async () => {
  await show("owner@acme.test");
  const card = (href: string) => host.querySelector(`a[href="${href}"]`)!.textContent;
  for (const href of ["/apps/sql-editor", "/apps/tally-app", "/apps/tally-report-extractor"]) {
    expect(card(href)).toContain("Online");
    expect(card(href)).not.toContain("Coming Soon");
  }
});

it("filters the cards by the pressed chip", async () => {
  await show("owner@acme.test");
  const chip = [...host.querySelectorAll("button")].find((button) => button.textContent === "Beta")!;
  await act(async () => chip.click());
  expect(chip.getAttribute("aria-pressed")).toBe("true");
  expect(host.querySelectorAll("a")).toHaveLength(1);
  expect(host.querySelector("a")!.textContent).toContain("Bank Statement Importer");
  expect(host.querySelector("a")!.textContent).toContain("Coming Soon");
});
