import * as React from "react";
import {
  ArrowDown,
  ArrowUp,
  ChartColumn,
  ChartPie,
  CircleAlert,
  DollarSign,
  Percent,
  Scale,
  TrendingDown,
  TrendingUp,
  type LucideIcon,
} from "lucide-react";
import type { KpiIconName } from "@/lib/kpi";

const ICONS: Record<KpiIconName, LucideIcon> = {
  scale: Scale,
  "trending-up": TrendingUp,
  "trending-down": TrendingDown,
  "dollar-sign": DollarSign,
  "chart-pie": ChartPie,
  "arrow-down": ArrowDown,
  "arrow-up": ArrowUp,
  "chart-column": ChartColumn,
  "circle-alert": CircleAlert,
  percent: Percent,
};

type KpiCardProps = {
  title: string;
  value: string | number;
  prefix?: string;
  suffix?: string;
  icon?: KpiIconName;
};

/** One key figure; a group named by its title, so the figure can be found by what it is. */
export function KpiCard({ title, value, prefix, suffix, icon }: KpiCardProps) {
  const titleId = React.useId();
  const Icon = icon && ICONS[icon];
  return (
    <div
      role="group"
      aria-labelledby={titleId}
      className="rounded-lg border border-gray-800 bg-gray-900 p-4 transition-colors hover:border-electric"
    >
      <div className="flex items-start justify-between">
        <span id={titleId} className="text-sm text-gray-400">
          {title}
        </span>
        {Icon && <Icon className="h-5 w-5 text-electric" aria-hidden />}
      </div>
      <div className="mt-2 flex flex-wrap items-baseline gap-1">
        {prefix && <span className="text-gray-400">{prefix}</span>}
        <span className="text-2xl font-bold text-white">{value}</span>
        {suffix && <span className="text-sm text-gray-400">{suffix}</span>}
      </div>
    </div>
  );
}
