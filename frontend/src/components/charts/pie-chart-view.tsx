"use client";

import { useMemo } from "react";
import { Legend, Pie, PieChart, ResponsiveContainer, Sector, Tooltip, type PieSectorShapeProps } from "recharts";
import type { PieChart as PieDescription } from "@/lib/charts";
import { formatFixed, formatPercent, formatRupees } from "@/lib/money";
import { TooltipBox, type TooltipState } from "./chart-tooltip";
import { pieLabelVisible } from "./rules";

const INNER_RADIUS = 75;
const OUTER_RADIUS = 120;
const RADIAN = Math.PI / 180;

type SliceGeometry = {
  cx?: number;
  cy?: number;
  midAngle?: number;
  innerRadius?: number;
  outerRadius?: number;
  startAngle?: number;
  endAngle?: number;
  fill?: string;
  percent?: number;
  name?: string | number;
  value?: number;
};

/** A slice's share in whole percent inside the ring, for slices wide enough to hold it. */
function ShareLabel({ cx = 0, cy = 0, midAngle = 0, innerRadius = 0, outerRadius = 0, percent = 0 }: SliceGeometry) {
  if (!pieLabelVisible(percent)) return null;
  const radius = innerRadius + (outerRadius - innerRadius) * 0.6;
  const x = cx + radius * Math.cos(-midAngle * RADIAN);
  const y = cy + radius * Math.sin(-midAngle * RADIAN);
  return (
    <text x={x} y={y} fill="#fff" fontSize={13} textAnchor={x > cx ? "start" : "end"} dominantBaseline="central">
      {`${formatFixed(percent * 100, 0)}%`}
    </text>
  );
}

/** The slice under the pointer: pushed out, circled by a band, with a pointer line to its name, value and share. */
function ActiveSlice({ cx = 0, cy = 0, midAngle = 0, innerRadius = 0, outerRadius = 0, startAngle, endAngle, fill, percent = 0, name, value = 0 }: SliceGeometry) {
  const cos = Math.cos(-midAngle * RADIAN);
  const sin = Math.sin(-midAngle * RADIAN);
  const start = { x: cx + (outerRadius + 10) * cos, y: cy + (outerRadius + 10) * sin };
  const bend = { x: cx + (outerRadius + 30) * cos, y: cy + (outerRadius + 30) * sin };
  const end = { x: bend.x + (cos >= 0 ? 1 : -1) * 22, y: bend.y };
  const textX = end.x + (cos >= 0 ? 1 : -1) * 12;
  const anchor = cos >= 0 ? "start" : "end";
  return (
    <g>
      <Sector cx={cx} cy={cy} innerRadius={innerRadius} outerRadius={outerRadius + 6} startAngle={startAngle} endAngle={endAngle} fill={fill} />
      <Sector cx={cx} cy={cy} innerRadius={outerRadius + 6} outerRadius={outerRadius + 10} startAngle={startAngle} endAngle={endAngle} fill={fill} />
      <path d={`M${start.x},${start.y}L${bend.x},${bend.y}L${end.x},${end.y}`} stroke={fill} fill="none" />
      <circle cx={end.x} cy={end.y} r={2} fill={fill} stroke="none" />
      <text x={textX} y={end.y} textAnchor={anchor} fill="#ccc" fontSize={12}>
        {String(name ?? "")}
      </text>
      <text x={textX} y={end.y} dy={18} textAnchor={anchor} fill="#fff" fontSize={13}>
        {formatRupees(value)}
      </text>
      <text x={textX} y={end.y} dy={36} textAnchor={anchor} fill="#7DF9FF" fontSize={12}>
        {`(${formatFixed(percent * 100, 1)}%)`}
      </text>
    </g>
  );
}

function PieTooltip({ active, payload, total }: TooltipState & { total: number }) {
  const entry = payload?.[0];
  if (!active || !entry) return null;
  const value = Number(entry.value ?? 0);
  const slice = entry.payload as { color?: string } | undefined;
  return (
    <TooltipBox>
      <p className="flex items-center gap-2">
        <span className="inline-block h-2 w-2 rounded-full" style={{ backgroundColor: slice?.color }} />
        <span>{String(entry.name ?? "")}</span>
      </p>
      <p>{formatRupees(value)}</p>
      <p>{formatPercent(value, total)}</p>
    </TooltipBox>
  );
}

export function PieChartView({ data }: { data: PieDescription }) {
  const total = data.data.reduce((sum, slice) => sum + slice.value, 0);
  // The library colours slices, and their legend entries, by `fill`.
  const slices = useMemo(() => data.data.map((slice) => ({ ...slice, fill: slice.color })), [data]);
  return (
    <div className="flex h-[400px] w-full flex-col">
      <p className="text-center text-sm font-medium text-gray-200">{data.title}</p>
      <div className="min-h-0 flex-1">
      <ResponsiveContainer width="100%" height="100%">
        <PieChart>
          <Pie
            data={slices}
            dataKey={data.dataKey}
            nameKey={data.nameKey}
            cx="50%"
            cy="50%"
            innerRadius={INNER_RADIUS}
            outerRadius={OUTER_RADIUS}
            stroke="#1a1a1a"
            strokeWidth={1}
            labelLine={false}
            label={(slice: SliceGeometry) => <ShareLabel {...slice} />}
            shape={(slice: PieSectorShapeProps) => (slice.isActive ? <ActiveSlice {...slice} /> : <Sector {...slice} />)}
          />
          <Tooltip content={(state) => <PieTooltip {...(state as TooltipState)} total={total} />} />
          <Legend
            layout="vertical"
            align="right"
            verticalAlign="middle"
            iconType="circle"
            itemSorter={(entry) => slices.findIndex((slice) => slice.name === entry.value)}
          />
        </PieChart>
      </ResponsiveContainer>
      </div>
    </div>
  );
}
