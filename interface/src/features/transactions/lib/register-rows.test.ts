import { describe, expect, it } from "vitest";

import {
  isEditableRow,
  newRowAccount,
  normalizeInPlace,
  normalizeTransaction,
} from "@/features/transactions/lib/register-rows";
import { dto } from "@/features/transactions/test/fixtures";

describe("normalizeTransaction", () => {
  it.each([
    [2, -1234, -12.34],
    [0, -1234, -1234],
    [3, 1234, 1.234],
  ])("with %i minor digits turns %i minor units into %d", (digits, minor, major) => {
    expect(normalizeTransaction(dto({ amount_minor: minor }), digits).amount).toBe(major);
  });

  it.each([
    ["a name the core gave", { category_display: "Rent" }, "Rent"],
    [
      "a category that could not be named",
      { category_display: null, category_has_value: true },
      "Unknown category",
    ],
    [
      "no category",
      { category_display: null, category_has_value: false, category_id: null },
      "Uncategorized",
    ],
  ])("shows %s", (_, overrides, shown) => {
    expect(normalizeTransaction(dto(overrides), 2).category_display).toBe(shown);
  });

  it("fills the display fields and marks transfers", () => {
    const row = normalizeTransaction(
      dto({ memo: null, account_name: null, display_payee: null, transfer_pair_id: "p1" }),
      2,
    );
    expect(row).toMatchObject({
      memo: "",
      account_name: "",
      display_payee: "Shop",
      is_transfer: true,
    });
  });

  it("gives the same rows in place as by copying", () => {
    const fresh = [dto({ memo: null, category_display: null }), dto({ transfer_pair_id: "p" })];
    const copies = fresh.map((t) => normalizeTransaction(structuredClone(t), 2));
    expect(normalizeInPlace(fresh, 2)).toEqual(copies);
  });
});

describe("isEditableRow", () => {
  it.each([
    ["a plain row", {}, true],
    ["a loan-interest row", { loan_interest_posting_id: "x" }, false],
    ["a row of a closed account", { account_is_closed: true }, false],
    [
      "a transfer whose other account is closed",
      { transfer_pair_id: "p", transfer_account_is_closed: true },
      false,
    ],
  ])("%s: %s", (_, overrides, editable) => {
    expect(isEditableRow(normalizeTransaction(dto(overrides), 2))).toBe(editable);
  });
});

describe("newRowAccount", () => {
  const accounts = [
    { id: "closed", is_closed: true },
    { id: "open", is_closed: false },
  ];
  it.each([
    ["asked for", "asked", "page", "asked"],
    ["the register's", undefined, "page", "page"],
    ["the first open one", undefined, undefined, "open"],
  ])("takes the account %s", (_, requested, page, expected) => {
    expect(newRowAccount(requested, page, accounts)).toBe(expected);
  });

  it("falls back to a closed account, then to none", () => {
    expect(newRowAccount(undefined, undefined, [{ id: "closed", is_closed: true }])).toBe("closed");
    expect(newRowAccount(undefined, undefined, [])).toBe("");
  });
});
