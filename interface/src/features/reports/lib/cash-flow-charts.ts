import type { BreakdownGroup, CashFlowMonth, HeatmapRow } from "@/features/reports/lib/cash-flow";
import { PLOT_GRID, SERIES_ANIMATION, type ChartOption } from "@/features/reports/lib/chart-common";
import type { Money } from "@/features/reports/lib/money";
import { netBarsOption } from "@/features/reports/lib/net-bars-chart";
import { themeColor, type ThemeColorName } from "@/features/reports/lib/theme-colors";
import { tooltipHtml } from "@/features/reports/lib/tooltip";

export function incomeExpensesOption(months: readonly CashFlowMonth[], money: Money): ChartOption {
  return netBarsOption({
    points: months,
    above: { name: "Income", value: (m) => m.income },
    below: { name: "Expenses", value: (m) => -m.expenses },
    net: { name: "Net Flow", value: (m) => m.net },
    grid: PLOT_GRID,
    xAxis: { data: months.map((m) => m.label.split(" ")[0] ?? m.label) },
    showSymbol: months.length <= 8,
    tooltip: (m) => ({
      above: money.compact(m.income),
      below: money.compact(m.expenses),
      net: `${m.net >= 0 ? "+" : ""}${money.compact(m.net)}`,
      more: [{ label: "Savings Rate", value: money.percent(m.savingsRate) }],
    }),
    money,
  });
}

export const HEATMAP_COLORS = [
  "#171717",
  "#881337",
  "#9f1239",
  "#be123c",
  "#e11d48",
  "#f43f5e",
  "#fb7185",
  "#fda4af",
];

export function heatmapHeight(categories: number): number {
  return Math.max(200, 28 * categories + 80);
}

export function heatmapOption(
  months: readonly CashFlowMonth[],
  rows: readonly HeatmapRow[],
  max: number,
  money: Money,
): ChartOption {
  const last = months.length - 1;
  const data: [number, number, number][] = [];
  rows.forEach((row, y) => row.months.forEach((amount, x) => data.push([x, y, amount])));
  return {
    grid: { left: 8, right: 12, top: 84, bottom: 8 },
    tooltip: {
      formatter: (params: unknown) => {
        const [x, y, amount] = (params as { data: [number, number, number] }).data;
        const month = months[x];
        const row = rows[y];
        if (!month || !row) return "";
        return tooltipHtml(month.label, [[{ label: row.name, value: money.compact(amount) }]]);
      },
    },
    xAxis: {
      type: "category",
      position: "top",
      data: months.map((m) => m.label),
      splitArea: {
        show: true,
        areaStyle: {
          color: months.map((_, i) =>
            i === last ? "rgba(255, 255, 255, 0.05)" : "rgba(0, 0, 0, 0)",
          ),
        },
      },
      axisLabel: {
        interval: 0,
        fontSize: 11,
        lineHeight: 14,
        // Month over year: twelve "Mar 2025" side by side do not fit a narrow window.
        formatter: (label: string, index: number) => {
          const lines = label.split(" ");
          return index === last ? lines.map((l) => `{selected|${l}}`).join("\n") : lines.join("\n");
        },
        rich: { selected: { fontWeight: "bold", color: "#ffffff", fontSize: 11, lineHeight: 14 } },
      },
    },
    yAxis: {
      type: "category",
      inverse: true,
      data: rows.map((r) => r.name),
      axisLabel: {
        width: 120,
        overflow: "truncate",
        fontSize: rows.length > 15 ? 10 : 12,
        interval: 0,
      },
    },
    visualMap: {
      type: "continuous",
      min: 0,
      max: Math.max(max, 1),
      calculable: false,
      orient: "horizontal",
      left: "center",
      top: 0,
      itemHeight: 200,
      itemWidth: 10,
      text: [money.compact(max), money.compact(0)],
      textStyle: { color: "rgba(255, 255, 255, 0.6)", fontSize: 11 },
      inRange: { color: HEATMAP_COLORS },
    },
    series: [
      {
        type: "heatmap",
        data,
        // In one pass: drawn bit by bit (above 3,000 cells), the cells would take canvases of
        // their own, each the chart's whole size (see echarts.ts).
        progressive: 0,
        label: {
          show: true,
          fontSize: 10,
          color: "rgba(255, 255, 255, 0.92)",
          formatter: (params: unknown) => {
            const amount = (params as { data: [number, number, number] }).data[2];
            return amount > 0 ? money.compact(amount) : "";
          },
        },
        itemStyle: { borderColor: "rgba(2, 6, 23, 0.9)", borderWidth: 2 },
        emphasis: { itemStyle: { borderColor: "rgba(255, 255, 255, 0.6)" } },
        ...SERIES_ANIMATION,
      },
    ],
  };
}

const FAMILIES = ["amber", "purple", "lime", "sky", "rose", "cyan", "blue", "pink"] as const;
const SHADES = [300, 400, 500, 600, 700, 200, 800, 900] as const;

export const SUNBURST_HEIGHT = 640;
const GROUP_RING_RADIUS = (SUNBURST_HEIGHT / 2) * 0.6 * 0.385;

// The room a group's label has along its arc of the inner ring.
export function groupLabelWidth(share: number): number {
  return Math.max(30, share * 2 * Math.PI * GROUP_RING_RADIUS - 10);
}

export function sunburstOption(
  groups: readonly BreakdownGroup[],
  total: number,
  money: Money,
): ChartOption {
  const percent = (amount: number) => (total > 0 ? (amount / total) * 100 : 0);
  return {
    tooltip: {
      formatter: (params: unknown) => {
        const { name, value } = params as { name: string; value: number };
        return tooltipHtml(name, [
          [
            { label: "Amount", value: money.compact(value) },
            { label: "% of Spending", value: money.percent(percent(value), 1) },
          ],
        ]);
      },
    },
    series: [
      {
        type: "sunburst",
        radius: [0, "60%"],
        center: ["50%", "50%"],
        nodeClick: false,
        emphasis: { focus: "ancestor" },
        itemStyle: { borderColor: themeColor("slate-900"), borderWidth: 2 },
        data: groups.map((group, g) => {
          const family = FAMILIES[g % FAMILIES.length]!;
          return {
            name: group.name,
            value: group.amount,
            itemStyle: { color: themeColor(`${family}-500`) },
            label: { width: groupLabelWidth(percent(group.amount) / 100) },
            children: group.categories.map((category, c) => ({
              name: category.name,
              value: category.amount,
              itemStyle: {
                color: themeColor(`${family}-${SHADES[c % SHADES.length]!}` as ThemeColorName),
              },
            })),
          };
        }),
        levels: [
          {},
          {
            r0: "25%",
            r: "52%",
            label: {
              rotate: "tangential",
              overflow: "truncate",
              color: "#ffffff",
              fontSize: 12,
              fontWeight: 600,
            },
          },
          {
            r0: "52%",
            r: "60%",
            label: {
              position: "outside",
              color: "rgba(255, 255, 255, 0.75)",
              fontSize: 11,
              padding: 2,
              silent: false,
            },
          },
        ],
        ...SERIES_ANIMATION,
      },
    ],
  };
}
