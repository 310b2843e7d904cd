import type { CommandArguments, CommandName, CommandResult, ImportRequest } from "./commands";
import { failureText } from "./failure-text";
import { reportsChanged } from "./reports/changes";
import { runtimeSettings } from "./runtime";

/**
 * Calls the program's back-end: through the desktop window's command bridge, or in browser mode over POST
 * /ipc/<name> with the session cookie. Names, arguments and results follow the command map. Resolves with the
 * command's result; a failed command rejects with the back-end's error text (a string) either way.
 */
export async function invoke<K extends CommandName>(name: K, ...args: CommandArguments<K>): Promise<CommandResult<K>> {
  const payload = args[0] as Record<string, unknown> | undefined;
  if (typeof window.__MORVANE__?.invoke !== "function" && runtimeSettings().bridge === "http") {
    return invokeOverHttp<CommandResult<K>>(name, payload);
  }
  // Outside the program there is no bridge: the resulting TypeError is the failure the calling page handles.
  return (window.__MORVANE__ as Required<MorvaneBridge>).invoke<CommandResult<K>>(name, payload);
}

/**
 * Browser mode runs commands only for the browser that opened the address the program printed at start, which gave
 * it the session. Any other browser has every call refused alike, so the frame says so once (and how to get a
 * session) and each failed call carries only this short text, in place of the server's bare "Forbidden.".
 */
export const NO_PROGRAM_SESSION = "this browser has no MorvaneHub session (see the notice at the top)";

// Set for good by the first refusal: the session comes only with a full load of the printed address.
let sessionRefused = false;
const refusalListeners = new Set<() => void>();

/** Whether browser mode has refused a command call of this page for want of a session. */
export function programSessionRefused(): boolean {
  return sessionRefused;
}

/** Calls `listener` when a command call is first refused for want of a session; answers the unsubscribe. */
export function onProgramSessionRefused(listener: () => void): () => void {
  refusalListeners.add(listener);
  return () => {
    refusalListeners.delete(listener);
  };
}

function noteSessionRefused() {
  if (sessionRefused) return;
  sessionRefused = true;
  for (const listener of refusalListeners) listener();
}

async function invokeOverHttp<T>(name: string, args?: Record<string, unknown>): Promise<T> {
  let response: Response;
  let text: string;
  try {
    response = await fetch(`/ipc/${encodeURIComponent(name)}`, {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(args ?? {}),
    });
    text = await response.text();
  } catch (error) {
    // the program is gone, or the connection broke: a text like the back-end's own failures
    throw error instanceof Error ? error.message : String(error);
  }
  // the asset server's answer to a call without the session (a failed command answers 400 with its text)
  if (response.status === 403) {
    noteSessionRefused();
    throw NO_PROGRAM_SESSION;
  }
  if (!response.ok) throw text;
  return JSON.parse(text) as T;
}

/** Whether the page can call the program's commands: inside the desktop window, or served in browser mode. */
export async function isDesktopApp(): Promise<boolean> {
  try {
    return typeof window.__MORVANE__?.invoke === "function" || runtimeSettings().bridge === "http";
  } catch (error) {
    console.error("Error detecting the desktop app:", error);
    return false;
  }
}

export interface WrapperFailure {
  success: false;
  message: string;
}

export interface StatisticsFailure extends WrapperFailure {
  data: null;
}

async function callCommand<K extends CommandName, F extends WrapperFailure>(
  step: string,
  command: K,
  args: CommandArguments<K>,
  outside: string,
  prefix: string,
  extra: Omit<F, keyof WrapperFailure>,
): Promise<CommandResult<K> | F> {
  if (!(await isDesktopApp())) {
    return { success: false, message: outside, ...extra } as F;
  }
  try {
    return await invoke(command, ...args);
  } catch (error) {
    console.error(`Error ${step}:`, error);
    return { success: false, message: prefix + failureText(error), ...extra } as F;
  }
}

const TALLY_OUTSIDE = "Tally integration is only available in the desktop app";

const tallyRequest = (clientId: string, companyName: string | null, firmId: string): [{ request: ImportRequest }] => [
  { request: { client_id: clientId, company_name: companyName, firm_id: firmId } },
];

export function checkTallyStatus() {
  return callCommand<"check_tally_status", WrapperFailure>(
    "checking Tally status",
    "check_tally_status",
    [],
    "Tally connection is only available in the desktop app",
    "Failed to check Tally status: ",
    {},
  );
}

/** `fullImport` asks for every table from the start, replacing the client's rows, instead of only what changed. */
export function importTallyData(clientId: string, companyName: string, firmId: string, fullImport = false) {
  const [{ request }] = tallyRequest(clientId, companyName, firmId);
  return callCommand<"import_tally_data", WrapperFailure>(
    "importing Tally data",
    "import_tally_data",
    [{ request: fullImport ? { ...request, full_import: true } : request }],
    TALLY_OUTSIDE,
    "Failed to import data: ",
    {},
  ).finally(reportsChanged);
}

export function importTallyReportData(clientId: string, companyName: string, firmId: string) {
  return callCommand<"import_tally_report_data", WrapperFailure>(
    "importing Tally report data",
    "import_tally_report_data",
    tallyRequest(clientId, companyName, firmId),
    TALLY_OUTSIDE,
    "Failed to import data: ",
    {},
  ).finally(reportsChanged);
}

export function syncToClickhouse(clientId: string, firmId: string) {
  return callCommand<"sync_to_clickhouse", WrapperFailure>(
    "syncing to ClickHouse",
    "sync_to_clickhouse",
    [{ clientId, firmId }],
    "ClickHouse sync is only available in the desktop app",
    "Failed to sync to ClickHouse: ",
    {},
  );
}

export function checkClickhouseStatus() {
  return callCommand<"check_clickhouse_status", WrapperFailure>(
    "checking ClickHouse status",
    "check_clickhouse_status",
    [],
    "ClickHouse connection is only available in the desktop app",
    "Failed to check ClickHouse status: ",
    {},
  );
}

export function extractTallyStatistics(clientId: string, companyName: string | null | undefined, firmId: string) {
  return callCommand<"extract_tally_statistics", StatisticsFailure>(
    "extracting Tally statistics",
    "extract_tally_statistics",
    // the back-end takes a missing company name as "no filter", so an empty one must not reach it as ""
    tallyRequest(clientId, companyName || null, firmId),
    TALLY_OUTSIDE,
    "Failed to extract statistics: ",
    { data: null },
  );
}

export function getSyncStatus(clientId: string, firmId: string) {
  return callCommand<"get_sync_status", WrapperFailure>(
    "fetching sync status",
    "get_sync_status",
    [{ clientId, firmId }],
    "SQLite integration is only available in the desktop app",
    "Failed to fetch sync status: ",
    {},
  );
}
