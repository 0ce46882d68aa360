import { useLayoutEffect, useRef } from "react";

import { ChartFigures } from "@/features/reports/components/chart-table";
import type { ChartTable } from "@/features/reports/lib/chart-tables";
import { echarts, ensureChartTheme, type ChartOption } from "@/features/reports/lib/echarts";

type Chart = ReturnType<typeof echarts.init>;

export interface ChartFrameProps {
  option: ChartOption;
  /** What the chart shows, for screen readers. */
  label: string;
  /** The figures the chart draws, as a table under the same name. */
  table: ChartTable;
  height?: number;
  /** Throw the previous chart away on every change instead of morphing it. */
  redraw?: boolean;
}

// One ECharts instance for the frame's whole life: a new option updates the chart in place
// (ECharts animates from what it drew), and nothing is built twice. The frame carries
// data-drawn="true" once the chart has painted its current option, for whoever waits for it
// (the tests, the timing of the reports in the real window).
export function ChartFrame({
  option,
  label,
  table,
  height = 320,
  redraw = false,
}: ChartFrameProps) {
  const frameRef = useRef<HTMLDivElement>(null);
  const chartRef = useRef<Chart | null>(null);

  useLayoutEffect(() => {
    const frame = frameRef.current!;
    const chart = echarts.init(frame, ensureChartTheme(), { renderer: "canvas" });
    chartRef.current = chart;
    chart.on("rendered", () => {
      if (frame.dataset.drawn !== "true") frame.dataset.drawn = "true";
    });
    // A report that is not shown keeps its chart: its box then measures nothing, and the chart
    // keeps the size it had until it is shown again at another.
    let size = { width: frame.clientWidth, height: frame.clientHeight };
    const observer = new ResizeObserver(() => {
      const next = { width: frame.clientWidth, height: frame.clientHeight };
      if (next.width === 0 || next.height === 0) return;
      if (next.width === size.width && next.height === size.height) return;
      size = next;
      chart.resize();
    });
    observer.observe(frame);
    return () => {
      observer.disconnect();
      const canvases = Array.from(frame.querySelectorAll("canvas"));
      chart.dispose();
      // A canvas keeps its pixels until the collector takes the element, long after the
      // chart has gone; a chart as tall as a ten-year heatmap holds megabytes in them.
      for (const canvas of canvases) {
        canvas.width = 0;
        canvas.height = 0;
      }
      chartRef.current = null;
    };
  }, []);

  useLayoutEffect(() => {
    frameRef.current!.dataset.drawn = "false";
    chartRef.current!.setOption(option, { notMerge: redraw, lazyUpdate: true });
  }, [option, redraw]);

  return (
    <>
      <div
        ref={frameRef}
        role="img"
        aria-label={label}
        data-chart=""
        style={{ height, width: "100%" }}
      />
      <ChartFigures label={label} table={table} />
    </>
  );
}
