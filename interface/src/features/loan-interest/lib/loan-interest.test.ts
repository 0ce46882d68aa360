import { describe, expect, it } from "vitest";

import {
  adjustmentHint,
  currentRate,
  lastOfMonth,
  parseRateInput,
  pastInterestSentence,
  postingBreakdown,
  rateBadge,
  refreshCounts,
  refreshStatusLabel,
  statementAdjustment,
  statementTargetBalance,
} from "@/features/loan-interest/lib/loan-interest";
import type {
  LoanInterestPostingDto,
  LoanInterestRateDto,
  LoanInterestRecalculationItemDto,
} from "@/types/api";

describe("rate entry", () => {
  it.each([
    ["4,5", 4_500_000],
    [" 4.25 ", 4_250_000],
    ["100", 100_000_000],
    ["0", 0],
    [".5", 500_000],
    ["4.123456789", 4_123_457],
    ["100.01", null],
    ["-1", null],
    ["", null],
    ["abc", null],
    ["4.5%", null],
    ["1,2,3", null],
  ])("%j reads as %j", (text, expected) => {
    expect(parseRateInput(text)).toBe(expected);
  });
});

describe("current and upcoming rates", () => {
  const rate = (effective_date: string, annual_rate_micropct: number): LoanInterestRateDto => ({
    account_id: "loan",
    effective_date,
    annual_rate_micropct,
    created_at: "",
    updated_at: "",
  });
  const rates = [
    rate("2025-03-01", 6_000_000),
    rate("2025-01-01", 5_000_000),
    rate("2025-04-01", 7_000_000),
  ];

  it("takes the latest rate on or before today and leaves later ones upcoming", () => {
    const today = "2025-03-20";
    const current = currentRate(rates, today);
    expect(current?.annual_rate_micropct).toBe(6_000_000);
    expect(rates.map((r) => rateBadge(r, current, today))).toEqual(["Current", null, "Upcoming"]);
  });

  it("has no current rate before the first one starts", () => {
    expect(currentRate(rates, "2024-12-31")).toBeNull();
    expect(currentRate(rates, "2025-01-01")?.annual_rate_micropct).toBe(5_000_000);
  });
});

describe("statement adjustment", () => {
  it.each([
    // owed, current balance, target, adjustment, hint
    [105_000, -100_000, -105_000, -5_000, "This adjustment increases the amount owed."],
    [95_000, -100_000, -95_000, 5_000, "This adjustment decreases the amount owed."],
    [100_000, -100_000, -100_000, 0, "The ledger already matches this statement balance."],
    [0, -100_000, 0, 100_000, "This adjustment decreases the amount owed."],
  ])("owing %d against %d", (owed, balance, target, adjustment, hint) => {
    expect(statementTargetBalance(owed)).toBe(target);
    expect(statementAdjustment(owed, balance)).toBe(adjustment);
    expect(adjustmentHint(statementAdjustment(owed, balance))).toBe(hint);
  });

  it("asks for an amount before there is one", () => {
    expect(adjustmentHint(null)).toBe("Enter the statement balance to calculate the adjustment.");
  });
});

describe("month ends", () => {
  it.each([
    [2024, 2, "2024-02-29"],
    [2025, 2, "2025-02-28"],
    [2025, 12, "2025-12-31"],
    [2025, 4, "2025-04-30"],
  ])("%d-%d ends on %s", (year, month, expected) => {
    expect(lastOfMonth(year, month)).toBe(expected);
  });
});

describe("posting breakdown", () => {
  const posting = (calculation_json: string): LoanInterestPostingDto => ({
    id: "p1",
    account_id: "loan",
    ledger_id: "ledger-1",
    year: 2024,
    month: 2,
    period_start: "2024-02-01",
    period_end: "2024-02-29",
    opening_balance_minor: -100_000,
    interest_amount_minor: 397,
    calculation_json,
    calculation_version: 1,
    transaction_id: "t1",
    created_at: "",
    updated_at: "",
  });

  it("reads the stored calculation", () => {
    const stored = {
      days_in_period: 29,
      opening_balance_minor: -100_000,
      interest_amount_minor: 397,
      segments: [
        {
          period_start: "2024-02-01",
          period_end: "2024-02-29",
          days: 29,
          annual_rate_micropct: 5_000_000,
        },
      ],
    };
    expect(postingBreakdown(posting(JSON.stringify(stored))).segments).toHaveLength(1);
  });

  it.each(["not json", "{}", '{"segments":"none"}', "null", "[]"])(
    "falls back to the posting's own figures for %j",
    (text) => {
      const breakdown = postingBreakdown(posting(text));
      expect(breakdown).toMatchObject({
        days_in_period: 29,
        opening_balance_minor: -100_000,
        interest_amount_minor: 397,
        segments: [],
      });
    },
  );
});

describe("refresh items", () => {
  const item = (
    overrides: Partial<LoanInterestRecalculationItemDto>,
  ): LoanInterestRecalculationItemDto => ({
    year: 2025,
    month: 1,
    old_interest_amount_minor: 100,
    new_interest_amount_minor: 120,
    old_opening_balance_minor: -10_000,
    new_opening_balance_minor: -10_000,
    mutable: true,
    blocked_reason: null,
    ...overrides,
  });

  it.each([
    [item({}), "Needs refresh"],
    [item({ old_interest_amount_minor: null }), "New posting"],
    [item({ mutable: false }), "Locked"],
    [
      item({ mutable: false, blocked_reason: "Interest transaction is reconciled" }),
      "Reconciled · skipped",
    ],
    [item({ mutable: false, blocked_reason: "Statement LOCKED" }), "Locked · skipped"],
    [item({ mutable: false, blocked_reason: "Out of range" }), "Skipped"],
  ])("%# is labelled %s", (row, label) => {
    expect(refreshStatusLabel(row)).toBe(label);
  });

  it("counts each item once", () => {
    const items = [
      item({}),
      item({ old_interest_amount_minor: null }),
      item({ old_interest_amount_minor: null }),
      item({ mutable: false, old_interest_amount_minor: null }),
    ];
    expect(refreshCounts(items)).toEqual({ needsRefresh: 1, newPostings: 2, locked: 1 });
  });
});

describe("the set-up estimate's sentence", () => {
  it.each([
    [0, "comma_dot", "No past months will be added."],
    [1, "comma_dot", "Turning this on will add 1 past interest transaction totaling T."],
    [1200, "comma_dot", "Turning this on will add 1,200 past interest transactions totaling T."],
    [1200, "dot_comma", "Turning this on will add 1.200 past interest transactions totaling T."],
  ])("%i months in %s", (count, numberFormat, sentence) => {
    expect(pastInterestSentence(count, "T", numberFormat)).toBe(sentence);
  });
});
