import { useEffect, useId, useState, type RefObject } from "react";

import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import {
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
} from "@/components/ui/select";
import { Switch } from "@/components/ui/switch";
import { useRecurrencePreview } from "@/lib/api/use-recurrence-preview";
import {
  previewLine,
  readIntervalCount,
  unitWord,
  type RecurrenceValue,
} from "@/lib/register/recurrence";
import type { IntervalUnit } from "@/types/api";

const UNITS: readonly IntervalUnit[] = ["day", "week", "month", "year"];

export interface RecurrenceControl {
  value: RecurrenceValue;
  onChange: (value: RecurrenceValue) => void;
  /** Whether the switch may be worked now: not while saving, nor where it must stay on. */
  toggleUsable: boolean;
  disabled?: boolean;
}

export interface RecurrencePanelProps extends RecurrenceControl {
  startDate: string;
  dateFormat: string;
  intervalRef: RefObject<HTMLInputElement | null>;
}

export function RecurrencePanel({
  value,
  onChange,
  toggleUsable,
  disabled,
  startDate,
  dateFormat,
  intervalRef,
}: RecurrencePanelProps) {
  const switchId = useId();
  const [countText, setCountText] = useState(String(value.interval_count));
  const [typing, setTyping] = useState(false);
  useEffect(() => {
    if (!typing) setCountText(String(value.interval_count));
  }, [value.interval_count, typing]);

  const preview = useRecurrencePreview({
    start_date: value.enabled ? startDate : "",
    interval_count: value.interval_count,
    interval_unit: value.interval_unit,
  });

  return (
    <div className="flex w-[280px] flex-col gap-3 border-t border-slate-800 p-3">
      <div className="flex items-center justify-between gap-2">
        <Label htmlFor={switchId} className="gap-2">
          Recurring
          {toggleUsable && (
            <kbd className="rounded border border-slate-600 bg-slate-950 px-1 font-mono text-[10px] text-slate-400">
              R
            </kbd>
          )}
        </Label>
        <Switch
          id={switchId}
          aria-label="Make this transaction recurring"
          checked={value.enabled}
          disabled={!toggleUsable}
          onCheckedChange={(enabled) => onChange({ ...value, enabled })}
        />
      </div>
      {value.enabled && (
        <>
          <div className="flex items-center gap-2 text-sm text-slate-300">
            <span>Every</span>
            <Input
              ref={intervalRef}
              aria-label="Repeat interval"
              inputMode="numeric"
              maxLength={3}
              value={countText}
              disabled={disabled}
              className="h-8 w-16 px-2 text-center font-mono text-xs"
              onFocus={(event) => {
                setTyping(true);
                event.currentTarget.select();
              }}
              onBlur={() => setTyping(false)}
              onChange={(event) => {
                const count = readIntervalCount(event.target.value);
                if (count === null) return;
                setCountText(event.target.value);
                onChange({ ...value, interval_count: count });
              }}
            />
            <Select
              value={value.interval_unit}
              disabled={disabled}
              onValueChange={(unit) => onChange({ ...value, interval_unit: unit as IntervalUnit })}
            >
              <SelectTrigger aria-label="Repeat unit" size="sm" className="h-8 flex-1 text-xs">
                <SelectValue />
              </SelectTrigger>
              <SelectContent>
                {UNITS.map((unit) => (
                  <SelectItem key={unit} value={unit}>
                    {unitWord(unit, value.interval_count)}
                  </SelectItem>
                ))}
              </SelectContent>
            </Select>
          </div>
          {startDate !== "" && (
            <p className="text-xs text-slate-400" aria-live="polite">
              {previewLine(
                {
                  dates: preview.data?.dates,
                  loading: preview.isFetching,
                  failed: preview.isError,
                },
                dateFormat,
              )}
            </p>
          )}
          <p className="text-xs text-purple-300">
            {`Repeats every ${value.interval_count} ${unitWord(value.interval_unit, value.interval_count)}.`}
          </p>
        </>
      )}
    </div>
  );
}
