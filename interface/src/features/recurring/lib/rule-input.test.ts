import { describe, expect, it } from "vitest";

import { recurringRuleInput } from "@/features/recurring/lib/rule-input";
import type { SavedEntry } from "@/lib/register/save-routes";

const monthly = { enabled: true, interval_count: 1, interval_unit: "month" as const };

function saved(overrides: Partial<SavedEntry> = {}): SavedEntry {
  return {
    id: "",
    account_id: "A",
    to_account_id: null,
    category_id: "food",
    payee: "Grocer",
    memo: "weekly",
    amount: -25,
    amount_minor: -2500,
    date: "2025-03-01",
    ...overrides,
  };
}

describe("the rule a saved row asks for", () => {
  it.each([
    ["an outflow", -2500, "A", "B"],
    ["an inflow", 2500, "B", "A"],
  ])("a transfer from %s runs by the amount's sign", (_, amountMinor, from, to) => {
    const input = recurringRuleInput(
      saved({ to_account_id: "B", category_id: "transfer", amount_minor: amountMinor }),
      monthly,
    );
    expect(input).toMatchObject({
      rule_kind: "transfer",
      source_account_id: from,
      destination_account_id: to,
      category_id: null,
      amount_minor: 2500,
      existing_transaction_id: null,
    });
  });

  it("keeps a regular row's signed amount in its own account", () => {
    expect(recurringRuleInput(saved(), { ...monthly, interval_count: 2 })).toEqual({
      rule_kind: "regular",
      source_account_id: "A",
      destination_account_id: null,
      category_id: "food",
      amount_minor: -2500,
      payee: "Grocer",
      memo: "weekly",
      start_date: "2025-03-01",
      interval_count: 2,
      interval_unit: "month",
      existing_transaction_id: null,
    });
  });

  it("links an edited row and keeps a stored transfer a transfer", () => {
    const input = recurringRuleInput(saved({ id: "t9", to_account_id: "B" }), monthly, {
      id: "t9",
      transfer_pair_id: "pair",
    });
    expect(input.rule_kind).toBe("transfer");
    expect(input.existing_transaction_id).toBe("t9");
  });
});
