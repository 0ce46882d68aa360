import { QueryClient } from "@tanstack/react-query";
import { describe, expect, it } from "vitest";

import { CORE_EVENTS, staleKeysForEvent, type CoreEvent } from "@/lib/core-events";

const L = "ledger-1";
const transactionFamily = [
  ["transactions", L],
  ["loanInterest"],
  ["accounts", "all", L],
  ["accountDeletionInfo", L],
  ["categoryDeletionInfo", L],
  ["categoryGroupDeletionInfo", L],
];

describe("the keys each core event marks stale", () => {
  it.each<[CoreEvent, unknown, unknown[][]]>([
    [
      "running_balances_updated",
      { account_id: "a1", transactions: [] },
      [
        ["transactions", L, "account", "a1"],
        ["accounts", "all", L],
      ],
    ],
    [
      "budgets_updated",
      { ledger_id: L, year: 2024, month: 1 },
      [
        ["budgets", L],
        ["categoryDeletionInfo", L],
      ],
    ],
    ["transaction_created", { transaction: {} }, transactionFamily],
    ["transaction_updated", { transaction: {} }, transactionFamily],
    ["transaction_deleted", { transaction_id: "t1" }, transactionFamily],
    [
      "import_complete",
      { ledger_id: L, affected_months: [] },
      [
        ["accounts", "all", L],
        ["categories", L],
        ["categoryGroups", L],
        ["transactions", L],
        ["loanInterest"],
        ["accountDeletionInfo", L],
        ["categoryDeletionInfo", L],
        ["categoryGroupDeletionInfo", L],
        ["app-backups"],
        ["budgets", L],
      ],
    ],
    [
      "import_complete",
      { ledger_id: L, affected_months: [{ year: 2024, month: 2 }] },
      [
        ["accounts", "all", L],
        ["categories", L],
        ["categoryGroups", L],
        ["transactions", L],
        ["loanInterest"],
        ["accountDeletionInfo", L],
        ["categoryDeletionInfo", L],
        ["categoryGroupDeletionInfo", L],
        ["app-backups"],
        ["budgets", L, "month", 2024, 2],
        ["budgets", L, "multiMonth"],
      ],
    ],
    [
      "category_deleted",
      { category_id: "c1", reassigned_to_category_id: null },
      [
        ["categories", L],
        ["categoryGroups", L],
        ["categoryDeletionInfo", L],
        ["categoryGroupDeletionInfo", L],
        ["transactions", L],
        ["budgets", L],
        ["recurringTransactions", L, "projected"],
      ],
    ],
    [
      "categories_changed",
      { ledger_id: L },
      [
        ["categories", L],
        ["categoryGroups", L],
        ["budgets", L],
      ],
    ],
    ["categories_changed", { ledger_id: "another" }, []],
    [
      "category_group_deleted",
      { category_group_id: "g1", reassigned_to_group_id: null },
      [
        ["categories", L],
        ["categoryGroups", L],
        ["categoryGroupDeletionInfo", L],
        ["budgets", L],
      ],
    ],
    [
      "recurring_transactions_changed",
      { ledger_id: "another", materialization: null },
      [
        ["recurringTransactions", L, "projected"],
        ["transactions", L],
        ["accounts", "all", L],
        ["budgets", L],
        ["categoryDeletionInfo", L],
      ],
    ],
  ])("%s %j", (event, payload, expected) => {
    expect(staleKeysForEvent(event, payload, L)).toEqual(expected);
  });

  it("names every event the core sends", () => {
    expect(CORE_EVENTS).toHaveLength(10);
  });

  it("an import of two months leaves three-month reads and other months fresh", async () => {
    const client = new QueryClient();
    const keys = {
      january: ["budgets", L, "month", 2024, 1],
      february: ["budgets", L, "month", 2024, 2],
      march: ["budgets", L, "month", 2024, 3],
      range: ["budgets", L, "multiMonth", 2023, 12, 2024, 2],
      threeMonth: ["budgets", L, "threeMonth", 2024, 1],
      otherLedger: ["budgets", "ledger-2", "month", 2024, 1],
    };
    for (const key of Object.values(keys)) client.setQueryData(key, 1);
    const payload = {
      ledger_id: L,
      affected_months: [
        { year: 2024, month: 1 },
        { year: 2024, month: 2 },
      ],
    };
    for (const queryKey of staleKeysForEvent("import_complete", payload, L)) {
      await client.invalidateQueries({ queryKey });
    }
    const stale = Object.entries(keys)
      .filter(([, key]) => client.getQueryState(key)?.isInvalidated)
      .map(([name]) => name);
    expect(stale).toEqual(["january", "february", "range"]);
  });
});
