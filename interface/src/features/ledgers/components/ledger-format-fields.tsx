import { Label } from "@/components/ui/label";
import {
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
} from "@/components/ui/select";
import {
  DATE_FORMAT_OPTIONS,
  isDateFormat,
  isNumberFormat,
  NUMBER_FORMAT_OPTIONS,
} from "@/features/ledgers/lib/ledger-formats";
import type { DateFormat, NumberFormat } from "@/types/api";

export function DateFormatField({
  id,
  value,
  onChange,
  disabled,
}: {
  id: string;
  value: DateFormat;
  onChange: (value: DateFormat) => void;
  disabled?: boolean;
}) {
  const hintId = `${id}-hint`;
  return (
    <div className="grid gap-2">
      <Label htmlFor={id}>Date Input Format</Label>
      <Select
        value={value}
        onValueChange={(next) => isDateFormat(next) && onChange(next)}
        disabled={disabled}
      >
        <SelectTrigger id={id} aria-describedby={hintId}>
          <SelectValue placeholder="Select date format" />
        </SelectTrigger>
        <SelectContent>
          {DATE_FORMAT_OPTIONS.map((option) => (
            <SelectItem key={option.value} value={option.value}>
              <span className="flex items-center gap-2">
                <span>{option.label}</span>
                <span className="text-slate-400">{option.example}</span>
              </span>
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
      <p id={hintId} className="text-xs text-slate-400">
        Used when typing dates and importing CSV files
      </p>
    </div>
  );
}

export function NumberFormatField({
  id,
  value,
  onChange,
  disabled,
}: {
  id: string;
  value: NumberFormat;
  onChange: (value: NumberFormat) => void;
  disabled?: boolean;
}) {
  return (
    <div className="grid gap-2">
      <Label htmlFor={id}>Number Format</Label>
      <Select
        value={value}
        onValueChange={(next) => isNumberFormat(next) && onChange(next)}
        disabled={disabled}
      >
        <SelectTrigger id={id} className="font-mono">
          <SelectValue placeholder="Select number format" />
        </SelectTrigger>
        <SelectContent>
          {NUMBER_FORMAT_OPTIONS.map((option) => (
            <SelectItem key={option.value} value={option.value} className="font-mono">
              {option.label}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
    </div>
  );
}

export function PreviewBox({ amount }: { amount: string }) {
  return (
    <div
      role="group"
      aria-label="Preview"
      className="flex items-center justify-between gap-4 rounded-md border border-slate-800 bg-slate-950/60 px-4 py-3"
    >
      <span className="text-sm text-slate-400">Preview</span>
      <output className="font-mono text-base font-semibold text-slate-50 tabular-nums">
        {amount}
      </output>
    </div>
  );
}
