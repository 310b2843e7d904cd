"use client";

import { useMemo } from "react";
import { Bar, BarChart, CartesianGrid, Legend, Rectangle, ResponsiveContainer, Tooltip, XAxis, YAxis, type BarShapeProps } from "recharts";
import type { SeriesChart } from "@/lib/charts";
import { valueAxis } from "@/lib/charts/axis";
import { seriesOrder } from "./legend";
import { SeriesTooltip, type TooltipState } from "./chart-tooltip";
import { ColumnLabelTick } from "./column-label-tick";

export function BarChartView({ data }: { data: SeriesChart }) {
  const axis = useMemo(() => valueAxis(data.data, data.series.map((series) => series.dataKey), "thousands"), [data]);
  return (
    <div className="h-[400px] w-full">
      <ResponsiveContainer width="100%" height="100%">
        <BarChart
          data={data.data}
          margin={{ top: 20, right: 30, bottom: 90, left: 30 }}
          barCategoryGap={12}
          barGap={2}
        >
          <CartesianGrid strokeDasharray="3 3" stroke="#333" />
          <XAxis
            dataKey={data.xAxisDataKey}
            interval={0}
            height={90}
            tick={<ColumnLabelTick />}
            axisLine={{ stroke: "#555" }}
          />
          <YAxis
            ticks={axis.ticks}
            domain={axis.domain}
            interval={0}
            tickFormatter={axis.label}
            tick={{ fill: "#ccc", fontSize: 10 }}
            axisLine={{ stroke: "#555" }}
          />
          <Tooltip
            cursor={{ fill: "rgba(255, 255, 255, 0.1)" }}
            content={(state) => <SeriesTooltip {...(state as TooltipState)} />}
          />
          <Legend
            itemSorter={seriesOrder(data.series.map((series) => series.dataKey))}
            iconType="circle"
            iconSize={10}
          />
          {data.series.map((series) => (
            <Bar
              key={series.dataKey}
              dataKey={series.dataKey}
              name={series.name}
              fill={series.color}
              radius={[4, 4, 0, 0]}
              animationDuration={1000}
              // The bars of the category under the pointer in full colour, the others at 80 %.
              shape={(bar: BarShapeProps) => <Rectangle {...bar} fill={bar.isActive ? series.color : `${series.color}CC`} />}
            />
          ))}
        </BarChart>
      </ResponsiveContainer>
    </div>
  );
}
