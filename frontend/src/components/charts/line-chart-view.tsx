"use client";

import { useMemo } from "react";
import { CartesianGrid, Legend, Line, LineChart, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
import type { SeriesChart } from "@/lib/charts";
import { valueAxis } from "@/lib/charts/axis";
import { seriesOrder } from "./legend";
import { SeriesTooltip, type TooltipState } from "./chart-tooltip";

const debitInBlue = (name: string) => (name === "Debit" ? "#60a5fa" : "#7DF9FF");

export function LineChartView({ data }: { data: SeriesChart }) {
  const axis = useMemo(() => valueAxis(data.data, data.series.map((series) => series.dataKey), "thousands"), [data]);
  return (
    <div className="h-[400px] w-full">
      <ResponsiveContainer width="100%" height="100%">
        <LineChart data={data.data} margin={{ top: 20, right: 30, bottom: 80, left: 30 }}>
          <CartesianGrid strokeDasharray="3 3" stroke="#444" />
          <XAxis dataKey={data.xAxisDataKey} interval={0} angle={-45} textAnchor="end" height={80} tick={{ fill: "#fff" }} />
          <YAxis ticks={axis.ticks} domain={axis.domain} interval={0} tickFormatter={axis.label} tick={{ fill: "#fff" }} />
          <Tooltip content={(state) => <SeriesTooltip {...(state as TooltipState)} textColor={debitInBlue} />} />
          <Legend
            itemSorter={seriesOrder(data.series.map((series) => series.dataKey))}
            wrapperStyle={{ bottom: 0 }}
          />
          {data.series.map((series) => (
            <Line
              key={series.dataKey}
              type="monotone"
              dataKey={series.dataKey}
              name={series.name}
              stroke={series.color}
              dot={{ r: 4, strokeWidth: 2 }}
              activeDot={{ r: 8 }}
            />
          ))}
        </LineChart>
      </ResponsiveContainer>
    </div>
  );
}
