"use client";

import {
  ArrowDownToLine,
  ArrowUpFromLine,
  ChartNoAxesColumn,
  ChartPie,
  Clock,
  Scale,
  ShoppingBag,
  ShoppingCart,
  TrendingUp,
  TriangleAlert,
  type LucideIcon,
} from "lucide-react";
import { cn } from "@/lib/utils";

export type SectionTemplate = { id: string; name: string };

const ICONS: Record<string, LucideIcon> = {
  "trial-balance": Scale,
  "profit-loss": ChartNoAxesColumn,
  "cash-flow": TrendingUp,
  "ratio-analysis": ChartPie,
  "bills-payable": ArrowDownToLine,
  "bills-receivable": ArrowUpFromLine,
  "overdue-payables": Clock,
  "overdue-receivables": TriangleAlert,
  "sales-register": ShoppingCart,
  "purchase-register": ShoppingBag,
};

// The statements people open most come first, whatever order the sections are listed in.
const PRIORITY = ["trial-balance", "profit-loss", "cash-flow"];

function orderTemplates<T extends SectionTemplate>(templates: readonly T[]): T[] {
  const first = PRIORITY.flatMap((id) => templates.filter((template) => template.id === id));
  return [...first, ...templates.filter((template) => !PRIORITY.includes(template.id))];
}

type SectionTabsProps = {
  templates: readonly SectionTemplate[];
  selectedTemplateId: string;
  onTemplateChange: (templateId: string) => void;
};

export function SectionTabs({ templates, selectedTemplateId, onTemplateChange }: SectionTabsProps) {
  return (
    <div className="sticky top-0 z-10 flex gap-2 overflow-x-auto py-3">
      {orderTemplates(templates).map((template) => {
        const Icon = ICONS[template.id];
        const selected = template.id === selectedTemplateId;
        return (
          <button
            key={template.id}
            type="button"
            aria-pressed={selected}
            onClick={() => onTemplateChange(template.id)}
            className={cn(
              "flex shrink-0 items-center gap-2 whitespace-nowrap rounded-md border px-4 py-2 text-sm font-medium",
              "transition-colors",
              selected
                ? "border-electric bg-electric text-gray-950 shadow-lg"
                : "border-gray-700 bg-gray-800 text-gray-300 hover:border-electric hover:text-white",
            )}
          >
            {Icon && <Icon className="h-5 w-5" aria-hidden />}
            {template.name}
          </button>
        );
      })}
    </div>
  );
}
