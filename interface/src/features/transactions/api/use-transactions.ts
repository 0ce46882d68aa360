import { useMutation, useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";

import {
  transactionBulkDelete,
  transactionBulkMakeTransfer,
  transactionBulkSetCleared,
  transactionBulkUpdate,
  transactionChanges,
  transactionConvertToRegular,
  transactionConvertToTransfer,
  transactionCreateRegular,
  transactionCreateTransfer,
  transactionListCompact,
  transactionPayeeLastCategory,
  transactionPayeeSuggestions,
  transactionReconcileCleared,
  transactionReconciliationSummary,
  transactionSetCleared,
  transactionUpdateRegular,
  transactionUpdateTransfer,
} from "@/features/transactions/api/commands";
import { REGISTER_ROWS_META } from "@/features/transactions/api/register-cache";
import { applyChanges, decodeCompactRows } from "@/features/transactions/lib/compact-rows";
import { useDisplaySettings } from "@/lib/api/use-display-settings";
import { transactionKeys } from "@/lib/query-keys";
import {
  normalizeTransactions,
  wholeMonthsHead,
  type RegisterRow,
  type RegisterRowsData,
} from "@/lib/register/register-rows";
import {
  planCreate,
  planUpdate,
  type SavedEntry,
  type StoredEntry,
  type UpdateChanges,
} from "@/lib/register/save-routes";
import { afterNextPaint } from "@/lib/after-paint";
import { markStaleAfterWrite, type TransactionWrite } from "@/lib/stale-after-write";
import { toastFailure } from "@/lib/toast";
import { useActiveLedgerId } from "@/stores/app-state";
import type { BulkTransactionUpdateInput, TransactionDto } from "@/types/api";

export function registerRowsKey(ledgerId: string, accountId: string | undefined) {
  return accountId
    ? transactionKeys.account(ledgerId, accountId)
    : transactionKeys.ledger(ledgerId);
}

/** The most rows one reply of an account's register read brings: a larger one takes the page
 *  longer than a frame to receive and read, and the window would stand still meanwhile. */
export const PAGE_ROWS = 5000;

// A scope's rows. An account's come in pages of PAGE_ROWS that must all stand at one log
// position; when writes came between the pages twice, the list is read in one reply instead.
// The whole ledger's is read in one reply: its order has no index, so that every page would sort
// the whole ledger again (20 pages of the ten-year ledger took seconds).
async function readWholeRegister(
  ledgerId: string,
  accountId: string | undefined,
  minorUnit: number,
): Promise<RegisterRowsData> {
  const scope = accountId ? { accountId } : {};
  for (let attempt = 0; ; attempt++) {
    if (attempt === 2 || accountId === undefined) {
      const reply = await transactionListCompact(ledgerId, scope);
      return {
        rows: decodeCompactRows(reply, minorUnit),
        minorUnit,
        sequence: reply.sequence,
        logId: reply.log_id,
      };
    }
    const first = await transactionListCompact(ledgerId, { ...scope, page: 1, perPage: PAGE_ROWS });
    const pages = [decodeCompactRows(first, minorUnit)];
    let moved = false;
    for (let page = 2; (page - 1) * PAGE_ROWS < first.pagination.total_count; page++) {
      const reply = await transactionListCompact(ledgerId, { ...scope, page, perPage: PAGE_ROWS });
      if (reply.sequence !== first.sequence || reply.log_id !== first.log_id) {
        moved = true;
        break;
      }
      pages.push(decodeCompactRows(reply, minorUnit));
    }
    if (!moved) {
      return { rows: pages.flat(), minorUnit, sequence: first.sequence, logId: first.log_id };
    }
  }
}

// The rows held brought up to date with what changed since they were read, or null when the
// core cannot say (its log no longer reaches back that far, or is another database's).
async function readRegisterChanges(
  ledgerId: string,
  accountId: string | undefined,
  previous: RegisterRowsData,
): Promise<RegisterRowsData | null> {
  const changes = await transactionChanges(ledgerId, {
    accountId,
    since: previous.sequence,
    logId: previous.logId,
    // More changed rows than a page are read again in pages.
    maxRows: accountId === undefined ? undefined : PAGE_ROWS,
  });
  if (!changes.complete || changes.log_id !== previous.logId) return null;
  const rows = applyChanges(previous.rows, changes, previous.minorUnit);
  if (rows === previous.rows && changes.sequence === previous.sequence) return previous;
  return { rows, minorUnit: previous.minorUnit, sequence: changes.sequence, logId: changes.log_id };
}

function patchable(
  previous: RegisterRowsData | undefined,
  minorUnit: number,
): previous is RegisterRowsData {
  return (
    previous !== undefined &&
    previous.minorUnit === minorUnit &&
    typeof previous.sequence === "number" &&
    typeof previous.logId === "string"
  );
}

// Reads of a scope's rows already on their way to the core, by scope. The core answers commands
// one at a time and in order, so a read sent after a write sees it; a second read sent while one
// is on its way (a write's events and its own settling each ask for one) would only make the
// core walk the whole register again.
const readsUnderway = new Map<string, Promise<RegisterRowsData>>();

// A scope's rows. With the previous result of the same scope at hand, only what changed since
// is asked for and patched into it; a whole read replaces it when the core cannot say what
// changed, the minor unit is another, or anything on that way fails.
export function readRegisterRows(
  ledgerId: string,
  accountId: string | undefined,
  minorUnit: number,
  previous?: RegisterRowsData,
): Promise<RegisterRowsData> {
  const scope = `${ledgerId}:${accountId ?? ""}:${minorUnit}`;
  let read = readsUnderway.get(scope);
  if (!read) {
    const patched = patchable(previous, minorUnit)
      ? readRegisterChanges(ledgerId, accountId, previous).catch(() => null)
      : Promise.resolve(null);
    read = patched
      .then((data) => data ?? readWholeRegister(ledgerId, accountId, minorUnit))
      .finally(() => readsUnderway.delete(scope));
    readsUnderway.set(scope, read);
  }
  return read;
}

// Every row of the scope in one read; the register filters, sorts and sums in the page.
export function useRegisterRows(accountId: string | undefined, enabled = true) {
  const ledgerId = useActiveLedgerId();
  const { minorUnit } = useDisplaySettings();
  const select = useCallback(
    (data: RegisterRowsData): RegisterRow[] =>
      data.minorUnit === minorUnit ? data.rows : normalizeTransactions(data.rows, minorUnit),
    [minorUnit],
  );
  return useQuery({
    queryKey: registerRowsKey(ledgerId, accountId),
    // The previous result is the one in the cache this read runs in.
    queryFn: ({ client, queryKey }) =>
      readRegisterRows(
        ledgerId,
        accountId,
        minorUnit,
        client.getQueryData<RegisterRowsData>(queryKey),
      ),
    select,
    enabled,
    meta: REGISTER_ROWS_META,
    // A patched list holds the unchanged row objects of the last one. Structural sharing would
    // pair rows by position and so copy every row that a new row pushed one place down.
    structuralSharing: false,
  });
}

/** How many of the newest rows the first read of a register brings. */
export const HEAD_ROWS = 1500;

async function readRegisterHead(
  ledgerId: string,
  accountId: string | undefined,
  minorUnit: number,
): Promise<RegisterRow[] | null> {
  const reply = await transactionListCompact(ledgerId, {
    ...(accountId ? { accountId } : {}),
    page: 1,
    perPage: HEAD_ROWS,
  });
  return wholeMonthsHead(decodeCompactRows(reply, minorUnit), reply.pagination.total_count);
}

export interface RegisterScreenRows {
  data: RegisterRow[] | undefined;
  /** False while only the newest whole months are at hand. */
  complete: boolean;
  isLoading: boolean;
  error: Error | null;
  refetch: () => unknown;
}

// The rows of a register screen. A scope opened with nothing cached shows its newest whole
// months first: a small read that the first screenful needs, drawn before the whole list is
// asked for (the core answers one call at a time, and the whole list of a large account keeps
// it busy for a while). Everything else reads the whole list only.
export function useRegisterScreenRows(accountId: string | undefined): RegisterScreenRows {
  const ledgerId = useActiveLedgerId();
  const { minorUnit } = useDisplaySettings();
  const client = useQueryClient();
  const scope = `${ledgerId}:${accountId ?? ""}:${minorUnit}`;
  const opening = useRef<{ scope: string; wantsHead: boolean } | null>(null);
  if (opening.current?.scope !== scope) {
    const cached = client.getQueryData(registerRowsKey(ledgerId, accountId)) !== undefined;
    opening.current = { scope, wantsHead: !cached };
  }
  const { wantsHead } = opening.current;
  const [wholeScope, setWholeScope] = useState<string | null>(null);
  const wholeWanted = !wantsHead || wholeScope === scope;

  const head = useQuery({
    queryKey: [...registerRowsKey(ledgerId, accountId), "head", minorUnit],
    queryFn: () => readRegisterHead(ledgerId, accountId, minorUnit),
    enabled: wantsHead && !wholeWanted,
    gcTime: 0,
    retry: false,
    structuralSharing: false,
  });
  const whole = useRegisterRows(accountId, wholeWanted);

  const headSettled = head.isFetched || head.isError;
  const headShown = head.data != null;
  useEffect(() => {
    if (wholeWanted || !headSettled) return;
    if (!headShown) {
      setWholeScope(scope);
      return;
    }
    return afterNextPaint(() => setWholeScope(scope));
  }, [wholeWanted, headSettled, headShown, scope]);

  const provisional = whole.data === undefined ? (head.data ?? undefined) : undefined;
  return {
    data: whole.data ?? provisional,
    complete: whole.data !== undefined,
    isLoading: whole.data === undefined && provisional === undefined && !whole.error,
    error: whole.data === undefined ? whole.error : null,
    refetch: whole.refetch,
  };
}

export function useReconciliationSummary(accountId: string | undefined) {
  const ledgerId = useActiveLedgerId();
  return useQuery({
    queryKey: accountId
      ? transactionKeys.accountReconciliationSummary(ledgerId, accountId)
      : transactionKeys.reconciliationSummary(ledgerId),
    queryFn: () => transactionReconciliationSummary(ledgerId, accountId),
  });
}

export const PAYEE_SUGGESTION_LIMIT = 6;

export function usePayeeSuggestions(search: string | undefined, enabled: boolean) {
  const ledgerId = useActiveLedgerId();
  return useQuery({
    queryKey: transactionKeys.payeeSuggestions(ledgerId, search ?? "", PAYEE_SUGGESTION_LIMIT),
    queryFn: () => transactionPayeeSuggestions(ledgerId, search, PAYEE_SUGGESTION_LIMIT),
    enabled,
    placeholderData: (previous) => previous,
  });
}

// The category last used with a payee (already trimmed and lower-cased), or null.
export function fetchPayeeLastCategory(
  client: QueryClient,
  ledgerId: string,
  payee: string,
): Promise<string | null> {
  return client.fetchQuery({
    queryKey: transactionKeys.payeeLastCategory(ledgerId, payee),
    queryFn: () => transactionPayeeLastCategory(ledgerId, payee),
  });
}

export interface UpdateRequest {
  id: string;
  changes: UpdateChanges;
  stored: StoredEntry;
}

interface SentCreate {
  command: TransactionWrite;
  reply: Promise<TransactionDto>;
}

function createEntry(ledgerId: string, saved: SavedEntry): SentCreate {
  const plan = planCreate(saved);
  if (plan.command === "transaction_create_transfer") {
    return {
      command: plan.command,
      reply: transactionCreateTransfer(ledgerId, plan.input).then((r) => r.outflow_transaction),
    };
  }
  return { command: plan.command, reply: transactionCreateRegular(ledgerId, plan.input) };
}

async function updateEntry(ledgerId: string, request: UpdateRequest): Promise<TransactionDto> {
  const plan = planUpdate(request.stored, request.changes);
  switch (plan.command) {
    case "transaction_convert_to_regular":
      return transactionConvertToRegular(ledgerId, request.id, plan.input);
    case "transaction_update_transfer":
      return (await transactionUpdateTransfer(ledgerId, request.id, plan.input)).transaction;
    case "transaction_convert_to_transfer":
      return (await transactionConvertToTransfer(ledgerId, request.id, plan.input))
        .outflow_transaction;
    case "transaction_update_regular":
      return transactionUpdateRegular(ledgerId, request.id, plan.input);
  }
}

// The register's writes. Each shows its own failure toast (the screen's sentence, with the
// core's reason beneath it); the core's events mark what a stored write moved.
export function useTransactionMutations() {
  const ledgerId = useActiveLedgerId();
  const client = useQueryClient();
  const settle = (command: TransactionWrite) => (_reply: unknown, error: unknown) =>
    markStaleAfterWrite(client, command, ledgerId, { failed: error !== null });

  // The command is sent by createTransaction itself, before the mutation starts: the mutation
  // begins a few promise steps later, after the register has redrawn for its saving state, and on
  // a large register that redraw takes longer than the command.
  const create = useMutation({
    mutationFn: (sent: SentCreate) => sent.reply,
    onError: (error) => toastFailure("Failed to create transaction.", error),
    onSettled: (reply, error, { command }) => settle(command)(reply, error),
  });
  const { mutateAsync: startCreate } = create;
  const createTransaction = useCallback(
    (saved: SavedEntry) => startCreate(createEntry(ledgerId, saved)),
    [startCreate, ledgerId],
  );
  const update = useMutation({
    // The page's own refusals are thrown here, before anything is sent.
    onMutate: (request: UpdateRequest) => planUpdate(request.stored, request.changes).command,
    mutationFn: (request: UpdateRequest) => updateEntry(ledgerId, request),
    // The page's own refusals say everything; the core's come under the screen's sentence.
    onError: (error) =>
      error instanceof Error
        ? toast.error(error.message)
        : toastFailure("Failed to update transaction.", error),
    onSettled: (reply, error, _request, command) =>
      command === undefined ? undefined : settle(command)(reply, error),
  });
  const setCleared = useMutation({
    mutationFn: ({ id, cleared }: { id: string; cleared: boolean }) =>
      transactionSetCleared(ledgerId, id, cleared),
    onError: (error) => toastFailure("Failed to update cleared status.", error),
    onSettled: settle("transaction_set_cleared"),
  });
  const bulkSetCleared = useMutation({
    mutationFn: (ids: string[]) => transactionBulkSetCleared(ledgerId, ids),
    onError: (error) => toastFailure("Failed to mark transactions cleared.", error),
    onSettled: settle("transaction_bulk_set_cleared"),
  });
  const reconcile = useMutation({
    mutationFn: (accountId: string | undefined) => transactionReconcileCleared(ledgerId, accountId),
    onError: (error) => toastFailure("Failed to reconcile transactions.", error),
    onSettled: settle("transaction_reconcile_cleared"),
  });
  const bulkUpdate = useMutation({
    mutationFn: (input: BulkTransactionUpdateInput) => transactionBulkUpdate(ledgerId, input),
    onError: (error) => toastFailure("Failed to update transactions.", error),
    onSettled: settle("transaction_bulk_update"),
  });
  const bulkMakeTransfer = useMutation({
    mutationFn: ({ ids, toAccountId }: { ids: string[]; toAccountId: string }) =>
      transactionBulkMakeTransfer(ledgerId, ids, toAccountId),
    onError: (error) => toastFailure("Failed to convert to transfer.", error),
    onSettled: settle("transaction_bulk_make_transfer"),
  });
  const bulkDelete = useMutation({
    mutationFn: (ids: string[]) => transactionBulkDelete(ledgerId, ids),
    onError: (error) => toastFailure("Failed to delete transactions.", error),
    onSettled: settle("transaction_bulk_delete"),
  });

  return {
    createTransaction,
    updateTransaction: update.mutateAsync,
    setCleared: setCleared.mutateAsync,
    bulkSetCleared: bulkSetCleared.mutateAsync,
    reconcile: reconcile.mutateAsync,
    bulkUpdate: bulkUpdate.mutateAsync,
    bulkMakeTransfer: bulkMakeTransfer.mutateAsync,
    bulkDelete: bulkDelete.mutateAsync,
    isCreating: create.isPending,
    isUpdating: update.isPending,
    isReconciling: reconcile.isPending,
    isBulkBusy:
      bulkSetCleared.isPending ||
      bulkUpdate.isPending ||
      bulkMakeTransfer.isPending ||
      bulkDelete.isPending,
  };
}

export type TransactionMutations = ReturnType<typeof useTransactionMutations>;
