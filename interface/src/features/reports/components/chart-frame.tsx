import EChartsReactCore from "echarts-for-react/esm/core";
import type { EChartsInstance } from "echarts-for-react/esm/types";

import { echarts, ensureChartTheme, type ChartOption } from "@/features/reports/lib/echarts";

const OPTS = { renderer: "canvas" } as const;

// Marks the frame once the chart has painted, for whoever waits for it (the tests, the timing
// of the reports in the real window).
const EVENTS = {
  rendered: (_: unknown, chart: EChartsInstance) => {
    chart.getDom().setAttribute("data-drawn", "true");
  },
};

export interface ChartFrameProps {
  option: ChartOption;
  /** What the chart shows, for screen readers. */
  label: string;
  height?: number;
  /** Throw the previous chart away on every change instead of morphing it. */
  redraw?: boolean;
}

export function ChartFrame({ option, label, height = 320, redraw = false }: ChartFrameProps) {
  return (
    <EChartsReactCore
      echarts={echarts}
      theme={ensureChartTheme()}
      opts={OPTS}
      option={option}
      lazyUpdate
      notMerge={redraw}
      onEvents={EVENTS}
      role="img"
      aria-label={label}
      data-chart=""
      style={{ height, width: "100%" }}
    />
  );
}
