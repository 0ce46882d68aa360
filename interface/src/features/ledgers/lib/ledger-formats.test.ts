import { describe, expect, it } from "vitest";

import { previewAmount, previewMinorUnit, statsItems } from "@/features/ledgers/lib/ledger-formats";
import type { CurrencyDto } from "@/types/api";

const currencies: CurrencyDto[] = [
  { code: "JPY", name: "Japanese Yen", symbol: "¥", minor_unit: 0 },
];

describe("preview amount", () => {
  it.each([
    ["USD", "comma_dot", 2, "$1,234.56"],
    ["JPY", "comma_dot", 0, "¥1,235"],
    ["KWD", "comma_dot", 3, "KWD 1,234.560"],
  ])("%s in %s with %i digits reads %s", (code, format, digits, expected) => {
    expect(previewAmount(code, format, digits).replace(/\s/g, " ")).toBe(expected);
  });

  it("follows the number format's separators", () => {
    expect(previewAmount("EUR", "dot_comma", 2).replace(/\s/g, " ")).toBe("1.234,56 €");
  });

  it("takes the digits from the currency list before any fallback", () => {
    expect(previewMinorUnit(currencies, "JPY", 2)).toBe(0);
    expect(previewMinorUnit(currencies, "ZZZ", 3)).toBe(3);
    expect(previewMinorUnit(currencies, "ZZZ")).toBe(2);
    expect(previewMinorUnit(undefined, "JPY")).toBe(2);
    expect(previewMinorUnit(undefined, "JPY", null)).toBe(2);
  });
});

describe("statistics line", () => {
  it("counts with singular and plural words", () => {
    expect(
      statsItems({
        ledger_id: "a",
        account_count: 1,
        transaction_count: 0,
        category_count: 12,
        last_transaction_date: null,
      }),
    ).toEqual({
      accounts: "1 account",
      transactions: "0 transactions",
      categories: "12 categories",
    });
  });

  it.each([
    ["comma_dot", "20,000 transactions"],
    ["dot_comma", "20.000 transactions"],
    ["space_comma", "20\u202f000 transactions"],
  ])("groups the counts of a %s ledger as it writes numbers", (numberFormat, text) => {
    const stats = {
      ledger_id: "a",
      account_count: 1,
      transaction_count: 20000,
      category_count: 1,
      last_transaction_date: null,
    };
    expect(statsItems(stats, numberFormat).transactions).toBe(text);
  });
});
