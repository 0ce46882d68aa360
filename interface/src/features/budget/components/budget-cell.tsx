import { memo, useEffect, useRef, useState } from "react";
import { toast } from "sonner";

import { CurrencyInput } from "@/components/ui/currency-input";
import { Skeleton } from "@/components/ui/skeleton";
import { minorToMajor, parseCanonicalAmount } from "@/lib/format";
import { cn } from "@/lib/utils";

import {
  PlainAmount,
  SignedAmount,
  decimalText,
  fitToThird,
  useBudgetDisplay,
} from "@/features/budget/components/amounts";
import { CellAssignmentMenu } from "@/features/budget/components/cell-assignment-menu";
import type { CellValue } from "@/features/budget/lib/rows";

// In a grid drawn below its columns' minimums (data-narrow) the figures keep more of the room.
const cellClass =
  "@container grid h-full grid-cols-3 items-center gap-1 px-2 text-right text-[13px] group-data-[narrow]/budget:gap-0.5 group-data-[narrow]/budget:px-1";

// Room kept beside the budgeted amount for its menu button, which shows while the pointer is over
// the amount; a narrow month keeps less of it rather than shrinking the figure away.
const BUDGETED_RESERVE = "min(32px, 12cqw)";

export function LoadingCell() {
  return (
    <div role="cell" aria-busy="true" className={cellClass}>
      {[0, 1, 2].map((i) => (
        <Skeleton key={i} className="ml-auto h-3.5 w-14" />
      ))}
    </div>
  );
}

// Group totals and the hidden-categories row: nothing to edit.
export const TotalsCell = memo(function TotalsCell({ value }: { value: CellValue }) {
  return (
    <div role="cell" className={cn(cellClass, "font-medium")}>
      <SignedAmount amount={value.budgeted} fit />
      <PlainAmount
        amount={value.activity}
        className={value.activity === 0 ? "text-slate-400" : "text-slate-300"}
        fit
      />
      <SignedAmount amount={value.available} fit />
    </div>
  );
});

export interface CategoryCellProps {
  categoryId: string;
  categoryName: string;
  monthLabel: string;
  value: CellValue;
  updating: boolean;
  write: (categoryId: string, year: number, month: number, amount: number) => Promise<unknown>;
  markUpdating: (categoryId: string, year: number, month: number) => () => void;
}

export const CategoryCell = memo(function CategoryCell({
  categoryId,
  categoryName,
  monthLabel,
  value,
  updating,
  write,
  markUpdating,
}: CategoryCellProps) {
  const settings = useBudgetDisplay();
  const [editing, setEditing] = useState(false);
  // Closed by Enter or Escape, the editor hands the focus back to the amount it opened from; left
  // by a click elsewhere, the focus stays where the click put it.
  const amountButton = useRef<HTMLButtonElement>(null);
  const refocus = useRef(false);
  useEffect(() => {
    if (!editing && refocus.current) {
      refocus.current = false;
      amountButton.current?.focus();
    }
  }, [editing]);
  const [menuOpen, setMenuOpen] = useState(false);
  // What was just committed, shown until the cache's figure first moves (the optimistic one)
  // or the write settles, so the old amount never flashes back in between.
  const [pending, setPending] = useState<{ amount: number; over: number } | null>(null);
  if (pending !== null && pending.over !== value.budgeted) setPending(null);
  const shownBudgeted = pending?.amount ?? value.budgeted;
  const { year, month } = value;

  const commit = (amount: number | null, byKey: boolean) => {
    refocus.current = byKey;
    setEditing(false);
    if (amount === null) return;
    const token = { amount, over: value.budgeted };
    setPending(token);
    void write(categoryId, year, month, amount).finally(() =>
      setPending((p) => (p === token ? null : p)),
    );
  };

  return (
    <div role="cell" className={cellClass}>
      <div className="group/budgeted relative flex min-w-0 items-center justify-end">
        <CellAssignmentMenu
          categoryId={categoryId}
          categoryName={categoryName}
          year={year}
          month={month}
          monthLabel={monthLabel}
          budgeted={shownBudgeted}
          markUpdating={() => markUpdating(categoryId, year, month)}
          write={(amount) => void write(categoryId, year, month, amount)}
          onOpenChange={setMenuOpen}
        />
        {editing ? (
          <BudgetedEditor
            initial={shownBudgeted}
            label={`Budgeted for ${categoryName}, ${monthLabel}`}
            onDone={commit}
          />
        ) : (
          <button
            ref={amountButton}
            type="button"
            aria-label={`Budgeted for ${categoryName}, ${monthLabel}: ${decimalText(shownBudgeted, settings)}`}
            onClick={() => setEditing(true)}
            style={fitToThird(decimalText(shownBudgeted, settings), BUDGETED_RESERVE)}
            className={cn(
              "min-w-0 cursor-pointer rounded px-1 py-0.5 text-right font-mono whitespace-nowrap tabular-nums transition-colors hover:bg-slate-800",
              menuOpen && "bg-slate-800",
              shownBudgeted === 0 ? "text-slate-400" : "text-slate-100",
            )}
          >
            {decimalText(shownBudgeted, settings)}
          </button>
        )}
      </div>
      <PlainAmount
        amount={value.activity}
        className={value.activity === 0 ? "text-slate-400" : "text-slate-300"}
        fit
      />
      <span
        data-updating={updating || undefined}
        className={cn(updating && "animate-pulse opacity-70")}
      >
        <SignedAmount amount={value.available} fit />
      </span>
    </div>
  );
});

interface BudgetedEditorProps {
  initial: number;
  label: string;
  /** The amount to write, or null when nothing is to be written; whether a key closed it. */
  onDone: (amount: number | null, byKey: boolean) => void;
}

export const BUDGETED_REFUSED = "Budgeted amount must be a number.";

// An amount above zero opens as its text, selected so that typing replaces it; zero and negative amounts open empty, so that
// leaving the field untouched writes nothing.
export function BudgetedEditor({ initial, label, onDone }: BudgetedEditorProps) {
  const { numberFormat, minorUnit, currency, currencySymbol } = useBudgetDisplay();
  const initialText = initial > 0 ? String(initial) : "";
  const [text, setText] = useState(initialText);
  const finished = useRef(false);

  const finish = (keep: boolean, byKey: boolean) => {
    if (finished.current) return;
    finished.current = true;
    if (!keep || text === initialText) return onDone(null, byKey);
    const minor = parseCanonicalAmount(text, minorUnit);
    const amount = minor === null ? 0 : minorToMajor(minor, minorUnit);
    onDone(amount === initial ? null : amount, byKey);
  };

  return (
    <CurrencyInput
      value={text}
      onValueChange={setText}
      autoFocus
      minorUnit={minorUnit}
      numberFormat={numberFormat}
      currency={currency}
      currencySymbol={currencySymbol}
      onRefuse={() => toast.error(BUDGETED_REFUSED)}
      aria-label={label}
      className="h-7 min-w-0 px-1.5 py-0 text-[13px]"
      onKeyDown={(event) => {
        if (event.key === "Enter") {
          event.preventDefault();
          finish(true, true);
        } else if (event.key === "Escape") {
          event.preventDefault();
          event.stopPropagation();
          finish(false, true);
        }
      }}
      onBlur={() => finish(true, false)}
    />
  );
}
