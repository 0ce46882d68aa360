import { CalendarRange, FolderOpen, Layers, Search, X } from "lucide-react";
import { useRef, useState, type ReactNode } from "react";
import type { DateRange } from "react-day-picker";

import { Button } from "@/components/ui/button";
import { Calendar } from "@/components/ui/calendar";
import { Input } from "@/components/ui/input";
import { Popover, PopoverAnchor, PopoverContent } from "@/components/ui/popover";
import { Tabs, TabsList, TabsTrigger } from "@/components/ui/tabs";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { DATE_TABS, isCalendarDate } from "@/features/transactions/lib/filters";
import { useDisplaySettings } from "@/lib/api/use-display-settings";
import { todayIso } from "@/lib/dates";
import { formatDecimal } from "@/lib/format";
import { cn } from "@/lib/utils";
import type { TransactionView } from "@/stores/app-state";

const CUSTOM = "custom";

function localDate(iso: string | null): Date | undefined {
  if (!iso || !isCalendarDate(iso)) return undefined;
  const [year, month, day] = iso.split("-").map(Number);
  return new Date(year!, month! - 1, day!);
}

function rangeLabel(range: DateRange | undefined): string | null {
  if (!range?.from || !range.to) return null;
  return `${range.from.toLocaleDateString()} - ${range.to.toLocaleDateString()}`;
}

export interface FilterBarProps {
  view: TransactionView;
  onChange: (changes: Partial<TransactionView>) => void;
  /** Every keystroke of the search box. */
  onSearch: (text: string) => void;
  uncategorizedCount: number;
  /** Id of the table the date tabs filter. */
  controls?: string;
}

function ToggleButton({
  label,
  tip,
  pressed,
  onToggle,
  children,
}: {
  label: string;
  tip: string;
  pressed: boolean;
  onToggle: () => void;
  children: ReactNode;
}) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <button
          type="button"
          aria-label={label}
          aria-pressed={pressed}
          onClick={onToggle}
          className={cn(
            "flex h-8 cursor-pointer items-center gap-1.5 rounded-md px-2.5 text-sm text-slate-400 transition-colors hover:text-slate-100",
            pressed && "bg-purple-600 text-white hover:text-white",
          )}
        >
          {children}
        </button>
      </TooltipTrigger>
      <TooltipContent>{tip}</TooltipContent>
    </Tooltip>
  );
}

export function FilterBar({
  view,
  onChange,
  onSearch,
  uncategorizedCount,
  controls,
}: FilterBarProps) {
  const searchRef = useRef<HTMLInputElement>(null);
  const [hasSearch, setHasSearch] = useState(view.globalSearch.length > 0);
  const [customOpen, setCustomOpen] = useState(false);
  const stored: DateRange | undefined = view.isCustomRangeMode
    ? { from: localDate(view.customDateRange.from), to: localDate(view.customDateRange.to) }
    : undefined;
  const [pending, setPending] = useState<DateRange | undefined>(undefined);

  const search = (text: string) => {
    setHasSearch(text.length > 0);
    onSearch(text);
  };

  const choosePreset = (value: string) => {
    setPending(undefined);
    onChange({
      selectedDateRange: value,
      isCustomRangeMode: false,
      customDateRange: { from: null, to: null },
    });
  };

  const openCustom = () => {
    setPending((current) => current ?? stored);
    setCustomOpen(true);
  };

  const { numberFormat } = useDisplaySettings();
  const shownCount = formatDecimal(uncategorizedCount, numberFormat, 0);
  const count = uncategorizedCount > 0 ? ` (${shownCount})` : "";
  const customLabel = rangeLabel(pending) ?? rangeLabel(stored) ?? "Custom";
  const tab = view.isCustomRangeMode ? CUSTOM : view.selectedDateRange;

  return (
    <div className="flex flex-wrap items-center gap-3">
      <div className="relative min-w-48 flex-1">
        <Search
          aria-hidden
          className="pointer-events-none absolute top-1/2 left-3 size-4 -translate-y-1/2 text-slate-400"
        />
        <Input
          ref={searchRef}
          type="search"
          aria-label="Search transactions"
          placeholder="Search transactions..."
          defaultValue={view.globalSearch}
          className="h-9 pr-9 pl-9 [&::-webkit-search-cancel-button]:hidden"
          onChange={(event) => search(event.target.value)}
        />
        {hasSearch && (
          <button
            type="button"
            aria-label="Clear search"
            className="absolute top-1/2 right-2 flex size-6 -translate-y-1/2 cursor-pointer items-center justify-center rounded text-slate-400 hover:bg-slate-800 hover:text-slate-100"
            onClick={() => {
              if (searchRef.current) searchRef.current.value = "";
              search("");
              searchRef.current?.focus();
            }}
          >
            <X aria-hidden className="size-4" />
          </button>
        )}
      </div>
      <div
        role="group"
        aria-label="View options"
        className="flex h-9 items-center gap-0.5 rounded-lg border border-slate-800 bg-slate-900 p-0.5"
      >
        <ToggleButton
          label={`Uncategorized transactions${count}`}
          tip={`Uncategorized${count}`}
          pressed={view.uncategorizedOnly}
          onToggle={() => onChange({ uncategorizedOnly: !view.uncategorizedOnly })}
        >
          <FolderOpen aria-hidden className="size-4" />
          {uncategorizedCount > 0 && (
            <span className="font-mono text-xs tabular-nums">{shownCount}</span>
          )}
        </ToggleButton>
        <ToggleButton
          label="Monthly groups"
          tip="Monthly groups"
          pressed={view.transactionGroupMode === "month"}
          onToggle={() =>
            onChange({
              transactionGroupMode: view.transactionGroupMode === "month" ? "none" : "month",
            })
          }
        >
          <Layers aria-hidden className="size-4" />
        </ToggleButton>
      </div>
      <Popover open={customOpen} onOpenChange={setCustomOpen}>
        <Tabs
          value={tab}
          activationMode="manual"
          onValueChange={(value) => {
            if (value !== CUSTOM) choosePreset(value);
          }}
        >
          <TabsList aria-label="Date range">
            {DATE_TABS.map((t) => (
              <TabsTrigger key={t.value} value={t.value} aria-controls={controls}>
                {t.label}
              </TabsTrigger>
            ))}
            <PopoverAnchor asChild>
              <TabsTrigger value={CUSTOM} onClick={openCustom} aria-controls={controls}>
                <CalendarRange aria-hidden />
                {customLabel}
              </TabsTrigger>
            </PopoverAnchor>
          </TabsList>
        </Tabs>
        <PopoverContent align="end" className="w-auto p-0">
          <Calendar
            mode="range"
            numberOfMonths={2}
            selected={pending}
            onSelect={setPending}
            defaultMonth={pending?.from ?? stored?.from}
          />
          <div className="flex justify-end gap-2 border-t border-slate-800 p-3">
            <Button
              size="sm"
              variant="outline"
              onClick={() => {
                setPending(undefined);
                choosePreset("allDates");
              }}
            >
              Clear
            </Button>
            <Button
              size="sm"
              disabled={!pending?.from || !pending.to}
              onClick={() => {
                if (!pending?.from || !pending.to) return;
                onChange({
                  isCustomRangeMode: true,
                  customDateRange: { from: todayIso(pending.from), to: todayIso(pending.to) },
                });
                setCustomOpen(false);
              }}
            >
              Apply
            </Button>
          </div>
        </PopoverContent>
      </Popover>
    </div>
  );
}
