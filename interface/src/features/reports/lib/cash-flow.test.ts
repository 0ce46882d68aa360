import { afterEach, describe, expect, it } from "vitest";

import { computeCashFlow, savingsRate } from "@/features/reports/lib/cash-flow";
import type { ReportRow } from "@/features/reports/lib/inputs";
import { reportRowsOf } from "@/features/reports/lib/report-rows";
import { GROUPS, row } from "@/features/reports/test/fixtures";

// March 2025 selected: the window runs from Apr 2024 to Mar 2025.
const march = (rows: ReportRow[]) =>
  computeCashFlow(reportRowsOf(rows), GROUPS, 2025, 3, 2).months.at(-1)!;

describe("cash flow per month", () => {
  it.each([
    [
      "income in the inflow category",
      row("2025-03-05", 300000, { category_id: "inflow" }),
      3000,
      0,
    ],
    [
      "income in a group named as an inflow",
      row("2025-03-05", 5000, { category_id: "freelance" }),
      50,
      0,
    ],
    [
      "a positive row in another system category",
      row("2025-03-05", 700, { category_id: "transfer" }),
      7,
      0,
    ],
    [
      "a refund in a spending category",
      row("2025-03-05", 2000, { category_id: "groceries" }),
      0,
      0,
    ],
    ["a spending row", row("2025-03-05", -4550), 0, 45.5],
    [
      "a budget-impact transfer leg",
      row("2025-03-05", -50000, { category_id: "transfer" }),
      0,
      500,
    ],
    [
      "a transfer leg without budget impact",
      row("2025-03-05", -50000, { category_id: "transfer", budget_impact: false }),
      0,
      0,
    ],
    ["an uncategorised outflow", row("2025-03-05", -1200, { category_id: null }), 0, 12],
    ["an outflow in a hidden category", row("2025-03-05", -4000, { category_id: "hidden" }), 0, 40],
    ["income in a hidden category", row("2025-03-05", 4000, { category_id: "hidden" }), 0, 0],
    [
      "an outflow from the inflow category",
      row("2025-03-05", -900, { category_id: "inflow" }),
      0,
      9,
    ],
  ])("%s", (_, r, income, expenses) => {
    const m = march([r]);
    expect([m.income, m.expenses]).toEqual([income, expenses]);
  });

  it("keeps each row in the month of its date and ignores rows outside the window", () => {
    const figures = computeCashFlow(
      reportRowsOf([
        row("2024-03-31", -100), // the month before the window
        row("2024-04-01", -200), // the window's first day
        row("2024-12-31", -300), // across the year boundary
        row("2025-01-01", -400),
        row("2025-03-31", -500),
        row("2025-04-01", -600), // after the selected month
      ]),
      GROUPS,
      2025,
      3,
      2,
    );
    expect(figures.months.map((m) => m.label)).toEqual([
      "Apr 2024",
      "May 2024",
      "Jun 2024",
      "Jul 2024",
      "Aug 2024",
      "Sep 2024",
      "Oct 2024",
      "Nov 2024",
      "Dec 2024",
      "Jan 2025",
      "Feb 2025",
      "Mar 2025",
    ]);
    expect(figures.months.map((m) => m.expenses)).toEqual([2, 0, 0, 0, 0, 0, 0, 0, 3, 4, 0, 5]);
    expect(figures.totalExpenses).toBe(14);
  });

  describe("in any time zone", () => {
    const zone = process.env.TZ;
    afterEach(() => {
      process.env.TZ = zone;
    });
    it.each(["UTC", "America/Los_Angeles", "Pacific/Kiritimati", "Asia/Kolkata"])(
      "a row on the first of the month counts in that month (%s)",
      (tz) => {
        process.env.TZ = tz;
        const figures = computeCashFlow(
          reportRowsOf([
            row("2025-03-01", 100000, { category_id: "inflow" }),
            row("2025-02-01", -2500),
          ]),
          GROUPS,
          2025,
          3,
          2,
        );
        expect(figures.months.at(-1)).toMatchObject({ label: "Mar 2025", income: 1000 });
        expect(figures.months.at(-2)).toMatchObject({ label: "Feb 2025", expenses: 25 });
      },
    );
  });

  it.each([
    ["no income and some expenses", 0, 25000, 0],
    ["no income and no expenses", 0, 0, 0],
    ["a quarter spent", 100000, 25000, 75],
    ["more spent than earned", 100000, 150000, -50],
  ])("savings rate with %s", (_, income, expenses, rate) => {
    expect(savingsRate(income, expenses)).toBe(rate);
    const m = march([
      ...(income ? [row("2025-03-02", income, { category_id: "inflow" })] : []),
      ...(expenses ? [row("2025-03-03", -expenses)] : []),
    ]);
    expect(m.savingsRate).toBe(rate);
  });

  it("nets income and expenses that cancel to exactly 0", () => {
    const figures = computeCashFlow(
      reportRowsOf([
        row("2025-03-02", 10, { category_id: "inflow" }),
        row("2025-03-02", 20, { category_id: "inflow" }),
        row("2025-03-03", -30),
      ]),
      GROUPS,
      2025,
      3,
      2,
    );
    expect(figures.netCashFlow).toBe(0);
    expect(figures.months.at(-1)!.net).toBe(0);
  });

  it("reads amounts in the currency's own minor unit", () => {
    const figures = computeCashFlow(reportRowsOf([row("2025-03-02", -1500)]), GROUPS, 2025, 3, 0);
    expect(figures.totalExpenses).toBe(1500);
  });
});

describe("spending heatmap and breakdown", () => {
  const figures = computeCashFlow(
    reportRowsOf([
      row("2025-03-04", -10000, { category_id: "rent" }),
      row("2025-02-04", -10000, { category_id: "rent" }),
      row("2025-03-05", -6000, { category_id: "groceries" }),
      row("2025-03-06", 1000, { category_id: "groceries" }), // a refund: no effect
      row("2025-01-07", -15000, { category_id: "games" }),
      row("2025-03-08", -2500, { category_id: "dining" }),
      row("2025-03-09", -4000, { category_id: "hidden" }),
      row("2025-03-10", -900, { category_id: "inflow" }),
      row("2025-03-11", -700, { category_id: null }),
      row("2025-03-12", -800, { category_id: "transfer" }),
      row("2024-03-12", -99900, { category_id: "dining" }), // before the window
    ]),
    GROUPS,
    2025,
    3,
    2,
  );

  it("lists the visible categories with spending, largest 12-month total first", () => {
    expect(figures.heatmap.map((h) => [h.name, h.total])).toEqual([
      ["Rent", 200],
      ["Games", 150],
      ["Groceries", 60],
      ["Dining", 25],
      ["Transfer", 8],
    ]);
    const rent = figures.heatmap[0]!;
    expect(rent.months.slice(-3)).toEqual([0, 100, 100]);
    expect(figures.heatmapMax).toBe(150);
  });

  it("groups the categories, largest group first, each keeping its categories by amount", () => {
    expect(
      figures.breakdown.map((g) => [g.name, g.amount, g.categories.map((c) => c.name)]),
    ).toEqual([
      ["Living", 260, ["Rent", "Groceries"]],
      ["Fun", 175, ["Games", "Dining"]],
      ["Account Activity", 8, ["Transfer"]],
    ]);
    expect(figures.totalSpending).toBe(443);
  });

  it("still counts what it leaves out of them in the expenses", () => {
    expect(figures.totalExpenses).toBe(443 + 40 + 9 + 7);
  });
});

describe("windows over one list of rows", () => {
  it("orders categories of equal totals by their first row in the window", () => {
    // Newest first, as the register lists them. Dining's first row is the list's first, but
    // after the window: inside it, Games comes first.
    const rows = [
      row("2025-05-01", -700, { category_id: "dining" }),
      row("2025-03-03", -500, { category_id: "games" }),
      row("2025-03-02", -500, { category_id: "dining" }),
    ];
    const names = (year: number, month: number) =>
      computeCashFlow(reportRowsOf(rows), GROUPS, year, month, 2).heatmap.map((h) => h.name);
    expect(names(2025, 3)).toEqual(["Games", "Dining"]);
    expect(names(2025, 5)).toEqual(["Dining", "Games"]);
  });

  it("gives each month its own window, and a changed list new figures", () => {
    const rows = [row("2025-03-05", -1000), row("2024-12-05", -3000)];
    expect(computeCashFlow(reportRowsOf(rows), GROUPS, 2025, 3, 2).totalExpenses).toBe(40);
    expect(computeCashFlow(reportRowsOf(rows), GROUPS, 2025, 1, 2).totalExpenses).toBe(30);
    const changed = [row("2025-03-20", -2500), ...rows];
    expect(computeCashFlow(reportRowsOf(changed), GROUPS, 2025, 3, 2).totalExpenses).toBe(65);
    expect(computeCashFlow(reportRowsOf(rows), GROUPS, 2025, 3, 2).totalExpenses).toBe(40);
  });
});
