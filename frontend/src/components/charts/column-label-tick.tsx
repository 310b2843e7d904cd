import { wrapColumnLabel } from "./rules";

/** A horizontal-axis label of the column chart, wrapped into short lines and turned to fit under its column. */
export function ColumnLabelTick({ x, y, payload }: { x?: number; y?: number; payload?: { value?: unknown } }) {
  const lines = wrapColumnLabel(String(payload?.value ?? ""));
  return (
    <g transform={`translate(${x ?? 0},${y ?? 0}) rotate(-35)`}>
      {lines.map((line, i) => (
        <text key={i} x={0} y={0} dy={8 + i * 10} textAnchor="end" fill="#ccc" fontSize={10}>
          {line}
        </text>
      ))}
    </g>
  );
}
