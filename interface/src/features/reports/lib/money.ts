import { formatCompactCurrency, formatCurrency } from "@/lib/format";

export interface Money {
  /** The ledger's currency without decimals: axes, labels and tooltips. */
  compact: (major: number) => string;
  /** The ledger's currency with its own decimals: the large figures. */
  full: (major: number) => string;
}

export function moneyFormat(currency: string, numberFormat: string, minorUnit: number): Money {
  return {
    compact: (major) => formatCompactCurrency(major, currency, numberFormat),
    full: (major) => formatCurrency(major, currency, numberFormat, minorUnit),
  };
}
