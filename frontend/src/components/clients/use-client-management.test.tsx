import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { renderHook } from "@/lib/render.testing";
import { useClientManagement } from "./use-client-management";

const { router, toast, hosted } = vi.hoisted(() => ({
  router: { push: vi.fn() },
  toast: { error: vi.fn() },
  hosted: {
    signedInFirm: vi.fn(),
    listClients: vi.fn(),
    addClient: vi.fn(),
    renameClient: vi.fn(),
    deleteClient: vi.fn(),
  },
}));
vi.mock("next/navigation", () => ({ useRouter: () => router }));
vi.mock("sonner", () => ({ toast }));
vi.mock("@/lib/clients/hosted-clients", () => hosted);

const row = (id: string, name: string) => ({ id, name, firm_id: "firm-1", created_at: "2026-12-17T10:15:00Z" });
/** Eleven clients: a full first page and one on the second. */
const ELEVEN = Array.from({ length: 11 }, (_, index) => row(`c${index + 1}`, `Client ${index + 1}`));

let clients: Awaited<ReturnType<typeof renderHook<ReturnType<typeof useClientManagement>>>>;
const shownNames = () => clients.value.shown.map((client) => client.name);

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  vi.useFakeTimers();
  hosted.signedInFirm.mockResolvedValue("firm-1");
  hosted.listClients.mockResolvedValue([row("c1", "Acme Traders")]);
});

afterEach(async () => {
  await clients.unmount();
  vi.useRealTimers();
  vi.clearAllMocks();
  vi.restoreAllMocks();
});

describe("the client list", () => {
  it("sends a visitor without a session to the sign-in page", async () => {
    hosted.signedInFirm.mockResolvedValue(null);
    clients = await renderHook(useClientManagement);
    expect(router.push).toHaveBeenCalledWith("/login");
    expect(hosted.listClients).not.toHaveBeenCalled();
  });

  it("keeps the rows loaded before when a reload fails, and says so", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    clients = await renderHook(useClientManagement);
    hosted.listClients.mockRejectedValue({});
    await act(() => clients.value.refresh());
    expect(clients.value.error).toBe("Failed to load clients");
    expect(toast.error).toHaveBeenCalledWith("Error loading clients", { description: "Failed to load clients" });
    expect(shownNames()).toEqual(["Acme Traders"]);
  });

  it("starts a search at the first page, and shows the page before once a deletion empties the last", async () => {
    hosted.listClients.mockResolvedValue(ELEVEN);
    clients = await renderHook(useClientManagement);
    await act(async () => clients.value.goOn());
    expect(clients.value.page).toBe(2);
    await act(async () => clients.value.searchFor("client 1"));
    expect(clients.value.page).toBe(1);
    expect(shownNames()).toEqual(["Client 1", "Client 10", "Client 11"]);

    await act(async () => clients.value.searchFor(""));
    await act(async () => clients.value.goOn());
    expect(shownNames()).toEqual(["Client 11"]);
    hosted.listClients.mockResolvedValue(ELEVEN.slice(0, 10));
    await act(async () => clients.value.askToDelete("c11"));
    await act(() => clients.value.confirmDelete());
    expect(hosted.deleteClient).toHaveBeenCalledWith("c11");
    expect(clients.value.page).toBe(1);
    expect(shownNames()).toHaveLength(10);
  });
});
