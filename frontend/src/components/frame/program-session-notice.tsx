"use client";

import * as React from "react";
import { KeyRound } from "lucide-react";
import { onProgramSessionRefused, programSessionRefused } from "@/lib/bridge";

/**
 * The frame's one word on a browser that browser mode refuses: shown from the first refused command call, so that
 * the pages' own failures need not explain it each.
 */
export function ProgramSessionNotice() {
  const refused = React.useSyncExternalStore(onProgramSessionRefused, programSessionRefused, () => false);
  if (!refused) return null;
  return (
    <div
      role="alert"
      aria-labelledby="program-session-notice"
      className="flex gap-3 border-b border-amber-700/50 bg-amber-950/60 px-4 py-3 text-sm text-amber-100"
    >
      <KeyRound className="mt-0.5 h-5 w-5 shrink-0 text-amber-400" aria-hidden />
      <div className="space-y-1">
        <h2 id="program-session-notice" className="font-semibold text-amber-300">
          This browser is not signed in to MorvaneHub
        </h2>
        <p>
          MorvaneHub runs its commands only for the browser that opened the address it printed when it started. Open
          that address in this browser if no browser has opened it yet; otherwise use the browser that did, or start
          MorvaneHub again with <code className="font-mono">--serve</code> and open the new address it prints.
        </p>
      </div>
    </div>
  );
}
