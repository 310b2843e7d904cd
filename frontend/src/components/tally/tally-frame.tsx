"use client";

import * as React from "react";
import { AlertCircle, Loader2, RefreshCw } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import type { Customer } from "@/lib/tally/customers";
import { cn } from "@/lib/utils";
import type { TallyStatus } from "./use-tally-page";

/** The parts both Tally pages are built of: the column, the header bar, the error box, sections, progress. */

export function PageColumn({ children }: { children: React.ReactNode }) {
  return (
    <div className="min-h-full bg-gray-950 px-4 py-6">
      <div className="mx-auto flex max-w-5xl flex-col gap-6">{children}</div>
    </div>
  );
}

const CHIPS: Record<TallyStatus | "analytics-online" | "analytics-offline", { dot: string; look: string }> = {
  online: { dot: "animate-pulse bg-green-500", look: "bg-green-500/20 text-white" },
  offline: { dot: "bg-red-500", look: "bg-red-500/20 text-red-400" },
  unknown: { dot: "bg-gray-400", look: "bg-gray-500/20 text-gray-300" },
  "analytics-online": { dot: "animate-pulse bg-green-500", look: "bg-green-500/20 text-white" },
  "analytics-offline": { dot: "bg-red-500", look: "bg-red-500/20 text-red-400" },
};

/** A status chip: "<name> Online", "<name> Offline" or "Status Unknown". */
export function StatusChip({ name, status, testId }: { name: string; status: TallyStatus; testId: string }) {
  const { dot, look } = CHIPS[status];
  const text = status === "online" ? `${name} Online` : status === "offline" ? `${name} Offline` : "Status Unknown";
  return (
    <span
      data-testid={testId}
      className={cn("inline-flex items-center gap-2 rounded-full px-3 py-1 text-sm font-medium", look)}
    >
      <span className={cn("h-2 w-2 rounded-full", dot)} />
      {text}
    </span>
  );
}

export function CheckStatusButton({
  checking,
  disabled,
  onClick,
}: {
  checking: boolean;
  disabled: boolean;
  onClick: () => void;
}) {
  return (
    <Button variant="outline" className="border-gray-700 bg-gray-800 text-white" disabled={disabled} onClick={onClick}>
      {checking ? <Loader2 className="animate-spin" /> : <RefreshCw />}
      {checking ? "Checking..." : "Check Status"}
    </Button>
  );
}

export function HeaderBar({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <header className="flex flex-wrap items-center justify-between gap-4 rounded-lg bg-[#0A1E24] p-4 shadow">
      <h1 className="text-2xl font-bold text-white">{title}</h1>
      <div className="flex items-center gap-3">{children}</div>
    </header>
  );
}

export function ErrorBox({ error }: { error: string | null }) {
  if (!error) return null;
  return (
    <div role="alert" className="flex gap-3 rounded-md border-l-4 border-red-500 bg-red-500/10 p-4 text-red-200">
      <AlertCircle className="mt-0.5 h-5 w-5 shrink-0 text-red-400" />
      <div>
        <h3 className="font-semibold text-red-300">Error</h3>
        <p data-testid="error-text">{error}</p>
      </div>
    </div>
  );
}

export function Section({
  title,
  subtitle,
  children,
}: {
  title: string;
  subtitle: string;
  children: React.ReactNode;
}) {
  return (
    <section aria-label={title} className="overflow-hidden rounded-lg border border-gray-800 bg-gray-900 shadow">
      <div className="bg-[#0A1E24] px-6 py-4">
        <h2 className="text-lg font-semibold text-white">{title}</h2>
        <p className="text-sm text-blue-300">{subtitle}</p>
      </div>
      <div className="flex flex-col gap-4 p-6">{children}</div>
    </section>
  );
}

export function CustomerSelection({
  customers,
  selected,
  lastUpdated,
  disabled,
  onChoose,
  accentFrame = false,
}: {
  customers: Customer[];
  selected: Customer | null;
  lastUpdated: string | null;
  disabled: boolean;
  onChoose: (id: string) => void;
  accentFrame?: boolean;
}) {
  return (
    <Section title="Customer Selection" subtitle="Select a customer to work with">
      <label className="flex flex-col gap-2 text-sm font-medium text-gray-300">
        Customer
        <Select value={selected?.id ?? ""} onValueChange={onChoose} disabled={disabled}>
          <SelectTrigger
            aria-label="Customer"
            className={cn("bg-gray-800 text-white", accentFrame ? "border-electric" : "border-gray-700")}
          >
            <SelectValue placeholder="-- Select Customer --" />
          </SelectTrigger>
          <SelectContent>
            {customers.map((customer) => (
              <SelectItem key={customer.id} value={customer.id}>
                {customer.name}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
      </label>
      {lastUpdated && (
        <p className="text-sm text-gray-400">
          Last updated: <span data-testid="last-updated">{lastUpdated}</span>
        </p>
      )}
    </Section>
  );
}

/** Shown in place of a section's work while no customer is chosen. */
export function NoCustomer({ icon: Icon, text }: { icon: React.ComponentType<{ className?: string }>; text: string }) {
  return (
    <div className="flex flex-col items-center gap-3 py-6 text-electric">
      <Icon className="h-10 w-10" />
      <p>{text}</p>
    </div>
  );
}

export function CustomerTile({ customer }: { customer: Customer }) {
  return (
    <div className="flex items-center gap-4 rounded-md border border-gray-800 bg-gray-800/60 p-4">
      <div className="flex h-12 w-12 items-center justify-center rounded-md bg-blue-900 text-xl font-bold text-white">
        {customer.name.charAt(0)}
      </div>
      <div>
        <p data-testid="customer-name" className="font-semibold text-white">
          {customer.name}
        </p>
        <p className="text-sm text-gray-400">This company name will be matched with Tally&apos;s open company</p>
      </div>
    </div>
  );
}

export function ProgressBlock({
  label,
  progress,
  failed,
  running,
  runningText,
}: {
  label: string;
  progress: number;
  failed: boolean;
  running: boolean;
  runningText: string;
}) {
  const shown = Math.round(progress);
  return (
    <div className="flex flex-col gap-2">
      <div className="flex justify-between text-sm text-gray-300">
        <span>{label}</span>
        <span data-testid="progress-value">{shown}%</span>
      </div>
      <div className="h-2 overflow-hidden rounded-full bg-gray-800">
        <div
          role="progressbar"
          aria-valuenow={shown}
          aria-valuemin={0}
          aria-valuemax={100}
          className={cn("h-full transition-all", failed ? "bg-red-500" : "bg-blue-500")}
          style={{ width: `${shown}%` }}
        />
      </div>
      {running && (
        <p className="flex animate-pulse items-center gap-2 text-sm text-blue-300">
          <Loader2 className="h-4 w-4 animate-spin" />
          {runningText}
        </p>
      )}
    </div>
  );
}
