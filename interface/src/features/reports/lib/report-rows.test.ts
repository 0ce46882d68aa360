import { describe, expect, it } from "vitest";

import { decodeReportRows, reportRowsOf } from "@/features/reports/lib/report-rows";
import { row } from "@/features/reports/test/fixtures";
import type { ReportRowsDto } from "@/types/api";

const reply = (): ReportRowsDto => ({
  dates: ["2025-03-02", "2025-03-01"],
  accounts: ["checking", "card"],
  categories: ["food"],
  date: [0, 1, 1],
  account: [0, 1, 0],
  category: [0, -1, 0],
  amount_minor: [-1250, 90071992547409, 5],
  budget_impact: [1, 0, 1],
  running_balance_minor: [100, -90071992547409, 1350],
});

describe("the reports' columns", () => {
  it("are the reply's columns, typed", () => {
    const rows = decodeReportRows(reply());
    expect(rows.length).toBe(3);
    expect([...rows.date]).toEqual([0, 1, 1]);
    expect([...rows.category]).toEqual([0, -1, 0]);
    expect([...rows.amountMinor]).toEqual([-1250, 90071992547409, 5]);
    expect([...rows.budgetImpact]).toEqual([1, 0, 1]);
    expect([...rows.balanceMinor]).toEqual([100, -90071992547409, 1350]);
  });

  it.each([
    ["a missing text list", { accounts: undefined }, "The reply's text lists are missing."],
    [
      "a short column",
      { account: [0, 1] },
      `The reply's "account" column does not have one value for each row.`,
    ],
    ["a date it does not list", { date: [0, 2, 1] }, `Row 1 of the reply has no valid "date".`],
    [
      "a category below none",
      { category: [0, -2, 0] },
      `Row 1 of the reply has no valid "category".`,
    ],
    [
      "a fraction",
      { amount_minor: [1, 2.5, 3] },
      `Row 1 of the reply has no valid "amount_minor".`,
    ],
    [
      "a budget flag of 2",
      { budget_impact: [1, 2, 0] },
      `Row 1 of the reply has no valid "budget_impact".`,
    ],
    [
      "a balance as text",
      { running_balance_minor: [1, "2", 3] },
      `Row 1 of the reply has no valid "running_balance_minor".`,
    ],
  ])("refuse %s", (_, change, message) => {
    expect(() => decodeReportRows({ ...reply(), ...change } as unknown as ReportRowsDto)).toThrow(
      message,
    );
  });

  it("of register rows follow the register's order, newest first, whatever order they came in", () => {
    const newest = row("2025-03-02", -100, { created_at: "2025-03-02T08:00:00.000Z", id: "b" });
    const tied = row("2025-03-02", -200, { created_at: "2025-03-02T08:00:00.000Z", id: "a" });
    const oldest = row("2025-01-15", 300, { category_id: null, account_id: "card" });
    const inOrder = reportRowsOf([newest, tied, oldest]);
    const shuffled = reportRowsOf([oldest, newest, tied]);
    for (const rows of [inOrder, shuffled]) {
      expect([...rows.amountMinor]).toEqual([-100, -200, 300]);
      expect([...rows.category]).toEqual([0, 0, -1]);
      expect(rows.accounts[rows.account[2]!]).toBe("card");
    }
    const list = [newest, tied, oldest];
    expect(reportRowsOf(list)).toBe(reportRowsOf(list));
  });
});
