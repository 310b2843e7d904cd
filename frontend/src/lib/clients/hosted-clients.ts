import { hostedBackend } from "@/lib/hosted";
import type { ClientRow } from "./list";

// The firm's client rows in the hosted service. The service answers errors rather than throwing; these throw them,
// so a page handles every failure in one place.

/** The firm's clients, newest first. */
export async function listClients(firmId: string): Promise<ClientRow[]> {
  const { data, error } = await hostedBackend
    .from("financials_client")
    .select("*")
    .eq("firm_id", firmId)
    .order("created_at", { ascending: false });
  if (error) throw error;
  return (data ?? []) as ClientRow[];
}

export async function addClient(name: string, firmId: string): Promise<void> {
  const { error } = await hostedBackend.from("financials_client").insert([{ name, firm_id: firmId }]);
  if (error) throw error;
}

export async function renameClient(id: string, name: string): Promise<void> {
  const { error } = await hostedBackend.from("financials_client").update({ name }).eq("id", id);
  if (error) throw error;
}

/** Removes the client's row only; its imported data and stored reports are keyed by its id and stay. */
export async function deleteClient(id: string): Promise<void> {
  const { error } = await hostedBackend.from("financials_client").delete().eq("id", id);
  if (error) throw error;
}

/** The signed-in user's id (the firm's id), or none without a session. */
export async function signedInFirm(): Promise<string | null> {
  const { data, error } = await hostedBackend.auth.getSession();
  if (error || !data.session) return null;
  return data.session.user.id;
}
