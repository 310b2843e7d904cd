"use client";

import * as React from "react";
import { Button } from "@/components/ui/button";
import { checkTallyStatus } from "@/lib/bridge";

/** Asks the back-end whether Tally answers and returns the text to show: its message, or why it failed. */
export async function tallyStatusText(): Promise<string> {
  const result = await checkTallyStatus();
  if (typeof result === "string") {
    return result;
  }
  const message = (result as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : JSON.stringify(result);
}

export function TallyStatusPanel() {
  const [status, setStatus] = React.useState("");
  const [checking, setChecking] = React.useState(false);

  async function check() {
    setChecking(true);
    setStatus(await tallyStatusText());
    setChecking(false);
  }

  return (
    <section className="max-w-md rounded-lg border border-gray-800 bg-gray-800/60 p-4">
      <h2 className="mb-3 text-sm font-medium text-gray-300">Tally status</h2>
      <div className="flex items-center gap-3">
        <Button onClick={check} disabled={checking}>
          {checking ? "Checking…" : "Check Tally"}
        </Button>
        <p data-testid="tally-status" aria-live="polite" className="text-sm text-gray-300">
          {status}
        </p>
      </div>
    </section>
  );
}
