/** The dataKey of a legend entry, as the chart library reports it. */
export function legendKey(entry: { dataKey?: unknown }): string | null {
  return entry.dataKey === undefined || entry.dataKey === null ? null : String(entry.dataKey);
}

/** Legend entries in the order of the series (the library would otherwise sort them by name). */
export function seriesOrder(dataKeys: readonly string[]): (entry: { dataKey?: unknown }) => number {
  return (entry) => dataKeys.indexOf(legendKey(entry) ?? "");
}
