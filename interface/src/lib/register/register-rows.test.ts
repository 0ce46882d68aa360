import { describe, expect, it } from "vitest";

import {
  isEditableRow,
  newRowAccount,
  normalizeInPlace,
  normalizeTransaction,
  wholeMonthsHead,
} from "@/lib/register/register-rows";
import { dto } from "@/test/register-fixtures";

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

describe("wholeMonthsHead", () => {
  const on = (...dates: string[]) => dates.map((date) => normalizeTransaction(dto({ date }), 2));
  it.each([
    ["the whole scope", on("2025-12-02", "2025-11-20"), 2, 2],
    [
      "the oldest month, which the read may have cut",
      on("2025-12-02", "2025-12-01", "2025-11-20", "2025-11-03"),
      9,
      2,
    ],
    ["several whole months", on("2025-12-02", "2025-11-20", "2025-10-05"), 4, 2],
    ["timestamps read by their month", on("2025-12-02T10:00:00", "2025-11-30T23:00:00"), 3, 1],
  ])("keeps %s", (_, rows, total, kept) => {
    expect(wholeMonthsHead(rows, total)).toEqual(rows.slice(0, kept));
  });

  it.each([
    ["one month larger than the read", on("2025-12-09", "2025-12-02"), 5],
    ["an empty read of a scope with rows", [], 5],
  ])("has nothing for %s", (_, rows, total) => {
    expect(wholeMonthsHead(rows, total)).toBeNull();
  });
});
