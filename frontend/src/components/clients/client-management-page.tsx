"use client";

import * as React from "react";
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
import { ClientFormDialog } from "./client-form-dialog";
import { DeleteClientDialog } from "./delete-client-dialog";
import { useClientManagement } from "./use-client-management";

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
  const clients = useClientManagement();
  const { page, search, shown, summary } = clients;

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
                  onChange={(event) => clients.searchFor(event.target.value)}
                  placeholder="Search clients..."
                  className="w-64 border-gray-700 bg-gray-800 pl-9 text-white"
                />
              </div>
              <IconButton
                tip="Refresh clients"
                variant="outline"
                className="border-gray-700 bg-transparent"
                onClick={() => void clients.refresh()}
                disabled={clients.refreshing}
              >
                <RefreshCw className={clients.refreshing ? "animate-spin" : undefined} />
              </IconButton>
              <Button onClick={() => clients.openForm()} className="bg-electric text-black hover:bg-electric/90">
                <Plus />
                Add Client
              </Button>
            </div>
          </CardHeader>
          <CardContent className="space-y-4 pt-6">
            {clients.error && (
              <div role="alert" className="flex items-start gap-3 rounded-md border border-red-800 bg-red-950/50 p-4">
                <AlertTriangle className="h-5 w-5 shrink-0 text-red-400" />
                <div>
                  <p className="font-medium text-red-300">Error</p>
                  <p className="text-sm text-red-200">{clients.error}</p>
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
                {clients.loading ? (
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
                      <Button
                        variant="outline"
                        onClick={() => clients.openForm()}
                        className="border-gray-700 bg-transparent"
                      >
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
                          {summary.from + index}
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
                          <IconButton
                            tip="Edit client"
                            label={`Edit ${client.name}`}
                            onClick={() => clients.openForm(client)}
                          >
                            <Pencil />
                          </IconButton>
                          <IconButton
                            tip="Delete client"
                            label={`Delete ${client.name}`}
                            className="text-red-400 hover:text-red-300"
                            onClick={() => clients.askToDelete(client.id)}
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
                    onClick={clients.goBack}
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
                    onClick={clients.goOn}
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
        open={clients.dialog.open}
        onOpenChange={clients.dialog.setOpen}
        mode={clients.dialog.mode}
        client={clients.dialog.editing}
        form={clients.dialog.form}
        onSubmit={clients.dialog.save}
        onCancel={clients.dialog.cancel}
      />
      <DeleteClientDialog
        isOpen={clients.confirming !== null}
        onClose={() => clients.askToDelete(null)}
        onConfirm={() => void clients.confirmDelete()}
        isPending={clients.deleting}
      />
    </TooltipProvider>
  );
}
