"use client";

import * as React from "react";
import { Maximize2, Minimize2 } from "lucide-react";
import { Button } from "@/components/ui/button";

export type ExpandableCardProps = {
  title: string;
  /** shown under the content in the full-window view */
  description?: string;
  children: React.ReactNode;
  /** a CSS width the normal card never exceeds */
  maxWidth?: string;
};

const expandedClass =
  "flex max-h-full w-full max-w-6xl flex-col overflow-auto rounded-xl border border-gray-700 bg-[#0D1117]";
const toggleClass = "h-7 px-2 text-xs text-gray-300 hover:bg-gray-800 hover:text-electric";

/** The frame of a section's table, which can fill the window and go back. */
export function ExpandableCard({ title, description, children, maxWidth }: ExpandableCardProps) {
  const [expanded, setExpanded] = React.useState(false);

  if (expanded) {
    return (
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        className="fixed inset-0 z-50 flex items-center justify-center bg-black/90 p-4"
      >
        <div className={expandedClass}>
          <div className="flex items-center justify-between border-b border-gray-800 px-5 py-3">
            <h2 className="text-xl font-semibold text-white">{title}</h2>
            <Button variant="ghost" size="sm" className={toggleClass} onClick={() => setExpanded(false)}>
              <Minimize2 />
              Minimize
            </Button>
          </div>
          <div className="h-[70vh] p-4">{children}</div>
          {description && <div className="border-t border-gray-800 px-5 py-2 text-xs text-gray-400">{description}</div>}
        </div>
      </div>
    );
  }

  return (
    <div
      className="w-full rounded-xl border border-gray-800 bg-[#0D1117] transition-colors hover:border-electric"
      style={maxWidth ? { maxWidth } : undefined}
    >
      <div className="flex items-center justify-between border-b border-gray-800 px-4 py-2">
        <h2 className="text-base font-semibold text-white">{title}</h2>
        <Button variant="ghost" size="sm" className={toggleClass} onClick={() => setExpanded(true)}>
          <Maximize2 />
          Expand
        </Button>
      </div>
      <div className="h-80 p-3">{children}</div>
    </div>
  );
}
