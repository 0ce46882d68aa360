import { createContext, useContext, type CSSProperties } from "react";

import { amountColorClass, fitMonoText } from "@/components/amount-display";
import { DEFAULT_DISPLAY_SETTINGS, type DisplaySettings } from "@/lib/api/use-display-settings";
import { formatCurrency, formatDecimal } from "@/lib/format";
import { cn } from "@/lib/utils";

// The grid draws hundreds of amounts; they read the ledger's settings from here rather than
// each subscribing to the ledger read.
export const BudgetDisplayContext = createContext<DisplaySettings>(DEFAULT_DISPLAY_SETTINGS);

export function useBudgetDisplay(): DisplaySettings {
  return useContext(BudgetDisplayContext);
}

export function decimalText(
  amount: number,
  settings: Pick<DisplaySettings, "numberFormat" | "minorUnit">,
): string {
  return formatDecimal(amount, settings.numberFormat, settings.minorUnit);
}

// A third of a cell holds one amount; a long one would run into its neighbour, so it shrinks to
// a third of the cell, less the gaps.
export function fitToThird(text: string, reserved: number | string = 8): CSSProperties {
  return fitMonoText(text, 3, reserved);
}

interface AmountProps {
  amount: number;
  className?: string;
  /** Shrinks a long amount to a third of the enclosing container's width, or to all of it. */
  fit?: boolean | "whole";
}

const fitStyle = (text: string, fit: boolean | "whole") =>
  fit === "whole" ? fitMonoText(text) : fit ? fitToThird(text) : undefined;

// The amount display of the page: coloured by sign, grey at zero.
export function SignedAmount({
  amount,
  showSymbol = false,
  className,
  fit = false,
}: AmountProps & { showSymbol?: boolean }) {
  const settings = useBudgetDisplay();
  const text = showSymbol
    ? formatCurrency(amount, settings.currency, settings.numberFormat, settings.minorUnit)
    : decimalText(amount, settings);
  return (
    <span
      className={cn(
        "font-mono whitespace-nowrap tabular-nums",
        amountColorClass(amount),
        className,
      )}
      style={fitStyle(text, fit)}
    >
      {text}
    </span>
  );
}

export function PlainAmount({ amount, className, fit = false }: AmountProps) {
  const settings = useBudgetDisplay();
  const text = decimalText(amount, settings);
  return (
    <span
      className={cn("font-mono whitespace-nowrap tabular-nums", className)}
      style={fitStyle(text, fit)}
    >
      {text}
    </span>
  );
}
