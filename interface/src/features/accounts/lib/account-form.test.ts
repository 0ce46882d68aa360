import { describe, expect, it } from "vitest";

import { accountFormError, readOpeningBalance } from "@/features/accounts/lib/account-form";

describe("readOpeningBalance", () => {
  it.each([
    // text, minor-unit digits, minor units or null
    ["", 2, 0],
    ["   ", 2, 0],
    ["12.34", 2, 1234],
    ["12.345", 2, null],
    ["12.345", 3, 12345],
    ["-250.5", 2, -25050],
    ["1500", 0, 1500],
    ["15.5", 0, null],
    ["-", 2, null],
    ["1,000", 2, null],
  ])("reads %j with %i digits as %j", (text, digits, minor) => {
    expect(readOpeningBalance(text, digits)).toBe(minor);
  });
});

describe("accountFormError", () => {
  it.each([
    ["  ", "loan", null, "Account name is required.", "name"],
    ["Car", "loan", null, "Loan accounts require a payment category.", "category"],
    ["Car", "loan", "", "Loan accounts require a payment category.", "category"],
    ["Fund", "tracking", null, "Tracking accounts require a contribution category.", "category"],
  ] as const)("name %j, type %s, category %j: %j on %s", (name, type, category, message, field) => {
    expect(accountFormError(name, type, category)).toEqual({ message, field });
  });

  it.each([
    ["Car", "loan", "c1"],
    ["Checking", "cash", null],
    ["Visa", "credit", null],
  ] as const)("name %j, type %s, category %j: sendable", (name, type, category) => {
    expect(accountFormError(name, type, category)).toBeNull();
  });
});
