import { formatCount, formatCurrency } from "@/lib/format";
import type { CurrencyDto, DateFormat, LedgerStatsDto, NumberFormat } from "@/types/api";

export const DATE_FORMAT_OPTIONS: readonly {
  value: DateFormat;
  label: string;
  example: string;
}[] = [
  { value: "MDY", label: "MM/DD/YYYY", example: "01/28/2026" },
  { value: "DMY", label: "DD/MM/YYYY", example: "28/01/2026" },
  { value: "YMD", label: "YYYY-MM-DD", example: "2026-01-28" },
];

export const NUMBER_FORMAT_OPTIONS: readonly { value: NumberFormat; label: string }[] = [
  { value: "comma_dot", label: "10,000.00" },
  { value: "dot_comma", label: "10.000,00" },
  { value: "space_comma", label: "10 000,00" },
];

export function isDateFormat(value: string): value is DateFormat {
  return DATE_FORMAT_OPTIONS.some((o) => o.value === value);
}

export function isNumberFormat(value: string): value is NumberFormat {
  return NUMBER_FORMAT_OPTIONS.some((o) => o.value === value);
}

const PREVIEW_AMOUNT = 1234.56;
const FALLBACK_MINOR_UNIT = 2;

// The digits come from the currency list, so a currency picked a moment ago previews with its
// own decimals before any ledger carries it. `fallback` covers a code the list lacks (or a list
// not read yet): the dialog passes nothing, the settings the ledger's own minor unit.
export function previewMinorUnit(
  currencies: readonly CurrencyDto[] | undefined,
  code: string,
  fallback?: number | null,
): number {
  const entry = currencies?.find((c) => c.code === code);
  if (entry) return entry.minor_unit;
  return typeof fallback === "number" ? fallback : FALLBACK_MINOR_UNIT;
}

export function previewAmount(currency: string, numberFormat: string, minorUnit: number): string {
  return formatCurrency(PREVIEW_AMOUNT, currency, numberFormat, minorUnit);
}

// Counts in the ledger's own number format ("20.000 transactions" in a "10.000,00" ledger).
export function statsItems(
  stats: LedgerStatsDto,
  numberFormat = "comma_dot",
): {
  accounts: string;
  transactions: string;
  categories: string;
} {
  return {
    accounts: formatCount(stats.account_count, "account", numberFormat),
    transactions: formatCount(stats.transaction_count, "transaction", numberFormat),
    categories: formatCount(stats.category_count, "category", numberFormat),
  };
}
