import { valueAxisRange } from "@/features/reports/lib/axis";
import {
  LEGEND_TOP_RIGHT,
  SERIES_ANIMATION,
  pointIndex,
  type ChartOption,
} from "@/features/reports/lib/chart-common";
import type { Money } from "@/features/reports/lib/money";
import { themeColor } from "@/features/reports/lib/theme-colors";
import { tooltipHtml, type TooltipRow } from "@/features/reports/lib/tooltip";

export interface NetBarsSeries<P> {
  name: string;
  /** The value as drawn: the lower bar's are negative. */
  value: (point: P) => number;
}

export interface NetBarsTooltip {
  above: string;
  below: string;
  net: string;
  /** Rows after the net line's, without a dot. */
  more?: TooltipRow[];
}

export interface NetBarsChart<P extends { label: string }> {
  points: readonly P[];
  /** A green bar up from 0 and a rose one down from it share each column; an amber line of
   *  what is left runs over both. */
  above: NetBarsSeries<P>;
  below: NetBarsSeries<P>;
  net: NetBarsSeries<P>;
  grid: ChartOption["grid"];
  /** The month labels, and how they are drawn when that differs from the theme. */
  xAxis: { data: string[]; axisLabel?: Record<string, unknown> };
  showSymbol: boolean;
  /** The value texts of a point's tooltip, which is titled with the point's label. */
  tooltip: (point: P) => NetBarsTooltip;
  money: Money;
}

// Income against expenses and assets against liabilities are the same picture: the value axis
// shows sizes both ways from 0, and the net line is green or rose in the tooltip by its sign.
export function netBarsOption<P extends { label: string }>(chart: NetBarsChart<P>): ChartOption {
  const { points, above, below, net, money } = chart;
  const green = themeColor("emerald-500");
  const rose = themeColor("rose-500");
  const amber = themeColor("amber-400");
  const range = valueAxisRange(
    points.flatMap((p) => [above.value(p), below.value(p), net.value(p)]),
  );
  const bar = (series: NetBarsSeries<P>, color: string, borderRadius: number[]) => ({
    name: series.name,
    type: "bar" as const,
    data: points.map(series.value),
    itemStyle: { color, borderRadius },
    barGap: "-100%",
    barMaxWidth: 32,
    ...SERIES_ANIMATION,
  });
  return {
    grid: chart.grid,
    legend: { ...LEGEND_TOP_RIGHT, data: [above.name, below.name, net.name] },
    tooltip: {
      trigger: "axis",
      axisPointer: { type: "shadow", shadowStyle: { color: "rgba(255, 255, 255, 0.04)" } },
      formatter: (params: unknown) => {
        const p = points[pointIndex(params)];
        if (!p) return "";
        const text = chart.tooltip(p);
        return tooltipHtml(p.label, [
          [
            { label: above.name, value: text.above, dot: green },
            { label: below.name, value: text.below, dot: rose },
          ],
          [
            {
              label: net.name,
              value: text.net,
              dot: amber,
              color: net.value(p) >= 0 ? green : rose,
            },
            ...(text.more ?? []),
          ],
        ]);
      },
    },
    xAxis: { type: "category", ...chart.xAxis },
    yAxis: {
      type: "value",
      min: range.min,
      max: range.max,
      axisLabel: { formatter: (v: number) => money.compact(Math.abs(v)) },
    },
    series: [
      bar(above, green, [4, 4, 0, 0]),
      bar(below, rose, [0, 0, 4, 4]),
      {
        name: net.name,
        type: "line",
        data: points.map(net.value),
        smooth: 0.3,
        showSymbol: chart.showSymbol,
        symbolSize: 6,
        lineStyle: { width: 2.5, color: amber },
        itemStyle: { color: amber },
        z: 10,
        ...SERIES_ANIMATION,
      },
    ],
  };
}
