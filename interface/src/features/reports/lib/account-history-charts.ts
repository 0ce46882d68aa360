import type { AccountHistorySide } from "@/features/reports/lib/account-history";
import {
  LEGEND_TOP_RIGHT,
  PLOT_GRID,
  SERIES_ANIMATION,
  pointIndex,
  type ChartOption,
} from "@/features/reports/lib/chart-common";
import type { Money } from "@/features/reports/lib/money";
import type { ReportMonth } from "@/features/reports/lib/months";
import { themeColor, withAlpha, type ThemeColorName } from "@/features/reports/lib/theme-colors";
import { tooltipHtml } from "@/features/reports/lib/tooltip";

const LINE_COLORS: ThemeColorName[] = [
  "sky-400",
  "purple-400",
  "amber-400",
  "emerald-400",
  "pink-400",
  "cyan-400",
];

export function accountHistoryOption(
  months: readonly ReportMonth[],
  side: AccountHistorySide,
  totalName: "Total Assets" | "Total Liabilities",
  money: Money,
): ChartOption {
  const totalColor = themeColor(totalName === "Total Assets" ? "emerald-400" : "rose-400");
  const colors = side.lines.map((_, i) => themeColor(LINE_COLORS[i % LINE_COLORS.length]!));
  const showSymbol = months.length <= 18;
  return {
    grid: PLOT_GRID,
    legend: { ...LEGEND_TOP_RIGHT, type: "scroll", width: "75%" },
    tooltip: {
      trigger: "axis",
      axisPointer: {
        type: "line",
        lineStyle: { type: "dashed", color: "rgba(255, 255, 255, 0.3)" },
      },
      formatter: (params: unknown) => {
        const i = pointIndex(params);
        const month = months[i];
        if (!month) return "";
        return tooltipHtml(month.label, [
          side.lines.map((line, n) => ({
            label: line.name,
            value: money.compact(line.balances[i] ?? 0),
            dot: colors[n],
          })),
          [{ label: totalName, value: money.compact(side.totals[i] ?? 0), dot: totalColor }],
        ]);
      },
    },
    xAxis: { type: "category", boundaryGap: false, data: months.map((m) => m.label) },
    yAxis: { type: "value", axisLabel: { formatter: (v: number) => money.compact(v) } },
    series: [
      ...side.lines.map((line, n) => ({
        name: line.name,
        type: "line" as const,
        data: line.balances,
        showSymbol,
        symbolSize: 5,
        lineStyle: { width: 2, color: colors[n] },
        itemStyle: { color: colors[n] },
        ...SERIES_ANIMATION,
      })),
      {
        name: totalName,
        type: "line" as const,
        data: side.totals,
        showSymbol,
        symbolSize: 6,
        z: 10,
        lineStyle: {
          width: 3,
          color: totalColor,
          shadowBlur: 12,
          shadowColor: withAlpha(totalColor, 0.5),
        },
        itemStyle: { color: totalColor },
        areaStyle: {
          color: {
            type: "linear",
            x: 0,
            y: 0,
            x2: 0,
            y2: 1,
            colorStops: [
              { offset: 0, color: withAlpha(totalColor, 0.1) },
              { offset: 1, color: withAlpha(totalColor, 0.01) },
            ],
          },
        },
        ...SERIES_ANIMATION,
      },
    ],
  };
}
