import { crowdedAxisLabels } from "@/features/reports/lib/axis";
import { PLOT_GRID, SERIES_ANIMATION, type ChartOption } from "@/features/reports/lib/chart-common";
import type { Money } from "@/features/reports/lib/money";
import { netBarsOption } from "@/features/reports/lib/net-bars-chart";
import type { NetWorthAccount, NetWorthPoint } from "@/features/reports/lib/net-worth";
import { themeColor, type ThemeColorName } from "@/features/reports/lib/theme-colors";
import { tooltipHtml } from "@/features/reports/lib/tooltip";

export const NET_WORTH_RANGES = [
  { label: "1Y", points: 12 },
  { label: "3Y", points: 36 },
  { label: "5Y", points: 60 },
] as const;

export function netWorthOption(points: readonly NetWorthPoint[], money: Money): ChartOption {
  const labels = crowdedAxisLabels(points.length);
  return netBarsOption({
    points,
    above: { name: "Assets", value: (p) => p.assets },
    below: { name: "Liabilities", value: (p) => -p.liabilities },
    net: { name: "Net Worth", value: (p) => p.netWorth },
    grid: { ...PLOT_GRID, bottom: labels.rotate ? 64 : PLOT_GRID.bottom },
    xAxis: {
      data: points.map((p) => p.label),
      axisLabel: { rotate: labels.rotate, fontSize: labels.fontSize, interval: labels.interval },
    },
    showSymbol: points.length <= 18,
    tooltip: (p) => ({
      above: money.compact(p.assets),
      below: money.compact(-p.liabilities),
      net: money.compact(p.netWorth),
    }),
    money,
  });
}

const ASSET_COLORS: ThemeColorName[] = [
  "emerald-400",
  "cyan-400",
  "blue-400",
  "purple-400",
  "emerald-600",
  "cyan-600",
  "blue-600",
  "violet-400",
  "green-400",
  "teal-400",
  "sky-400",
  "indigo-400",
];

const LIABILITY_COLORS: ThemeColorName[] = [
  "rose-400",
  "red-400",
  "pink-400",
  "amber-400",
  "rose-600",
  "red-600",
  "pink-600",
  "amber-600",
  "rose-300",
  "red-300",
  "pink-300",
  "orange-400",
];

export interface DonutSlice {
  id: string;
  name: string;
  balance: number;
  /** The slice's size: the balance's size, at least 1 % of the whole so it can be seen. */
  value: number;
  share: number;
}

export function donutSlices(accounts: readonly NetWorthAccount[]): DonutSlice[] {
  const sum = accounts.reduce((total, a) => total + Math.abs(a.balance), 0);
  const shown = accounts.filter((a) => Math.abs(a.balance) > 0.01);
  return (shown.length > 0 ? shown : accounts).map((a) => ({
    id: a.id,
    name: a.name,
    balance: a.balance,
    value: Math.max(Math.abs(a.balance), sum * 0.01),
    share: sum > 0 ? (Math.abs(a.balance) / sum) * 100 : 0,
  }));
}

export const DONUT_HEIGHT = 400;

export function donutOption(
  slices: readonly DonutSlice[],
  kind: "assets" | "liabilities",
  money: Money,
): ChartOption {
  const palette = (kind === "assets" ? ASSET_COLORS : LIABILITY_COLORS).map(themeColor);
  // Legend entries are names; two accounts may share one, so each entry carries its position.
  const legendName = (slice: DonutSlice, i: number) => `${i}\u0000${slice.name}`;
  const byLegendName = new Map(slices.map((s, i) => [legendName(s, i), s]));
  return {
    tooltip: {
      formatter: (params: unknown) => {
        const slice = byLegendName.get((params as { name: string }).name);
        if (!slice) return "";
        return tooltipHtml(slice.name, [
          [
            { label: "Balance", value: money.compact(slice.balance) },
            { label: "Share", value: money.percent(slice.share, 1) },
          ],
        ]);
      },
    },
    legend: {
      type: "scroll",
      bottom: 0,
      left: "center",
      icon: "circle",
      itemWidth: 8,
      itemHeight: 8,
      formatter: (name: string) => {
        const slice = byLegendName.get(name);
        return slice ? `${slice.name}  ${money.compact(slice.balance)}` : name;
      },
    },
    series: [
      {
        type: "pie",
        radius: ["40%", "62%"],
        center: ["50%", "44%"],
        startAngle: 30,
        padAngle: 2,
        itemStyle: { borderRadius: 6 },
        label: { show: false },
        labelLine: { show: false },
        data: slices.map((slice, i) => ({
          name: legendName(slice, i),
          value: slice.value,
          itemStyle: { color: palette[i % palette.length] },
        })),
        ...SERIES_ANIMATION,
      },
    ],
  };
}
