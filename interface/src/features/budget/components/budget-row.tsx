import { Clock, EyeOff } from "lucide-react";
import { memo, type CSSProperties, type MouseEvent as ReactMouseEvent } from "react";

import { Button } from "@/components/ui/button";
import { Spinner } from "@/components/ui/spinner";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { cn } from "@/lib/utils";

import { AddCategoryPopover } from "@/features/budget/components/add-popovers";
import { CategoryCell, LoadingCell, TotalsCell } from "@/features/budget/components/budget-cell";
import { GripDots } from "@/features/budget/components/dot-icons";
import { ItemPopover, type EditableItem } from "@/features/budget/components/item-popover";
import { resizeLabel } from "@/features/budget/lib/columns";
import type { DropSide } from "@/features/budget/lib/reorder";
import { isHiddenRow, type GridRow } from "@/features/budget/lib/rows";

export const OPEN_HIDDEN_MODAL = "openHiddenModal";

export const ROW_STYLE: CSSProperties = { gridTemplateColumns: "var(--budget-grid-columns)" };
// A row's height with its bottom border, before it is measured.
export const ROW_HEIGHT = 45;

export function ResizeHandle({
  columnId,
  monthTitle,
  index,
  onStart,
}: {
  columnId: string;
  monthTitle?: string;
  index: number;
  onStart: (index: number, event: ReactMouseEvent) => void;
}) {
  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label={resizeLabel(columnId, monthTitle)}
      onMouseDown={(event) => onStart(index, event)}
      className="group/resize absolute top-0 -right-1.5 z-10 flex h-full w-3 cursor-col-resize justify-center"
    >
      <span className="h-full w-px bg-transparent transition-colors group-hover/resize:bg-purple-500" />
    </div>
  );
}

interface BudgetRowProps {
  row: GridRow;
  index: number;
  dark: boolean;
  monthKeys: string[];
  monthTitles: string[];
  loadingKeys: string;
  /** Month keys of this category's cells that are being recomputed, joined by commas. */
  marked: string;
  dragRole: "primary" | "picked" | undefined;
  dropSide: DropSide | null;
  dropBar: number;
  moveState: "saving" | number | undefined;
  onHandleDown: (index: number, event: ReactMouseEvent) => void;
  onHandleKey: (index: number, direction: "up" | "down") => void;
  onHover: (index: number, event: ReactMouseEvent<HTMLElement>) => void;
  write: (categoryId: string, year: number, month: number, amount: number) => Promise<unknown>;
  markUpdating: (categoryId: string, year: number, month: number) => () => void;
  onDelete: (item: EditableItem) => void;
  measure?: (element: HTMLDivElement | null) => void;
}

export const BudgetRow = memo(function BudgetRow({
  row,
  index,
  dark,
  monthKeys,
  monthTitles,
  loadingKeys,
  marked,
  dragRole,
  dropSide,
  dropBar,
  moveState,
  onHandleDown,
  onHandleKey,
  onHover,
  write,
  markUpdating,
  onDelete,
  measure,
}: BudgetRowProps) {
  const hidden = isHiddenRow(row);
  const isGroup = row.type === "group";
  const name = isGroup ? row.group.name : (row.category?.name ?? "");
  const markedKeys = marked === "" ? [] : marked.split(",");
  const loading = loadingKeys === "" ? [] : loadingKeys.split(",");

  return (
    <div
      ref={measure}
      data-index={index}
      role="row"
      aria-label={name}
      onMouseEnter={(event) => onHover(index, event)}
      onMouseMove={(event) => onHover(index, event)}
      className={cn(
        "relative grid min-h-11 border-b border-slate-800/70 last:border-b-0",
        isGroup ? "bg-slate-800/70" : dark ? "bg-slate-950/50" : "bg-slate-900",
        dragRole && "opacity-40",
        dragRole === "primary" && "outline-2 -outline-offset-2 outline-purple-500",
      )}
      style={ROW_STYLE}
    >
      {dropSide && (
        <div
          aria-hidden="true"
          className={cn(
            "pointer-events-none absolute inset-x-0 z-10 bg-purple-500",
            dropSide === "top" ? "top-0" : "bottom-0",
          )}
          style={{ height: dropBar }}
        />
      )}
      <NameCell
        row={row}
        index={index}
        name={name}
        moveState={moveState}
        onHandleDown={onHandleDown}
        onHandleKey={onHandleKey}
        onDelete={onDelete}
      />
      {monthKeys.map((key, i) => {
        const value = row.budgetData[key];
        if (!value || loading.includes(key)) return <LoadingCell key={key} />;
        if (isGroup || hidden) return <TotalsCell key={key} value={value} />;
        return (
          <CategoryCell
            key={key}
            categoryId={row.category!.id}
            categoryName={name}
            monthLabel={monthTitles[i]!}
            value={value}
            updating={markedKeys.includes(key)}
            write={write}
            markUpdating={markUpdating}
          />
        );
      })}
    </div>
  );
});

function NameCell({
  row,
  index,
  name,
  moveState,
  onHandleDown,
  onHandleKey,
  onDelete,
}: {
  row: GridRow;
  index: number;
  name: string;
  moveState: "saving" | number | undefined;
  onHandleDown: (index: number, event: ReactMouseEvent) => void;
  onHandleKey: (index: number, direction: "up" | "down") => void;
  onDelete: (item: EditableItem) => void;
}) {
  if (isHiddenRow(row)) {
    return (
      <div
        role="rowheader"
        className="flex items-center gap-1.5 border-r border-slate-800 px-2.5 group-data-[narrow]/budget:px-1.5"
      >
        <EyeOff aria-hidden="true" className="size-4 shrink-0 text-slate-400" />
        <span className="min-w-0 flex-1 truncate text-[13px] font-medium text-slate-400">
          {name}
        </span>
        <Tooltip>
          <TooltipTrigger asChild>
            <Button
              variant="ghost"
              size="sm"
              className="h-7 shrink-0 px-2 text-xs"
              onClick={() => window.dispatchEvent(new Event(OPEN_HIDDEN_MODAL))}
            >
              Manage
            </Button>
          </TooltipTrigger>
          <TooltipContent>Manage Hidden Categories</TooltipContent>
        </Tooltip>
      </div>
    );
  }

  // Dragged by the mouse, or focused and moved one place per arrow key.
  const handle = (
    <button
      type="button"
      data-drag-handle=""
      data-move-handle={row.id}
      aria-label={`Move ${name}`}
      aria-keyshortcuts="ArrowUp ArrowDown"
      onMouseDown={(event) => onHandleDown(index, event)}
      onKeyDown={(event) => {
        if (event.key !== "ArrowUp" && event.key !== "ArrowDown") return;
        event.preventDefault();
        onHandleKey(index, event.key === "ArrowUp" ? "up" : "down");
      }}
      className="flex shrink-0 cursor-grab items-center rounded text-slate-400 hover:text-slate-300"
    >
      <GripDots className="size-4" />
    </button>
  );

  if (row.type === "group") {
    const group = row.group;
    return (
      <div
        role="rowheader"
        className="flex items-center gap-1.5 border-r border-l-2 border-r-slate-800 border-l-purple-500 px-2.5 group-data-[narrow]/budget:px-1.5"
      >
        {handle}
        <ItemPopover
          item={{
            kind: "group",
            id: group.id,
            name: group.name,
            isHidden: group.is_hidden,
            isSystem: group.is_system_category_group,
          }}
          onDelete={onDelete}
          triggerClassName="min-w-0 cursor-pointer truncate rounded px-1 text-left text-sm font-semibold text-slate-100 hover:bg-slate-700/60"
        >
          {name}
        </ItemPopover>
        <AddCategoryPopover groupId={group.id} groupName={group.name} />
      </div>
    );
  }

  const category = row.category!;
  return (
    <div
      role="rowheader"
      className={cn(
        "flex items-center gap-1.5 border-r border-slate-800 pr-2 pl-6 group-data-[narrow]/budget:pr-1 group-data-[narrow]/budget:pl-3",
        moveState === "saving" && "border-l-2 border-l-sky-500 bg-sky-950/60",
        typeof moveState === "number" && "border-l-2 border-l-amber-500 bg-amber-950/50",
      )}
    >
      {handle}
      <ItemPopover
        item={{
          kind: "category",
          id: category.id,
          name: category.name,
          isHidden: category.is_hidden,
          isSystem: category.is_system_category,
        }}
        onDelete={onDelete}
        triggerClassName="min-w-0 cursor-pointer truncate rounded px-1 text-left text-sm text-slate-200 hover:bg-slate-800"
      >
        {name}
      </ItemPopover>
      {moveState === "saving" && (
        <span className="ml-auto flex shrink-0 items-center gap-1 text-xs text-sky-300">
          <Spinner size="sm" className="text-sky-300" />
          Saving...
        </span>
      )}
      {typeof moveState === "number" && (
        <span className="ml-auto flex shrink-0 items-center gap-1 text-xs text-amber-300">
          <Clock aria-hidden="true" className="size-3.5" />
          {`Queued (${moveState})`}
        </span>
      )}
    </div>
  );
}
