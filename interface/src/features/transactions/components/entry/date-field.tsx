import { useEffect, useRef, useState, type KeyboardEvent, type RefObject } from "react";

import { Button } from "@/components/ui/button";
import { Calendar } from "@/components/ui/calendar";
import { Input } from "@/components/ui/input";
import { Popover, PopoverAnchor, PopoverContent } from "@/components/ui/popover";
import { focusSibling } from "@/features/transactions/components/entry/focus";
import {
  RecurrencePanel,
  type RecurrenceControl,
} from "@/features/transactions/components/entry/recurrence-panel";
import { readDateEntry } from "@/features/transactions/lib/entry-form";
import { isCalendarDate } from "@/features/transactions/lib/filters";
import { datePlaceholder, formatDateDisplay, todayIso } from "@/lib/dates";

function toLocalDate(iso: string): Date | undefined {
  if (!isCalendarDate(iso)) return undefined;
  const [year, month, day] = iso.split("-").map(Number);
  return new Date(year!, month! - 1, day!);
}

function addDays(iso: string, days: number): string {
  const date = toLocalDate(iso) ?? toLocalDate(todayIso())!;
  date.setDate(date.getDate() + days);
  return todayIso(date);
}

// A month on, the day kept where the month has it (31 January goes to the last of February).
function addMonths(iso: string, months: number): string {
  const date = toLocalDate(iso) ?? toLocalDate(todayIso())!;
  const day = date.getDate();
  const target = new Date(date.getFullYear(), date.getMonth() + months, 1);
  const last = new Date(target.getFullYear(), target.getMonth() + 1, 0).getDate();
  target.setDate(Math.min(day, last));
  return todayIso(target);
}

export interface DateFieldProps {
  value: string;
  onChange: (value: string) => void;
  dateFormat: string;
  inputRef: RefObject<HTMLInputElement | null>;
  disabled?: boolean;
  invalid?: boolean;
  describedBy?: string;
  /** The recurrence panel under the calendar; none where recurrence is not offered. */
  recurrence?: RecurrenceControl;
}

const PANEL_CONTROLS = 'input, button:not([tabindex="-1"]), [role="combobox"], [role="switch"]';

// The date as text in the ledger's format, with a calendar to its right while it has the focus.
// The focus stays in the text field: with the calendar open the arrows and Page keys move the
// date, Enter moves on to the next field.
export function DateField({
  value,
  onChange,
  dateFormat,
  inputRef,
  disabled,
  invalid,
  describedBy,
  recurrence,
}: DateFieldProps) {
  const [open, setOpen] = useState(false);
  const [focused, setFocused] = useState(false);
  const [text, setText] = useState(() => formatDateDisplay(value, dateFormat));
  const [month, setMonth] = useState<Date | undefined>(() => toLocalDate(value));
  const contentRef = useRef<HTMLDivElement>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  const intervalRef = useRef<HTMLInputElement>(null);
  const recurring = Boolean(recurrence?.value.enabled);

  // Switching recurrence on with the calendar open goes straight to its interval.
  const wasRecurring = useRef(recurring);
  useEffect(() => {
    if (recurring && !wasRecurring.current && open) {
      requestAnimationFrame(() => {
        intervalRef.current?.focus();
        intervalRef.current?.select();
      });
    }
    wasRecurring.current = recurring;
  }, [recurring, open]);

  const toggleRecurrence = () => {
    if (!recurrence?.toggleUsable) return;
    recurrence.onChange({ ...recurrence.value, enabled: !recurrence.value.enabled });
  };

  const selected = toLocalDate(value);
  useEffect(() => {
    if (selected) setMonth(new Date(selected.getFullYear(), selected.getMonth(), 1));
    // Only a change of the stored day moves the shown month, not the person paging through it.
  }, [value]);

  useEffect(() => {
    if (!focused) setText(formatDateDisplay(value, dateFormat));
  }, [value, dateFormat, focused]);

  const store = (iso: string) => {
    onChange(iso);
    setText(formatDateDisplay(iso, dateFormat));
  };

  const moveOn = () => {
    setOpen(false);
    focusSibling(inputRef.current, 1);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (!open || event.metaKey || event.ctrlKey || event.altKey) return;
    const steps: Record<string, () => string> = {
      ArrowLeft: () => addDays(value, -1),
      ArrowRight: () => addDays(value, 1),
      ArrowUp: () => addDays(value, -7),
      ArrowDown: () => addDays(value, 7),
      PageUp: () => addMonths(value, -1),
      PageDown: () => addMonths(value, 1),
    };
    const step = event.shiftKey ? undefined : steps[event.key];
    if (recurrence && (event.key === "r" || event.key === "R") && !event.shiftKey) {
      event.preventDefault();
      toggleRecurrence();
    } else if (event.key === "Tab" && !event.shiftKey && recurring && intervalRef.current) {
      event.preventDefault();
      intervalRef.current.focus();
      intervalRef.current.select();
    } else if (step) {
      event.preventDefault();
      store(step());
    } else if (event.key === "Enter" && !event.shiftKey) {
      // Enter here means "this day", not "save".
      event.preventDefault();
      event.stopPropagation();
      moveOn();
    }
  };

  const backToDate = () => inputRef.current?.focus();

  // Keys inside the panel: the popover is a stop on the way through the row, not a trap.
  const onPanelKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const target = event.target as HTMLElement;
    const onInput = target instanceof HTMLInputElement;
    if (onInput && event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      event.stopPropagation();
      moveOn();
    } else if (onInput && event.key.toLowerCase() === "r" && !event.metaKey && !event.ctrlKey) {
      event.preventDefault();
      if (recurrence?.toggleUsable && recurring) {
        recurrence.onChange({ ...recurrence.value, enabled: false });
      }
      backToDate();
    } else if (event.key === "Tab") {
      const controls = Array.from(
        panelRef.current?.querySelectorAll<HTMLElement>(PANEL_CONTROLS) ?? [],
      ).filter((c) => !c.matches(":disabled"));
      const index = controls.findIndex((c) => c === target || c.contains(target));
      if (event.shiftKey && index === 0) {
        event.preventDefault();
        backToDate();
      } else if (!event.shiftKey && index === controls.length - 1) {
        event.preventDefault();
        moveOn();
      }
    }
  };

  return (
    <Popover open={open && !disabled} onOpenChange={setOpen}>
      <PopoverAnchor asChild>
        <Input
          ref={inputRef}
          aria-label="Date"
          aria-invalid={invalid || undefined}
          aria-describedby={describedBy}
          aria-errormessage={invalid ? describedBy : undefined}
          placeholder={datePlaceholder(dateFormat)}
          value={text}
          disabled={disabled}
          className="h-8 px-2 font-mono text-xs tabular-nums group-data-[narrow]/register:px-1"
          onFocus={() => {
            setFocused(true);
            setOpen(true);
          }}
          onClick={() => setOpen(true)}
          onBlur={(event) => {
            setFocused(false);
            setText(formatDateDisplay(value, dateFormat));
            if (!contentRef.current?.contains(event.relatedTarget as Node | null)) setOpen(false);
          }}
          onChange={(event) => {
            setText(event.target.value);
            onChange(readDateEntry(event.target.value, dateFormat));
          }}
          onKeyDown={onKeyDown}
        />
      </PopoverAnchor>
      <PopoverContent
        ref={contentRef}
        side="right"
        align="start"
        sideOffset={8}
        className="w-auto p-0"
        onOpenAutoFocus={(event) => event.preventDefault()}
        onCloseAutoFocus={(event) => event.preventDefault()}
        onInteractOutside={(event) => {
          if (inputRef.current?.contains(event.target as Node)) event.preventDefault();
        }}
        onEscapeKeyDown={() => inputRef.current?.focus()}
      >
        {/* The calendar is worked from the text field; clicks on it must not take the focus. */}
        <div onMouseDown={(event) => event.preventDefault()}>
          <Calendar
            mode="single"
            fixedWeeks
            selected={selected}
            month={month}
            onMonthChange={setMonth}
            onSelect={(day) => {
              // A click on the chosen day unselects it in the picker; the day stays.
              if (day) store(todayIso(day));
              if (!recurring) moveOn();
            }}
          />
        </div>
        {recurrence && (
          <div ref={panelRef} onKeyDown={onPanelKeyDown}>
            <RecurrencePanel
              {...recurrence}
              startDate={value}
              dateFormat={dateFormat}
              intervalRef={intervalRef}
            />
            {recurring && (
              <div className="flex justify-end px-3 pb-3">
                <Button type="button" size="sm" className="h-7" onClick={moveOn}>
                  Done
                </Button>
              </div>
            )}
          </div>
        )}
      </PopoverContent>
    </Popover>
  );
}
