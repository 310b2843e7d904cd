"use client";

import { useId, useMemo, useState } from "react";
import {
  Area,
  Bar,
  CartesianGrid,
  ComposedChart,
  Legend,
  Line,
  Rectangle,
  ResponsiveContainer,
  Tooltip,
  XAxis,
  YAxis,
  type BarShapeProps,
} from "recharts";
import type { ChartRow, ChartSeries, SeriesChart } from "@/lib/charts";
import { valueAxis } from "@/lib/charts/axis";
import { SeriesTooltip, type TooltipEntry, type TooltipState } from "./chart-tooltip";
import { gradientId, SeriesGradients } from "./gradients";
import { legendKey, seriesOrder } from "./legend";
import { composedSeriesKind, isWordSeries, STATUS_LEVELS, statusLevel } from "./rules";

const VALUE_AXIS = "value";
const STATUS_AXIS = "status";

/** The row field holding a word series' level on the status axis. */
const levelKey = (series: ChartSeries) => `${series.dataKey}Level`;

type Drawn = ChartSeries & { drawing: ReturnType<typeof composedSeriesKind>; key: string; axis: string };

export function ComposedChartView({ data }: { data: SeriesChart }) {
  const chartKey = useId().replace(/:/g, "");
  const [highlighted, setHighlighted] = useState<string | null>(null);

  const drawn: Drawn[] = data.series.map((series, position) => ({
    ...series,
    drawing: composedSeriesKind(series.dataKey, position),
    key: isWordSeries(series) ? levelKey(series) : series.dataKey,
    axis: isWordSeries(series) ? STATUS_AXIS : VALUE_AXIS,
  }));
  const hasWords = drawn.some((series) => series.axis === STATUS_AXIS);
  const rows = useMemo(
    () =>
      data.data.map((row) => {
        const levels: ChartRow = {};
        for (const series of data.series.filter(isWordSeries)) levels[levelKey(series)] = statusLevel(row[series.dataKey]);
        return { ...row, ...levels };
      }),
    [data],
  );
  const axis = useMemo(
    () => valueAxis(data.data, data.series.filter((series) => !isWordSeries(series)).map((series) => series.dataKey), "lakhCrore"),
    [data],
  );
  // A word series shows its word, not its level.
  const wordOf = new Map(drawn.filter((series) => series.axis === STATUS_AXIS).map((series) => [series.key, series.dataKey]));
  const valueOf = (entry: TooltipEntry) => {
    const word = wordOf.get(String(entry.dataKey));
    return word ? entry.payload?.[word] : entry.value;
  };

  const pointColor = (series: Drawn, row: ChartRow) =>
    series.pointColorKey ? String(row[series.pointColorKey] ?? series.color) : series.color;

  return (
    <div className="h-[450px] w-full">
      <ResponsiveContainer width="100%" height="100%">
        <ComposedChart
          data={rows}
          margin={{ top: 20, right: 30, bottom: 80, left: 30 }}
        >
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
            yAxisId={VALUE_AXIS}
            ticks={axis.ticks}
            domain={axis.domain}
            interval={0}
            tickFormatter={axis.label}
            tick={{ fill: "#ccc" }}
            axisLine={{ stroke: "#555" }}
          />
          {hasWords && (
            <YAxis
              yAxisId={STATUS_AXIS}
              orientation="right"
              domain={[0, STATUS_LEVELS.length - 1]}
              ticks={STATUS_LEVELS.map((_, level) => level)}
              tickFormatter={(level: number) => STATUS_LEVELS[level] ?? ""}
              tick={{ fill: "#ccc" }}
              axisLine={{ stroke: "#555" }}
            />
          )}
          <Tooltip content={(state) => <SeriesTooltip {...(state as TooltipState)} valueOf={valueOf} />} />
          <Legend
            itemSorter={seriesOrder(drawn.map((series) => series.key))}
            wrapperStyle={{ bottom: 0 }}
            onMouseEnter={(entry) => setHighlighted(legendKey(entry))}
            onMouseLeave={() => setHighlighted(null)}
          />
          {drawn.map((series) => {
            const isHighlighted = highlighted === series.key;
            const dimmed = highlighted !== null && !isHighlighted;
            const common = { dataKey: series.key, name: series.name, yAxisId: series.axis, opacity: dimmed ? 0.3 : 1 };
            if (series.drawing === "bar") {
              return (
                <Bar
                  key={series.key}
                  {...common}
                  fill={series.color}
                  radius={[4, 4, 0, 0]}
                  shape={(bar: BarShapeProps) => {
                    const color = pointColor(series, bar.payload as ChartRow);
                    return <Rectangle {...bar} fill={bar.isActive && !dimmed ? color : `${color}CC`} />;
                  }}
                />
              );
            }
            if (series.drawing === "line") {
              return (
                <Line
                  key={series.key}
                  {...common}
                  type="monotone"
                  stroke={series.color}
                  strokeWidth={highlighted === null ? 2 : isHighlighted ? 3 : 1}
                  dot={(dot: { cx?: number; cy?: number; index?: number; payload?: ChartRow }) => (
                    <circle
                      key={dot.index}
                      cx={dot.cx}
                      cy={dot.cy}
                      r={4}
                      fill={dot.payload ? pointColor(series, dot.payload) : series.color}
                      stroke={series.color}
                    />
                  )}
                  activeDot={{ r: 8 }}
                />
              );
            }
            return (
              <Area
                key={series.key}
                {...common}
                type="monotone"
                stroke={series.color}
                strokeWidth={2}
                fill={`url(#${gradientId(chartKey, series)})`}
                fillOpacity={highlighted === null ? 1 : isHighlighted ? 0.5 : 0.1}
              />
            );
          })}
        </ComposedChart>
      </ResponsiveContainer>
    </div>
  );
}
