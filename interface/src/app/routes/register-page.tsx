import { useParams } from "@tanstack/react-router";
import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState } from "react";
import { toast } from "sonner";

import { Button } from "@/components/ui/button";
import { AccountDialog } from "@/features/accounts/components/account-dialog";
import { ImportFromFileButton } from "@/features/imports/components/import-from-file-button";
import {
  LoanInterestBanners,
  LoanInterestDialogs,
  LoanInterestHeaderControl,
  useLoanInterestRegister,
} from "@/features/loan-interest/components/register-strip";
import { useRecurringMutations } from "@/features/recurring/api/use-recurring";
import {
  RecurringSection,
  type ScheduleEditorProps,
} from "@/features/recurring/components/recurring-section";
import { recurringRuleInput } from "@/features/recurring/lib/rule-input";
import {
  useReconciliationSummary,
  useRegisterScreenRows,
  useTransactionMutations,
} from "@/features/transactions/api/use-transactions";
import type { BulkActions } from "@/features/transactions/components/bulk-bar";
import {
  TransactionEntryForm,
  type SavedRow,
} from "@/features/transactions/components/entry/transaction-entry-form";
import { FilterBar } from "@/features/transactions/components/filter-bar";
import { ReconcileDialog } from "@/features/transactions/components/reconcile-dialog";
import {
  accountTypePill,
  RegisterHeader,
} from "@/features/transactions/components/register-header";
import { RegisterTable } from "@/features/transactions/components/register-table";
import { categoryOptionGroups } from "@/features/transactions/lib/entry-form";
import {
  countUncategorized,
  dateFilterBounds,
  type RowFilters,
} from "@/features/transactions/lib/filters";
import { isDialogOpen, isShortcut } from "@/features/transactions/lib/shortcuts";
import { useAccount, useAccounts } from "@/lib/api/use-accounts";
import { useCategoryGroups } from "@/lib/api/use-categories";
import { useDisplaySettings } from "@/lib/api/use-display-settings";
import { todayIso } from "@/lib/dates";
import { messageAwareErrorText } from "@/lib/errors";
import { formatCount, formatCurrencyFromMinor, formatDecimal } from "@/lib/format";
import type { Widths } from "@/lib/register/column-widths";
import type { RecurrenceValue } from "@/lib/register/recurrence";
import type { RegisterRow } from "@/lib/register/register-rows";
import { changesFromSaved } from "@/lib/register/save-routes";
import {
  normalizeTransactionView,
  registerScope,
  useActiveLedgerId,
  useAppState,
  type TransactionView,
} from "@/stores/app-state";
import type { AccountDto } from "@/types/api";

export function AllAccountsRegisterScreen() {
  const ledgerId = useActiveLedgerId();
  return <RegisterPage key={registerScope(ledgerId, undefined)} />;
}

export function AccountRegisterScreen() {
  const { accountId } = useParams({ from: "/ledger-shell/accounts/$accountId" });
  const ledgerId = useActiveLedgerId();
  // A new scope starts afresh: no open entry row, selection, pending range or sort carries over.
  return <RegisterPage key={registerScope(ledgerId, accountId)} accountId={accountId} />;
}

// A schedule keeps its recurrence and its kind: only its fields and interval are edited.
export function ScheduleEditor(props: ScheduleEditorProps) {
  return (
    <TransactionEntryForm
      {...props}
      initialFocus="date"
      recurrenceCanBeSwitchedOff={false}
      transferKindLocked
    />
  );
}

const REGISTER_CONTENT_ID = "register-content";

const succeeded = (work: Promise<unknown>) =>
  work.then(
    () => true,
    () => false,
  );

export function RegisterPage({ accountId }: { accountId?: string }) {
  const ledgerId = useActiveLedgerId();
  const scope = registerScope(ledgerId, accountId);
  const oneAccountView = accountId !== undefined;
  const storedView = useAppState((s) => s.transactionViews[scope]);
  const updateTransactionView = useAppState((s) => s.updateTransactionView);
  const view = useMemo(() => normalizeTransactionView(storedView), [storedView]);
  const updateView = useCallback(
    (changes: Partial<TransactionView>) => updateTransactionView(scope, changes),
    [scope, updateTransactionView],
  );

  const { currency, numberFormat, minorUnit } = useDisplaySettings();
  const accountsRead = useAccounts();
  const accountRead = useAccount(accountId);
  const rowsRead = useRegisterScreenRows(accountId);
  const summaryRead = useReconciliationSummary(accountId);
  const groupsRead = useCategoryGroups(false);
  const mutations = useTransactionMutations();
  const { createRecurring } = useRecurringMutations();

  const [search, setSearch] = useState(view.globalSearch);
  const deferredSearch = useDeferredValue(search);
  // Asked for by Ctrl+N or Add Transaction, and kept until the table opens the row: a request
  // made while the rows still load is answered once they are drawn.
  const [newRowPending, setNewRowPending] = useState(false);
  const [reconcileOpen, setReconcileOpen] = useState(false);
  const [accountDialog, setAccountDialog] = useState<{ account: AccountDto | null } | null>(null);

  const account = accountRead.data;
  const loanInterest = useLoanInterestRegister(oneAccountView ? account : undefined);
  const accountClosed = Boolean(account?.is_closed);
  const summary = summaryRead.data;
  const readyToLock = summary?.ready_to_lock_count ?? 0;
  const newShortcutActive = oneAccountView && account !== undefined && !accountClosed;

  const rows = useMemo(() => rowsRead.data ?? [], [rowsRead.data]);
  const uncategorizedCount = useMemo(
    () => (rowsRead.complete ? countUncategorized(rows) : 0),
    [rows, rowsRead.complete],
  );
  const today = todayIso();
  const filters: RowFilters = useMemo(
    () => ({
      search: deferredSearch.toLowerCase(),
      dateBounds: dateFilterBounds(view, today),
      uncategorizedOnly: view.uncategorizedOnly,
    }),
    // The view object changes with every keystroke of the search; only its filters count here.
    [
      deferredSearch,
      today,
      view.selectedDateRange,
      view.isCustomRangeMode,
      view.customDateRange.from,
      view.customDateRange.to,
      view.uncategorizedOnly,
    ],
  );
  const categoryGroups = useMemo(
    () => categoryOptionGroups(groupsRead.data ?? []),
    [groupsRead.data],
  );

  const requestNewRow = useCallback(() => setNewRowPending(true), []);
  const newRowTaken = useCallback(() => setNewRowPending(false), []);

  const actionsRef = useRef({ newShortcutActive, readyToLock, requestNewRow });
  actionsRef.current = { newShortcutActive, readyToLock, requestNewRow };
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const {
        newShortcutActive: canAdd,
        readyToLock: lockable,
        requestNewRow: add,
      } = actionsRef.current;
      const shortcuts: [string, boolean, () => void][] = [
        ["n", canAdd, add],
        ["l", lockable > 0, () => setReconcileOpen(true)],
      ];
      for (const [letter, active, run] of shortcuts) {
        if (!active || !isShortcut(event, letter)) continue;
        event.preventDefault();
        if (!event.repeat && !isDialogOpen()) run();
        return;
      }
    };
    document.addEventListener("keydown", onKeyDown);
    return () => document.removeEventListener("keydown", onKeyDown);
  }, []);

  // With recurrence on, a saved row makes a schedule and nothing else; the schedule brings the
  // transaction when it falls due.
  const onCreate = useCallback(
    (saved: SavedRow, recurrence?: RecurrenceValue) =>
      recurrence?.enabled
        ? succeeded(createRecurring(recurringRuleInput(saved, recurrence)))
        : succeeded(mutations.createTransaction(saved)),
    [mutations.createTransaction, createRecurring],
  );
  const onSaveEdit = useCallback(
    (saved: SavedRow, stored: RegisterRow, recurrence?: RecurrenceValue) =>
      recurrence?.enabled
        ? succeeded(createRecurring(recurringRuleInput(saved, recurrence, stored)))
        : succeeded(
            mutations.updateTransaction({
              id: stored.id,
              changes: changesFromSaved(saved, stored),
              stored,
            }),
          ),
    [mutations.updateTransaction, createRecurring],
  );
  const onToggleCleared = useCallback(
    (row: RegisterRow) =>
      void succeeded(mutations.setCleared({ id: row.id, cleared: !row.cleared_at })),
    [mutations.setCleared],
  );
  const bulkActions: BulkActions = useMemo(
    () => ({
      markCleared: (ids) => succeeded(mutations.bulkSetCleared(ids)),
      categorize: (ids, categoryId) =>
        succeeded(mutations.bulkUpdate({ transaction_ids: ids, category_id: categoryId })),
      moveToAccount: (ids, target) =>
        succeeded(mutations.bulkUpdate({ transaction_ids: ids, account_id: target })),
      makeTransfer: (ids, target) =>
        succeeded(mutations.bulkMakeTransfer({ ids, toAccountId: target })),
      remove: (ids) => succeeded(mutations.bulkDelete(ids)),
    }),
    [
      mutations.bulkSetCleared,
      mutations.bulkUpdate,
      mutations.bulkMakeTransfer,
      mutations.bulkDelete,
    ],
  );
  const onColumnSizingChange = useCallback(
    (columnSizing: Widths) => updateView({ columnSizing }),
    [updateView],
  );
  // The table draws again only when what it shows changes, not at every read this screen makes
  // after a write (the accounts, the account, the reconciliation figures): so what it is given
  // stays the same object from one drawing of the screen to the next.
  const onAddAccount = useCallback(() => setAccountDialog({ account: null }), []);
  const recurringSection = useMemo(
    () => (
      <RecurringSection
        accountId={accountId}
        oneAccountView={oneAccountView}
        editor={ScheduleEditor}
      />
    ),
    [accountId, oneAccountView],
  );

  const reconcile = async () => {
    if (readyToLock <= 0) return;
    try {
      const result = await mutations.reconcile(accountId);
      setReconcileOpen(false);
      toast.success(
        `${formatCount(result.locked_count, "cleared transaction", numberFormat)} locked`,
      );
    } catch {
      // The hook's toast says why; the dialog stays for another try.
    }
  };

  const money = (minor: number) =>
    formatCurrencyFromMinor(minor, currency, numberFormat, minorUnit);
  const balanceMinor = oneAccountView
    ? (account?.current_balance_minor ?? 0)
    : accountsRead.openAccounts.reduce((sum, a) => sum + a.current_balance_minor, 0);
  const clearedMinor = summary?.cleared_balance_minor;

  const header = (
    <RegisterHeader
      title={oneAccountView ? (account?.name ?? "Account") : "All Accounts"}
      titlePending={oneAccountView && account === undefined}
      accountType={oneAccountView ? account?.account_type : undefined}
      pill={
        oneAccountView
          ? accountTypePill(account?.account_type ?? "")
          : `${formatDecimal(accountsRead.openAccounts.length, numberFormat, 0)} accounts`
      }
      loanInterest={<LoanInterestHeaderControl state={loanInterest} />}
      onOpenSettings={oneAccountView && account ? () => setAccountDialog({ account }) : undefined}
      cleared={clearedMinor === undefined ? "—" : money(clearedMinor)}
      uncleared={clearedMinor === undefined ? "—" : money(balanceMinor - clearedMinor)}
      balance={money(balanceMinor)}
      balanceNegative={balanceMinor < 0}
      addDisabledReason={
        oneAccountView && accountClosed ? "Cannot add transactions to closed accounts" : undefined
      }
      addShortcutActive={newShortcutActive}
      onAdd={requestNewRow}
      importButton={
        <ImportFromFileButton
          accountId={accountId}
          accountName={account?.name}
          accountClosed={accountClosed}
          accounts={accountsRead.allAccounts}
        />
      }
      reconcileEnabled={readyToLock > 0}
      onReconcile={() => setReconcileOpen(true)}
    />
  );

  let content;
  if (rowsRead.isLoading) {
    content = <p className="py-16 text-center text-sm text-slate-400">Loading transactions...</p>;
  } else if (rowsRead.error) {
    content = (
      <div
        role="alert"
        className="card-base flex flex-col items-center gap-2 px-6 py-12 text-center"
      >
        <p className="font-medium text-slate-100">Error loading transactions</p>
        <p className="text-sm text-slate-400">
          {messageAwareErrorText(rowsRead.error, "Unknown error")}
        </p>
        <Button
          size="sm"
          variant="outline"
          className="mt-2"
          onClick={() => void rowsRead.refetch()}
        >
          Try again
        </Button>
      </div>
    );
  } else {
    content = (
      <RegisterTable
        rows={rows}
        complete={rowsRead.complete}
        filters={filters}
        groupMode={view.transactionGroupMode}
        accountId={accountId}
        oneAccountView={oneAccountView}
        accounts={accountsRead.allAccounts}
        categoryGroups={categoryGroups}
        loading={accountsRead.isLoading}
        columnSizing={view.columnSizing}
        onColumnSizingChange={onColumnSizingChange}
        newRowPending={newRowPending}
        onNewRowTaken={newRowTaken}
        onCreate={onCreate}
        onSaveEdit={onSaveEdit}
        onToggleCleared={onToggleCleared}
        onOpenGenerated={loanInterest.openPosting}
        onAddAccount={onAddAccount}
        bulkActions={bulkActions}
        bulkBusy={mutations.isBulkBusy}
        recurringSection={recurringSection}
      />
    );
  }

  return (
    <section aria-label="Register" className="flex flex-col gap-4 pt-2">
      {header}
      <LoanInterestBanners state={loanInterest} />
      <FilterBar
        view={view}
        onChange={updateView}
        onSearch={(text) => {
          setSearch(text);
          updateView({ globalSearch: text });
        }}
        uncategorizedCount={uncategorizedCount}
        controls={REGISTER_CONTENT_ID}
      />
      <div id={REGISTER_CONTENT_ID}>{content}</div>
      <ReconcileDialog
        open={reconcileOpen}
        onOpenChange={setReconcileOpen}
        clearedBalance={money(clearedMinor ?? 0)}
        count={readyToLock}
        busy={mutations.isReconciling}
        onConfirm={() => void reconcile()}
      />
      <AccountDialog
        open={accountDialog !== null}
        onClose={() => setAccountDialog(null)}
        account={accountDialog?.account ?? null}
      />
      <LoanInterestDialogs state={loanInterest} />
    </section>
  );
}
