import { formatCompactCurrency, formatCurrency, formatDecimal, formatPercent } from "@/lib/format";

export interface Money {
  /** The ledger's currency without decimals: axes, labels and tooltips. */
  compact: (major: number) => string;
  /** The ledger's currency with its own decimals: the large figures. */
  full: (major: number) => string;
  /** A percentage with that many decimals, in the ledger's number format. */
  percent: (value: number, digits?: number) => string;
  /** A whole number, grouped as the ledger writes numbers. */
  count: (value: number) => string;
}

export function moneyFormat(currency: string, numberFormat: string, minorUnit: number): Money {
  return {
    compact: (major) => formatCompactCurrency(major, currency, numberFormat),
    full: (major) => formatCurrency(major, currency, numberFormat, minorUnit),
    percent: (value, digits = 0) => formatPercent(value, numberFormat, digits),
    count: (value) => formatDecimal(value, numberFormat, 0),
  };
}
