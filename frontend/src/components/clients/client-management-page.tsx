"use client";

import * as React from "react";
import { useRouter } from "next/navigation";
import { useForm } from "react-hook-form";
import { zodResolver } from "@hookform/resolvers/zod";
import { toast } from "sonner";
import { format } from "date-fns";
import {
  AlertTriangle,
  ChevronLeft,
  ChevronRight,
  Database,
  FileText,
  Loader2,
  Pencil,
  Plus,
  RefreshCw,
  Search,
  Trash2,
} from "lucide-react";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { Input } from "@/components/ui/input";
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from "@/components/ui/table";
import { Tooltip, TooltipContent, TooltipProvider, TooltipTrigger } from "@/components/ui/tooltip";
import {
  addClient,
  deleteClient,
  listClients,
  renameClient,
  signedInFirm,
} from "@/lib/clients/hosted-clients";
import {
  CLIENTS_PER_PAGE,
  filterClients,
  nextPage,
  pageCount,
  pageRows,
  pageSummary,
  previousPage,
  type ClientRow,
} from "@/lib/clients/list";
import { clientFormSchema, type ClientFormValues } from "@/lib/clients/schema";
import { ClientFormDialog, type ClientFormMode } from "./client-form-dialog";
import { DeleteClientDialog } from "./delete-client-dialog";

const messageOf = (error: unknown, fallback: string) =>
  (error as { message?: string } | null)?.message || fallback;

function IconButton({ tip, label, ...props }: React.ComponentProps<typeof Button> & { tip: string; label?: string }) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <Button variant="ghost" size="icon" aria-label={label ?? tip} {...props} />
      </TooltipTrigger>
      <TooltipContent>{tip}</TooltipContent>
    </Tooltip>
  );
}

/** The firm's clients in the hosted service: list, search, page, add, rename and delete. */
export function ClientManagementPage() {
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
  const shown = pageRows(filtered, page);
  const summary = pageSummary(filtered.length, page);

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

  return (
    <TooltipProvider>
      <div className="p-6">
        <Card className="mx-auto max-w-[80rem] overflow-hidden border-electric/30 bg-gray-900 text-white">
          <CardHeader className="flex flex-col gap-4 bg-gradient-to-r from-gray-900 via-[#0A1E24] to-gray-900 md:flex-row md:items-center md:justify-between md:space-y-0">
            <div className="space-y-2">
              <Badge variant="outline" className="gap-1.5 border-electric/40 text-electric">
                <Database className="h-3.5 w-3.5" />
                Client Management
              </Badge>
              <CardTitle className="text-2xl text-electric">Tally Clients</CardTitle>
              <CardDescription className="text-gray-400">
                Manage your financial clients for Tally data extraction
              </CardDescription>
            </div>
            <div className="flex items-center gap-2">
              <div className="relative">
                <Search className="absolute left-3 top-1/2 h-4 w-4 -translate-y-1/2 text-gray-400" />
                <Input
                  type="search"
                  value={search}
                  onChange={(event) => {
                    setSearch(event.target.value);
                    setPage(1);
                  }}
                  placeholder="Search clients..."
                  className="w-64 border-gray-700 bg-gray-800 pl-9 text-white"
                />
              </div>
              <IconButton
                tip="Refresh clients"
                variant="outline"
                className="border-gray-700 bg-transparent"
                onClick={() => void refresh()}
                disabled={refreshing}
              >
                <RefreshCw className={refreshing ? "animate-spin" : undefined} />
              </IconButton>
              <Button onClick={() => openForm()} className="bg-electric text-black hover:bg-electric/90">
                <Plus />
                Add Client
              </Button>
            </div>
          </CardHeader>
          <CardContent className="space-y-4 pt-6">
            {error && (
              <div role="alert" className="flex items-start gap-3 rounded-md border border-red-800 bg-red-950/50 p-4">
                <AlertTriangle className="h-5 w-5 shrink-0 text-red-400" />
                <div>
                  <p className="font-medium text-red-300">Error</p>
                  <p className="text-sm text-red-200">{error}</p>
                </div>
              </div>
            )}
            <Table>
              <TableHeader>
                <TableRow className="border-gray-800 hover:bg-transparent">
                  <TableHead className="w-20 text-center text-gray-400">Sr No</TableHead>
                  <TableHead className="text-gray-400">Client Name</TableHead>
                  <TableHead className="text-gray-400">Created At</TableHead>
                  <TableHead className="text-right text-gray-400">Actions</TableHead>
                </TableRow>
              </TableHeader>
              <TableBody>
                {loading ? (
                  <TableRow className="border-gray-800">
                    <TableCell colSpan={4} className="py-10 text-center text-gray-400">
                      <Loader2 className="mr-2 inline h-5 w-5 animate-spin" />
                      Loading clients...
                    </TableCell>
                  </TableRow>
                ) : shown.length === 0 ? (
                  <TableRow className="border-gray-800 hover:bg-transparent">
                    <TableCell colSpan={4} className="py-12 text-center">
                      <FileText className="mx-auto mb-3 h-10 w-10 text-gray-600" />
                      <p className="font-medium text-gray-200">No clients found</p>
                      <p className="mb-4 text-sm text-gray-400">
                        {search ? "Try a different search term or" : "Get started by"} adding a new client using the
                        button above.
                      </p>
                      <Button variant="outline" onClick={() => openForm()} className="border-gray-700 bg-transparent">
                        <Plus />
                        Add Your First Client
                      </Button>
                    </TableCell>
                  </TableRow>
                ) : (
                  shown.map((client, index) => {
                    const created = new Date(client.created_at);
                    return (
                      <TableRow key={client.id} className="border-gray-800 hover:bg-gray-800/50">
                        <TableCell className="text-center text-gray-400">
                          {(page - 1) * CLIENTS_PER_PAGE + index + 1}
                        </TableCell>
                        <TableCell>
                          <div className="flex items-center gap-3">
                            <span className="flex h-8 w-8 items-center justify-center rounded-md bg-electric/10 font-semibold text-electric">
                              {client.name.trim().charAt(0).toUpperCase()}
                            </span>
                            <span className="font-medium">{client.name}</span>
                          </div>
                        </TableCell>
                        <TableCell>
                          {format(created, "MMM dd, yyyy")}{" "}
                          <span className="text-xs text-gray-500">{format(created, "h:mm a")}</span>
                        </TableCell>
                        <TableCell className="text-right">
                          <IconButton tip="Edit client" label={`Edit ${client.name}`} onClick={() => openForm(client)}>
                            <Pencil />
                          </IconButton>
                          <IconButton
                            tip="Delete client"
                            label={`Delete ${client.name}`}
                            className="text-red-400 hover:text-red-300"
                            onClick={() => setConfirming(client.id)}
                          >
                            <Trash2 />
                          </IconButton>
                        </TableCell>
                      </TableRow>
                    );
                  })
                )}
              </TableBody>
            </Table>
            {summary.hasFooter && (
              <div className="flex items-center justify-between text-sm text-gray-400">
                <p>
                  Showing {summary.from} to {summary.to} of {summary.of} clients
                </p>
                <div className="flex items-center gap-2">
                  <Button
                    variant="outline"
                    size="icon"
                    aria-label="Previous page"
                    className="border-gray-700 bg-transparent"
                    disabled={!summary.canGoBack}
                    onClick={() => setPage(previousPage(page))}
                  >
                    <ChevronLeft />
                  </Button>
                  <span>
                    Page {page} of {summary.pages}
                  </span>
                  <Button
                    variant="outline"
                    size="icon"
                    aria-label="Next page"
                    className="border-gray-700 bg-transparent"
                    disabled={!summary.canGoOn}
                    onClick={() => setPage(nextPage(page, pages))}
                  >
                    <ChevronRight />
                  </Button>
                </div>
              </div>
            )}
          </CardContent>
        </Card>
      </div>
      <ClientFormDialog
        open={formOpen}
        onOpenChange={setFormOpen}
        mode={mode}
        client={editing}
        form={form}
        onSubmit={save}
        onCancel={cancelForm}
      />
      <DeleteClientDialog
        isOpen={confirming !== null}
        onClose={() => setConfirming(null)}
        onConfirm={() => void confirmDelete()}
        isPending={deleting}
      />
    </TooltipProvider>
  );
}
