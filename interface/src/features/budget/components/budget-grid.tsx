import { useVirtualizer } from "@tanstack/react-virtual";
import { Clock, EyeOff, GripVertical } from "lucide-react";
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type CSSProperties,
  type MouseEvent as ReactMouseEvent,
} from "react";

import { useMainScrollElement, useScrollMargin } from "@/components/layout/main-scroll";
import { Button } from "@/components/ui/button";
import { Spinner } from "@/components/ui/spinner";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { useCategoryMutations } from "@/lib/api/use-categories";
import { cn } from "@/lib/utils";
import type { CategoryGroupWithCategories } from "@/services/data-service";

import { useBudgetMutations } from "@/features/budget/api/use-budget-mutations";
import { AddCategoryPopover, AddGroupPopover } from "@/features/budget/components/add-popovers";
import { CategoryCell, LoadingCell, TotalsCell } from "@/features/budget/components/budget-cell";
import {
  DeleteCategoryDialog,
  DeleteGroupDialog,
  type DeletionSubject,
} from "@/features/budget/components/delete-dialogs";
import { ItemPopover, type EditableItem } from "@/features/budget/components/item-popover";
import { MonthSummaryHeader } from "@/features/budget/components/month-summary-header";
import {
  budgetColumns,
  columnWidths,
  fitColumns,
  gridTemplate,
  resizeBoundary,
  resizeLabel,
  toSizing,
  type ColumnSizing,
} from "@/features/budget/lib/columns";
import type { BudgetMonth } from "@/features/budget/lib/month-data";
import {
  monthKey,
  monthTitle,
  updatingMarkKeys,
  type MonthSet,
  type YearMonth,
} from "@/features/budget/lib/months";
import { CategoryMoveQueue } from "@/features/budget/lib/move-queue";
import {
  dropAction,
  dropSideFor,
  pickRows,
  type DragPick,
  type DropAction,
  type DropSide,
  type DropTarget,
} from "@/features/budget/lib/reorder";
import {
  buildRows,
  hasHiddenItems,
  isHiddenRow,
  reuseUnchangedRows,
  type GridRow,
} from "@/features/budget/lib/rows";

export const OPEN_HIDDEN_MODAL = "openHiddenModal";

export interface BudgetGridProps {
  /** The shown groups (hidden ones left out), as the category reads hold them. */
  groups: CategoryGroupWithCategories[];
  /** Every group of the ledger, hidden ones included. */
  allGroups: CategoryGroupWithCategories[];
  monthSet: MonthSet;
  summaries: BudgetMonth[];
  loadingMonths: YearMonth[];
}

type Deleting = { kind: "group" | "category"; subject: DeletionSubject } | null;

// Text selection off and a cursor of its own on the whole page while the pointer drags
// something; `end` puts both back.
function holdPage(cursor: string): () => void {
  const style = document.body.style;
  const before = { userSelect: style.userSelect, cursor: style.cursor };
  style.userSelect = "none";
  style.cursor = cursor;
  return () => {
    style.userSelect = before.userSelect;
    style.cursor = before.cursor;
  };
}

function useVisibleWidth() {
  const [element, setElement] = useState<HTMLDivElement | null>(null);
  const [width, setWidth] = useState(0);
  // Measured before the first paint, so the grid is never laid out at its default widths first.
  useLayoutEffect(() => {
    if (!element) return;
    const measure = () => setWidth(element.clientWidth);
    measure();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    observer?.observe(element);
    window.addEventListener("resize", measure);
    window.addEventListener("quillmarsh:sidebar-transition-end", measure);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", measure);
      window.removeEventListener("quillmarsh:sidebar-transition-end", measure);
    };
  }, [element]);
  return [setElement, width] as const;
}

export function BudgetGrid({
  groups,
  allGroups,
  monthSet,
  summaries,
  loadingMonths,
}: BudgetGridProps) {
  const { updateBudget } = useBudgetMutations();
  const { batchUpdateCategoryGroupSortOrder, batchUpdateCategorySortOrder, updateCategory } =
    useCategoryMutations();

  const previousRows = useRef(new Map<string, { row: GridRow; signature: string }>());
  const rows = useMemo(() => {
    try {
      const built = buildRows(groups, summaries, hasHiddenItems(allGroups));
      const reused = reuseUnchangedRows(previousRows.current, built);
      previousRows.current = reused.index;
      return reused.rows;
    } catch {
      return [];
    }
  }, [groups, allGroups, summaries]);
  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  const allGroupsRef = useRef(allGroups);
  allGroupsRef.current = allGroups;

  const months = monthSet.months;
  const keys = useMemo(() => months.map((m) => monthKey(m.year, m.month)), [months]);
  const titles = useMemo(() => months.map((m) => monthTitle(m.year, m.month)), [months]);
  const loadingKeys = useMemo(
    () => loadingMonths.map((m) => monthKey(m.year, m.month)).join(","),
    [loadingMonths],
  );

  // Cells being recomputed after an edit, counted so that overlapping writes keep their marks.
  const [marks, setMarks] = useState<ReadonlyMap<string, number>>(new Map());
  const monthsRef = useRef(months);
  monthsRef.current = months;
  const markUpdating = useCallback((categoryId: string, year: number, month: number) => {
    const marked = updatingMarkKeys(categoryId, monthsRef.current, { year, month });
    const change = (by: number) =>
      setMarks((old) => {
        const next = new Map(old);
        for (const key of marked) {
          const count = (next.get(key) ?? 0) + by;
          if (count > 0) next.set(key, count);
          else next.delete(key);
        }
        return next;
      });
    change(1);
    let undone = false;
    return () => {
      if (undone) return;
      undone = true;
      change(-1);
    };
  }, []);
  const updateRef = useRef(updateBudget);
  updateRef.current = updateBudget;
  const write = useCallback(
    (categoryId: string, year: number, month: number, amount: number) => {
      const unmark = markUpdating(categoryId, year, month);
      return updateRef
        .current(year, month, categoryId, amount)
        .catch(() => undefined)
        .finally(unmark);
    },
    [markUpdating],
  );
  const markedByCategory = useMemo(() => {
    const byCategory = new Map<string, string[]>();
    for (const key of marks.keys()) {
      // category id + "-" + year + "-" + month; the id itself may hold hyphens.
      const parts = key.split("-");
      const month = parts.pop();
      const year = parts.pop();
      const id = parts.join("-");
      const list = byCategory.get(id) ?? [];
      list.push(`${year}-${month}`);
      byCategory.set(id, list);
    }
    return byCategory;
  }, [marks]);

  // Column widths: only the ones that differ from their defaults are held, and the fit to the
  // visible width is redone on every render, so a wider window or a narrower sidebar apply at
  // once.
  const specs = useMemo(() => budgetColumns(months.length), [months.length]);
  const [sizing, setSizing] = useState<ColumnSizing>({});
  const [measureRef, visibleWidth] = useVisibleWidth();
  const widths = useMemo(
    () => fitColumns(specs, columnWidths(specs, sizing), visibleWidth),
    [specs, sizing, visibleWidth],
  );
  const widthsRef = useRef(widths);
  widthsRef.current = widths;
  const visibleWidthRef = useRef(visibleWidth);
  visibleWidthRef.current = visibleWidth;
  const totalWidth = widths.reduce((sum, w) => sum + w, 0);

  const startResize = useCallback(
    (index: number, event: ReactMouseEvent) => {
      if (event.button !== 0) return;
      event.preventDefault();
      event.stopPropagation();
      const startX = event.clientX;
      const startWidths = widthsRef.current;
      const release = holdPage("col-resize");
      const move = (e: MouseEvent) => {
        const next = resizeBoundary(specs, startWidths, index, e.clientX - startX);
        setSizing(toSizing(specs, fitColumns(specs, next, visibleWidthRef.current)));
      };
      // The release places the boundary too: a busy page can merge the last moves away.
      const up = (e: MouseEvent) => {
        move(e);
        window.removeEventListener("mousemove", move);
        window.removeEventListener("mouseup", up);
        release();
      };
      window.addEventListener("mousemove", move);
      window.addEventListener("mouseup", up);
    },
    [specs],
  );

  // Moves between groups run one at a time; those still waiting when the grid goes are dropped.
  const queue = useMemo(() => new CategoryMoveQueue(), []);
  useEffect(() => () => queue.clear(), [queue]);
  const queueState = useSyncExternalStore(queue.subscribe, queue.getState);

  const mutationsRef = useRef({
    batchUpdateCategoryGroupSortOrder,
    batchUpdateCategorySortOrder,
    updateCategory,
  });
  mutationsRef.current = {
    batchUpdateCategoryGroupSortOrder,
    batchUpdateCategorySortOrder,
    updateCategory,
  };

  const apply = useCallback(
    (action: DropAction) => {
      const m = mutationsRef.current;
      // Failures have their toasts from the category mutations.
      const quiet = (promise: Promise<unknown>) => void promise.catch(() => undefined);
      if (action.kind === "groups") quiet(m.batchUpdateCategoryGroupSortOrder(action.updates));
      else if (action.kind === "reorder") {
        quiet(
          m.batchUpdateCategorySortOrder({
            groupId: action.groupId,
            categoryIds: action.categoryIds,
          }),
        );
      } else {
        queue.enqueue(action.categoryId, async () => {
          const current = mutationsRef.current;
          await current.updateCategory(action.categoryId, {
            group_id: action.targetGroupId,
            sort_order: 0,
          });
          if (action.sourceRest.length > 0) {
            await current.batchUpdateCategorySortOrder({
              groupId: action.sourceGroupId,
              categoryIds: action.sourceRest,
            });
          }
          await current.batchUpdateCategorySortOrder({
            groupId: action.targetGroupId,
            categoryIds: action.targetOrder,
          });
        });
      }
    },
    [queue],
  );

  const [pick, setPick] = useState<DragPick | null>(null);
  const [target, setTarget] = useState<DropTarget | null>(null);
  const dragRef = useRef<{ rows: GridRow[]; pick: DragPick; target: DropTarget | null } | null>(
    null,
  );

  const startDrag = useCallback(
    (index: number, event: ReactMouseEvent) => {
      if (event.button !== 0) return;
      const picked = pickRows(rowsRef.current, index);
      if (!picked) return;
      event.preventDefault();
      dragRef.current = { rows: rowsRef.current, pick: picked, target: null };
      setPick(picked);
      setTarget(null);
      const release = holdPage("grabbing");
      const up = () => {
        window.removeEventListener("mouseup", up);
        release();
        const drag = dragRef.current;
        dragRef.current = null;
        setPick(null);
        setTarget(null);
        if (!drag?.target || drag.target.index === drag.pick.primary) return;
        // Rows that changed under the pointer (a refresh mid-drag) would make the indices lie.
        if (drag.rows !== rowsRef.current) return;
        const action = dropAction(drag.rows, allGroupsRef.current, drag.pick, drag.target);
        if (action) apply(action);
      };
      window.addEventListener("mouseup", up);
    },
    [apply],
  );

  const hoverRow = useCallback((index: number, event: ReactMouseEvent<HTMLElement>) => {
    const drag = dragRef.current;
    if (!drag) return;
    const rect = event.currentTarget.getBoundingClientRect();
    const side: DropSide = event.clientY < rect.top + rect.height / 2 ? "top" : "bottom";
    if (drag.target?.index === index && drag.target.side === side) return;
    drag.target = { index, side };
    setTarget(drag.target);
  }, []);

  // Only the rows in and near the view are drawn: a large ledger has hundreds, and drawing them
  // all made opening the screen slow. The frame's scroll container scrolls them.
  const scrollElement = useMainScrollElement();
  const bodyRef = useRef<HTMLDivElement>(null);
  const scrollMargin = useScrollMargin(bodyRef, scrollElement);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollElement,
    estimateSize: () => ROW_HEIGHT,
    overscan: 12,
    scrollMargin,
    getItemKey: (index) => rows[index]?.id ?? index,
    initialRect: { width: 0, height: typeof window === "undefined" ? 800 : window.innerHeight },
  });
  const virtualRows = scrollElement ? virtualizer.getVirtualItems() : null;
  const drawn = virtualRows ? virtualRows.map((v) => v.index) : rows.map((_, index) => index);
  const firstRow = virtualRows?.[0];
  const lastRow = virtualRows?.[virtualRows.length - 1];
  const spaceAbove = firstRow ? firstRow.start - scrollMargin : 0;
  const spaceBelow = lastRow ? virtualizer.getTotalSize() - (lastRow.end - scrollMargin) : 0;
  const stripes = useMemo(() => {
    let count = 0;
    return rows.map((row) =>
      row.type === "category" && !isHiddenRow(row) ? count++ % 2 === 0 : false,
    );
  }, [rows]);

  const [deleting, setDeleting] = useState<Deleting>(null);
  const requestDelete = useCallback((item: EditableItem) => {
    setDeleting({ kind: item.kind, subject: { id: item.id, name: item.name } });
  }, []);

  const queuedPlace = useMemo(
    () => new Map(queueState.queued.map((id, i) => [id, i + 1])),
    [queueState.queued],
  );
  const draggedCategory = pick ? rows[pick.primary]?.type === "category" : false;

  const style = {
    "--budget-grid-columns": gridTemplate(widths),
    width: `${totalWidth}px`,
  } as CSSProperties;

  return (
    <>
      <div ref={measureRef} className="overflow-x-auto rounded-lg border border-slate-800">
        <div
          role="table"
          aria-label="Budget"
          aria-busy={loadingMonths.length > 0 || undefined}
          className="min-w-full bg-slate-900"
          style={style}
        >
          <div role="rowgroup">
            <div
              role="row"
              className="grid border-b border-slate-800 bg-slate-900"
              style={ROW_STYLE}
            >
              <div
                role="columnheader"
                className="relative flex items-end gap-1 border-r border-slate-800 px-4 py-3"
              >
                <span className="text-xs font-semibold tracking-wide text-slate-400">
                  Category Group
                </span>
                <AddGroupPopover />
                <ResizeHandle columnId={specs[0]!.id} index={0} onStart={startResize} />
              </div>
              {summaries.map((summary, i) => (
                <div
                  key={keys[i]}
                  role="columnheader"
                  className="relative border-r border-slate-800 last:border-r-0"
                >
                  <MonthSummaryHeader summary={summary} loading={loadingKeys.includes(keys[i]!)} />
                  {i < summaries.length - 1 && (
                    <ResizeHandle columnId={specs[i + 1]!.id} index={i + 1} onStart={startResize} />
                  )}
                </div>
              ))}
            </div>
          </div>
          <div role="rowgroup" ref={bodyRef}>
            {spaceAbove > 0 && <div aria-hidden="true" style={{ height: spaceAbove }} />}
            {rows.length === 0 ? (
              <div role="row" className="grid" style={ROW_STYLE}>
                <div role="cell" className="col-span-full py-8 text-center text-sm text-slate-400">
                  No results.
                </div>
              </div>
            ) : (
              drawn.map((index) => {
                const row = rows[index]!;
                const dark = stripes[index] ?? false;
                const onTarget = target?.index === index && pick !== null;
                const dropSide = onTarget ? dropSideFor(rows, pick, index, target.side) : null;
                const categoryId = row.category?.id;
                return (
                  <BudgetRow
                    key={row.id}
                    row={row}
                    index={index}
                    dark={dark}
                    monthKeys={keys}
                    monthTitles={titles}
                    loadingKeys={loadingKeys}
                    marked={categoryId ? (markedByCategory.get(categoryId)?.join(",") ?? "") : ""}
                    dragRole={
                      pick === null
                        ? undefined
                        : pick.primary === index
                          ? "primary"
                          : pick.all.includes(index)
                            ? "picked"
                            : undefined
                    }
                    dropSide={dropSide}
                    dropBar={draggedCategory ? 2 : 4}
                    moveState={
                      categoryId === undefined
                        ? undefined
                        : queueState.processing === categoryId
                          ? "saving"
                          : queuedPlace.get(categoryId)
                    }
                    onHandleDown={startDrag}
                    onHover={hoverRow}
                    write={write}
                    markUpdating={markUpdating}
                    onDelete={requestDelete}
                    measure={virtualRows ? virtualizer.measureElement : undefined}
                  />
                );
              })
            )}
            {spaceBelow > 0 && <div aria-hidden="true" style={{ height: spaceBelow }} />}
          </div>
        </div>
      </div>
      <DeleteCategoryDialog
        subject={deleting?.kind === "category" ? deleting.subject : null}
        groups={allGroups}
        onClose={() => setDeleting(null)}
      />
      <DeleteGroupDialog
        subject={deleting?.kind === "group" ? deleting.subject : null}
        groups={allGroups}
        onClose={() => setDeleting(null)}
      />
    </>
  );
}

const ROW_STYLE: CSSProperties = { gridTemplateColumns: "var(--budget-grid-columns)" };
// A row's height with its bottom border, before it is measured.
const ROW_HEIGHT = 45;

function ResizeHandle({
  columnId,
  index,
  onStart,
}: {
  columnId: string;
  index: number;
  onStart: (index: number, event: ReactMouseEvent) => void;
}) {
  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label={resizeLabel(columnId)}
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
  onHover: (index: number, event: ReactMouseEvent<HTMLElement>) => void;
  write: (categoryId: string, year: number, month: number, amount: number) => Promise<unknown>;
  markUpdating: (categoryId: string, year: number, month: number) => () => void;
  onDelete: (item: EditableItem) => void;
  measure?: (element: HTMLDivElement | null) => void;
}

const BudgetRow = memo(function BudgetRow({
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
  onDelete,
}: {
  row: GridRow;
  index: number;
  name: string;
  moveState: "saving" | number | undefined;
  onHandleDown: (index: number, event: ReactMouseEvent) => void;
  onDelete: (item: EditableItem) => void;
}) {
  if (isHiddenRow(row)) {
    return (
      <div role="rowheader" className="flex items-center gap-1.5 border-r border-slate-800 px-2.5">
        <EyeOff aria-hidden="true" className="size-4 shrink-0 text-slate-500" />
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

  const handle = (
    <span
      data-drag-handle=""
      aria-hidden="true"
      onMouseDown={(event) => onHandleDown(index, event)}
      className="flex shrink-0 cursor-grab items-center text-slate-500 hover:text-slate-300"
    >
      <GripVertical className="size-4" />
    </span>
  );

  if (row.type === "group") {
    const group = row.group;
    return (
      <div
        role="rowheader"
        className="flex items-center gap-1.5 border-r border-l-2 border-r-slate-800 border-l-purple-500 px-2.5"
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
        "flex items-center gap-1.5 border-r border-slate-800 pr-2 pl-6",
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
