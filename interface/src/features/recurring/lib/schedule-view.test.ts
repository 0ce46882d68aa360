import { describe, expect, it } from "vitest";

import {
  scheduleAccountText,
  scheduleAsRow,
  scheduleStatus,
  scheduleTitle,
  scheduleUpdateInput,
  sectionVisible,
  signedAmountMinor,
  sweepNotice,
  type RecurringSweepStatus,
} from "@/features/recurring/lib/schedule-view";
import type { RecurringMaterializationResultDto, RecurringRuleDto } from "@/types/api";

function rule(overrides: Partial<RecurringRuleDto> = {}): RecurringRuleDto {
  return {
    id: "r1",
    ledger_id: "ledger-1",
    rule_kind: "regular",
    source_account_id: "A",
    destination_account_id: null,
    category_id: "food",
    payee: "Rent",
    memo: null,
    amount_minor: -120000,
    start_date: "2025-01-05",
    next_date: "2025-03-05",
    interval_count: 1,
    interval_unit: "month",
    anchor_day: 5,
    anchor_is_month_end: false,
    stopped_at: null,
    revision: 3,
    source_account_name: "Checking",
    destination_account_name: null,
    category_display: "Housing: Rent",
    source_account_is_closed: false,
    destination_account_is_closed: null,
    created_at: "",
    updated_at: "",
    ...overrides,
  };
}

const transfer = (overrides: Partial<RecurringRuleDto> = {}) =>
  rule({
    rule_kind: "transfer",
    destination_account_id: "B",
    destination_account_name: "Savings",
    destination_account_is_closed: false,
    category_id: null,
    category_display: null,
    payee: null,
    amount_minor: 25000,
    ...overrides,
  });

const materialization = (
  overrides: Partial<RecurringMaterializationResultDto> = {},
): RecurringMaterializationResultDto => ({
  generated_occurrence_count: 0,
  created_transaction_count: 0,
  blocked_rules: [],
  failed_rules: [],
  has_more_due: false,
  ...overrides,
});

const failed = (id: string, message = "Category not found: x") => ({
  recurring_transaction_id: id,
  code: "not_found",
  message,
});

describe("a transfer schedule seen from each register", () => {
  it.each([
    ["A's register", "A", "Transfer to Savings", -25000],
    ["B's register", "B", "Transfer from Checking", 25000],
    ["the all-accounts view", undefined, "Transfer to Savings", -25000],
  ])("in %s", (_, accountId, title, amount) => {
    expect(scheduleTitle(transfer(), accountId)).toBe(title);
    expect(signedAmountMinor(transfer(), accountId)).toBe(amount);
  });

  it("names missing accounts plainly", () => {
    const nameless = transfer({ source_account_name: null, destination_account_name: "" });
    expect(scheduleTitle(nameless, "A")).toBe("Transfer to account");
    expect(scheduleTitle(nameless, "B")).toBe("Transfer from account");
    expect(scheduleAccountText(nameless)).toBe("Account → Account");
  });

  it("keeps a regular schedule's own sign and payee everywhere", () => {
    expect(signedAmountMinor(rule({ amount_minor: 5000 }), "A")).toBe(5000);
    expect(scheduleTitle(rule(), undefined)).toBe("Rent");
  });
});

describe("the line under a schedule's title", () => {
  it.each([
    [
      "a closed destination",
      transfer({ destination_account_is_closed: true }),
      [],
      "Blocked: Savings",
    ],
    [
      "both accounts closed, over a failure",
      transfer({ source_account_is_closed: true, destination_account_is_closed: true }),
      [failed("r1")],
      "Blocked: Checking, Savings",
    ],
    ["a failed generation", rule(), [failed("r1")], "Needs attention: Category not found: x"],
    ["another schedule's failure", rule(), [failed("r2")], "Every 1 month"],
    ["a plural interval", rule({ interval_count: 2, interval_unit: "week" }), [], "Every 2 weeks"],
  ])("%s", (_, schedule, failures, text) => {
    expect(scheduleStatus(schedule, failures).text).toBe(text);
  });
});

describe("the sweep's notice", () => {
  const status = (
    result: RecurringMaterializationResultDto | null,
    error: string | null = null,
  ): RecurringSweepStatus => ({ result, error });

  it.each([
    ["nothing to say", status(materialization()), null],
    [
      "an error first",
      status(null, "Recurring transactions could not be updated."),
      "Recurring transactions could not be updated.",
    ],
    [
      "overdue work over failures",
      status(materialization({ has_more_due: true, failed_rules: [failed("r1"), failed("r2")] })),
      "More overdue recurring transactions remain to be generated.",
    ],
    [
      "one failure, singular",
      status(materialization({ failed_rules: [failed("r1")] })),
      "1 recurring schedule could not be generated.",
    ],
    [
      "two failures",
      status(materialization({ failed_rules: [failed("r1"), failed("r2")] })),
      "2 recurring schedules could not be generated.",
    ],
  ])("%s", (_, sweep, notice) => {
    expect(sweepNotice(sweep)).toBe(notice);
  });

  it("keeps an empty section away unless the sweep left something behind", () => {
    const quiet = { loading: false, failed: false, scheduleCount: 0 };
    expect(sectionVisible({ ...quiet, status: status(materialization()) })).toBe(false);
    expect(
      sectionVisible({
        ...quiet,
        status: status(materialization({ failed_rules: [failed("r")] })),
      }),
    ).toBe(true);
    expect(sectionVisible({ ...quiet, loading: true, status: status(null) })).toBe(true);
  });
});

describe("editing a schedule in the entry form", () => {
  const recurrence = { enabled: true, interval_count: 2, interval_unit: "week" as const };

  it("opens a transfer from its destination with the source as target", () => {
    const row = scheduleAsRow(transfer(), "B", 2);
    expect(row).toMatchObject({
      account_id: "B",
      amount: 250,
      date: "2025-03-05",
      payee: "Transfer: Checking",
      transfer_pair_id: "projected-r1",
      transfer_account_id: "A",
      transfer_type: "regular_transfer",
      budget_impact: false,
    });
  });

  it("saves a transfer edited from its destination the right way round", () => {
    const saved = {
      ...scheduleAsRow(transfer(), "B", 2),
      to_account_id: "C",
      amount: 30,
      amount_minor: 3000,
      date: "2025-04-01",
      memo: "top-up",
    };
    expect(scheduleUpdateInput(transfer(), "destination", saved, recurrence, 3)).toEqual({
      source_account_id: "C",
      destination_account_id: "B",
      category_id: null,
      payee: "",
      memo: "top-up",
      start_date: "2025-04-01",
      interval_count: 2,
      interval_unit: "week",
      amount_minor: 3000,
      expected_revision: 3,
    });
  });

  it("keeps a regular schedule's sign and sends no destination", () => {
    const saved = { ...scheduleAsRow(rule(), "A", 2), to_account_id: null };
    expect(scheduleUpdateInput(rule(), "source", saved, recurrence, 7)).toMatchObject({
      source_account_id: "A",
      destination_account_id: null,
      category_id: "food",
      payee: "Rent",
      amount_minor: -120000,
      expected_revision: 7,
    });
  });
});
