"use client";

import { ChevronDown, LoaderCircle } from "lucide-react";
import type { Client } from "./client-context";

type ClientSelectorProps = {
  clients: Client[];
  selectedClientId: string | null;
  onClientChange: (clientId: string) => void;
  loading?: boolean;
  error?: string | null;
};

const BOX = "flex h-10 w-64 items-center rounded-md border px-3 text-sm";

/** The client picker, or in its place what keeps it from being used: a running read, a failure, no clients. */
export function ClientSelector({
  clients,
  selectedClientId,
  onClientChange,
  loading = false,
  error = null,
}: ClientSelectorProps) {
  if (loading) {
    return (
      <div role="status" className={`${BOX} gap-2 border-gray-700 bg-gray-900 text-gray-300`}>
        <LoaderCircle className="h-4 w-4 animate-spin text-electric" aria-hidden />
        Loading clients...
      </div>
    );
  }
  if (error) {
    return (
      <div role="alert" className={`${BOX} border-red-800 bg-red-950/60 text-red-300`}>
        Error loading clients
      </div>
    );
  }
  if (clients.length === 0) {
    return <div className={`${BOX} border-gray-700 bg-gray-900 text-gray-400`}>No clients available</div>;
  }
  return (
    <div className="relative w-64">
      <select
        aria-label="Client"
        value={selectedClientId ?? ""}
        onChange={(event) => onClientChange(event.target.value)}
        className={
          "h-10 w-full cursor-pointer appearance-none rounded-md border border-gray-700 bg-gray-900 pl-3 pr-9 text-sm " +
          "text-white focus:outline-none focus:ring-2 focus:ring-electric"
        }
      >
        <option value="" disabled>
          Select Client
        </option>
        {clients.map((client) => (
          <option key={client.id} value={client.id}>
            {client.name}
          </option>
        ))}
      </select>
      <ChevronDown
        className="pointer-events-none absolute right-3 top-1/2 h-4 w-4 -translate-y-1/2 animate-pulse text-electric"
        aria-hidden
      />
    </div>
  );
}
