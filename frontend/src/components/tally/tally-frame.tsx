"use client";

import * as React from "react";
import { AlertCircle, Loader2, RefreshCw } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import type { Customer } from "@/lib/tally/customers";
import { cn } from "@/lib/utils";
import type { TallyPage, TallyStatus } from "./use-tally-page";

type Icon = React.ComponentType<{ className?: string }>;

/**
 * The frame of both Tally pages: one column with the header bar (title, Tally's status and its check), the error
 * box and the customer selection; the page's own sections follow. While `running`, neither Tally's status can be
 * checked nor another customer chosen.
 */
export function TallyPageFrame({
  title,
  page,
  running,
  accentFrame = false,
  children,
}: {
  title: string;
  page: TallyPage;
  running: boolean;
  accentFrame?: boolean;
  children: React.ReactNode;
}) {
  return (
    <div className="min-h-full bg-gray-950 px-4 py-6">
      <div className="mx-auto flex max-w-5xl flex-col gap-6">
        <header className="flex flex-wrap items-center justify-between gap-4 rounded-lg bg-[#0A1E24] p-4 shadow">
          <h1 className="text-2xl font-bold text-white">{title}</h1>
          <div className="flex items-center gap-3">
            <StatusChip name="Tally" status={page.tallyStatus} testId="tally-chip" />
            <Button
              variant="outline"
              className="border-gray-700 bg-gray-800 text-white"
              disabled={page.checkingStatus || running}
              onClick={() => void page.checkTally()}
            >
              {page.checkingStatus ? <Loader2 className="animate-spin" /> : <RefreshCw />}
              {page.checkingStatus ? "Checking..." : "Check Status"}
            </Button>
          </div>
        </header>
        <ErrorBox error={page.error} />
        <CustomerSelection page={page} disabled={running} accentFrame={accentFrame} />
        {children}
      </div>
    </div>
  );
}

const CHIPS: Record<TallyStatus, { dot: string; look: string }> = {
  online: { dot: "animate-pulse bg-green-500", look: "bg-green-500/20 text-white" },
  offline: { dot: "bg-red-500", look: "bg-red-500/20 text-red-400" },
  unknown: { dot: "bg-gray-400", look: "bg-gray-500/20 text-gray-300" },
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

function ErrorBox({ error }: { error: string | null }) {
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

function CustomerSelection({
  page,
  disabled,
  accentFrame,
}: {
  page: TallyPage;
  disabled: boolean;
  accentFrame: boolean;
}) {
  return (
    <Section title="Customer Selection" subtitle="Select a customer to work with">
      <label className="flex flex-col gap-2 text-sm font-medium text-gray-300">
        Customer
        <Select value={page.selectedCustomer?.id ?? ""} onValueChange={page.chooseCustomer} disabled={disabled}>
          <SelectTrigger
            aria-label="Customer"
            className={cn("bg-gray-800 text-white", accentFrame ? "border-electric" : "border-gray-700")}
          >
            <SelectValue placeholder="-- Select Customer --" />
          </SelectTrigger>
          <SelectContent>
            {page.customers.map((customer) => (
              <SelectItem key={customer.id} value={customer.id}>
                {customer.name}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
      </label>
      {page.lastUpdated && (
        <p className="text-sm text-gray-400">
          Last updated: <span data-testid="last-updated">{page.lastUpdated}</span>
        </p>
      )}
    </Section>
  );
}

/**
 * A section of work for the chosen customer: its tile, then the work. Without a chosen customer the section only
 * asks for one.
 */
export function CustomerSection({
  title,
  subtitle,
  icon: Icon,
  prompt,
  customer,
  children,
}: {
  title: string;
  subtitle: string;
  icon: Icon;
  prompt: string;
  customer: Customer | null;
  children: React.ReactNode;
}) {
  return (
    <Section title={title} subtitle={subtitle}>
      {!customer ? (
        <div className="flex flex-col items-center gap-3 py-6 text-electric">
          <Icon className="h-10 w-10" />
          <p>{prompt}</p>
        </div>
      ) : (
        <>
          <div className="flex items-center gap-4 rounded-md border border-gray-800 bg-gray-800/60 p-4">
            <div className="flex h-12 w-12 items-center justify-center rounded-md bg-blue-900 text-xl font-bold text-white">
              {customer.name.charAt(0)}
            </div>
            <div>
              <p data-testid="customer-name" className="font-semibold text-white">
                {customer.name}
              </p>
              <p className="text-sm text-gray-400">
                This company name will be matched with Tally&apos;s open company
              </p>
            </div>
          </div>
          {children}
        </>
      )}
    </Section>
  );
}

/** A run's progress bar; shown while the run is under way or its bar has moved, hidden otherwise. */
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
  if (!running && progress <= 0) return null;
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

/** A section's main button: its icon and text, or a spinner and `runningText` while its run is under way. */
export function RunButton({
  icon: Icon,
  text,
  running,
  runningText,
  disabled,
  onClick,
}: {
  icon: Icon;
  text: string;
  running: boolean;
  runningText: string;
  disabled: boolean;
  onClick: () => void;
}) {
  return (
    <Button className="self-start bg-blue-600 text-white hover:bg-blue-700" disabled={disabled} onClick={onClick}>
      {running ? <Loader2 className="animate-spin" /> : <Icon />} {running ? runningText : text}
    </Button>
  );
}

const BANNER_TONES = {
  success: { look: "border-green-700/50 bg-green-900/30 text-green-200", icon: "text-green-400" },
  failure: { look: "border-red-700/50 bg-red-900/30 text-red-200", icon: "text-red-400" },
  notice: { look: "border-blue-700/50 bg-blue-900/30 text-blue-200", icon: "text-blue-400" },
  warning: { look: "border-yellow-700/50 bg-yellow-900/30 text-yellow-200", icon: "text-yellow-400" },
} as const;

export type BannerTone = keyof typeof BANNER_TONES;

/** The outcome of a run or a check: a tinted box with an icon, a heading and the message. */
export function ResultBanner({
  tone,
  icon: Icon,
  heading,
  message,
  ...attributes
}: {
  tone: BannerTone;
  icon: Icon;
  heading: string;
  message: React.ReactNode;
} & Omit<React.ComponentProps<"div">, "className" | "children">) {
  const { look, icon } = BANNER_TONES[tone];
  return (
    <div className={cn("flex gap-3 rounded-md border p-4", look)} {...attributes}>
      <Icon className={cn("h-5 w-5 shrink-0", icon)} />
      <div>
        <h3 className="font-semibold">{heading}</h3>
        <p>{message}</p>
      </div>
    </div>
  );
}

const PILL_LOOKS = {
  complete: "bg-green-900/50 text-green-300",
  failed: "bg-red-900/50 text-red-300",
  other: "bg-blue-900/50 text-blue-300",
} as const;

/** One entry of a two-column list of outcomes (a table, a report): its name and a pill with its outcome. */
export function PillRow({
  name,
  pill,
  tone,
  title,
}: {
  name: React.ReactNode;
  pill: string;
  tone: keyof typeof PILL_LOOKS;
  title?: string;
}) {
  return (
    <li
      title={title}
      className="flex items-center justify-between gap-2 rounded-md bg-gray-800/60 px-3 py-2 text-sm"
    >
      <span className="flex items-center gap-2 text-gray-200">{name}</span>
      <span className={cn("rounded-full px-2 py-0.5 text-xs", PILL_LOOKS[tone])}>{pill}</span>
    </li>
  );
}
