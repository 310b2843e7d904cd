"use client";

import { useMemo, useState } from "react";
import { ResponsiveContainer, Tooltip, Treemap } from "recharts";
import type { TreemapChart } from "@/lib/charts";
import { formatPercent, formatRupees, formatTreemapValue } from "@/lib/money";
import { TooltipBox, type TooltipState } from "./chart-tooltip";
import {
  childCellText,
  prepareTreemapNodes,
  topCellText,
  treemapCellDrawn,
  treemapTextColor,
  type PreparedTreemapNode,
} from "./rules";

type CellProps = Omit<Partial<PreparedTreemapNode>, "children"> & { x?: number; y?: number; width?: number; height?: number; depth?: number };

/** One cell; the chart library's root (depth 0) draws nothing, top nodes are depth 1 and their children depth 2. */
function TreemapCell({ x = 0, y = 0, width = 0, height = 0, depth = 0, name = "", size, fill = "#7DF9FF" }: CellProps) {
  const [hovered, setHovered] = useState(false);
  if (depth === 0 || !treemapCellDrawn(width, height)) return null;
  const textColor = treemapTextColor(fill);
  const value = size === undefined ? null : formatTreemapValue(size);
  const top = depth === 1 ? topCellText(width, height, name, value) : null;
  const child = depth > 1 ? childCellText(width, height, name, formatTreemapValue(size)) : null;
  return (
    <g onMouseEnter={() => setHovered(true)} onMouseLeave={() => setHovered(false)}>
      <rect
        x={x}
        y={y}
        width={width}
        height={height}
        fill={fill}
        stroke={hovered ? "#fff" : "#222"}
        strokeWidth={hovered ? 2 : 1}
        style={hovered ? { filter: "brightness(1.15)" } : undefined}
      />
      {/* A nested svg clips the text to its cell. */}
      <svg x={x} y={y} width={width} height={height} stroke="none" fill={textColor} pointerEvents="none">
        {top?.kind === "full" && (
          <>
            <text x={width / 2} y={height / 2 - 10} textAnchor="middle" fontSize={top.nameSize} fontWeight="bold">
              {top.name}
            </text>
            {top.value && (
              <text x={width / 2} y={height / 2 + 10} textAnchor="middle" fontSize={top.valueSize}>
                {top.value}
              </text>
            )}
          </>
        )}
        {top?.kind === "short" && (
          <text x={width / 2} y={height / 2} textAnchor="middle" fontSize={10}>
            {top.text}
          </text>
        )}
        {child && (
          <>
            <text x={4} y={14} fontSize={10} fontWeight="bold">
              {child.name}
            </text>
            <text x={4} y={30} fontSize={9}>
              {child.value}
            </text>
          </>
        )}
      </svg>
    </g>
  );
}

function TreemapTooltip({ active, payload }: TooltipState) {
  const node = payload?.[0]?.payload as Partial<PreparedTreemapNode> | undefined;
  if (!active || !node) return null;
  const isTop = node.parentName === undefined;
  const share = isTop && node.size !== undefined && node.total ? formatPercent(node.size, node.total.size) : null;
  return (
    <TooltipBox>
      <p className="text-gray-400">{isTop ? "Total" : node.parentName}</p>
      <p className="font-semibold">{node.name}</p>
      <p>Value: {node.size === undefined ? "N/A" : formatRupees(node.size)}</p>
      {share !== null && <p>Percentage: {share}</p>}
    </TooltipBox>
  );
}

export function TreemapView({ data }: { data: TreemapChart }) {
  const nodes = useMemo(() => prepareTreemapNodes(data.data), [data]);
  return (
    <div className="flex h-[450px] w-full flex-col">
      <p className="text-center text-sm font-medium text-gray-200">{data.title}</p>
      <div className="min-h-0 flex-1">
        <ResponsiveContainer width="100%" height="100%">
          <Treemap
            data={nodes}
            dataKey="size"
            nameKey="name"
            aspectRatio={4 / 3}
            stroke="#222"
            content={(cell) => <TreemapCell {...(cell as CellProps)} />}
          >
            <Tooltip content={(state) => <TreemapTooltip {...(state as TooltipState)} />} />
          </Treemap>
        </ResponsiveContainer>
      </div>
      <p className="mt-2 text-center text-xs text-gray-400">This treemap shows the relative sizes of accounts in your trial balance.</p>
      <p className="text-center text-xs text-gray-400">Size represents the account&apos;s value, and grouping shows categorical relationships.</p>
    </div>
  );
}
