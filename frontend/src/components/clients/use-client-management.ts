"use client";

import * as React from "react";
import { useRouter } from "next/navigation";
import { useForm } from "react-hook-form";
import { zodResolver } from "@hookform/resolvers/zod";
import { toast } from "sonner";
import { addClient, deleteClient, listClients, renameClient, signedInFirm } from "@/lib/clients/hosted-clients";
import {
  filterClients,
  nextPage,
  pageCount,
  pageRows,
  pageSummary,
  previousPage,
  type ClientRow,
} from "@/lib/clients/list";
import { clientFormSchema, type ClientFormValues } from "@/lib/clients/schema";
import type { ClientFormMode } from "./client-form-dialog";

const messageOf = (error: unknown, fallback: string) =>
  (error as { message?: string } | null)?.message || fallback;

/**
 * The client management page's state: the firm's clients as the hosted service holds them, the search and the
 * page shown, the add and rename dialog with its form, and the deletion waiting for confirmation. A load or a save
 * without a session sends the visitor to the sign-in page.
 */
export function useClientManagement() {
  const router = useRouter();
  const [clients, setClients] = React.useState<ClientRow[]>([]);
  const [loading, setLoading] = React.useState(true);
  const [refreshing, setRefreshing] = React.useState(false);
  const [error, setError] = React.useState<string | null>(null);
  const [search, setSearch] = React.useState("");
  const [page, setPage] = React.useState(1);
  const [formOpen, setFormOpen] = React.useState(false);
  const [mode, setMode] = React.useState<ClientFormMode>("add");
  const [editing, setEditing] = React.useState<ClientRow | null>(null);
  const [confirming, setConfirming] = React.useState<string | null>(null);
  const [deleting, setDeleting] = React.useState(false);
  const form = useForm<ClientFormValues>({ resolver: zodResolver(clientFormSchema), defaultValues: { name: "" } });

  const load = React.useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      const firm = await signedInFirm();
      if (!firm) {
        router.push("/login");
        return;
      }
      try {
        setClients(await listClients(firm));
      } catch (failure) {
        console.error("Error loading clients:", failure);
        const message = messageOf(failure, "Failed to load clients");
        setError(message);
        toast.error("Error loading clients", { description: message });
      }
    } finally {
      setLoading(false);
    }
  }, [router]);

  React.useEffect(() => {
    void load();
  }, [load]);

  const refresh = React.useCallback(async () => {
    setRefreshing(true);
    await load();
    setTimeout(() => setRefreshing(false), 500);
  }, [load]);

  const filtered = React.useMemo(() => filterClients(clients, search), [clients, search]);
  const pages = pageCount(filtered.length);

  // a deletion can leave the page past the last one: show the last page rather than an empty one
  React.useEffect(() => {
    if (page > Math.max(1, pages)) setPage(Math.max(1, pages));
  }, [page, pages]);

  const openForm = (client?: ClientRow) => {
    setMode(client ? "edit" : "add");
    setEditing(client ?? null);
    form.reset({ name: client?.name ?? "" });
    setFormOpen(true);
  };

  const cancelForm = () => {
    setFormOpen(false);
    // after the closing animation, so the dialog does not change its title while it fades
    setTimeout(() => {
      setMode("add");
      setEditing(null);
      form.reset({ name: "" });
    }, 300);
  };

  const save = async ({ name }: ClientFormValues) => {
    const firm = await signedInFirm();
    if (!firm) {
      router.push("/login");
      return;
    }
    try {
      if (mode === "edit" && editing) await renameClient(editing.id, name);
      else await addClient(name, firm);
    } catch (failure) {
      console.error("Error saving client:", failure);
      toast.error("Error saving client", { description: messageOf(failure, "Failed to save client") });
      return;
    }
    cancelForm();
    await refresh();
  };

  const confirmDelete = async () => {
    if (!confirming) return;
    setDeleting(true);
    try {
      await deleteClient(confirming);
      await refresh();
    } catch (failure) {
      console.error("Error deleting client:", failure);
      toast.error("Error deleting client", { description: messageOf(failure, "Failed to delete client") });
    } finally {
      setDeleting(false);
      setConfirming(null);
    }
  };

  return {
    clients,
    loading,
    refreshing,
    refresh,
    error,
    search,
    /** a new search starts at the first page */
    searchFor: (text: string) => {
      setSearch(text);
      setPage(1);
    },
    page,
    /** the rows of the page shown */
    shown: pageRows(filtered, page),
    summary: pageSummary(filtered.length, page),
    goBack: () => setPage(previousPage(page)),
    goOn: () => setPage(nextPage(page, pages)),
    dialog: { open: formOpen, setOpen: setFormOpen, mode, editing, form, save, cancel: cancelForm },
    openForm,
    /** the client whose deletion waits for confirmation */
    confirming,
    askToDelete: setConfirming,
    deleting,
    confirmDelete,
  };
}
