import type { ChartOption } from "@/features/reports/lib/echarts";

export const SERIES_ANIMATION = {
  animationDuration: 800,
  animationEasing: "cubicOut",
} as const;

// Room for the legend above the plot and the month labels below it. ECharts keeps the value
// labels at the left inside the frame by itself, but lets the month labels hang off the bottom.
export const PLOT_GRID = { left: 8, right: 12, top: 44, bottom: 28 } as const;

export const LEGEND_TOP_RIGHT = {
  top: 0,
  right: 0,
  itemWidth: 12,
  itemHeight: 8,
  icon: "roundRect",
} as const;

export type AxisTooltipParams = { dataIndex: number }[];

// The index of the point an axis tooltip is about.
export function pointIndex(params: unknown): number {
  const list = Array.isArray(params)
    ? (params as AxisTooltipParams)
    : [params as { dataIndex: number }];
  return list[0]?.dataIndex ?? 0;
}

export type { ChartOption };
