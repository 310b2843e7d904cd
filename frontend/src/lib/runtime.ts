/** What the program tells its pages at run time, in a meta element its file server puts first in every page's head. */
export interface RuntimeSettings {
  /** the hosted sign-in service's origin and public client key, when the program sets them */
  hostedUrl?: string;
  hostedAnonKey?: string;
  /** the addresses of the users whom the pages let into the SQL editor; nobody when empty */
  sqlEditorAllowedEmails?: string[];
  /** how commands reach the program: the window's script bridge, or POST /ipc/<name> in browser mode */
  bridge?: "window" | "http";
}

/** The settings of the loaded page; none when the page was not served by the program (or is being built). */
export function runtimeSettings(): RuntimeSettings {
  if (typeof document === "undefined") return {};
  const content = document.querySelector('meta[name="morvane-runtime"]')?.getAttribute("content");
  if (!content) return {};
  try {
    return JSON.parse(content) as RuntimeSettings;
  } catch (error) {
    console.error("Unreadable run-time settings:", error);
    return {};
  }
}
