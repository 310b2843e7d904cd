"use client";

import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { CircleX, Download, Maximize2, X } from "lucide-react";
import type { ChartDescription } from "@/lib/charts";
import { Tooltip, TooltipContent, TooltipProvider, TooltipTrigger } from "@/components/ui/tooltip";
import { cn } from "@/lib/utils";
import { ChartView } from "./chart-view";
import { downloadChartImage } from "./download";

function IconButton({ label, onClick, danger, children }: { label: string; onClick: () => void; danger?: boolean; children: ReactNode }) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <button
          type="button"
          aria-label={label}
          onClick={onClick}
          className={cn(
            "rounded-md p-1.5 text-gray-400 transition-colors hover:bg-gray-800",
            danger ? "hover:text-red-500" : "hover:text-electric",
          )}
        >
          {children}
        </button>
      </TooltipTrigger>
      <TooltipContent>{label}</TooltipContent>
    </Tooltip>
  );
}

function TypeLabel({ type }: { type: string }) {
  return <span className="rounded-full bg-gray-800 px-2 py-0.5 text-xs capitalize text-gray-300">{type}</span>;
}

/** One chart in a card, with its PNG download, full-window view and removal. */
export function ChartCard({ chartData, onRemove }: { chartData: ChartDescription; onRemove: (id: string) => void }) {
  const titleId = useId();
  const body = useRef<HTMLDivElement>(null);
  const expandedBody = useRef<HTMLDivElement>(null);
  const [expanded, setExpanded] = useState(false);

  useEffect(() => {
    if (!expanded) return;
    const closeOnEscape = (event: KeyboardEvent) => {
      if (event.key === "Escape") setExpanded(false);
    };
    window.addEventListener("keydown", closeOnEscape);
    return () => window.removeEventListener("keydown", closeOnEscape);
  }, [expanded]);

  return (
    <TooltipProvider>
      <article
        aria-labelledby={titleId}
        className="rounded-xl border border-gray-800 bg-gray-900 p-4 transition-colors hover:border-electric"
      >
        <header className="mb-3 flex items-center justify-between gap-2">
          <div className="flex min-w-0 items-center gap-2">
            <h3 id={titleId} className="truncate text-base font-semibold text-white">
              {chartData.title}
            </h3>
            <TypeLabel type={chartData.type} />
          </div>
          <div className="flex shrink-0 items-center gap-1">
            <IconButton label="Download Chart" onClick={() => body.current && downloadChartImage(body.current, chartData.title)}>
              <Download className="h-4 w-4" />
            </IconButton>
            <IconButton label="Maximize" onClick={() => setExpanded(true)}>
              <Maximize2 className="h-4 w-4" />
            </IconButton>
            <IconButton label="Remove" danger onClick={() => onRemove(chartData.id)}>
              <CircleX className="h-4 w-4" />
            </IconButton>
          </div>
        </header>
        <div ref={body} className="bg-gray-900">
          <ChartView chart={chartData} />
        </div>
      </article>

      {expanded && (
        <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/80 p-6">
          <section
            role="dialog"
            aria-modal="true"
            aria-label={chartData.title}
            className="flex w-full max-w-7xl flex-col rounded-xl border border-gray-700 bg-gray-900 p-6"
          >
            <header className="mb-4 flex items-center justify-between gap-2">
              <div className="flex items-center gap-2">
                <h3 className="text-lg font-semibold text-white">{chartData.title}</h3>
                <TypeLabel type={chartData.type} />
              </div>
              <div className="flex items-center gap-1">
                <IconButton
                  label="Download Expanded Chart"
                  onClick={() => expandedBody.current && downloadChartImage(expandedBody.current, chartData.title)}
                >
                  <Download className="h-5 w-5" />
                </IconButton>
                <IconButton label="Close" danger onClick={() => setExpanded(false)}>
                  <X className="h-5 w-5" />
                </IconButton>
              </div>
            </header>
            <div ref={expandedBody} className="h-[70vh] overflow-auto bg-gray-900">
              <ChartView chart={chartData} />
            </div>
          </section>
        </div>
      )}
    </TooltipProvider>
  );
}
