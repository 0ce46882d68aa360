import { defaultRangeExtractor, useVirtualizer, type Range } from "@tanstack/react-virtual";
import { Plus } from "lucide-react";
import {
  memo,
  useCallback,
  useDeferredValue,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from "react";

import { useMainScrollElement, useScrollMargin } from "@/components/layout/main-scroll";
import type { RowFormats } from "@/components/register/shared-cells";
import { Button } from "@/components/ui/button";
import { ConfirmationDialog } from "@/components/ui/confirmation-dialog";
import { Skeleton } from "@/components/ui/skeleton";
import { BulkBar, type BulkActions } from "@/features/transactions/components/bulk-bar";
import {
  TransactionEntryForm,
  type EntryField,
  type SavedRow,
} from "@/features/transactions/components/entry/transaction-entry-form";
import { MonthHeader } from "@/features/transactions/components/month-header";
import { TableHeader } from "@/features/transactions/components/table-header";
import {
  TransactionRow,
  virtualRowStyle,
} from "@/features/transactions/components/transaction-row";
import {
  countSelectable,
  effectiveSelection,
  toggleAll,
  toggleOne,
} from "@/features/transactions/lib/bulk";
import type { CategoryOptionGroup } from "@/features/transactions/lib/entry-form";
import {
  filterRows,
  hasActiveFilters,
  prepareSearch,
  type RowFilters,
} from "@/features/transactions/lib/filters";
import { buildRegisterList, type GroupMode } from "@/features/transactions/lib/grouping";
import {
  DEFAULT_SORT,
  isDefaultSort,
  nextSort,
  sortRows,
  type SortState,
} from "@/features/transactions/lib/sorting";
import { useRegisterWidths } from "@/features/transactions/lib/use-register-widths";
import type { AccountWithBalance } from "@/lib/api/use-accounts";
import { useDisplaySettings } from "@/lib/api/use-display-settings";
import { todayIso } from "@/lib/dates";
import { holdDrawing } from "@/lib/reads-settled";
import { visibleColumns, type Widths } from "@/lib/register/column-widths";
import type { RecurrenceValue } from "@/lib/register/recurrence";
import {
  isEditableRow,
  isGeneratedRow,
  isReconciledRow,
  newEntryRow,
  newRowAccount,
  type RegisterRow,
} from "@/lib/register/register-rows";
import { focusTargetAfterClose, rememberOpener, type Opener } from "@/lib/focus-return";

export interface RegisterTableProps {
  /** Every row of the scope, normalised; or, while `complete` is false, its newest months. */
  rows: RegisterRow[];
  complete?: boolean;
  filters: RowFilters;
  groupMode: GroupMode;
  accountId?: string;
  oneAccountView: boolean;
  /** The ledger's accounts, open and closed. */
  accounts: AccountWithBalance[];
  categoryGroups: CategoryOptionGroup[];
  loading: boolean;
  columnSizing: Widths;
  onColumnSizingChange: (widths: Widths) => void;
  /** True while the new entry row is asked for; the table opens it and calls `onNewRowTaken`. */
  newRowPending: boolean;
  onNewRowTaken: () => void;
  /** Resolve true when the row was saved; failures are reported by the handlers themselves. */
  onCreate: (saved: SavedRow, recurrence?: RecurrenceValue) => Promise<boolean>;
  onSaveEdit: (
    saved: SavedRow,
    stored: RegisterRow,
    recurrence?: RecurrenceValue,
  ) => Promise<boolean>;
  /** A click on a row that a loan-interest posting wrote: its details instead of the editor. */
  onOpenGenerated?: (row: RegisterRow) => void;
  /** The schedules of the scope, shown above the entry row and the rows. */
  recurringSection?: ReactNode;
  onToggleCleared: (row: RegisterRow) => void;
  onAddAccount: () => void;
  bulkActions: BulkActions;
  bulkBusy: boolean;
}

const ESTIMATES = { month: 37, row: 38, editOne: 44, editAll: 83 };
const OVERSCAN = 5;
// A list that grows or shrinks by more rows than this at once (an import, a bulk deletion) is
// sorted and drawn in a background render, so the window keeps drawing meanwhile.
const LARGE_CHANGE = 1000;

interface NewRowState {
  row: RegisterRow;
  key: number;
}

export const RegisterTable = memo(function RegisterTable({
  rows,
  complete = true,
  filters,
  groupMode,
  accountId,
  oneAccountView,
  accounts,
  categoryGroups,
  loading,
  columnSizing,
  onColumnSizingChange,
  newRowPending,
  onNewRowTaken,
  onCreate,
  onSaveEdit,
  onToggleCleared,
  onAddAccount,
  bulkActions,
  bulkBusy,
  onOpenGenerated,
  recurringSection,
}: RegisterTableProps) {
  const { dateFormat, numberFormat, minorUnit } = useDisplaySettings();
  const formats: RowFormats = useMemo(
    () => ({ dateFormat, numberFormat, minorUnit }),
    [dateFormat, numberFormat, minorUnit],
  );

  const deferredRows = useDeferredValue(rows);
  const deferredComplete = useDeferredValue(complete);
  const listPending = Math.abs(rows.length - deferredRows.length) > LARGE_CHANGE;
  const listRows = listPending ? deferredRows : rows;
  const listComplete = listPending ? deferredComplete : complete;
  // A success message waits until the new list is drawn.
  useLayoutEffect(() => (listPending ? holdDrawing() : undefined), [listPending]);

  const [sort, setSort] = useState<SortState>(DEFAULT_SORT);
  const sorted = useMemo(() => sortRows(listRows, sort), [listRows, sort]);
  const shown = useMemo(() => filterRows(sorted, filters), [sorted, filters]);

  // The first search character should not pay for lower-casing every row; the page does it
  // while idle (or shortly after, where the web view has no idle callbacks).
  useEffect(() => {
    const run = () => prepareSearch(rows);
    if ("requestIdleCallback" in window) {
      const handle = window.requestIdleCallback(run, { timeout: 2000 });
      return () => window.cancelIdleCallback(handle);
    }
    const timer = setTimeout(run, 200);
    return () => clearTimeout(timer);
  }, [rows]);

  const [editing, setEditing] = useState<{ id: string; focus?: EntryField } | null>(null);
  const [savingId, setSavingId] = useState<string | null>(null);
  const [newRow, setNewRow] = useState<NewRowState | null>(null);
  const [creating, setCreating] = useState(false);
  // The answer to "Edit reconciled transaction?" that a save waits for.
  const [reconciledSave, setReconciledSave] = useState<{
    resolve: (confirmed: boolean) => void;
  } | null>(null);
  const [selectedIds, setSelectedIds] = useState<string[]>([]);

  const list = useMemo(
    () => buildRegisterList(shown, groupMode, editing?.id ?? null),
    [shown, groupMode, editing?.id],
  );
  const editIndex = list.editIndex;

  const selection = useMemo(() => effectiveSelection(selectedIds, shown), [selectedIds, shown]);
  const selectedSet = useMemo(() => new Set(selection.map((r) => r.id)), [selection]);
  const selectableCount = useMemo(() => countSelectable(shown), [shown]);
  const allSelected = selectableCount > 0 && selection.length === selectableCount;
  const selectAll = allSelected ? true : selection.length > 0 ? "indeterminate" : false;

  const columns = useMemo(() => visibleColumns(oneAccountView), [oneAccountView]);
  const { wrapperRef, totalWidth, gridStyle, widths, narrow, onResizeStart, onResizeKey } =
    useRegisterWidths(columns, columnSizing, onColumnSizingChange);

  const freshRow = useCallback(
    (requestedAccount: string | undefined, date: string): NewRowState => {
      const account = newRowAccount(requestedAccount, accountId, accounts);
      const name = accounts.find((a) => a.id === account)?.name ?? "";
      return { row: newEntryRow(account, date, name), key: Date.now() };
    },
    [accountId, accounts],
  );

  // Where the focus goes back once the entry row or an edit row closes: the control that opened
  // it (found again when it was drawn anew meanwhile), or the row that was opened, else "Add
  // Transaction". Only a focus that was lost is given back.
  const focusAfterClose = useRef<{ opener: Opener | null; rowId?: string } | null>(null);
  const entryOpen = newRow !== null || editing !== null;
  useEffect(() => {
    const back = focusAfterClose.current;
    if (entryOpen || back === null) return;
    focusAfterClose.current = null;
    if (document.activeElement !== null && document.activeElement !== document.body) return;
    const row =
      back.rowId !== undefined
        ? wrapperRef.current?.querySelector<HTMLElement>(
            `[data-row-id="${CSS.escape(back.rowId)}"]`,
          )
        : null;
    const target = row ?? focusTargetAfterClose(back.opener);
    target?.focus({ preventScroll: true });
  }, [entryOpen, wrapperRef]);

  // An entry row already open is left alone.
  const openNewRow = useCallback(() => {
    const active = document.activeElement;
    if (!active?.closest("[data-entry-form]")) {
      focusAfterClose.current = { opener: rememberOpener(active) };
    }
    setEditing(null);
    setNewRow((current) => current ?? freshRow(undefined, todayIso()));
  }, [freshRow]);

  useEffect(() => {
    if (!newRowPending) return;
    onNewRowTaken();
    openNewRow();
  }, [newRowPending, onNewRowTaken, openNewRow]);

  const create = async (saved: SavedRow, addAnother: boolean, recurrence?: RecurrenceValue) => {
    setCreating(true);
    try {
      if (!(await onCreate(saved, recurrence))) return;
      setNewRow(addAnother ? freshRow(saved.account_id, saved.date) : null);
    } finally {
      setCreating(false);
    }
  };

  const runEdit = async (saved: SavedRow, stored: RegisterRow, recurrence?: RecurrenceValue) => {
    setSavingId(stored.id);
    try {
      if (await onSaveEdit(saved, stored, recurrence)) {
        setEditing((current) => (current?.id === stored.id ? null : current));
      }
    } finally {
      setSavingId((current) => (current === stored.id ? null : current));
    }
  };

  const saveEdit =
    (stored: RegisterRow) => async (saved: SavedRow, recurrence: RecurrenceValue) => {
      if (!isReconciledRow(stored)) return runEdit(saved, stored, recurrence);
      // The person's answer decides; cancelling keeps the row open as typed.
      const confirmed = await new Promise<boolean>((resolve) => setReconciledSave({ resolve }));
      if (confirmed) await runEdit(saved, stored, recurrence);
    };

  const onOpenGeneratedRef = useRef(onOpenGenerated);
  onOpenGeneratedRef.current = onOpenGenerated;
  const openRow = useCallback((row: RegisterRow, field?: EntryField) => {
    if (isGeneratedRow(row)) {
      onOpenGeneratedRef.current?.(row);
      return;
    }
    if (!isEditableRow(row)) return;
    focusAfterClose.current = { opener: null, rowId: row.id };
    setNewRow(null);
    setEditing({ id: row.id, focus: field ?? "date" });
  }, []);

  const toggleSelect = useCallback((id: string) => setSelectedIds((ids) => toggleOne(ids, id)), []);

  const clearing =
    (run: (ids: string[], target: string) => Promise<boolean>) =>
    async (ids: string[], target: string) => {
      const ok = await run(ids, target);
      if (ok) setSelectedIds([]);
      return ok;
    };
  const tableBulkActions: BulkActions = {
    markCleared: bulkActions.markCleared,
    categorize: clearing(bulkActions.categorize),
    moveToAccount: clearing(bulkActions.moveToAccount),
    makeTransfer: clearing(bulkActions.makeTransfer),
    remove: async (ids) => {
      const ok = await bulkActions.remove(ids);
      if (ok) setSelectedIds([]);
      return ok;
    },
  };
  const openAccounts = useMemo(() => accounts.filter((a) => !a.is_closed), [accounts]);

  const scrollElement = useMainScrollElement();
  const listRef = useRef<HTMLDivElement>(null);
  const scrollMargin = useScrollMargin(
    listRef,
    scrollElement,
    oneAccountView ? "register-account" : "register-all",
  );

  const editIndexRef = useRef(editIndex);
  editIndexRef.current = editIndex;
  const rangeExtractor = useCallback((range: Range) => {
    // The row being edited stays mounted wherever the list is scrolled, so typing survives.
    const indexes = defaultRangeExtractor(range);
    const edit = editIndexRef.current;
    if (edit >= 0 && !indexes.includes(edit)) {
      indexes.push(edit);
      indexes.sort((a, b) => a - b);
    }
    return indexes;
  }, []);

  // Stable while the list stays the same: the virtual list measures every item again whenever
  // these change.
  const estimateSize = useCallback(
    (index: number) => {
      const kind = list.kindAt(index);
      if (kind === "month") return ESTIMATES.month;
      if (kind === "edit") return oneAccountView ? ESTIMATES.editOne : ESTIMATES.editAll;
      return ESTIMATES.row;
    },
    [list, oneAccountView],
  );
  const getItemKey = useCallback((index: number) => list.keyAt(index), [list]);

  const virtualizer = useVirtualizer({
    count: list.length,
    getScrollElement: () => scrollElement,
    estimateSize,
    getItemKey,
    overscan: OVERSCAN,
    scrollMargin,
    rangeExtractor,
    // The first rows come with the first render, before the scrolling area has been measured.
    initialRect: { width: 0, height: typeof window === "undefined" ? 800 : window.innerHeight },
  });

  const reconciledDialog = (
    <ConfirmationDialog
      open={reconciledSave !== null}
      onOpenChange={(open) => {
        if (!open && reconciledSave) {
          reconciledSave.resolve(false);
          setReconciledSave(null);
        }
      }}
      title="Edit reconciled transaction?"
      description="This transaction has already been reconciled. You can still save changes, but the reconciled balance may no longer match your statement."
      confirmLabel="Save Changes"
      onConfirm={() => {
        reconciledSave?.resolve(true);
        setReconciledSave(null);
      }}
    />
  );

  let body;
  if (loading) {
    body = (
      <div aria-label="Loading transactions">
        {Array.from({ length: 5 }, (_, i) => (
          <div key={i} className="flex h-[38px] items-center border-b border-slate-800/70 px-3">
            <Skeleton className="h-4 w-full" />
          </div>
        ))}
      </div>
    );
  } else if (accounts.length === 0) {
    body = (
      <EmptyState text="Create your first account to get started">
        <Button size="sm" onClick={onAddAccount}>
          <Plus />
          Add Account
        </Button>
      </EmptyState>
    );
  } else if (listRows.length === 0 && !newRow) {
    body = (
      <EmptyState text="No transactions yet">
        <Button size="sm" onClick={() => openNewRow()}>
          <Plus />
          Add Transaction
        </Button>
      </EmptyState>
    );
  } else if (!listComplete && (!isDefaultSort(sort) || hasActiveFilters(filters))) {
    // The newest months alone would show a wrong selection of rows.
    body = <p className="py-16 text-center text-sm text-slate-400">Loading transactions...</p>;
  } else if (shown.length === 0) {
    body =
      listRows.length === 0 ? null : (
        <EmptyState text="No transactions match your current filters" />
      );
  } else {
    body = (
      <div ref={listRef} className="relative" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((virtual) => {
          const item = list.at(virtual.index);
          const offset = virtual.start - scrollMargin;
          if (item.kind === "month") {
            return (
              <MonthHeader
                key={item.key}
                item={item}
                formats={formats}
                offset={offset}
                measureRef={virtualizer.measureElement}
                dataIndex={virtual.index}
              />
            );
          }
          if (item.kind === "edit") {
            return (
              <div
                key={item.key}
                ref={virtualizer.measureElement}
                data-index={virtual.index}
                style={virtualRowStyle(offset)}
              >
                <TransactionEntryForm
                  row={item.row}
                  oneAccountView={oneAccountView}
                  busy={savingId === item.row.id}
                  initialFocus={editing?.focus ?? "date"}
                  recurrenceOffered={!item.row.recurring_occurrence_id}
                  onSave={saveEdit(item.row)}
                  onCancel={() => setEditing(null)}
                  className={item.index % 2 === 1 ? "bg-purple-950/40" : undefined}
                />
              </div>
            );
          }
          return (
            <TransactionRow
              key={item.key}
              row={item.row}
              index={item.index}
              columns={columns}
              selected={selectedSet.has(item.row.id)}
              accounts={accounts}
              formats={formats}
              onOpen={openRow}
              onToggleSelect={toggleSelect}
              onToggleCleared={onToggleCleared}
              offset={offset}
              measureRef={virtualizer.measureElement}
              dataIndex={virtual.index}
            />
          );
        })}
      </div>
    );
  }

  return (
    <div
      className="group/register card-base overflow-hidden"
      data-narrow={narrow || undefined}
      style={gridStyle}
    >
      <div ref={wrapperRef} className="relative overflow-x-auto">
        <div
          role="table"
          aria-label="Transactions"
          aria-rowcount={shown.length + 1}
          style={{ width: totalWidth || undefined }}
        >
          <TableHeader
            columns={columns}
            widths={widths}
            sort={sort}
            onSort={(column) => setSort((current) => nextSort(current, column))}
            selectAll={selectAll}
            selectAllDisabled={selectableCount === 0}
            onToggleAll={() => setSelectedIds((ids) => toggleAll(ids, shown))}
            onResizeStart={onResizeStart}
            onResizeKey={onResizeKey}
          />
          {recurringSection}
          <div role="rowgroup">
            {newRow && (
              <TransactionEntryForm
                key={newRow.key}
                row={newRow.row}
                oneAccountView={oneAccountView}
                busy={creating}
                initialFocus="date"
                onSave={(saved, recurrence) => create(saved, false, recurrence)}
                onSaveAndAddAnother={(saved, recurrence) => create(saved, true, recurrence)}
                onCancel={() => setNewRow(null)}
              />
            )}
            {body}
          </div>
        </div>
      </div>
      {selection.length > 0 && (
        <>
          <div aria-hidden className="h-10" />
          <BulkBar
            selection={selection}
            openAccounts={openAccounts}
            categoryGroups={categoryGroups}
            actions={tableBulkActions}
            busy={bulkBusy}
            onClear={() => setSelectedIds([])}
          />
        </>
      )}
      {reconciledDialog}
    </div>
  );
});

function EmptyState({ text, children }: { text: string; children?: ReactNode }) {
  return (
    <div className="flex flex-col items-center justify-center gap-3 px-6 py-16 text-center">
      <p className="text-sm text-slate-400">{text}</p>
      {children}
    </div>
  );
}
