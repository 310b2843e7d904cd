import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { cookieStorage } from "./cookie-storage";
import { runtimeSettings } from "./runtime";

// The program gives the pages its run-time settings (MORVANE_HOSTED_URL, MORVANE_HOSTED_ANON_KEY); the values the
// front-end was built with stand in where it gives none, as under a development server.
const settings = runtimeSettings();
const url = settings.hostedUrl || process.env.NEXT_PUBLIC_HOSTED_URL;
const anonKey = settings.hostedAnonKey || process.env.NEXT_PUBLIC_HOSTED_ANON_KEY;

// Pages are exported without the settings as well (they only reach the service once running), but any use of
// the client then names the missing setting instead of failing somewhere inside the client library.
function unconfigured(): SupabaseClient {
  const missing = [!url && "MORVANE_HOSTED_URL", !anonKey && "MORVANE_HOSTED_ANON_KEY"].filter(Boolean);
  return new Proxy({} as SupabaseClient, {
    get() {
      throw new Error(`The hosted service is not configured: ${missing.join(" and ")} missing`);
    },
  });
}

/** The page's one client of the hosted authentication and database service. */
export const hostedBackend: SupabaseClient =
  url && anonKey
    ? createClient(url, anonKey, {
        auth: { storage: cookieStorage, persistSession: true, autoRefreshToken: true },
      })
    : unconfigured();
