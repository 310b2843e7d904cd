import type { ChartDescription } from "@/lib/charts";
import { AreaChartView } from "./area-chart-view";
import { BarChartView } from "./bar-chart-view";
import { ComposedChartView } from "./composed-chart-view";
import { LineChartView } from "./line-chart-view";
import { PieChartView } from "./pie-chart-view";
import { TreemapView } from "./treemap-view";

/** The view of a chart's kind. */
export function ChartView({ chart }: { chart: ChartDescription }) {
  switch (chart.type) {
    case "line":
      return <LineChartView data={chart} />;
    case "bar":
      return <BarChartView data={chart} />;
    case "area":
      return <AreaChartView data={chart} />;
    case "composed":
      return <ComposedChartView data={chart} />;
    case "pie":
      return <PieChartView data={chart} />;
    case "treemap":
      return <TreemapView data={chart} />;
  }
}
