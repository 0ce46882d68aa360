import { describe, expect, it } from "vitest";

import { formatCompactCurrency } from "@/lib/format";

import { crowdedAxisLabels, valueAxisRange } from "@/features/reports/lib/axis";
import {
  groupLabelWidth,
  heatmapHeight,
  heatmapOption,
  incomeExpensesOption,
} from "@/features/reports/lib/cash-flow-charts";
import { computeCashFlow } from "@/features/reports/lib/cash-flow";
import { moneyFormat } from "@/features/reports/lib/money";
import { netWorthHistory } from "@/features/reports/lib/net-worth";
import { donutOption, donutSlices, netWorthOption } from "@/features/reports/lib/net-worth-charts";
import { oklchToHex } from "@/features/reports/lib/theme-colors";
import { tooltipHtml } from "@/features/reports/lib/tooltip";
import { reportRowsOf } from "@/features/reports/lib/report-rows";
import { GROUPS, account, row } from "@/features/reports/test/fixtures";

describe("value axis", () => {
  it.each([
    ["all zero", [0, 0], { min: -1, max: 1 }],
    ["only positive", [100, 40], { min: -5, max: 110 }],
    ["only negative", [-200, -20], { min: -210, max: 20 }],
    ["both signs", [1000, -500], { min: -575, max: 1150 }],
    ["fractions", [0.4], { min: -1, max: 1 }],
  ])("%s", (_, values, range) => {
    expect(valueAxisRange(values)).toEqual(range);
  });

  it.each([
    [12, { rotate: 0, fontSize: 12, interval: 0 }],
    [18, { rotate: 0, fontSize: 12, interval: 0 }],
    [24, { rotate: 45, fontSize: 10, interval: 0 }],
    [36, { rotate: 45, fontSize: 10, interval: 2 }],
    [60, { rotate: 45, fontSize: 10, interval: 4 }],
  ])("labels of %i points", (points, labels) => {
    expect(crowdedAxisLabels(points)).toEqual(labels);
  });
});

describe("bars with a net line", () => {
  const usd = moneyFormat("USD", "comma_dot", 2);
  const [green, rose] = ["#00bc7d", "#ff2056"];
  const cashFlow = computeCashFlow(
    reportRowsOf([
      row("2025-03-05", 100000, { category_id: "inflow" }),
      row("2025-03-09", -150000),
    ]),
    GROUPS,
    2025,
    3,
    2,
  );
  const worth = netWorthHistory(
    reportRowsOf([]),
    [account("checking", "cash", 50000), account("car", "loan", -80000)],
    2025,
    3,
    2,
  );
  const tooltipOf = (option: ReturnType<typeof netWorthOption>, index: number) =>
    (option.tooltip as { formatter: (p: unknown) => string }).formatter([{ dataIndex: index }]);
  const plainText = (html: string) =>
    html
      .replace(/<[^>]+>/g, " ")
      .replace(/\s+/g, " ")
      .trim();

  it.each([
    [
      "cash flow",
      incomeExpensesOption(cashFlow.months, usd),
      11,
      [1000, -1500, -500],
      { min: -1625, max: 1250 },
      "Mar 2025 Income $1,000 Expenses $1,500 Net Flow -$500 Savings Rate -50%",
    ],
    [
      "net worth",
      netWorthOption(worth, usd),
      59,
      [500, -800, -300],
      { min: -865, max: 630 },
      "Mar 2025 Assets $500 Liabilities -$800 Net Worth -$300",
    ],
  ])(
    "%s: the lower bar below 0, each value in the tooltip",
    (_, option, last, drawn, range, text) => {
      const series = option.series as { data: number[] }[];
      expect(series.map((s) => s.data[last])).toEqual(drawn);
      expect(option.yAxis).toMatchObject(range);
      const html = tooltipOf(option, last);
      expect(plainText(html)).toBe(text);
      // Only the net line's value has a colour of its own: rose below 0.
      expect(html).toContain(`;color:${rose}"`);
    },
  );

  it("marks a month that saved with a plus and in green", () => {
    const months = computeCashFlow(
      reportRowsOf([row("2025-03-05", 100000, { category_id: "inflow" })]),
      GROUPS,
      2025,
      3,
      2,
    ).months;
    expect(tooltipOf(incomeExpensesOption(months, usd), 11)).toContain(`color:${green}">+$1,000<`);
  });
});

describe("donut slices", () => {
  const acct = (id: string, balance: number) => ({ id, name: id, balance, isAsset: true });

  it("leaves out empty accounts and gives tiny ones at least 1 % of the circle", () => {
    const slices = donutSlices([acct("big", 9900), acct("tiny", -10), acct("empty", 0.005)]);
    expect(slices.map((s) => [s.id, s.value])).toEqual([
      ["big", 9900],
      ["tiny", 99.10005],
    ]);
    expect(slices[1]!.share).toBeCloseTo(0.101, 3);
  });

  it("shows every account when none holds anything", () => {
    expect(donutSlices([acct("a", 0), acct("b", 0)]).map((s) => s.id)).toEqual(["a", "b"]);
  });

  it("keeps two accounts of the same name apart in the legend", () => {
    const money = moneyFormat("USD", "comma_dot", 2);
    const option = donutOption(
      donutSlices([acct("x", 10), { ...acct("y", 20), name: "x" }]),
      "assets",
      money,
    );
    const legend = option.legend as { formatter: (name: string) => string };
    const series = (option.series as { data: { name: string }[] }[])[0]!;
    expect(series.data.map((d) => legend.formatter(d.name))).toEqual(["x  $10", "x  $20"]);
  });
});

describe("heatmap", () => {
  it("grows with its categories and uses small labels above 15", () => {
    expect([heatmapHeight(1), heatmapHeight(5), heatmapHeight(20)]).toEqual([200, 220, 640]);
    const figures = computeCashFlow(reportRowsOf([row("2025-03-05", -1234)]), GROUPS, 2025, 3, 2);
    const option = heatmapOption(
      figures.months,
      figures.heatmap,
      figures.heatmapMax,
      moneyFormat("EUR", "dot_comma", 2),
    );
    const y = option.yAxis as { axisLabel: { fontSize: number } };
    expect(y.axisLabel.fontSize).toBe(12);
    const visual = option.visualMap as { max: number; text: string[] };
    expect(visual.max).toBe(12.34);
    expect(visual.text).toEqual([
      formatCompactCurrency(12.34, "EUR", "dot_comma"),
      formatCompactCurrency(0, "EUR", "dot_comma"),
    ]);
    expect(visual.text[0]).toMatch(/^12\s€$/);
  });

  it("keeps the colour scale's top at 1 or more", () => {
    const option = heatmapOption([], [], 0, moneyFormat("USD", "comma_dot", 2));
    expect((option.visualMap as { max: number }).max).toBe(1);
  });
});

it("sizes a group's label by its share of the inner ring", () => {
  expect(groupLabelWidth(0)).toBe(30);
  expect(groupLabelWidth(0.5)).toBeCloseTo(Math.PI * 320 * 0.6 * 0.385 - 10, 6);
});

it("escapes the names in tooltips", () => {
  const html = tooltipHtml("<b>Mar</b>", [[{ label: `Tom & "Jerry"`, value: "$1" }]]);
  expect(html).toContain("&lt;b&gt;Mar&lt;/b&gt;");
  expect(html).toContain("Tom &amp; &quot;Jerry&quot;");
  expect(html).not.toContain("<b>Mar");
});

it.each([
  ["oklch(69.6% 0.17 162.48)", "#00bc7d"],
  ["oklch(64.5% .246 16.439)", "#ff2056"],
  ["oklch(0.129 0.042 264.695)", "#020618"],
  ["rgb(1 2 3)", null],
])("reads the theme colour %s", (text, hex) => {
  expect(oklchToHex(text)).toBe(hex);
});
