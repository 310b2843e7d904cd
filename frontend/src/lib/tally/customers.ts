import { hostedBackend } from "@/lib/hosted";

/** A client of the firm; its name is the Tally company name. */
export type Customer = { id: string; name: string };

/** The signed-in user's id (the firm identifier), or null without a session. */
export async function sessionUserId(): Promise<string | null> {
  const { data } = await hostedBackend.auth.getSession();
  return data.session?.user.id ?? null;
}

export async function fetchCustomers(firmId: string): Promise<Customer[]> {
  const { data, error } = await hostedBackend.from("financials_client").select("id, name").eq("firm_id", firmId);
  if (error) throw error;
  return (data ?? []) as Customer[];
}

export async function fetchCustomer(id: string): Promise<Customer> {
  const { data, error } = await hostedBackend.from("financials_client").select("*").eq("id", id).single();
  if (error) throw error;
  return data as Customer;
}

/** The hosted service's error code for a single-row read that found no row. */
const NO_ROW = "PGRST116";

/**
 * When the client's data was last updated, as the service gives it; null when no time is known. A missing row is
 * no error; other failures are logged and shown as no time.
 */
export async function fetchLastUpdated(clientId: string): Promise<string | null> {
  const { data, error } = await hostedBackend
    .from("config")
    .select("update_timestamp")
    .eq("client_id", clientId)
    .single();
  if (error) {
    if (error.code !== NO_ROW) console.error("Error loading last update info:", error);
    return null;
  }
  return (data as { update_timestamp: string | null }).update_timestamp ?? null;
}
