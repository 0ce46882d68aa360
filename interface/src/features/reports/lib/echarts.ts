import { BarChart, HeatmapChart, LineChart, PieChart, SunburstChart } from "echarts/charts";
import type {
  BarSeriesOption,
  HeatmapSeriesOption,
  LineSeriesOption,
  PieSeriesOption,
  SunburstSeriesOption,
} from "echarts/charts";
import {
  GridComponent,
  LegendComponent,
  TooltipComponent,
  VisualMapContinuousComponent,
} from "echarts/components";
import type {
  GridComponentOption,
  LegendComponentOption,
  TooltipComponentOption,
  VisualMapComponentOption,
} from "echarts/components";
import * as echarts from "echarts/core";
import type { ComposeOption } from "echarts/core";
import { CanvasRenderer } from "echarts/renderers";

import { themeColor, themeFont, withAlpha } from "@/features/reports/lib/theme-colors";

// Only the parts the reports draw with, so the rest of ECharts stays out of the bundle.
echarts.use([
  BarChart,
  LineChart,
  HeatmapChart,
  SunburstChart,
  PieChart,
  GridComponent,
  LegendComponent,
  TooltipComponent,
  VisualMapContinuousComponent,
  CanvasRenderer,
]);

// The charts draw on canvases kept in the web process's own memory (the software path that
// `willReadFrequently` asks for), not on the GPU: a heatmap of a ten-year ledger strokes
// thousands of cells, and each stroke costs the GPU path far more than the drawing itself,
// above all where that path is emulated in software.
echarts.setPlatformAPI({
  createCanvas: () => {
    const canvas = document.createElement("canvas");
    const getContext = canvas.getContext.bind(canvas) as (
      kind: string,
      options?: CanvasRenderingContext2DSettings,
    ) => RenderingContext | null;
    Object.defineProperty(canvas, "getContext", {
      value: (kind: string, options?: CanvasRenderingContext2DSettings) =>
        getContext(kind, kind === "2d" ? { ...options, willReadFrequently: true } : options),
    });
    return canvas;
  },
});

// ECharts marks every heatmap cell as drawn bit by bit, also when its series is drawn in one pass,
// and zrender then paints the cells on a canvas of their own and what lies above them on a third,
// each the whole chart's size (for a ten-year ledger's heatmap, 15 MB apiece). Cleared after each
// render, before zrender paints, the cells go on the chart's one canvas.
echarts.registerUpdateLifecycle("series:afterupdate", (ecModel) => {
  ecModel.eachSeriesByType("heatmap", (series) => {
    series.getData().eachItemGraphicEl((cell) => {
      (cell as { incremental?: number | boolean }).incremental = 0;
    });
  });
});

export type ChartOption = ComposeOption<
  | BarSeriesOption
  | LineSeriesOption
  | HeatmapSeriesOption
  | PieSeriesOption
  | SunburstSeriesOption
  | GridComponentOption
  | LegendComponentOption
  | TooltipComponentOption
  | VisualMapComponentOption
>;

export const CHART_THEME = "quillmarsh";

const AXIS_LABEL = "rgba(255, 255, 255, 0.4)";
const SPLIT_LINE = "rgba(255, 255, 255, 0.06)";

function axisTheme() {
  return {
    axisLine: { show: false },
    axisTick: { show: false },
    axisLabel: { color: AXIS_LABEL, fontSize: 12 },
    splitLine: { lineStyle: { color: SPLIT_LINE, type: "dashed" } },
    splitArea: { show: false },
  };
}

// Registered once, when the first chart is drawn: the style sheet has to be in place by then
// for the theme variables to be read.
let registered = false;
export function ensureChartTheme(): string {
  if (registered) return CHART_THEME;
  registered = true;
  const sans = themeFont("sans");
  echarts.registerTheme(CHART_THEME, {
    backgroundColor: "transparent",
    textStyle: { fontFamily: sans, color: themeColor("slate-300") },
    categoryAxis: axisTheme(),
    valueAxis: axisTheme(),
    legend: { textStyle: { color: themeColor("slate-400"), fontFamily: sans } },
    tooltip: {
      // Inside the chart's own box: the report cards clip what overflows them.
      confine: true,
      backgroundColor: withAlpha(themeColor("slate-900"), 0.94),
      borderColor: themeColor("slate-700"),
      borderWidth: 1,
      borderRadius: 8,
      padding: [8, 12],
      textStyle: { color: themeColor("slate-100"), fontFamily: sans, fontSize: 12 },
      extraCssText: "box-shadow: 0 8px 24px rgba(0, 0, 0, 0.45);",
    },
  });
  return CHART_THEME;
}

export { echarts };
