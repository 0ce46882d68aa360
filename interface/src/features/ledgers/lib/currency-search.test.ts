import { describe, expect, it } from "vitest";

import {
  currencyButtonText,
  currencyEntryText,
  filterCurrencies,
} from "@/features/ledgers/lib/currency-search";
import type { CurrencyDto } from "@/types/api";

const currencies: CurrencyDto[] = [
  { code: "USD", name: "United States Dollar", symbol: "$", minor_unit: 2 },
  { code: "EUR", name: "Euro", symbol: "€", minor_unit: 2 },
  { code: "JPY", name: "Japanese Yen", symbol: "¥", minor_unit: 0 },
  { code: "KWD", name: "Kuwaiti Dinar", symbol: "KD", minor_unit: 3 },
  { code: "XBA", name: "European Composite Unit", symbol: "", minor_unit: 0 },
];

describe("currency picker texts", () => {
  it.each([
    ["eur", ["EUR", "XBA"]],
    ["YEN", ["JPY"]],
    ["us", ["USD"]],
    ["dinar", ["KWD"]],
    ["", ["USD", "EUR", "JPY", "KWD", "XBA"]],
    ["pound", []],
  ])("searching %j finds %j by code or name", (search, expected) => {
    expect(filterCurrencies(currencies, search).map((c) => c.code)).toEqual(expected);
  });

  it("does not match scattered letters the way a fuzzy search would", () => {
    // J and Y both occur in "JPY", but not side by side.
    expect(filterCurrencies(currencies, "jy")).toEqual([]);
  });

  it.each([
    ["EUR", currencies, "EUR - Euro"],
    ["EUR", undefined, "EUR - loading..."],
    ["ZZZ", currencies, "ZZZ - loading..."],
    ["", currencies, "Select currency..."],
  ])("the button for %j reads the entry or a stand-in", (code, list, expected) => {
    expect(currencyButtonText(code, list)).toBe(expected);
  });

  it("writes each entry with its symbol, leaving out an empty one", () => {
    expect(currencyEntryText(currencies[2]!)).toBe("JPY - Japanese Yen (¥)");
    expect(currencyEntryText(currencies[4]!)).toBe("XBA - European Composite Unit");
  });
});
