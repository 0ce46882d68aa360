import { CalendarDays, ChevronLeft, ChevronRight } from "lucide-react";
import { useState } from "react";

import { Button } from "@/components/ui/button";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/popover";
import { firstOfMonth, yearMonthOf } from "@/features/loan-interest/lib/loan-interest";
import { MONTH_SHORT_NAMES, todayIso } from "@/lib/dates";
import { cn } from "@/lib/utils";

export interface MonthPickerProps {
  id?: string;
  /** "YYYY-MM-DD", or "" for none. */
  value: string;
  /** Receives the first day of the chosen month. */
  onChange: (firstDay: string) => void;
  placeholder?: string;
  disabled?: boolean;
}

export function MonthPicker({
  id,
  value,
  onChange,
  placeholder = "Choose a month",
  disabled,
}: MonthPickerProps) {
  const chosen = yearMonthOf(value);
  const [open, setOpen] = useState(false);
  const [year, setYear] = useState(() => chosen?.year ?? Number(todayIso().slice(0, 4)));

  return (
    <Popover
      open={open}
      onOpenChange={(next) => {
        // Each opening starts at the value's year.
        if (next) setYear(chosen?.year ?? Number(todayIso().slice(0, 4)));
        setOpen(next);
      }}
    >
      <PopoverTrigger asChild>
        <Button
          id={id}
          type="button"
          variant="outline"
          disabled={disabled}
          className={cn("w-full justify-start font-mono", !value && "text-slate-400")}
        >
          <CalendarDays aria-hidden className="text-slate-400" />
          {value || placeholder}
        </Button>
      </PopoverTrigger>
      <PopoverContent align="start" className="w-64 p-3">
        <div className="mb-2 flex items-center justify-between">
          <Button
            type="button"
            size="icon"
            variant="ghost"
            className="size-8"
            aria-label="Previous year"
            onClick={() => setYear((y) => y - 1)}
          >
            <ChevronLeft />
          </Button>
          <span className="font-mono text-sm font-semibold">{year}</span>
          <Button
            type="button"
            size="icon"
            variant="ghost"
            className="size-8"
            aria-label="Next year"
            onClick={() => setYear((y) => y + 1)}
          >
            <ChevronRight />
          </Button>
        </div>
        <div
          role="group"
          aria-label={`Choose a month in ${year}`}
          className="grid grid-cols-3 gap-1"
        >
          {MONTH_SHORT_NAMES.map((name, index) => {
            const pressed = chosen?.year === year && chosen.month === index + 1;
            return (
              <Button
                key={name}
                type="button"
                size="sm"
                variant={pressed ? "default" : "ghost"}
                aria-pressed={pressed}
                onClick={() => {
                  onChange(firstOfMonth(year, index + 1));
                  setOpen(false);
                }}
              >
                {name}
              </Button>
            );
          })}
        </div>
      </PopoverContent>
    </Popover>
  );
}
