import { describe, expect, it } from "vitest";

import {
  changesFromSaved,
  pickUpdateRoute,
  planCreate,
  planUpdate,
  type SavedEntry,
  type StoredEntry,
} from "@/lib/register/save-routes";

function saved(overrides: Partial<SavedEntry> = {}): SavedEntry {
  return {
    id: "t1",
    account_id: "A",
    category_id: "food",
    payee: "Market",
    memo: "",
    amount: -25,
    amount_minor: -2500,
    date: "2025-03-10",
    ...overrides,
  };
}

const regular: StoredEntry = {
  id: "t1",
  account_id: "A",
  amount_minor: -2500,
  date: "2025-03-01",
  memo: "old memo",
  transfer_pair_id: null,
};
const transfer: StoredEntry = { ...regular, transfer_pair_id: "pair" };

describe("planCreate", () => {
  it.each([
    ["an outflow goes from the form's account", -2500, { from: "A", to: "B" }],
    ["an inflow comes from the target", 2500, { from: "B", to: "A" }],
    ["nothing counts as an outflow", 0, { from: "A", to: "B" }],
  ])("%s", (_, amountMinor, direction) => {
    const plan = planCreate(saved({ to_account_id: "B", amount_minor: amountMinor }));
    expect(plan).toEqual({
      command: "transaction_create_transfer",
      input: {
        from_account_id: direction.from,
        to_account_id: direction.to,
        amount_minor: Math.abs(amountMinor),
        date: "2025-03-10",
        memo: null,
      },
    });
  });

  it("creates a regular row with its signed amount and category", () => {
    expect(planCreate(saved({ memo: "weekly" }))).toEqual({
      command: "transaction_create_regular",
      input: {
        account_id: "A",
        category_id: "food",
        payee: "Market",
        memo: "weekly",
        amount_minor: -2500,
        date: "2025-03-10",
      },
    });
  });
});

describe("update routes", () => {
  it.each([
    ["a regular row stays regular", regular, {}, "update_regular"],
    [
      "a regular row with a target becomes a transfer",
      regular,
      { to_account_id: "B" },
      "convert_to_transfer",
    ],
    [
      "a transfer keeping its target stays a transfer",
      transfer,
      { to_account_id: "B" },
      "update_transfer",
    ],
    [
      "a transfer without a target becomes regular",
      transfer,
      { to_account_id: null },
      "convert_to_regular",
    ],
  ])("%s", (_, stored, overrides, route) => {
    expect(pickUpdateRoute(stored, changesFromSaved(saved(overrides), stored))).toBe(route);
  });

  it("sends a transfer's edit as date, amount and memo only, whatever the target says", () => {
    const plan = planUpdate(transfer, changesFromSaved(saved({ to_account_id: "C" }), transfer));
    expect(plan).toEqual({
      route: "update_transfer",
      command: "transaction_update_transfer",
      input: { memo: "", amount_minor: -2500, date: "2025-03-10" },
    });
  });

  it("turns a regular row into a transfer by the sign rule", () => {
    const plan = planUpdate(
      regular,
      changesFromSaved(saved({ to_account_id: "B", amount_minor: 4000, memo: "" }), regular),
    );
    expect(plan).toMatchObject({
      command: "transaction_convert_to_transfer",
      input: { from_account_id: "B", to_account_id: "A", amount_minor: 4000, memo: null },
    });
  });

  it("falls back to the stored row for what the changes leave out", () => {
    const plan = planUpdate(regular, { to_account_id: "B" });
    expect(plan.input).toEqual({
      from_account_id: "A",
      to_account_id: "B",
      amount_minor: 2500,
      date: "2025-03-01",
      memo: "old memo",
    });
  });

  it("refuses to make a transfer regular without a category, before sending anything", () => {
    const changes = changesFromSaved(saved({ category_id: null }), transfer);
    expect(() => planUpdate(transfer, changes)).toThrow("convert_to_regular requires category_id");
    expect(planUpdate(transfer, changesFromSaved(saved(), transfer))).toMatchObject({
      command: "transaction_convert_to_regular",
      input: { account_id: "A", category_id: "food", payee: "Market", amount_minor: -2500 },
    });
  });
});
