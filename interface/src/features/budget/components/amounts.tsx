import { createContext, useContext, type CSSProperties } from "react";

import { amountColorClass } from "@/components/amount-display";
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

// A third of a cell holds one amount; a long one (a ten-year ledger's sums) would run into its
// neighbour. Its size shrinks just enough for its characters to fit a third of the nearest
// container's width, less the gaps; a short one keeps the size it inherits.
const MONO_ADVANCE = 0.62;

export function fitToThird(text: string, reserved = 8): CSSProperties {
  const ems = (3 * MONO_ADVANCE * Math.max(text.length, 1)).toFixed(2);
  return { fontSize: `min(1em, calc((100cqw - ${reserved}px) / ${ems}))` };
}

interface AmountProps {
  amount: number;
  className?: string;
  /** Shrinks a long amount to a third of the enclosing container's width. */
  fit?: boolean;
}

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
      style={fit ? fitToThird(text) : undefined}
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
      style={fit ? fitToThird(text) : undefined}
    >
      {text}
    </span>
  );
}
