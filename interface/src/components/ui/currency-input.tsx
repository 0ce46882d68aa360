import type { FocusEventHandler, KeyboardEventHandler } from "react";
import { NumericFormat } from "react-number-format";

import { Input } from "@/components/ui/input";
import { amountPlaceholder, getSeparators } from "@/lib/format";
import { cn } from "@/lib/utils";

export interface CurrencyInputProps {
  /** The amount as an unformatted number text with "." as decimal point, or "" for none. */
  value?: string;
  /** Receives the unformatted number text ("" when the field is emptied). */
  onValueChange?: (value: string) => void;
  /** Zero in the field's own decimals and separators unless given. */
  placeholder?: string;
  disabled?: boolean;
  autoFocus?: boolean;
  maxLength?: number;
  /** Most decimals the field accepts; 0 refuses the decimal separator. Shorter input is kept as typed. */
  minorUnit?: number;
  numberFormat?: string;
  id?: string;
  name?: string;
  className?: string;
  "aria-label"?: string;
  "aria-invalid"?: boolean;
  onKeyDown?: KeyboardEventHandler<HTMLInputElement>;
  onBlur?: FocusEventHandler<HTMLInputElement>;
}

export function CurrencyInput({
  value = "",
  onValueChange,
  placeholder,
  disabled = false,
  autoFocus = false,
  maxLength = 12,
  minorUnit = 2,
  numberFormat = "comma_dot",
  className,
  ...rest
}: CurrencyInputProps) {
  const { thousands, decimal } = getSeparators(numberFormat);
  return (
    <NumericFormat
      {...rest}
      customInput={Input}
      value={value}
      // The value is always the plain number text, never text in the ledger's own separators.
      valueIsNumericString
      onValueChange={(values) => onValueChange?.(values.value)}
      thousandSeparator={thousands}
      decimalSeparator={decimal}
      decimalScale={minorUnit}
      allowNegative
      placeholder={placeholder ?? amountPlaceholder(minorUnit, numberFormat)}
      disabled={disabled}
      autoFocus={autoFocus}
      maxLength={maxLength}
      // The length limit of the element counts keystrokes only; the separators inserted after
      // them would otherwise carry the text past it.
      isAllowed={(values) => values.formattedValue.length <= maxLength}
      inputMode={minorUnit > 0 ? "decimal" : "numeric"}
      className={cn("text-right font-mono tabular-nums", className)}
    />
  );
}
