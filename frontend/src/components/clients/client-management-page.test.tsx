import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "@/lib/render.testing";

const router = { push: vi.fn() };
vi.mock("next/navigation", () => ({ useRouter: () => router }));

const toast = { error: vi.fn() };
vi.mock("sonner", () => ({ toast }));

const hosted = {
  signedInFirm: vi.fn(),
  listClients: vi.fn(),
  addClient: vi.fn(),
  renameClient: vi.fn(),
  deleteClient: vi.fn(),
};
vi.mock("@/lib/clients/hosted-clients", () => hosted);

const { ClientManagementPage } = await import("./client-management-page");

const row = (id: string, name: string) => ({ id, name, firm_id: "firm-1", created_at: "2026-12-17T10:15:00Z" });

let host: HTMLElement;
let unmount: () => Promise<void>;

async function show() {
  ({ host, unmount } = await render(<ClientManagementPage />));
}

const button = (text: string) =>
  [...document.querySelectorAll("button")].find((candidate) => candidate.textContent?.trim() === text)!;

async function click(element: Element) {
  await act(async () => element.dispatchEvent(new MouseEvent("click", { bubbles: true })));
}

async function typeName(value: string) {
  const input = document.querySelector<HTMLInputElement>('input[placeholder="Enter client name"]')!;
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function submitForm() {
  await act(async () => {
    document.querySelector("form")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
  });
}

const names = () => [...host.querySelectorAll("tbody tr td:nth-child(2)")].map((cell) => cell.textContent);

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  hosted.signedInFirm.mockResolvedValue("firm-1");
  hosted.listClients.mockResolvedValue([row("c1", "Acme Traders")]);
});

afterEach(async () => {
  await unmount();
  vi.clearAllMocks();
  vi.restoreAllMocks();
});

// Loading, searching and paging are tested on the page's hook; these are the dialogs and the table.
describe("ClientManagementPage", () => {
  it.each([
    ["one character", "A"],
    ["only blanks", "      "],
    ["one character among blanks", "  A  "],
  ])("refuses a name of %s and sends nothing", async (_, name) => {
    await show();
    await click(button("Add Client"));
    await typeName(name);
    await submitForm();
    expect(document.body.textContent).toContain("Client name must be at least 2 characters.");
    expect(hosted.addClient).not.toHaveBeenCalled();
  });

  it("stores a new name as typed, blanks included, and reloads", async () => {
    await show();
    await click(button("Add Client"));
    await typeName(" Zenith Exports ");
    hosted.listClients.mockResolvedValue([row("c2", " Zenith Exports "), row("c1", "Acme Traders")]);
    await submitForm();
    expect(hosted.addClient).toHaveBeenCalledWith(" Zenith Exports ", "firm-1");
    expect(names()).toEqual(["Z Zenith Exports ", "AAcme Traders"]);
  });

  it("keeps the dialog and its input when saving fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    hosted.renameClient.mockRejectedValue({ message: "permission denied" });
    await show();
    await click(host.querySelector('[aria-label="Edit Acme Traders"]')!);
    expect(document.body.textContent).toContain("Edit Acme Traders");
    await typeName("Acme Traders Pvt Ltd");
    await submitForm();
    expect(hosted.renameClient).toHaveBeenCalledWith("c1", "Acme Traders Pvt Ltd");
    expect(toast.error).toHaveBeenCalledWith("Error saving client", { description: "permission denied" });
    expect(document.querySelector<HTMLInputElement>('input[placeholder="Enter client name"]')!.value).toBe(
      "Acme Traders Pvt Ltd",
    );
  });

  it("deletes after confirmation, saying the imported data stays", async () => {
    await show();
    await click(host.querySelector('[aria-label="Delete Acme Traders"]')!);
    const description = document.querySelector('[role="dialog"] p')!.textContent!;
    expect(description).not.toMatch(/associated data will be permanently removed/);
    expect(description).toContain("are kept");
    hosted.listClients.mockResolvedValue([]);
    await click(button("Delete"));
    expect(hosted.deleteClient).toHaveBeenCalledWith("c1");
    expect(host.textContent).toContain("No clients found");
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });
});
