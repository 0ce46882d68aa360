import { minorToMajor } from "@/lib/format";
import type { TransactionDto } from "@/types/api";

// A transaction as the register, the entry form and the reports hold it: the core's record with
// the amount in major units and every display field filled.
export interface RegisterRow extends TransactionDto {
  amount: number;
  is_transfer: boolean;
  memo: string;
  account_name: string;
  category_display: string;
  display_payee: string;
  account_is_closed: boolean;
  transfer_account_is_closed: boolean;
}

export const UNCATEGORIZED = "Uncategorized";
export const UNKNOWN_CATEGORY = "Unknown category";

export function normalizeTransaction(t: TransactionDto, minorUnit: number): RegisterRow {
  return {
    ...t,
    amount: minorToMajor(t.amount_minor, minorUnit),
    is_transfer: Boolean(t.transfer_pair_id),
    memo: t.memo ?? "",
    account_name: t.account_name ?? "",
    // A category id that names nothing the core could find is not the same as none at all.
    category_display:
      t.category_display ?? (t.category_has_value ? UNKNOWN_CATEGORY : UNCATEGORIZED),
    display_payee: t.display_payee ?? t.payee ?? "",
    account_is_closed: t.account_is_closed ?? false,
    transfer_account_is_closed: t.transfer_account_is_closed ?? false,
  };
}

export function normalizeTransactions(list: TransactionDto[], minorUnit: number): RegisterRow[] {
  const rows = new Array<RegisterRow>(list.length);
  for (let i = 0; i < list.length; i++) rows[i] = normalizeTransaction(list[i]!, minorUnit);
  return rows;
}

// The same normalisation written into records that nothing else holds yet (a fresh reply): on a
// register of tens of thousands of rows a copy of each record costs many times more than filling
// in a few fields.
export function normalizeInPlace(list: TransactionDto[], minorUnit: number): RegisterRow[] {
  for (const t of list as Partial<RegisterRow>[]) {
    t.amount = minorToMajor(t.amount_minor, minorUnit);
    t.is_transfer = Boolean(t.transfer_pair_id);
    t.memo ??= "";
    t.account_name ??= "";
    t.category_display ??= t.category_has_value ? UNKNOWN_CATEGORY : UNCATEGORIZED;
    t.display_payee ??= t.payee ?? "";
    t.account_is_closed ??= false;
    t.transfer_account_is_closed ??= false;
  }
  return list as RegisterRow[];
}

// Rows that a loan-interest posting wrote: read-only everywhere in the register.
export function isGeneratedRow(row: { loan_interest_posting_id?: string | null }): boolean {
  return Boolean(row.loan_interest_posting_id);
}

export function isReconciledRow(row: { reconciled_at?: string | null }): boolean {
  return Boolean(row.reconciled_at);
}

// Whether a click may open the row in the entry form.
export function isEditableRow(row: RegisterRow): boolean {
  if (isGeneratedRow(row) || row.account_is_closed) return false;
  return !(row.is_transfer && row.transfer_account_is_closed);
}

export const NEW_ROW_ID = "";

// The unsaved row the entry row starts from.
export function newEntryRow(accountId: string, date: string, accountName = ""): RegisterRow {
  return {
    id: NEW_ROW_ID,
    ledger_id: "",
    account_id: accountId,
    category_id: null,
    category_has_value: false,
    payee: "",
    memo: "",
    amount_minor: 0,
    amount: 0,
    date,
    transfer_pair_id: null,
    transfer_account_id: null,
    transfer_type: null,
    budget_impact: true,
    running_balance_minor: null,
    import_id: null,
    recurring_occurrence_id: null,
    cleared_at: null,
    reconciled_at: null,
    account_name: accountName,
    category_display: UNCATEGORIZED,
    display_payee: "",
    account_is_closed: false,
    transfer_account_name: null,
    transfer_account_is_closed: false,
    loan_interest_posting_id: null,
    created_at: "",
    updated_at: "",
    is_transfer: false,
  };
}

// The account a new row starts in: the one asked for, else the register's, else the ledger's
// first (open accounts before closed ones).
export function newRowAccount(
  requested: string | undefined,
  registerAccountId: string | undefined,
  accounts: readonly { id: string; is_closed: boolean }[],
): string {
  if (requested) return requested;
  if (registerAccountId) return registerAccountId;
  const first = accounts.find((a) => !a.is_closed) ?? accounts[0];
  return first?.id ?? "";
}

// The newest rows of a scope (newest first, as the core lists them), cut back to whole months:
// the oldest month of a read that stopped short of the end may be missing rows, so it is left
// out. `total` is how many rows the scope has. Null when not one month is whole.
export function wholeMonthsHead(rows: RegisterRow[], total: number): RegisterRow[] | null {
  if (rows.length >= total) return rows;
  const last = rows.at(-1);
  if (!last) return null;
  const month = last.date.slice(0, 7);
  let end = rows.length;
  while (end > 0 && rows[end - 1]!.date.slice(0, 7) === month) end--;
  return end > 0 ? rows.slice(0, end) : null;
}

export interface RegisterRowsData {
  rows: RegisterRow[];
  /** The minor unit the amounts were converted with. */
  minorUnit: number;
  /** The core's change-log position the rows stand at: the next read asks what changed since. */
  sequence: number;
  logId: string;
}

// What orders rows in the register: date, then creation time, then id.
export interface RegisterOrderKey {
  date: string;
  created_at: string;
  id: string;
}

// The core's register order, newest first: date, then created_at, then id, each descending and
// compared as the database compares these ASCII texts (code unit by code unit, no locale).
export function comesBefore(a: RegisterOrderKey, b: RegisterOrderKey): boolean {
  if (a.date !== b.date) return a.date > b.date;
  if (a.created_at !== b.created_at) return a.created_at > b.created_at;
  return a.id > b.id;
}

export function compareRegisterOrder(a: RegisterOrderKey, b: RegisterOrderKey): number {
  return comesBefore(a, b) ? -1 : comesBefore(b, a) ? 1 : 0;
}
