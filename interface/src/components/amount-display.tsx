import { useDisplaySettings } from "@/lib/api/use-display-settings";
import { formatCurrency, formatDecimal } from "@/lib/format";
import { cn } from "@/lib/utils";

export interface AmountDisplayProps {
  /** The amount in major units of the open ledger's currency. */
  amount: number;
  colorBySign?: boolean;
  invertColors?: boolean;
  zeroIsNeutral?: boolean;
  showSymbol?: boolean;
  className?: string;
}

export function amountColorClass(
  amount: number,
  { colorBySign = true, invertColors = false, zeroIsNeutral = true } = {},
): string | undefined {
  if (!colorBySign) return undefined;
  if (amount === 0) return zeroIsNeutral ? "text-slate-400" : undefined;
  const positive = amount > 0 !== invertColors;
  return positive ? "text-emerald-400" : "text-red-400";
}

// An amount of the open ledger in its currency, number format and digits.
export function AmountDisplay({
  amount,
  colorBySign = true,
  invertColors = false,
  zeroIsNeutral = true,
  showSymbol = true,
  className,
}: AmountDisplayProps) {
  const { currency, numberFormat, minorUnit } = useDisplaySettings();
  const text = showSymbol
    ? formatCurrency(amount, currency, numberFormat, minorUnit)
    : formatDecimal(amount, numberFormat, minorUnit);
  return (
    <span
      className={cn(
        "font-mono tabular-nums",
        amountColorClass(amount, { colorBySign, invertColors, zeroIsNeutral }),
        className,
      )}
    >
      {text}
    </span>
  );
}
