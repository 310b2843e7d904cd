import { afterEach, describe, expect, it, vi } from "vitest";
import {
  checkClickhouseStatus,
  checkTallyStatus,
  extractTallyStatistics,
  getSyncStatus,
  importTallyData,
  importTallyReportData,
  invoke,
  isDesktopApp,
  syncToClickhouse,
} from "./bridge";

const REQUEST = { request: { client_id: "c1", company_name: "Acme Ltd", firm_id: "f1" } };

// wrapper call, command, arguments sent, message outside the app, failure prefix
const WRAPPERS: [string, () => Promise<unknown>, string, unknown, string, string][] = [
  ["checkTallyStatus", () => checkTallyStatus(), "check_tally_status", undefined,
    "Tally connection is only available in the desktop app", "Failed to check Tally status: "],
  ["importTallyData", () => importTallyData("c1", "Acme Ltd", "f1"), "import_tally_data", REQUEST,
    "Tally integration is only available in the desktop app", "Failed to import data: "],
  ["importTallyData, a full import", () => importTallyData("c1", "Acme Ltd", "f1", true), "import_tally_data",
    { request: { ...REQUEST.request, full_import: true } },
    "Tally integration is only available in the desktop app", "Failed to import data: "],
  ["importTallyReportData", () => importTallyReportData("c1", "Acme Ltd", "f1"), "import_tally_report_data", REQUEST,
    "Tally integration is only available in the desktop app", "Failed to import data: "],
  ["syncToClickhouse", () => syncToClickhouse("c1", "f1"), "sync_to_clickhouse", { clientId: "c1", firmId: "f1" },
    "ClickHouse sync is only available in the desktop app", "Failed to sync to ClickHouse: "],
  ["checkClickhouseStatus", () => checkClickhouseStatus(), "check_clickhouse_status", undefined,
    "ClickHouse connection is only available in the desktop app", "Failed to check ClickHouse status: "],
  ["getSyncStatus", () => getSyncStatus("c1", "f1"), "get_sync_status", { clientId: "c1", firmId: "f1" },
    "SQLite integration is only available in the desktop app", "Failed to fetch sync status: "],
];

function installBridge(answer: () => Promise<unknown>) {
  const bridge = { invoke: vi.fn(answer) };
  window.__MORVANE__ = bridge as MorvaneBridge;
  return bridge.invoke;
}

afterEach(() => {
  delete window.__MORVANE__;
  vi.restoreAllMocks();
});

describe("outside the desktop app", () => {
  it("reports no desktop app and lets a direct call fail with the missing bridge", async () => {
    await expect(isDesktopApp()).resolves.toBe(false);
    await expect(invoke("run_query", { queryRequest: { query: "SELECT 1" } })).rejects.toBeInstanceOf(TypeError);
  });

  it.each(WRAPPERS)("%s answers its failure without calling", async (_, call, __, ___, outside) => {
    window.__MORVANE__ = {}; // a bridge object without invoke is no bridge either
    await expect(call()).resolves.toStrictEqual({ success: false, message: outside });
  });

  it("extractTallyStatistics adds data null", async () => {
    await expect(extractTallyStatistics("c1", "Acme Ltd", "f1")).resolves.toStrictEqual({
      success: false,
      message: "Tally integration is only available in the desktop app",
      data: null,
    });
  });
});

describe("inside the desktop app", () => {
  it.each(WRAPPERS)("%s sends its command and hands results back unchanged", async (_, call, command, args) => {
    const result = { success: true, message: "done", rows: [1, 2] };
    const invokeMock = installBridge(() => Promise.resolve(result));
    await expect(isDesktopApp()).resolves.toBe(true);
    await expect(call()).resolves.toBe(result);
    expect(invokeMock).toHaveBeenCalledExactlyOnceWith(command, args);
  });

  it.each(WRAPPERS)("%s passes a success:false answer through untouched", async (_, call) => {
    const result = { success: false, message: "Could not connect to Tally." };
    installBridge(() => Promise.resolve(result));
    await expect(call()).resolves.toBe(result);
  });

  it.each(WRAPPERS)("%s prefixes the back-end's error text", async (_, call, __, ___, ____, prefix) => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    installBridge(() => Promise.reject("client_id parameter is empty"));
    await expect(call()).resolves.toStrictEqual({ success: false, message: `${prefix}client_id parameter is empty` });
    expect(logged).toHaveBeenCalledOnce();
  });

  it("uses a script error's own message", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    installBridge(() => Promise.reject(new Error("bridge closed")));
    await expect(syncToClickhouse("c1", "f1")).resolves.toStrictEqual({
      success: false,
      message: "Failed to sync to ClickHouse: bridge closed",
    });
  });

  it.each([
    ["an empty company name", "", null],
    ["a missing company name", undefined, null],
    ["a company name", "Acme Ltd", "Acme Ltd"],
  ])("extractTallyStatistics sends %s as %s", async (_, name, sent) => {
    const invokeMock = installBridge(() => Promise.resolve({ success: true }));
    await extractTallyStatistics("c1", name, "f1");
    expect(invokeMock).toHaveBeenCalledWith("extract_tally_statistics", {
      request: { client_id: "c1", company_name: sent, firm_id: "f1" },
    });
  });

  it("extractTallyStatistics keeps data null on failure", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    installBridge(() => Promise.reject("no such company"));
    await expect(extractTallyStatistics("c1", "X", "f1")).resolves.toStrictEqual({
      success: false,
      message: "Failed to extract statistics: no such company",
      data: null,
    });
  });
});

describe("in browser mode", () => {
  function serveInBrowserMode(respond: () => Promise<Response>) {
    const meta = document.createElement("meta");
    meta.name = "morvane-runtime";
    meta.content = JSON.stringify({ hostedUrl: "http://127.0.0.1:1", hostedAnonKey: "k", bridge: "http" });
    document.head.prepend(meta);
    return vi.spyOn(globalThis, "fetch").mockImplementation(respond);
  }

  afterEach(() => document.head.querySelector('meta[name="morvane-runtime"]')?.remove());

  it("calls a command over POST /ipc with the session and resolves with its result", async () => {
    const fetched = serveInBrowserMode(async () => new Response('{"success":true,"message":"running"}'));
    await expect(isDesktopApp()).resolves.toBe(true);
    await expect(checkTallyStatus()).resolves.toStrictEqual({ success: true, message: "running" });
    await invoke("get_sync_status", { clientId: "c 1", firmId: "f1" });
    expect(fetched.mock.calls).toStrictEqual([
      ["/ipc/check_tally_status", expect.objectContaining({ method: "POST", credentials: "same-origin", body: "{}" })],
      ["/ipc/get_sync_status", expect.objectContaining({ body: '{"clientId":"c 1","firmId":"f1"}' })],
    ]);
  });

  it("rejects a failed command with the back-end's text, as the window's bridge does", async () => {
    serveInBrowserMode(async () => new Response("client_id parameter is empty", { status: 400 }));
    await expect(invoke("sync_to_clickhouse", { clientId: "", firmId: "f1" })).rejects.toBe("client_id parameter is empty");
  });

  it("tells a refusal for want of a session from a failed command, and says it once", async () => {
    vi.resetModules(); // a fresh page: nothing refused yet
    const bridge = await import("./bridge");
    const heard = vi.fn();
    bridge.onProgramSessionRefused(heard);
    vi.spyOn(console, "error").mockImplementation(() => {});

    serveInBrowserMode(async () => new Response("no such company", { status: 400 }));
    await expect(bridge.invoke("check_tally_status")).rejects.toBe("no such company");
    expect(bridge.programSessionRefused()).toBe(false);

    vi.mocked(fetch).mockImplementation(async () => new Response("Forbidden.\n", { status: 403 }));
    await expect(bridge.invoke("run_query", { queryRequest: { query: "SELECT 1" } })).rejects.toBe(
      bridge.NO_PROGRAM_SESSION,
    );
    await expect(bridge.checkTallyStatus()).resolves.toStrictEqual({
      success: false,
      message: `Failed to check Tally status: ${bridge.NO_PROGRAM_SESSION}`,
    });
    expect(bridge.programSessionRefused()).toBe(true);
    expect(heard).toHaveBeenCalledOnce();
  });

  it("rejects with a text when the program cannot be reached", async () => {
    serveInBrowserMode(() => Promise.reject(new TypeError("Failed to fetch")));
    await expect(invoke("check_tally_status")).rejects.toBe("Failed to fetch");
  });
});
