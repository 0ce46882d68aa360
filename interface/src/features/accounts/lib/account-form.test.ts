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
    ["  ", "loan", null, "Account name is required."],
    ["Car", "loan", null, "Loan accounts require a payment category."],
    ["Car", "loan", "", "Loan accounts require a payment category."],
    ["Fund", "tracking", null, "Tracking accounts require a contribution category."],
    ["Car", "loan", "c1", null],
    ["Checking", "cash", null, null],
    ["Visa", "credit", null, null],
  ] as const)("name %j, type %s, category %j: %j", (name, type, category, error) => {
    expect(accountFormError(name, type, category)).toBe(error);
  });
});
