import type { ChartKind } from "@/lib/charts";

/** One chart a gallery can show; the toggles switch all entries of a kind, a card's Remove its own entry. */
export type ChartRegistryEntry = { id: string; type: ChartKind; visible: boolean };

export const INITIAL_REGISTRY: readonly ChartRegistryEntry[] = [
  { id: "line-chart", type: "line", visible: true },
  { id: "bar-chart", type: "bar", visible: true },
  { id: "area-chart", type: "area", visible: false },
  { id: "composed-chart", type: "composed", visible: false },
  { id: "pie-chart", type: "pie", visible: false },
  { id: "treemap-chart", type: "treemap", visible: false },
];

export function toggleChartKind(registry: readonly ChartRegistryEntry[], kind: ChartKind): ChartRegistryEntry[] {
  return registry.map((entry) => (entry.type === kind ? { ...entry, visible: !entry.visible } : entry));
}

export function removeChart(registry: readonly ChartRegistryEntry[], id: string): ChartRegistryEntry[] {
  return registry.map((entry) => (entry.id === id ? { ...entry, visible: false } : entry));
}

export function isKindShown(registry: readonly ChartRegistryEntry[], kind: ChartKind): boolean {
  return registry.some((entry) => entry.type === kind && entry.visible);
}
