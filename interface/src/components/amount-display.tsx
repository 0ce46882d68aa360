import type { CSSProperties } from "react";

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

// JetBrains Mono draws every character 0.6 em wide; the web view rounds each advance to whole
// pixels, which can add up to half a pixel a character.
const MONO_ADVANCE = 0.6;
const ROUNDING = 0.5;

// A font size for a monospaced figure that must fit `1 / parts` of the nearest size container's
// width, less `reserved` (pixels, or a CSS length): a long figure (a ten-year ledger's sums, a
// narrow column) shrinks just enough for its characters to fit, a short one keeps the size it
// inherits.
export function fitMonoText(text: string, parts = 1, reserved: number | string = 0): CSSProperties {
  const length = Math.max(text.length, 1);
  const ems = (parts * MONO_ADVANCE * length).toFixed(2);
  const kept = typeof reserved === "number" ? `${reserved}px` : reserved;
  const rounding = parts * ROUNDING * length;
  return { fontSize: `min(1em, calc((100cqw - ${kept} - ${rounding}px) / ${ems}))` };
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
