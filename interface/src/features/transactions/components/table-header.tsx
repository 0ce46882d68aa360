import { ArrowDown, ArrowUp, ChevronsUpDown, Lock } from "lucide-react";
import type { KeyboardEvent, PointerEvent } from "react";

import { Checkbox } from "@/components/ui/checkbox";
import { isSortColumn, type SortColumn, type SortState } from "@/features/transactions/lib/sorting";
import { columnSpec, type ColumnId, type Widths } from "@/lib/register/column-widths";
import { cn } from "@/lib/utils";

const HEADERS: Record<ColumnId, string> = {
  select: "",
  account_id: "Account",
  date: "Date",
  payee: "Payee",
  category_id: "Category",
  memo: "Memo",
  outflow: "Out",
  inflow: "In",
  running_balance_minor: "Balance",
  cleared_status: "Cleared",
};

const RIGHT_ALIGNED = new Set<ColumnId>(["outflow", "inflow", "running_balance_minor"]);

export interface TableHeaderProps {
  columns: readonly ColumnId[];
  /** The widths drawn, which a focusable resize handle announces as its value. */
  widths: Widths;
  sort: SortState;
  onSort: (column: SortColumn) => void;
  selectAll: boolean | "indeterminate";
  selectAllDisabled: boolean;
  onToggleAll: () => void;
  onResizeStart: (column: ColumnId, event: PointerEvent<HTMLDivElement>) => void;
  onResizeKey: (column: ColumnId, delta: number) => void;
}

export function TableHeader({
  columns,
  widths,
  sort,
  onSort,
  selectAll,
  selectAllDisabled,
  onToggleAll,
  onResizeStart,
  onResizeKey,
}: TableHeaderProps) {
  const handleKeys = (column: ColumnId) => (event: KeyboardEvent<HTMLDivElement>) => {
    const step = event.shiftKey ? 40 : 10;
    if (event.key === "ArrowLeft") onResizeKey(column, -step);
    else if (event.key === "ArrowRight") onResizeKey(column, step);
    else return;
    event.preventDefault();
  };

  return (
    <div
      role="row"
      className="grid h-10 items-center border-b border-slate-800 bg-slate-900 text-xs font-semibold tracking-wide text-slate-400 uppercase"
      style={{ gridTemplateColumns: "var(--transaction-grid-columns)" }}
    >
      {columns.map((id, position) => {
        if (id === "select") {
          return (
            <div
              key={id}
              role="columnheader"
              aria-label="Toggle select all rows"
              tabIndex={selectAllDisabled ? -1 : 0}
              className="flex h-full cursor-pointer items-center justify-center"
              onClick={(event) => {
                if (!selectAllDisabled && !(event.target as HTMLElement).closest("button")) {
                  onToggleAll();
                }
              }}
              onKeyDown={(event) => {
                if (event.target !== event.currentTarget) return;
                if (event.key === "Enter" || event.key === " ") {
                  event.preventDefault();
                  if (!selectAllDisabled) onToggleAll();
                }
              }}
            >
              <Checkbox
                aria-label="Select all rows"
                checked={selectAll}
                disabled={selectAllDisabled}
                onCheckedChange={onToggleAll}
              />
            </div>
          );
        }
        if (id === "cleared_status") {
          return (
            <div key={id} role="columnheader" className="flex items-center justify-center">
              <Lock aria-hidden className="size-3.5" />
              <span className="sr-only">Cleared</span>
            </div>
          );
        }
        const sortable = isSortColumn(id);
        const active = sortable && sort.column === id;
        const Arrow = !active ? ChevronsUpDown : sort.descending ? ArrowDown : ArrowUp;
        const resizable = columnSpec(id).shortName !== undefined && position < columns.length - 1;
        return (
          <div
            key={id}
            role="columnheader"
            aria-sort={active ? (sort.descending ? "descending" : "ascending") : undefined}
            className={cn(
              "relative flex h-full min-w-0 items-center px-2",
              RIGHT_ALIGNED.has(id) && "justify-end group-data-[narrow]/register:px-1",
            )}
          >
            {sortable ? (
              <button
                type="button"
                className={cn(
                  "flex min-w-0 cursor-pointer items-center gap-1 uppercase hover:text-slate-100",
                  active && "text-slate-200",
                )}
                onClick={() => onSort(id)}
              >
                <span className="truncate">{HEADERS[id]}</span>
                <Arrow aria-hidden className={cn("size-3 shrink-0", !active && "opacity-40")} />
              </button>
            ) : (
              <span className="truncate">{HEADERS[id]}</span>
            )}
            {resizable && (
              <div
                role="separator"
                aria-orientation="vertical"
                aria-label={`Resize ${columnSpec(id).shortName} column`}
                aria-valuenow={Math.round(widths[id] ?? columnSpec(id).width)}
                aria-valuemin={columnSpec(id).min}
                aria-valuemax={Number.isFinite(columnSpec(id).max) ? columnSpec(id).max : undefined}
                aria-valuetext={`${Math.round(widths[id] ?? columnSpec(id).width)} pixels`}
                tabIndex={0}
                className="group absolute top-1 right-0 bottom-1 z-10 flex w-2 translate-x-1/2 cursor-col-resize touch-none justify-center outline-none"
                onPointerDown={(event) => onResizeStart(id, event)}
                onKeyDown={handleKeys(id)}
              >
                <span className="h-full w-px bg-slate-700 group-hover:bg-purple-500 group-focus-visible:bg-purple-500" />
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}
