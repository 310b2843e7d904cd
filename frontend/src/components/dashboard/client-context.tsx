"use client";

import * as React from "react";
import type { User } from "@supabase/supabase-js";
import { hostedBackend } from "@/lib/hosted";

export type Client = { id: string; name: string };

export type ClientContextValue = {
  user: User | null;
  clients: Client[];
  selectedClientId: string | null;
  selectedClientName: string | null;
  selectClient: (clientId: string) => void;
  loading: boolean;
  error: string | null;
};

const ClientContext = React.createContext<ClientContextValue | null>(null);

type Selection = { id: string | null; name: string | null };

// Any failure, thrown or answered, comes out as the answer's rejection or its `error`.
const readClientList = async (firmId: string) =>
  await hostedBackend.from("financials_client").select("id, name").eq("firm_id", firmId);

/** The list read started as its firm signed in, which the dashboard's first read takes over. */
let signInRead: { firmId: string; answer: ReturnType<typeof readClientList> } | null = null;

/**
 * Starts the read of a firm's client list as the firm signs in, so that the dashboard shown next need not wait for
 * its frame to be drawn before asking; its first read takes this one over.
 */
export function readClientsAtSignIn(firmId: string): ReturnType<typeof readClientList> {
  const answer = readClientList(firmId);
  signInRead = { firmId, answer };
  return answer;
}

/** Holds the signed-in firm's clients and the selected one for everything inside it. */
export function ClientProvider({ children }: { children: React.ReactNode }) {
  const [user, setUser] = React.useState<User | null>(null);
  const [clients, setClients] = React.useState<Client[]>([]);
  const [selection, setSelection] = React.useState<Selection>({ id: null, name: null });
  const [loading, setLoading] = React.useState(true);
  const [error, setError] = React.useState<string | null>(null);

  // The frame follows later sign-ins and sign-outs; the dashboard only needs who is here now.
  React.useEffect(() => {
    let live = true;
    hostedBackend.auth.getSession().then(({ data }) => {
      if (live && data.session) setUser(data.session.user);
    });
    return () => {
      live = false;
    };
  }, []);

  const selectedClientId = selection.id;
  React.useEffect(() => {
    if (!user) return;
    const early = selectedClientId === null && signInRead?.firmId === user.id ? signInRead.answer : null;
    signInRead = null;
    // A list read for an earlier selection may answer after a later one; only the current read may land.
    let current = true;
    setLoading(true);
    setError(null);
    (async () => {
      try {
        const { data, error: failure } = await (early ?? readClientList(user.id));
        if (failure) throw failure;
        if (!current) return;
        const rows = (data ?? []) as Client[];
        setClients(rows);
        if (rows.length > 0 && selectedClientId === null) setSelection({ id: rows[0].id, name: rows[0].name });
      } catch (failure) {
        console.error("Error fetching clients:", failure);
        if (current) setError((failure as { message?: string } | null)?.message || "Failed to load clients");
      } finally {
        if (current) setLoading(false);
      }
    })();
    return () => {
      current = false;
    };
  }, [user, selectedClientId]);

  const selectClient = React.useCallback(
    (clientId: string) =>
      setSelection({ id: clientId, name: clients.find((client) => client.id === clientId)?.name ?? null }),
    [clients],
  );

  const value = React.useMemo<ClientContextValue>(
    () => ({
      user,
      clients,
      selectedClientId,
      selectedClientName: selection.name,
      selectClient,
      loading,
      error,
    }),
    [user, clients, selectedClientId, selection.name, selectClient, loading, error],
  );
  return <ClientContext.Provider value={value}>{children}</ClientContext.Provider>;
}

export function useClientContext(): ClientContextValue {
  const value = React.useContext(ClientContext);
  if (!value) throw new Error("useClientContext must be used within a ClientProvider");
  return value;
}
