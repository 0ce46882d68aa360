import { useRef, type FocusEventHandler, type KeyboardEventHandler } from "react";
import { NumericFormat } from "react-number-format";

import { Input } from "@/components/ui/input";
import { readAmountText } from "@/lib/amount-entry";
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
  /** The ledger's currency code and symbol, which a pasted amount may carry. */
  currency?: string;
  currencySymbol?: string;
  /** A pasted text that is not one amount in the ledger's format: the field keeps its value. */
  onRefuse?: () => void;
  id?: string;
  name?: string;
  className?: string;
  "aria-label"?: string;
  "aria-invalid"?: boolean;
  "aria-describedby"?: string;
  onKeyDown?: KeyboardEventHandler<HTMLInputElement>;
  onBlur?: FocusEventHandler<HTMLInputElement>;
}

// Length of the plain number text once grouped and marked as the field shows it.
function shownLength(plain: string): number {
  const [whole = "", fraction] = plain.replace("-", "").split(".");
  const groups = Math.max(0, Math.ceil(whole.length / 3) - 1);
  return (
    (plain.startsWith("-") ? 1 : 0) +
    whole.length +
    groups +
    (fraction === undefined ? 0 : 1 + fraction.length)
  );
}

// The one amount field of the page. Only the format's own decimal mark is a decimal mark; a
// typed group mark is dropped and the digits regrouped. A paste is read whole, so that a copied
// "1.234.567,89" can never arrive as 1,23; what does not read as one amount is refused. The
// field selects its text when it takes the focus, so typing replaces the amount.
export function CurrencyInput({
  value = "",
  onValueChange,
  placeholder,
  disabled = false,
  autoFocus = false,
  maxLength = 12,
  minorUnit = 2,
  numberFormat = "comma_dot",
  currency,
  currencySymbol,
  onRefuse,
  className,
  ...rest
}: CurrencyInputProps) {
  const { thousands, decimal } = getSeparators(numberFormat);
  // A click that gave the focus would put the caret where it landed on release.
  const keepSelection = useRef(false);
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
      // The library takes "." as a decimal mark in every format unless told otherwise.
      allowedDecimalSeparators={[decimal]}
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
      onPointerDown={(event) => {
        keepSelection.current = document.activeElement !== event.currentTarget;
      }}
      onMouseUp={(event) => {
        if (!keepSelection.current) return;
        keepSelection.current = false;
        event.preventDefault();
        event.currentTarget.select();
      }}
      // At once, before the next key: the library's own focus step runs a moment later and
      // leaves a whole selection alone.
      onFocusCapture={(event) => event.currentTarget.select()}
      onPaste={(event) => {
        event.preventDefault();
        const read = readAmountText(event.clipboardData.getData("text/plain"), {
          numberFormat,
          digits: minorUnit,
          currency,
          currencySymbol,
        });
        if (read === null || shownLength(read.plain) > maxLength) onRefuse?.();
        else onValueChange?.(read.plain);
      }}
    />
  );
}
