import { describe, expect, it } from "vitest";

import { computeAccountHistory } from "@/features/reports/lib/account-history";
import { monthEndBalances } from "@/features/reports/lib/balances";
import { reportWindow } from "@/features/reports/lib/months";
import {
  currentTotals,
  netWorthAccounts,
  netWorthHistory,
  netWorthTrend,
  type NetWorthPoint,
} from "@/features/reports/lib/net-worth";
import { reportRowsOf } from "@/features/reports/lib/report-rows";
import { account, row } from "@/features/reports/test/fixtures";

const q1 = reportWindow(2025, 3, 3); // Jan, Feb, Mar 2025

describe("month-end balances", () => {
  it("takes each month's last row in running-balance order, whatever order they come in", () => {
    const rows = [
      row("2025-01-20", 0, { running_balance_minor: 300, created_at: "2025-01-20T09:00:00.000Z" }),
      row("2025-01-20", 0, { running_balance_minor: 900, created_at: "2025-01-21T09:00:00.000Z" }),
      row("2025-01-31", 0, {
        running_balance_minor: 700,
        id: "b",
        created_at: "2025-01-31T09:00:00.000Z",
      }),
      row("2025-01-31", 0, {
        running_balance_minor: 800,
        id: "c",
        created_at: "2025-01-31T09:00:00.000Z",
      }),
      row("2025-01-05", 0, { running_balance_minor: 100 }),
    ];
    for (const order of [rows, [...rows].reverse()]) {
      expect(monthEndBalances(reportRowsOf(order), ["checking"], q1).get("checking")).toEqual([
        800, 800, 800,
      ]);
    }
  });

  it("is 0 before an account's first row and for an account without rows", () => {
    const balances = monthEndBalances(
      reportRowsOf([row("2025-02-10", 0, { running_balance_minor: 5000 })]),
      ["checking", "empty"],
      q1,
    );
    expect(balances.get("checking")).toEqual([0, 5000, 5000]);
    expect(balances.get("empty")).toEqual([0, 0, 0]);
  });

  it("carries a balance from two years back through the whole window", () => {
    const balances = monthEndBalances(
      reportRowsOf([row("2023-03-15", 0, { account_id: "old", running_balance_minor: 123456 })]),
      ["old"],
      reportWindow(2025, 3, 12),
    );
    expect(balances.get("old")).toEqual(new Array(12).fill(123456));
  });

  it("keeps a card paid down to exactly 0 at 0 from that month on", () => {
    const rows = [
      row("2025-01-10", -30000, { account_id: "card", running_balance_minor: -30000 }),
      row("2025-03-15", 30000, { account_id: "card", running_balance_minor: 0 }),
    ];
    expect(
      monthEndBalances(reportRowsOf(rows), ["card"], reportWindow(2025, 4, 4)).get("card"),
    ).toEqual([-30000, -30000, 0, 0]);
    const accounts = [account("card", "credit", 0)];
    const history = computeAccountHistory(reportRowsOf(rows), accounts, 2025, 4, 2);
    expect(history.liabilities.lines[0]!.balances.slice(-4)).toEqual([300, 300, 0, 0]);
    const worth = netWorthHistory(reportRowsOf(rows), accounts, 2025, 4, 2);
    expect(worth.slice(-4).map((p) => p.liabilities)).toEqual([300, 300, 0, 0]);
  });
  it("carries a balance from a row dated centuries back, and ignores one centuries ahead", () => {
    const rows = [
      row("0001-01-01", 0, { running_balance_minor: 700 }),
      row("9999-12-31", 0, { running_balance_minor: 900 }),
    ];
    expect(monthEndBalances(reportRowsOf(rows), ["checking"], q1).get("checking")).toEqual([
      700, 700, 700,
    ]);
  });

  it("reads each window from the list it is given", () => {
    const rows = [
      row("2025-01-10", 0, { running_balance_minor: 100 }),
      row("2025-03-10", 0, { running_balance_minor: 300 }),
    ];
    expect(monthEndBalances(reportRowsOf(rows), ["checking"], q1).get("checking")).toEqual([
      100, 100, 300,
    ]);
    expect(
      monthEndBalances(reportRowsOf(rows), ["checking"], reportWindow(2025, 2, 2)).get("checking"),
    ).toEqual([100, 100]);
    const changed = [row("2025-02-10", 0, { running_balance_minor: 200 }), ...rows];
    expect(monthEndBalances(reportRowsOf(changed), ["checking"], q1).get("checking")).toEqual([
      100, 200, 300,
    ]);
  });
});

describe("net worth", () => {
  const accounts = [
    account("checking", "cash", 250000),
    account("brokerage", "tracking", 1000000),
    account("card", "credit", -50000),
    account("card-credit", "credit", 10000), // a card with money owed to the person
    account("car", "loan", -400000),
  ];

  it("sums the current balances by type, liabilities by size", () => {
    expect(currentTotals(accounts, 2)).toEqual({
      assets: 12500,
      liabilities: 400 + 4000,
      netWorth: 8100,
    });
  });

  it("lists the accounts largest first, cash and tracking as assets", () => {
    expect(netWorthAccounts(accounts, 2).map((a) => [a.id, a.isAsset])).toEqual([
      ["brokerage", true],
      ["car", false],
      ["checking", true],
      ["card", false],
      ["card-credit", false],
    ]);
  });

  it("uses today's balances for the selected month, even a past one", () => {
    const rows = [
      row("2024-11-30", 0, { account_id: "checking", running_balance_minor: 100000 }),
      row("2025-06-01", 0, { account_id: "checking", running_balance_minor: 250000 }),
      row("2024-12-20", 0, { account_id: "car", running_balance_minor: -410000 }),
    ];
    const two = [account("checking", "cash", 250000), account("car", "loan", -400000)];
    const history = netWorthHistory(reportRowsOf(rows), two, 2025, 1, 2);
    expect(history).toHaveLength(60);
    expect(history[0]!.label).toBe("Feb 2020");
    expect(history.slice(-3).map((p) => [p.label, p.assets, p.liabilities, p.netWorth])).toEqual([
      ["Nov 2024", 1000, 0, 1000],
      ["Dec 2024", 1000, 4100, -3100],
      ["Jan 2025", 2500, 4000, -1500],
    ]);
  });

  const point = (netWorth: number): NetWorthPoint => ({
    year: 2025,
    month: 1,
    key: "",
    label: "",
    assets: 0,
    liabilities: 0,
    netWorth,
  });

  it.each([
    ["one point", [100], null],
    ["two points", [100, 150], { vsLastMonth: 50, vsLastYear: null }],
    [
      "a year of history",
      [-200, ...new Array(11).fill(0), -50],
      { vsLastMonth: -50, vsLastYear: { change: 150, percent: 75 } },
    ],
    [
      "a year from a net worth of 0",
      [0, ...new Array(11).fill(10), 40],
      { vsLastMonth: 30, vsLastYear: { change: 40, percent: 0 } },
    ],
  ])("trend with %s", (_, values, trend) => {
    expect(netWorthTrend(values.map(point))).toEqual(trend);
  });
});

describe("account history", () => {
  it("splits the open accounts by side and totals the sizes of their balances", () => {
    const rows = [
      row("2025-01-10", 0, { account_id: "checking", running_balance_minor: 50000 }),
      row("2025-02-10", 0, { account_id: "savings", running_balance_minor: 20000 }),
      row("2025-02-10", 0, { account_id: "card", running_balance_minor: -12000 }),
      row("2025-03-10", 0, { account_id: "loan", running_balance_minor: -300000 }),
    ];
    const history = computeAccountHistory(
      reportRowsOf(rows),
      [
        account("checking", "cash", 0),
        account("savings", "tracking", 0),
        account("card", "credit", 0),
        account("loan", "loan", 0),
      ],
      2025,
      3,
      2,
    );
    expect(history.months).toHaveLength(12);
    expect(history.assets.lines.map((l) => l.id)).toEqual(["checking", "savings"]);
    expect(history.assets.totals.slice(-3)).toEqual([500, 700, 700]);
    expect(history.liabilities.lines.map((l) => l.balances.slice(-3))).toEqual([
      [0, 120, 120],
      [0, 0, 3000],
    ]);
    expect(history.liabilities.totals.slice(-3)).toEqual([0, 120, 3120]);
  });
});
