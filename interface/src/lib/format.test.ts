import { describe, expect, it, vi } from "vitest";

import {
  amountPlaceholder,
  currencyFractionDigits,
  formatCompactCurrency,
  formatCount,
  formatCurrency,
  formatPercent,
  formatCurrencyFromMinor,
  formatDecimal,
  getSeparators,
  localeForNumberFormat,
  majorToMinor,
  minorToMajor,
  normalizeCurrencyCode,
  parseCanonicalAmount,
} from "@/lib/format";

// Node's Intl writes the fr-FR group separator as U+202F and puts U+00A0 before a currency
// symbol; comparing with plain blanks keeps the tables readable.
const plain = (text: string) => text.replace(/[\u00a0\u202f]/g, " ");

describe("localeForNumberFormat", () => {
  it.each([
    ["comma_dot", "en-US"],
    ["dot_comma", "de-DE"],
    ["space_comma", "fr-FR"],
    ["", undefined],
    ["COMMA_DOT", undefined],
  ])("%j → %s", (numberFormat, locale) => {
    expect(localeForNumberFormat(numberFormat)).toBe(locale);
  });
});

describe("normalizeCurrencyCode", () => {
  it.each([
    ["eur ", "EUR"],
    [" jpy", "JPY"],
    ["KWD", "KWD"],
    ["us", "USD"],
    ["", "USD"],
    [null, "USD"],
    [undefined, "USD"],
    ["EURO", "USD"],
    ["E1R", "USD"],
    ["ÉUR", "USD"],
  ])("%j → %s", (code, expected) => {
    expect(normalizeCurrencyCode(code)).toBe(expected);
  });
});

describe("currencyFractionDigits", () => {
  it.each([
    ["USD", 2],
    ["EUR", 2],
    ["JPY", 0],
    ["jpy ", 0],
    ["KWD", 3],
    ["BHD", 3],
    ["ZZ", 2],
  ])("%j has %i", (code, digits) => {
    expect(currencyFractionDigits(code)).toBe(digits);
  });
});

describe("minorToMajor", () => {
  it.each([
    [1234, 2, 12.34],
    [1234, 0, 1234],
    [1234, 3, 1.234],
    [-5, 2, -0.05],
    [null, 2, 0],
    [undefined, 3, 0],
    [1234, -2, 1234],
  ])("%j with %i digits → %d", (minor, digits, major) => {
    expect(minorToMajor(minor, digits)).toBe(major);
  });
});

describe("majorToMinor", () => {
  it.each([
    [12.34, 2, 1234],
    [1.234, 3, 1234],
    [0.1 + 0.2, 2, 30],
    [19.99, 2, 1999],
    [1.15, 2, 115],
    [-0.05, 2, -5],
    [12.5, 0, 13],
    [1234, 0, 1234],
    [-0.001, 2, 0],
    [5, -1, 5],
  ])("%d with %i digits → %i", (major, digits, minor) => {
    expect(majorToMinor(major, digits)).toBe(minor);
  });

  it("rounds when the decimal text cannot be read back", () => {
    // toFixed writes 1e+21 in exponent form, which the reader refuses.
    expect(majorToMinor(1e21, 2)).toBe(1e23);
  });

  it("follows the ledger's digits after a currency change", () => {
    expect(majorToMinor(12.34, 2)).toBe(1234);
    expect(majorToMinor(12.34, 0)).toBe(12);
  });
});

describe("parseCanonicalAmount", () => {
  it.each([
    ["12", 0, 12],
    ["12.", 0, 12],
    ["12.5", 0, null],
    ["12.5", 2, 1250],
    ["12.34", 2, 1234],
    ["  12.34  ", 2, 1234],
    ["+3", 2, 300],
    ["-.05", 2, -5],
    [".5", 2, 50],
    ["-0.00", 2, 0],
    ["", 2, 0],
    ["   ", 2, 0],
    [".", 2, null],
    ["-", 2, null],
    ["+", 2, null],
    ["1,000", 2, null],
    ["1.234", 2, null],
    ["1.234", 3, 1234],
    ["1.2.3", 2, null],
    ["--1", 2, null],
    ["+-1", 2, null],
    ["1e3", 2, null],
    ["1 000", 2, null],
    ["١٢", 0, null],
  ])("%j with %i digits → %j", (text, digits, expected) => {
    expect(parseCanonicalAmount(text, digits)).toBe(expected);
  });

  it.each([
    ["9007199254740991", 0, 9007199254740991],
    ["-9007199254740991", 0, -9007199254740991],
    ["9007199254740992", 0, null],
    ["9007199254740992.00", 2, null],
    ["0.99999999999999999", 17, null],
    ["90071992547409.91", 2, 9007199254740991],
    ["90071992547409.92", 2, null],
    ["9007199254740991", 2, null],
  ])(
    "keeps both parts and the total within the safe integers: %j with %i digits → %j",
    (text, digits, expected) => {
      expect(parseCanonicalAmount(text, digits)).toBe(expected);
    },
  );
});

describe("formatCurrency", () => {
  // Each currency with its own minor unit, in all three number formats.
  it.each([
    [1234.5, "USD", "comma_dot", "$1,234.50"],
    [1234.5, "USD", "dot_comma", "1.234,50 $"],
    [1234.5, "USD", "space_comma", "1 234,50 $US"],
    [1234.5, "JPY", "comma_dot", "¥1,235"],
    [1234.5, "JPY", "dot_comma", "1.235 ¥"],
    [1234.5, "JPY", "space_comma", "1 235 JPY"],
    [1234.567, "KWD", "comma_dot", "KWD 1,234.567"],
    [1234.567, "KWD", "dot_comma", "1.234,567 KWD"],
    [1234.567, "BHD", "space_comma", "1 234,567 BHD"],
    [-1234.5, "USD", "comma_dot", "-$1,234.50"],
    [-1234.5, "EUR", "dot_comma", "-1.234,50 €"],
  ])("%d %s %s → %s", (major, currency, numberFormat, expected) => {
    expect(plain(formatCurrency(major, currency, numberFormat))).toBe(expected);
  });

  it.each([
    [1.5, "USD", 0, "$2"],
    [1.2345, "USD", 3, "$1.235"],
    [1.5, "JPY", 2, "¥1.50"],
  ])("given digits win over the currency's own: %d %s with %i", (major, currency, digits, text) => {
    expect(formatCurrency(major, currency, "comma_dot", digits)).toBe(text);
  });

  it.each([
    ["eur ", "€1.00"],
    ["us", "$1.00"],
    ["", "$1.00"],
  ])("reads the code %j as written in upper case or as USD", (currency, expected) => {
    expect(formatCurrency(1, currency, "comma_dot")).toBe(expected);
  });

  it.each([-0, -0.001, -0.004])("writes %d as a zero without a sign", (major) => {
    expect(formatCurrency(major, "USD", "comma_dot")).toBe("$0.00");
  });

  it("uses the web view's own locale for an unknown number format", () => {
    const expected = new Intl.NumberFormat(undefined, { style: "currency", currency: "USD" });
    expect(formatCurrency(1234.5, "USD", "unknown")).toBe(expected.format(1234.5));
  });

  it("falls back to two decimals when the web view refuses the digits", () => {
    expect(formatCurrency(1.5, "USD", "comma_dot", 500)).toBe("$1.50");
  });

  it("builds one formatter per combination and reuses it", () => {
    const NumberFormat = Intl.NumberFormat;
    const spy = vi.spyOn(Intl, "NumberFormat").mockImplementation(function (locales, options) {
      return new NumberFormat(locales, options);
    });
    formatCurrency(1, "CHF", "dot_comma", 4);
    formatCurrency(2, "CHF", "dot_comma", 4);
    formatCurrencyFromMinor(30000, "CHF", "dot_comma", 4);
    expect(spy).toHaveBeenCalledTimes(1);
    formatCurrency(1, "CHF", "space_comma", 4);
    expect(spy).toHaveBeenCalledTimes(2);
  });
});

describe("formatCurrencyFromMinor", () => {
  it.each([
    [123456, "USD", "comma_dot", 2, "$1,234.56"],
    [123456, "KWD", "dot_comma", 3, "123,456 KWD"],
    [123456, "JPY", "space_comma", 0, "123 456 JPY"],
    [-5, "USD", "comma_dot", 2, "-$0.05"],
    [null, "USD", "comma_dot", 2, "$0.00"],
  ])("%j %s %s %i → %s", (minor, currency, numberFormat, digits, expected) => {
    expect(plain(formatCurrencyFromMinor(minor, currency, numberFormat, digits))).toBe(expected);
  });
});

describe("formatDecimal", () => {
  it.each([
    [1234.5, "comma_dot", undefined, "1,234.50"],
    [1234.5, "dot_comma", undefined, "1.234,50"],
    [1234.5, "space_comma", undefined, "1 234,50"],
    [1234.5678, "comma_dot", 3, "1,234.568"],
    [1234.5, "dot_comma", 0, "1.235"],
    [-0.001, "comma_dot", 2, "0.00"],
  ])("%d %s %j → %s", (value, numberFormat, digits, expected) => {
    expect(plain(formatDecimal(value, numberFormat, digits))).toBe(expected);
  });
});

describe("formatCompactCurrency", () => {
  it.each([
    [1234.56, "USD", "comma_dot", "$1,235"],
    [1234.56, "EUR", "dot_comma", "1.235 €"],
    [1234.567, "KWD", "space_comma", "1 235 KWD"],
    [-99.5, "usd", "comma_dot", "-$100"],
    [-0.4, "USD", "comma_dot", "$0"],
  ])("%d %s %s → %s", (major, currency, numberFormat, expected) => {
    expect(plain(formatCompactCurrency(major, currency, numberFormat))).toBe(expected);
  });
});

describe("getSeparators", () => {
  it.each([
    ["comma_dot", ",", "."],
    ["dot_comma", ".", ","],
    ["space_comma", " ", ","],
    ["unknown", ",", "."],
  ])("%s → %j and %j", (numberFormat, thousands, decimal) => {
    expect(getSeparators(numberFormat)).toEqual({ thousands, decimal });
  });
});

describe("amountPlaceholder", () => {
  it.each([
    [0, "comma_dot", "0"],
    [2, "comma_dot", "0.00"],
    [3, "comma_dot", "0.000"],
    [2, "dot_comma", "0,00"],
    [0, "space_comma", "0"],
  ])("%i digits in %s: %s", (digits, numberFormat, placeholder) => {
    expect(amountPlaceholder(digits, numberFormat)).toBe(placeholder);
  });
});

describe("formatCount", () => {
  it.each([
    [1, "account", "1 account"],
    [2, "category", "2 categories"],
    [3, "budget", "3 budgets"],
    [0, "transaction", "0 transactions"],
  ])("%i %s → %s", (count, word, expected) => {
    expect(formatCount(count, word)).toBe(expected);
  });

  it("groups thousands the local way", () => {
    expect(formatCount(1234, "transaction")).toBe(`${(1234).toLocaleString()} transactions`);
    expect(formatCount(1234, "transaction")).not.toBe("1234 transactions");
  });
});

describe("percentages", () => {
  it.each([
    ["comma_dot", 12.345, 1, "12.3%"],
    ["dot_comma", 12.345, 1, "12,3\u00a0%"],
    ["space_comma", -0.04, 1, "0,0\u00a0%"],
    ["dot_comma", 1234.5, 0, "1.235\u00a0%"],
  ])("%s: %d with %i decimals reads %j", (numberFormat, value, digits, text) => {
    expect(formatPercent(value, numberFormat, digits)).toBe(text);
  });
});
