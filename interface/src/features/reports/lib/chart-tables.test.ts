import { describe, expect, it } from "vitest";

import { computeAccountHistory } from "@/features/reports/lib/account-history";
import { accountHistoryOption } from "@/features/reports/lib/account-history-charts";
import { computeCashFlow } from "@/features/reports/lib/cash-flow";
import {
  heatmapOption,
  incomeExpensesOption,
  sunburstOption,
} from "@/features/reports/lib/cash-flow-charts";
import {
  accountHistoryTable,
  breakdownTable,
  donutTable,
  heatmapTable,
  incomeExpensesTable,
  netWorthTable,
  type ChartTable,
} from "@/features/reports/lib/chart-tables";
import { moneyFormat } from "@/features/reports/lib/money";
import { netWorthHistory } from "@/features/reports/lib/net-worth";
import { donutOption, donutSlices, netWorthOption } from "@/features/reports/lib/net-worth-charts";
import { reportRowsOf } from "@/features/reports/lib/report-rows";
import { GROUPS, account, row } from "@/features/reports/test/fixtures";

// Each table is checked against the option its chart draws, so the two cannot drift apart.
const eur = moneyFormat("EUR", "dot_comma", 2);
const plain = (text: string) => text.replace(/[\u00a0\u202f]/g, " ");
const column = (table: ChartTable, name: string) => {
  const at = table.columns.indexOf(name);
  expect(at, name).toBeGreaterThan(0);
  return table.rows.map((cells) => cells[at]);
};
type Series = { name?: string; data: unknown[] };
const seriesOf = (option: { series?: unknown }) => option.series as Series[];
const drawn = (option: { series?: unknown }, name: string) =>
  seriesOf(option).find((s) => s.name === name)!.data as number[];

const cashFlow = computeCashFlow(
  reportRowsOf([
    row("2025-02-10", 300000, { category_id: "inflow" }),
    row("2025-02-11", -123456, { category_id: "groceries" }),
    row("2025-03-05", 100000, { category_id: "inflow" }),
    row("2025-03-09", -150000, { category_id: "rent" }),
    row("2025-03-20", -2550, { category_id: "games" }),
  ]),
  GROUPS,
  2025,
  3,
  2,
);

describe("the tables of the charts", () => {
  it("income vs expenses: a row per month with the bars and the line as drawn", () => {
    const option = incomeExpensesOption(cashFlow.months, eur);
    const table = incomeExpensesTable(cashFlow.months, eur);
    expect(table.rows.map((r) => r[0])).toEqual(cashFlow.months.map((m) => m.label));
    expect(column(table, "Income")).toEqual(drawn(option, "Income").map(eur.full));
    // The lower bar is drawn below 0; its size is what the table says.
    expect(column(table, "Expenses")).toEqual(drawn(option, "Expenses").map((v) => eur.full(-v)));
    expect(column(table, "Net Flow")).toEqual(drawn(option, "Net Flow").map(eur.full));
    expect(table.rows.slice(-2).map((r) => r.map(plain))).toEqual([
      ["Feb 2025", "3.000,00 €", "1.234,56 €", "1.765,44 €", "59 %"],
      ["Mar 2025", "1.000,00 €", "1.525,50 €", "-525,50 €", "-53 %"],
    ]);
  });

  it("the heatmap: a row per category, a column per month, every cell's amount", () => {
    const option = heatmapOption(cashFlow.months, cashFlow.heatmap, cashFlow.heatmapMax, eur);
    const table = heatmapTable(cashFlow.months, cashFlow.heatmap, eur);
    expect(table.columns.slice(1)).toEqual((option.xAxis as { data: string[] }).data);
    expect(table.rows.map((r) => r[0])).toEqual((option.yAxis as { data: string[] }).data);
    const cells = seriesOf(option)[0]!.data as [number, number, number][];
    expect(cells).toHaveLength(table.rows.length * 12);
    for (const [x, y, amount] of cells) expect(table.rows[y]![x + 1]).toBe(eur.full(amount));
    expect(plain(table.rows[0]![12]!)).toBe("1.500,00 €");
  });

  it("the breakdown: each group, then its categories, with their share", () => {
    const option = sunburstOption(cashFlow.breakdown, cashFlow.totalSpending, eur);
    const table = breakdownTable(cashFlow.breakdown, cashFlow.totalSpending, eur);
    type Node = { name: string; value: number; children?: Node[] };
    const nodes = seriesOf(option)[0]!.data as Node[];
    expect(table.rows.map((r) => [r[0], r[1], r[2]])).toEqual(
      nodes.flatMap((g) => [
        [g.name, "All categories", eur.full(g.value)],
        ...g.children!.map((c) => [g.name, c.name, eur.full(c.value)]),
      ]),
    );
    expect(table.rows.map((r) => plain(r[3]!))).toEqual([
      "99,1 %",
      "54,3 %",
      "44,7 %",
      "0,9 %",
      "0,9 %",
    ]);
  });

  it("an empty breakdown has shares of 0, not NaN", () => {
    const table = breakdownTable(
      [{ id: "g", name: "G", amount: 0, categories: [] }],
      0,
      moneyFormat("USD", "comma_dot", 2),
    );
    expect(table.rows).toEqual([["G", "All categories", "$0.00", "0.0%"]]);
  });

  const accounts = [
    account("checking", "cash", 523499),
    account("savings", "tracking", 1),
    account("card", "credit", -80050),
    account("car", "loan", -1200000),
  ];

  it("net worth: a row per month of the range, liabilities below 0 as the bar is", () => {
    const points = netWorthHistory(reportRowsOf([]), accounts, 2025, 3, 2).slice(-12);
    const option = netWorthOption(points, eur);
    const table = netWorthTable(points, eur);
    expect(table.rows).toHaveLength(12);
    expect(column(table, "Assets")).toEqual(drawn(option, "Assets").map(eur.full));
    expect(column(table, "Liabilities")).toEqual(drawn(option, "Liabilities").map(eur.full));
    expect(column(table, "Net Worth")).toEqual(drawn(option, "Net Worth").map(eur.full));
    expect(table.rows[11]!.map(plain)).toEqual([
      "Mar 2025",
      "5.235,00 €",
      "-12.800,50 €",
      "-7.565,50 €",
    ]);
  });

  it("a donut: each account's balance and share, not the size its slice is drawn at", () => {
    const slices = donutSlices([
      { id: "a", name: "Checking", balance: 9900, isAsset: true },
      { id: "b", name: "Wallet", balance: -10, isAsset: true },
    ]);
    const option = donutOption(slices, "assets", eur);
    const table = donutTable(slices, eur);
    const pie = seriesOf(option)[0]!.data as { value: number }[];
    expect(pie[1]!.value).toBeCloseTo(99.1, 6);
    expect(table.rows.map((r) => r.map(plain))).toEqual([
      ["Checking", "9.900,00 €", "99,9 %"],
      ["Wallet", "-10,00 €", "0,1 %"],
    ]);
  });

  it("account history: a column per account line and the total, a row per month", () => {
    const history = computeAccountHistory(
      reportRowsOf([
        row("2025-01-15", -80050, { account_id: "card", running_balance_minor: -80050 }),
        row("2025-03-01", 80050, { account_id: "card", running_balance_minor: 0 }),
      ]),
      accounts,
      2025,
      3,
      2,
    );
    const side = history.liabilities;
    const option = accountHistoryOption(history.months, side, "Total Liabilities", eur);
    const table = accountHistoryTable(history.months, side, "Total Liabilities", eur);
    expect(table.columns).toEqual(["Month", ...side.lines.map((l) => l.name), "Total Liabilities"]);
    for (const name of table.columns.slice(1)) {
      expect(column(table, name)).toEqual(drawn(option, name).map(eur.full));
    }
    expect(plain(column(table, "card")[10]!)).toBe("800,50 €");
    expect(plain(column(table, "card")[11]!)).toBe("0,00 €");
  });
});
