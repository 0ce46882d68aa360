// Reading an amount that a person wrote in the ledger's own number format, as a whole text (a
// paste). Only the format's decimal mark is a decimal mark; its group marks may stand only
// between groups of three digits, so "2.50" in a "10.000,00" ledger is refused instead of being
// read as 250.
import { getSeparators, localeForNumberFormat, parseCanonicalAmount } from "@/lib/format";

const SPACES = [" ", "\u00a0", "\u202f"];

export function groupMarks(numberFormat: string): string[] {
  const { thousands } = getSeparators(numberFormat);
  return thousands === " " ? SPACES : [thousands];
}

export interface AmountTextOptions {
  numberFormat: string;
  /** The currency's minor-unit digits: no more decimals are accepted. */
  digits: number;
  /** Code of the ledger's currency; its code and symbols may stand before or after the number. */
  currency?: string;
  /** The ledger's own symbol, when it has one of its own. */
  currencySymbol?: string;
}

function currencySymbols(currency: string | undefined, own: string | undefined, locale?: string) {
  const symbols = new Set<string>();
  if (own) symbols.add(own.trim());
  if (currency) {
    symbols.add(currency.toUpperCase());
    for (const display of ["symbol", "narrowSymbol"] as const) {
      for (const where of [locale, "en-US"]) {
        try {
          const parts = new Intl.NumberFormat(where, {
            style: "currency",
            currency,
            currencyDisplay: display,
          }).formatToParts(1);
          const symbol = parts.find((p) => p.type === "currency")?.value;
          if (symbol) symbols.add(symbol);
        } catch {
          // A code the web view does not know has no symbols beyond itself.
        }
      }
    }
  }
  symbols.delete("");
  // Longest first, so "US$" is taken whole before "$".
  return [...symbols].sort((a, b) => b.length - a.length);
}

function trimSpaces(text: string): string {
  return text.replace(/^\s+|\s+$/g, "");
}

// The number part with the sign and one currency symbol taken off, in any of the orders the
// locales write them: "-€2.50", "€-2.50", "-2,50 €", "2,50 € -" is not one of them.
function stripDecorations(text: string, symbols: string[]): { sign: 1 | -1; body: string } | null {
  let rest = trimSpaces(text);
  let sign: 1 | -1 = 1;
  let signed = false;
  let symbolTaken = false;
  const takeSign = () => {
    if (signed) return;
    const first = rest[0];
    if (first === "-" || first === "\u2212" || first === "+") {
      signed = true;
      if (first !== "+") sign = -1;
      rest = trimSpaces(rest.slice(1));
    }
  };
  const takeSymbol = (atStart: boolean) => {
    if (symbolTaken) return;
    for (const symbol of symbols) {
      if (atStart ? rest.startsWith(symbol) : rest.endsWith(symbol)) {
        symbolTaken = true;
        rest = trimSpaces(atStart ? rest.slice(symbol.length) : rest.slice(0, -symbol.length));
        return;
      }
    }
  };
  takeSign();
  takeSymbol(true);
  takeSign();
  takeSymbol(false);
  if (rest === "") return null;
  return { sign, body: rest };
}

/**
 * The amount in minor units with its plain number text ("-2500.50", the decimals as written),
 * or null when the text is not one amount in the ledger's format: empty, a sign alone, letters,
 * another format's decimal mark, group marks out of place, or more decimals than the currency
 * has.
 */
export function readAmountText(
  text: string,
  options: AmountTextOptions,
): { minor: number; plain: string } | null {
  const { numberFormat, digits } = options;
  const { decimal } = getSeparators(numberFormat);
  const symbols = currencySymbols(
    options.currency,
    options.currencySymbol,
    localeForNumberFormat(numberFormat),
  );
  const stripped = stripDecorations(text, symbols);
  if (stripped === null) return null;
  const parts = stripped.body.split(decimal);
  if (parts.length > 2) return null;
  const [whole = "", fraction = ""] = parts;
  if (!/^[0-9]*$/.test(fraction)) return null;
  const wholeDigits = readGroupedWhole(whole, groupMarks(numberFormat));
  if (wholeDigits === null || (wholeDigits === "" && fraction === "")) return null;
  const plainNumber = fraction === "" ? wholeDigits : `${wholeDigits || "0"}.${fraction}`;
  const minor = parseCanonicalAmount(plainNumber, digits);
  if (minor === null) return null;
  const signed = stripped.sign * minor || 0;
  return { minor: signed, plain: signed < 0 ? `-${plainNumber}` : plainNumber };
}

// Plain digits, or digits grouped by threes with the format's marks ("1.234.567"); anything
// else (a mark at an edge, a group of two) is not a number in this format.
function readGroupedWhole(whole: string, marks: string[]): string | null {
  if (/^[0-9]*$/.test(whole)) return whole;
  const groups = whole.split(new RegExp(`[${marks.map(escapeClass).join("")}]`));
  const [first = "", ...others] = groups;
  if (!/^[0-9]{1,3}$/.test(first)) return null;
  if (!others.every((g) => /^[0-9]{3}$/.test(g))) return null;
  return groups.join("");
}

function escapeClass(c: string): string {
  return /[\\\]^-]/.test(c) ? `\\${c}` : c;
}
