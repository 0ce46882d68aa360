import { cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { CurrencyInput } from "@/components/ui/currency-input";
import { parseCanonicalAmount } from "@/lib/format";

afterEach(cleanup);

// What every amount field stores: the field's plain text read with the currency's digits (an
// empty field is 0, "-" alone reads as nothing).
function renderField(numberFormat: string, currency: string, digits: number, symbol: string) {
  const onRefuse = vi.fn();
  let plain = "";
  function Field() {
    const [value, setValue] = useState("");
    return (
      <CurrencyInput
        aria-label="Amount"
        value={value}
        onValueChange={(next) => {
          plain = next;
          setValue(next);
        }}
        minorUnit={digits}
        numberFormat={numberFormat}
        currency={currency}
        currencySymbol={symbol}
        onRefuse={onRefuse}
      />
    );
  }
  render(<Field />);
  const input = screen.getByRole("textbox", { name: "Amount" }) as HTMLInputElement;
  return { input, onRefuse, stored: () => parseCanonicalAmount(plain, digits) };
}

const REFUSED = "refused";

// format, currency, text, stored when typed key by key, stored when pasted (or refused).
// Typing never shows one amount and stores another: a key that has no place is not taken, and
// what the field shows is what is stored. A paste is read whole or refused.
const CASES: [string, string, string, number | null, number | typeof REFUSED][] = [
  ["dot_comma", "EUR", "2.500,50", 250050, 250050],
  ["dot_comma", "EUR", "1.234.567,89", 123456789, 123456789],
  ["dot_comma", "EUR", "-2.500,50", -250050, -250050],
  ["dot_comma", "EUR", "2.500,50 €", 250050, 250050],
  ["dot_comma", "EUR", "-2.500,50 €", -250050, -250050],
  ["dot_comma", "EUR", "2 500,50", 250050, REFUSED],
  ["dot_comma", "EUR", "2500,50", 250050, 250050],
  ["dot_comma", "EUR", "2.50", 25000, REFUSED],
  ["dot_comma", "EUR", "2.500.50", 25005000, REFUSED],
  ["dot_comma", "EUR", "1,005", 100, REFUSED],
  ["dot_comma", "EUR", ",5", 50, 50],
  ["dot_comma", "EUR", "", 0, REFUSED],
  ["dot_comma", "EUR", "-", null, REFUSED],
  ["dot_comma", "EUR", "zwölf", 0, REFUSED],
  ["comma_dot", "USD", "2,500.50", 250050, 250050],
  ["comma_dot", "USD", "$2,500.50", 250050, 250050],
  ["comma_dot", "USD", "-$2,500.50", -250050, -250050],
  ["comma_dot", "USD", "1,234,567.89", 123456789, 123456789],
  ["comma_dot", "USD", "2.500,50", 250, REFUSED],
  ["comma_dot", "USD", "1.234.567,89", 123, REFUSED],
  ["comma_dot", "USD", "12,5", 12500, REFUSED],
  ["comma_dot", "USD", "1.005", 100, REFUSED],
  ["comma_dot", "USD", "-", null, REFUSED],
  ["space_comma", "EUR", "2 500,50", 250050, 250050],
  ["space_comma", "EUR", "2\u00a0500,50 €", 250050, 250050],
  ["space_comma", "EUR", "1\u202f234\u202f567,89", 123456789, 123456789],
  ["space_comma", "EUR", "-2 500,50", -250050, -250050],
  ["space_comma", "EUR", "2.500,50", 250050, REFUSED],
  ["space_comma", "EUR", "2500.50", 25005000, REFUSED],
  ["space_comma", "EUR", "25 00,5", 250050, REFUSED],
  // No minor units: a decimal mark has nothing to mark.
  ["comma_dot", "JPY", "¥1,234", 1234, 1234],
  ["dot_comma", "JPY", "1.234", 1234, 1234],
  ["dot_comma", "JPY", "1.234,5", 12345, REFUSED],
  ["space_comma", "JPY", "1 234", 1234, 1234],
  // Three minor units.
  ["comma_dot", "KWD", "1,234.567", 1234567, 1234567],
  ["dot_comma", "KWD", "1.234,567", 1234567, 1234567],
  ["dot_comma", "KWD", "-0,125", -125, -125],
  ["space_comma", "KWD", "1 234,5678", 1234567, REFUSED],
];

const DIGITS: Record<string, [number, string]> = {
  EUR: [2, "€"],
  USD: [2, "$"],
  JPY: [0, "¥"],
  KWD: [3, "KD"],
};

describe("amount field", () => {
  it.each(CASES)(
    "%s %s: %j typed stores %j, pasted %j",
    async (format, code, text, typed, pasted) => {
      const [digits, symbol] = DIGITS[code]!;
      const user = userEvent.setup();

      const keyed = renderField(format, code, digits, symbol);
      await user.click(keyed.input);
      if (text !== "") await user.keyboard(text.replace(/[{[]/g, "$&$&"));
      expect(keyed.stored()).toBe(typed);
      cleanup();

      const pasting = renderField(format, code, digits, symbol);
      await user.click(pasting.input);
      await user.paste(text);
      if (pasted === REFUSED) {
        expect(pasting.onRefuse).toHaveBeenCalledOnce();
        expect(pasting.input.value).toBe("");
      } else {
        expect(pasting.onRefuse).not.toHaveBeenCalled();
        expect(pasting.stored()).toBe(pasted);
      }
    },
  );
});

describe("amount field with a value", () => {
  function renderWith(value: string) {
    const report = vi.fn<(v: string) => void>();
    const onRefuse = vi.fn();
    function Field() {
      const [text, setText] = useState(value);
      return (
        <CurrencyInput
          aria-label="Amount"
          value={text}
          numberFormat="dot_comma"
          onValueChange={(next) => {
            setText(next);
            report(next);
          }}
          onRefuse={onRefuse}
        />
      );
    }
    render(<Field />);
    return { input: screen.getByRole("textbox", { name: "Amount" }), report, onRefuse };
  }

  it.each([
    [
      "a click",
      (user: ReturnType<typeof userEvent.setup>, input: HTMLElement) => user.click(input),
    ],
    ["the Tab key", (user: ReturnType<typeof userEvent.setup>) => user.tab()],
  ])("selects its text when focused by %s, so typing replaces it", async (_how, focus) => {
    const user = userEvent.setup();
    const { input, report } = renderWith("50");

    await focus(user, input);
    await vi.waitFor(() => expect((input as HTMLInputElement).selectionEnd).toBe(2));
    await user.keyboard("75");

    expect((input as HTMLInputElement).value).toBe("75");
    expect(report).toHaveBeenLastCalledWith("75");
  });

  it("a refused paste keeps the amount it had; a good one replaces it", async () => {
    const user = userEvent.setup();
    const { input, onRefuse } = renderWith("1234.5");

    await user.click(input);
    await user.paste("12.34");
    expect((input as HTMLInputElement).value).toBe("1.234,5");
    expect(onRefuse).toHaveBeenCalledOnce();

    await user.paste("12.345.678.901,00");
    expect(onRefuse).toHaveBeenCalledTimes(2);

    await user.paste("7.000,25");
    expect((input as HTMLInputElement).value).toBe("7.000,25");
  });
});
