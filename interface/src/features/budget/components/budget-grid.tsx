import { useVirtualizer } from "@tanstack/react-virtual";
import {
  startTransition,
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
import { holdPage } from "@/components/layout/measure";
import { useCategoryMutations } from "@/lib/api/use-categories";
import { afterNextPaint } from "@/lib/after-paint";
import { holdDrawing } from "@/lib/reads-settled";
import { cn } from "@/lib/utils";
import type { CategoryGroupWithCategories } from "@/services/data-service";

import { useBudgetMutations } from "@/features/budget/api/use-budget-mutations";
import { AddGroupPopover } from "@/features/budget/components/add-popovers";
import {
  ROW_STYLE,
  ROW_HEIGHT,
  ResizeHandle,
  BudgetRow,
} from "@/features/budget/components/budget-row";
import {
  DeleteCategoryDialog,
  DeleteGroupDialog,
} from "@/features/budget/components/delete-dialogs";
import type { DeletionSubject } from "@/features/budget/components/deletion-flow";
import type { EditableItem } from "@/features/budget/components/item-popover";
import { MonthSummaryHeader } from "@/features/budget/components/month-summary-header";
import {
  budgetColumns,
  columnWidths,
  fitColumns,
  gridTemplate,
  isNarrow,
  narrowColumns,
  resizeBoundary,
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
  keyboardTarget,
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
import { useVisibleWidth } from "@/features/budget/lib/use-visible-width";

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

// Rows drawn beyond the view on either side, so that scrolling shows no empty space.
const OVERSCAN = 12;

// The steps of drawing the grid.
const HEADER = 1;
const ROWS_IN_VIEW = 2;
const ROWS_BEYOND = 3;

// From `first` up to ROWS_BEYOND once `ready`, each step after a frame has drawn the last. A
// step renders in the background, leaving the window to draw between its rows.
function useFrameSteps(first: number, ready: boolean): number {
  const [step, setStep] = useState(first);
  useEffect(() => {
    if (!ready || step >= ROWS_BEYOND) return;
    return afterNextPaint(() => startTransition(() => setStep(step + 1)));
  }, [ready, step]);
  return step;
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
  const [measureRef, measuredWidth] = useVisibleWidth();
  const visibleWidth = measuredWidth ?? 0;
  const fitted = useMemo(
    () => fitColumns(specs, columnWidths(specs, sizing), visibleWidth),
    [specs, sizing, visibleWidth],
  );
  const widths = useMemo(
    () => narrowColumns(specs, fitted, visibleWidth),
    [specs, fitted, visibleWidth],
  );
  const narrow = isNarrow(specs, widths);
  // A resize starts from the fitted widths; a view too narrow for them only draws them smaller.
  const widthsRef = useRef(fitted);
  widthsRef.current = fitted;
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

  // A move by keyboard keeps the focus on the moved row's handle once the rows are redrawn, and
  // says where it went.
  const focusHandleOf = useRef<string | null>(null);
  const [moveNote, setMoveNote] = useState("");
  const moveByKey = useCallback(
    (index: number, direction: "up" | "down") => {
      const current = rowsRef.current;
      const picked = pickRows(current, index);
      const to = keyboardTarget(current, index, direction);
      const action = picked && to && dropAction(current, allGroupsRef.current, picked, to);
      const row = current[index];
      if (!action || !row) return;
      focusHandleOf.current = row.id;
      apply(action);
      const name = row.type === "group" ? row.group.name : (row.category?.name ?? "");
      setMoveNote(`Moved ${name} ${direction}.`);
    },
    [apply],
  );
  useEffect(() => {
    const id = focusHandleOf.current;
    if (id === null) return;
    const handle = document.querySelector<HTMLElement>(`[data-move-handle="${CSS.escape(id)}"]`);
    if (handle && document.activeElement !== handle) handle.focus({ preventScroll: true });
    if (handle) focusHandleOf.current = null;
  }, [rows]);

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
  const scrollMargin = useScrollMargin(bodyRef, scrollElement, "budget-grid");
  // The grid is drawn in steps, each in a frame of its own (together they would hold the window
  // for one long frame): its header once its width is known (on its first opening, measured
  // with the wrapper still empty; drawn at a guessed width, it would be laid out twice), then the
  // rows in view, then those beyond it. Opened again, the header and the rows in view come at
  // once.
  const step = useFrameSteps(measuredWidth === null ? 0 : ROWS_IN_VIEW, measuredWidth !== null);
  // A success message waits for the rows (a new sample budget's comes once they are drawn).
  const rowsPending = step < ROWS_IN_VIEW;
  useLayoutEffect(() => (rowsPending ? holdDrawing() : undefined), [rowsPending]);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollElement,
    estimateSize: () => ROW_HEIGHT,
    overscan: step >= ROWS_BEYOND ? OVERSCAN : 0,
    scrollMargin,
    getItemKey: (index) => rows[index]?.id ?? index,
    initialRect: { width: 0, height: typeof window === "undefined" ? 800 : window.innerHeight },
  });
  const virtualRows = scrollElement ? virtualizer.getVirtualItems() : null;
  const drawn =
    step < ROWS_IN_VIEW
      ? []
      : virtualRows
        ? virtualRows.map((v) => v.index)
        : rows.map((_, index) => index);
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
      <div
        ref={measureRef}
        className={cn(
          "overflow-x-auto rounded-lg border",
          step >= HEADER ? "border-slate-800" : "border-transparent",
        )}
      >
        {step >= HEADER && (
          <div
            role="table"
            aria-label="Budget"
            aria-busy={loadingMonths.length > 0 || undefined}
            data-narrow={narrow || undefined}
            className="group/budget min-w-full bg-slate-900"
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
                  className="relative flex items-end gap-1 border-r border-slate-800 px-4 py-3 group-data-[narrow]/budget:px-2"
                >
                  <span className="min-w-0 text-xs font-semibold tracking-wide text-slate-400">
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
                    <MonthSummaryHeader
                      summary={summary}
                      loading={loadingKeys.includes(keys[i]!)}
                    />
                    {i < summaries.length - 1 && (
                      <ResizeHandle
                        columnId={specs[i + 1]!.id}
                        monthTitle={titles[i]}
                        index={i + 1}
                        onStart={startResize}
                      />
                    )}
                  </div>
                ))}
              </div>
            </div>
            <div role="rowgroup" ref={bodyRef}>
              {spaceAbove > 0 && <div aria-hidden="true" style={{ height: spaceAbove }} />}
              {rows.length === 0 ? (
                <div role="row" className="grid" style={ROW_STYLE}>
                  <div
                    role="cell"
                    className="col-span-full py-8 text-center text-sm text-slate-400"
                  >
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
                      onHandleKey={moveByKey}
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
              <div role="row" className="sr-only">
                <div role="cell" aria-live="polite">
                  {moveNote}
                </div>
              </div>
            </div>
          </div>
        )}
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
