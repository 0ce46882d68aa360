import { CalendarRange, ChevronLeft, ChevronRight } from "lucide-react";
import { useState } from "react";

import { Button } from "@/components/ui/button";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/popover";
import { Tabs, TabsList, TabsTrigger } from "@/components/ui/tabs";
import { MONTH_SHORT_NAMES, monthNavigatorLabel, stepMonth } from "@/lib/dates";
import { cn } from "@/lib/utils";

export interface MonthNavigatorProps {
  year: number;
  month: number;
  monthView: number;
  onChange: (year: number, month: number) => void;
  onViewChange?: (view: number) => void;
  showViewSelector?: boolean;
  /** Id of what the view selector changes (the grid of months), which its tabs name. */
  controls?: string;
}

export function MonthNavigator({
  year,
  month,
  monthView,
  onChange,
  onViewChange,
  showViewSelector = true,
  controls,
}: MonthNavigatorProps) {
  const step = (delta: number) => {
    const next = stepMonth(year, month, delta);
    onChange(next.year, next.month);
  };
  const thisMonth = () => {
    const now = new Date();
    onChange(now.getFullYear(), now.getMonth() + 1);
  };

  return (
    <div className="flex flex-wrap items-center gap-2">
      {showViewSelector && (
        <div className="flex items-center gap-2">
          <CalendarRange className="size-4 text-slate-400" aria-hidden />
          <Tabs value={String(monthView)} onValueChange={(value) => onViewChange?.(Number(value))}>
            <TabsList aria-label="Months shown">
              {/* The tabs change what one element shows; they own no panels of their own. */}
              <TabsTrigger value="1" aria-controls={controls}>
                1 Month
              </TabsTrigger>
              <TabsTrigger value="3" aria-controls={controls}>
                3 Months
              </TabsTrigger>
            </TabsList>
          </Tabs>
        </div>
      )}
      <Button variant="outline" size="sm" onClick={thisMonth}>
        This Month
      </Button>
      <Button variant="ghost" size="icon" aria-label="Previous month" onClick={() => step(-1)}>
        <ChevronLeft className="size-4" aria-hidden />
      </Button>
      <MonthGrid
        year={year}
        month={month}
        label={monthNavigatorLabel(year, month, monthView)}
        onPick={onChange}
      />
      <Button variant="ghost" size="icon" aria-label="Next month" onClick={() => step(1)}>
        <ChevronRight className="size-4" aria-hidden />
      </Button>
    </div>
  );
}

function MonthGrid({
  year,
  month,
  label,
  onPick,
}: {
  year: number;
  month: number;
  label: string;
  onPick: (year: number, month: number) => void;
}) {
  const [open, setOpen] = useState(false);
  const [gridYear, setGridYear] = useState(year);
  const now = new Date();
  const currentYear = now.getFullYear();
  const currentMonth = now.getMonth() + 1;

  return (
    <Popover
      open={open}
      onOpenChange={(next) => {
        if (next) setGridYear(year);
        setOpen(next);
      }}
    >
      <PopoverTrigger asChild>
        <Button variant="outline" className="min-w-[140px] font-display">
          {label}
        </Button>
      </PopoverTrigger>
      <PopoverContent align="center" className="w-[280px] p-3">
        <div className="mb-3 flex items-center justify-between">
          <Button
            variant="ghost"
            size="icon"
            aria-label="Previous year"
            onClick={() => setGridYear((y) => y - 1)}
          >
            <ChevronLeft className="size-4" aria-hidden />
          </Button>
          <span className="font-display font-semibold" aria-live="polite">
            {gridYear}
          </span>
          <Button
            variant="ghost"
            size="icon"
            aria-label="Next year"
            onClick={() => setGridYear((y) => y + 1)}
          >
            <ChevronRight className="size-4" aria-hidden />
          </Button>
        </div>
        <div className="grid grid-cols-3 gap-2">
          {MONTH_SHORT_NAMES.map((name, index) => {
            const m = index + 1;
            const selected = gridYear === year && m === month;
            const current = gridYear === currentYear && m === currentMonth;
            return (
              <button
                key={name}
                type="button"
                aria-pressed={selected}
                aria-label={`${name} ${gridYear}`}
                onClick={() => {
                  setOpen(false);
                  const pickedYear = gridYear;
                  window.requestAnimationFrame(() => onPick(pickedYear, m));
                }}
                className={cn(
                  "h-9 cursor-pointer rounded-md text-sm hover:bg-slate-800",
                  selected && "bg-purple-600 text-white hover:bg-purple-700",
                  !selected && current && "border border-pink-500",
                )}
              >
                {name}
              </button>
            );
          })}
        </div>
      </PopoverContent>
    </Popover>
  );
}
