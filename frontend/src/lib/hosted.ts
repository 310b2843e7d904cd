import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { cookieStorage } from "./cookie-storage";

const url = process.env.NEXT_PUBLIC_HOSTED_URL;
const anonKey = process.env.NEXT_PUBLIC_HOSTED_ANON_KEY;

// A build without its settings still exports its pages (they only reach the service once running), but any use
// of the client then names the missing setting instead of failing somewhere inside the client library.
function unconfigured(): SupabaseClient {
  const missing = [!url && "NEXT_PUBLIC_HOSTED_URL", !anonKey && "NEXT_PUBLIC_HOSTED_ANON_KEY"].filter(Boolean);
  return new Proxy({} as SupabaseClient, {
    get() {
      throw new Error(`The hosted service is not configured: ${missing.join(" and ")} missing at build time`);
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
