// Number and money formatting for the open ledger. Amounts on screen are major units; the core
// speaks whole minor units, and `digits` is always the ledger currency's minor-unit count.

export function localeForNumberFormat(numberFormat: string): string | undefined {
  switch (numberFormat) {
    case "comma_dot":
      return "en-US";
    case "dot_comma":
      return "de-DE";
    case "space_comma":
      return "fr-FR";
    default:
      return undefined;
  }
}

const FALLBACK_CURRENCY = "USD";
const FALLBACK_DIGITS = 2;

export function normalizeCurrencyCode(code: string | null | undefined): string {
  const upper = (code ?? "").trim().toUpperCase();
  return /^[A-Z]{3}$/.test(upper) ? upper : FALLBACK_CURRENCY;
}

const fractionDigitsByCode = new Map<string, number>();

export function currencyFractionDigits(code: string): number {
  const currency = normalizeCurrencyCode(code);
  let digits = fractionDigitsByCode.get(currency);
  if (digits === undefined) {
    try {
      digits =
        new Intl.NumberFormat("en-US", { style: "currency", currency }).resolvedOptions()
          .maximumFractionDigits ?? FALLBACK_DIGITS;
    } catch {
      digits = FALLBACK_DIGITS;
    }
    fractionDigitsByCode.set(currency, digits);
  }
  return digits;
}

function wholeDigits(digits: number): number {
  return Number.isFinite(digits) && digits > 0 ? Math.trunc(digits) : 0;
}

export function minorToMajor(minor: number | null | undefined, digits: number): number {
  return (minor ?? 0) / 10 ** wholeDigits(digits);
}

// Going through the decimal text rather than multiplying keeps float noise out: 0.1 + 0.2 is
// 0.30000000000000004, whose text with two decimals is "0.30", so 30 and never 30.000000000000004.
export function majorToMinor(major: number, digits: number): number {
  const d = wholeDigits(digits);
  let text: string | undefined;
  try {
    text = major.toFixed(d);
  } catch {
    text = undefined;
  }
  const read = text === undefined ? null : parseCanonicalAmount(text, d);
  return read ?? Math.round(major * 10 ** d);
}

// The strict reader for amounts written by the page itself or typed unformatted: an optional
// sign, digits, at most one "." and no more decimals than the currency has. Grouping separators
// are refused, so "1,000" can never silently become 1.
export function parseCanonicalAmount(text: string, digits: number): number | null {
  const d = wholeDigits(digits);
  let rest = text.trim();
  if (rest === "") return 0;
  let sign = 1;
  if (rest.startsWith("-")) {
    sign = -1;
    rest = rest.slice(1);
  } else if (rest.startsWith("+")) {
    rest = rest.slice(1);
  }
  const parts = rest.split(".");
  if (parts.length > 2) return null;
  const whole = parts[0] ?? "";
  const fraction = parts[1] ?? "";
  if (whole === "" && fraction === "") return null;
  if (!/^[0-9]*$/.test(whole) || !/^[0-9]*$/.test(fraction)) return null;
  if (fraction.length > d) return null;
  const wholeValue = whole === "" ? 0 : Number(whole);
  const fractionValue = d === 0 ? 0 : Number(fraction.padEnd(d, "0"));
  if (!Number.isSafeInteger(wholeValue) || !Number.isSafeInteger(fractionValue)) return null;
  // A total beyond the exact range would reach the core as a different amount.
  const total = wholeValue * 10 ** d + fractionValue;
  if (!Number.isSafeInteger(total)) return null;
  // `|| 0` turns "-0" and "-0.00" into a plain 0.
  return sign * total || 0;
}

type FormatterStyle = "currency" | "decimal";

const formatters = new Map<string, Intl.NumberFormat>();

function buildFormatter(
  style: FormatterStyle,
  currency: string,
  locale: string | undefined,
  digits: number,
): Intl.NumberFormat {
  return new Intl.NumberFormat(locale, {
    style,
    ...(style === "currency" ? { currency } : {}),
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
  });
}

// An amount that rounds to zero reads "$0.00", not "-$0.00".
function withoutNegativeZero(value: number, digits: number): number {
  return Math.round(Math.abs(value) * 10 ** digits) === 0 ? 0 : value;
}

function formatter(
  style: FormatterStyle,
  currency: string,
  numberFormat: string,
  digits: number,
): Intl.NumberFormat {
  const key = `${style}|${currency}|${numberFormat}|${digits}`;
  let cached = formatters.get(key);
  if (cached === undefined) {
    const locale = localeForNumberFormat(numberFormat);
    // Digits beyond what the web view accepts, or a code it refuses: a readable amount beats a
    // broken screen.
    const attempts: [string, number][] = [
      [currency, digits],
      [currency, FALLBACK_DIGITS],
      [FALLBACK_CURRENCY, FALLBACK_DIGITS],
    ];
    for (const [code, d] of attempts) {
      try {
        cached = buildFormatter(style, code, locale, d);
        break;
      } catch {
        continue;
      }
    }
    cached ??= new Intl.NumberFormat(locale);
    formatters.set(key, cached);
  }
  return cached;
}

export function formatCurrency(
  major: number,
  currency: string,
  numberFormat: string,
  digits?: number,
): string {
  const code = normalizeCurrencyCode(currency);
  const d = digits === undefined ? currencyFractionDigits(code) : wholeDigits(digits);
  return formatter("currency", code, numberFormat, d).format(withoutNegativeZero(major, d));
}

export function formatCurrencyFromMinor(
  minor: number | null | undefined,
  currency: string,
  numberFormat: string,
  digits: number,
): string {
  const d = wholeDigits(digits);
  return formatCurrency(minorToMajor(minor, d), currency, numberFormat, d);
}

export function formatDecimal(value: number, numberFormat: string, digits = 2): string {
  const d = wholeDigits(digits);
  return formatter("decimal", "", numberFormat, d).format(withoutNegativeZero(value, d));
}

// For chart axes and tooltips, where decimals are noise.
export function formatCompactCurrency(
  major: number,
  currency: string,
  numberFormat: string,
): string {
  const code = normalizeCurrencyCode(currency);
  return formatter("currency", code, numberFormat, 0).format(withoutNegativeZero(major, 0));
}

export interface Separators {
  thousands: string;
  decimal: string;
}

export function getSeparators(numberFormat: string): Separators {
  switch (numberFormat) {
    case "dot_comma":
      return { thousands: ".", decimal: "," };
    case "space_comma":
      return { thousands: " ", decimal: "," };
    default:
      return { thousands: ",", decimal: "." };
  }
}

// Zero as an amount field shows it: the ledger's own decimal mark and number of decimals ("0"
// without any).
export function amountPlaceholder(minorUnit: number, numberFormat: string): string {
  const digits = Math.max(0, Math.trunc(minorUnit));
  if (digits === 0) return "0";
  return `0${getSeparators(numberFormat).decimal}${"0".repeat(digits)}`;
}

const percentFormatters = new Map<string, Intl.NumberFormat>();

// A percentage in the ledger's number format: "12.3%", "12,3 %".
export function formatPercent(value: number, numberFormat: string, digits = 0): string {
  const d = wholeDigits(digits);
  const key = `${numberFormat}|${d}`;
  let cached = percentFormatters.get(key);
  if (cached === undefined) {
    cached = new Intl.NumberFormat(localeForNumberFormat(numberFormat), {
      style: "percent",
      minimumFractionDigits: d,
      maximumFractionDigits: d,
    });
    percentFormatters.set(key, cached);
  }
  return cached.format(withoutNegativeZero(value, d) / 100);
}

function plural(word: string): string {
  return word.endsWith("y") ? `${word.slice(0, -1)}ies` : `${word}s`;
}

// "1 account", "2 categories", "1,234 transactions", grouped as the ledger writes numbers.
export function formatCount(count: number, word: string, numberFormat = "comma_dot"): string {
  return `${formatDecimal(count, numberFormat, 0)} ${count === 1 ? word : plural(word)}`;
}
