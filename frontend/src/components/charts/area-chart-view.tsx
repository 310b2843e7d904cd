"use client";

import { useId, useMemo, useState } from "react";
import { Area, AreaChart, CartesianGrid, Legend, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
import type { SeriesChart } from "@/lib/charts";
import { valueAxis } from "@/lib/charts/axis";
import { SeriesTooltip, type TooltipState } from "./chart-tooltip";
import { gradientId, SeriesGradients } from "./gradients";
import { legendKey, seriesOrder } from "./legend";

export function AreaChartView({ data }: { data: SeriesChart }) {
  const chartKey = useId().replace(/:/g, "");
  const [highlighted, setHighlighted] = useState<string | null>(null);
  const axis = useMemo(() => valueAxis(data.data, data.series.map((series) => series.dataKey), "lakhCrore"), [data]);
  return (
    <div className="h-[400px] w-full">
      <ResponsiveContainer width="100%" height="100%">
        <AreaChart data={data.data} margin={{ top: 20, right: 30, bottom: 80, left: 30 }}>
          <SeriesGradients chartKey={chartKey} series={data.series} />
          <CartesianGrid strokeDasharray="3 3" stroke="#333" />
          <XAxis
            dataKey={data.xAxisDataKey}
            interval={0}
            angle={-45}
            textAnchor="end"
            height={80}
            tick={{ fill: "#ccc" }}
            axisLine={{ stroke: "#555" }}
          />
          <YAxis
            ticks={axis.ticks}
            domain={axis.domain}
            interval={0}
            tickFormatter={axis.label}
            tick={{ fill: "#ccc" }}
            axisLine={{ stroke: "#555" }}
          />
          <Tooltip content={(state) => <SeriesTooltip {...(state as TooltipState)} />} />
          <Legend
            itemSorter={seriesOrder(data.series.map((series) => series.dataKey))}
            wrapperStyle={{ bottom: 0 }}
            onMouseEnter={(entry) => setHighlighted(legendKey(entry))}
            onMouseLeave={() => setHighlighted(null)}
          />
          {data.series.map((series) => {
            const dimmed = highlighted !== null && highlighted !== series.dataKey;
            return (
              <Area
                key={series.dataKey}
                type="monotone"
                dataKey={series.dataKey}
                name={series.name}
                stroke={series.color}
                strokeWidth={highlighted === series.dataKey ? 3 : 2}
                fill={`url(#${gradientId(chartKey, series)})`}
                fillOpacity={dimmed ? 0.3 : 1}
                activeDot={{ r: 6 }}
                animationDuration={1500}
              />
            );
          })}
        </AreaChart>
      </ResponsiveContainer>
    </div>
  );
}
