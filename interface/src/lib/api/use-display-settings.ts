import { useMemo } from "react";

import { useLedger } from "@/lib/api/use-ledger";
import { useAppState } from "@/stores/app-state";

export interface DisplaySettings {
  currency: string;
  currencySymbol: string;
  minorUnit: number;
  dateFormat: string;
  numberFormat: string;
}

export const DEFAULT_DISPLAY_SETTINGS: DisplaySettings = {
  currency: "USD",
  currencySymbol: "$",
  minorUnit: 2,
  dateFormat: "MDY",
  numberFormat: "comma_dot",
};

// The open ledger's display preferences, with defaults while its record is not read yet.
export function useDisplaySettings(): DisplaySettings {
  const activeLedgerId = useAppState((s) => s.activeLedgerId);
  const { data: ledger } = useLedger(activeLedgerId);
  return useMemo(() => {
    if (!ledger) return DEFAULT_DISPLAY_SETTINGS;
    const text = (value: string | null | undefined, fallback: string) =>
      value && value.length > 0 ? value : fallback;
    return {
      currency: text(ledger.currency, DEFAULT_DISPLAY_SETTINGS.currency),
      currencySymbol: text(ledger.currency_symbol, DEFAULT_DISPLAY_SETTINGS.currencySymbol),
      minorUnit:
        typeof ledger.currency_minor_unit === "number"
          ? ledger.currency_minor_unit
          : DEFAULT_DISPLAY_SETTINGS.minorUnit,
      dateFormat: text(ledger.date_format, DEFAULT_DISPLAY_SETTINGS.dateFormat),
      numberFormat: text(ledger.number_format, DEFAULT_DISPLAY_SETTINGS.numberFormat),
    };
  }, [ledger]);
}
