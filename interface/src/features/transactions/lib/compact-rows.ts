import {
  comesBefore,
  compareRegisterOrder,
  normalizeInPlace,
  type RegisterRow,
} from "@/lib/register/register-rows";
import type { CompactRowsDto, CompleteTransactionChangesDto, TransactionDto } from "@/types/api";

export type RowChanges = Pick<
  CompleteTransactionChangesDto,
  "columns" | "rows" | "dictionaries" | "removed" | "balances"
>;

// Register rows straight from the compact form: the same records, field for field, that
// normalizeInPlace makes of the record form. Throws when the reply lacks a column of the record,
// a row does not fit the columns, or a row names a dictionary entry that is not there.
export function decodeCompactRows(reply: CompactRowsDto, minorUnit: number): RegisterRow[] {
  const { columns, rows } = reply;
  const width = columns.length;
  const lookups = columns.map((column) => reply.dictionaries?.[column]);
  const positions: Partial<Record<string, number>> = {};
  let r = 0;
  let values: readonly unknown[] = [];
  const value = <T>(key: keyof TransactionDto): T => {
    let position = positions[key];
    if (position === undefined) {
      position = columns.indexOf(key);
      if (position < 0) throw new Error(`The reply has no "${key}" column.`);
      positions[key] = position;
    }
    const stored = values[position];
    const lookup = lookups[position];
    if (lookup === undefined || stored === null) return stored as T;
    const text = lookup[stored as number];
    if (text === undefined) {
      throw new Error(`Row ${r} of the reply names no entry of the "${key}" dictionary.`);
    }
    return text as T;
  };
  let extra: number[] | undefined;
  const records = new Array<TransactionDto>(rows.length);
  for (; r < rows.length; r++) {
    values = rows[r]!;
    if (!Array.isArray(values) || values.length !== width) {
      throw new Error(
        `Row ${r} of the reply does not have one value for each of its ${width} columns.`,
      );
    }
    // One literal, so that every record has the same shape: filled key by key, forty thousand
    // records take several times as long.
    const record: TransactionDto = {
      id: value("id"),
      ledger_id: value("ledger_id"),
      account_id: value("account_id"),
      category_id: value("category_id"),
      category_has_value: value("category_has_value"),
      payee: value("payee"),
      memo: value("memo"),
      amount_minor: value("amount_minor"),
      date: value("date"),
      transfer_pair_id: value("transfer_pair_id"),
      transfer_account_id: value("transfer_account_id"),
      transfer_type: value("transfer_type"),
      budget_impact: value("budget_impact"),
      running_balance_minor: value("running_balance_minor"),
      import_id: value("import_id"),
      recurring_occurrence_id: value("recurring_occurrence_id"),
      cleared_at: value("cleared_at"),
      reconciled_at: value("reconciled_at"),
      account_name: value("account_name"),
      category_display: value("category_display"),
      display_payee: value("display_payee"),
      account_is_closed: value("account_is_closed"),
      transfer_account_name: value("transfer_account_name"),
      transfer_account_is_closed: value("transfer_account_is_closed"),
      loan_interest_posting_id: value("loan_interest_posting_id"),
      created_at: value("created_at"),
      updated_at: value("updated_at"),
    };
    // A column the record does not know is carried over under its own name.
    extra ??= columns.flatMap((column, position) =>
      Object.hasOwn(record, column) ? [] : [position],
    );
    for (const position of extra) {
      const stored = values[position];
      const lookup = lookups[position];
      (record as unknown as Record<string, unknown>)[columns[position]!] =
        lookup !== undefined && stored !== null ? lookup[stored as number] : stored;
    }
    records[r] = record;
  }
  return normalizeInPlace(records, minorUnit);
}

// The first position whose row does not come before `row`: where it stands, or belongs.
function positionFor(rows: readonly RegisterRow[], row: RegisterRow): number {
  let low = 0;
  let high = rows.length;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (comesBefore(rows[middle]!, row)) low = middle + 1;
    else high = middle;
  }
  return low;
}

function positionOf(rows: readonly RegisterRow[], row: RegisterRow): number {
  const at = positionFor(rows, row);
  if (rows[at]?.id === row.id) return at;
  // Only a list out of the core's order gets here; the row is still found.
  const found = rows.findIndex((r) => r.id === row.id);
  if (found < 0) throw new Error(`The list does not hold the row ${row.id}.`);
  return found;
}

// Each patched list's rows by id, handed on from a list to the one patched from it so that a
// save does not index forty thousand rows again. A list patched a second time, or read whole,
// is indexed afresh.
const indexes = new WeakMap<readonly RegisterRow[], Map<string, RegisterRow>>();

function takeIndex(rows: readonly RegisterRow[]): Map<string, RegisterRow> {
  const index = indexes.get(rows);
  if (index === undefined) return new Map(rows.map((row) => [row.id, row]));
  indexes.delete(rows);
  return index;
}

// Beyond this many rows to move, one pass over the whole list costs less than a splice each.
const SPLICE_LIMIT = 64;

// The rows of a scope after the changes the core reported since they were read: rows removed or
// gone from the scope dropped, changed and new rows put in their place in the register order,
// running balances that alone changed applied to copies of their rows. Every other row object
// is the one `previous` holds, and `previous` is returned itself when nothing changed. Ids that
// `previous` does not hold are passed over in `removed` and `balances` (the core names every row
// its log tagged, whatever was read of it). Throws when the changes hold a row twice.
export function applyChanges(
  previous: RegisterRow[],
  changes: RowChanges,
  minorUnit: number,
): RegisterRow[] {
  const upserts = decodeCompactRows(changes, minorUnit);
  const balances = changes.balances ?? [];
  if (upserts.length === 0 && changes.removed.length === 0 && balances.length === 0) {
    return previous;
  }
  const index = takeIndex(previous);

  // The rows that leave their place: those removed, and the old form of each changed row (a new
  // date or creation time moves it).
  const leaving: RegisterRow[] = [];
  const settled = new Set<string>();
  for (const id of changes.removed) {
    const old = index.get(id);
    if (old !== undefined) leaving.push(old);
    index.delete(id);
    settled.add(id);
  }
  const upserted = new Set<string>();
  for (const row of upserts) {
    if (upserted.has(row.id)) throw new Error(`The changes hold the row ${row.id} twice.`);
    upserted.add(row.id);
    const old = index.get(row.id);
    if (old !== undefined) leaving.push(old);
    index.set(row.id, row);
    settled.add(row.id);
  }
  const replaced = new Map<RegisterRow, RegisterRow>();
  for (const [id, balance] of balances) {
    if (settled.has(id)) continue;
    const old = index.get(id);
    if (old === undefined || old.running_balance_minor === balance) continue;
    const copy = { ...old, running_balance_minor: balance };
    replaced.set(old, copy);
    index.set(id, copy);
  }
  if (leaving.length === 0 && upserts.length === 0 && replaced.size === 0) {
    indexes.set(previous, index);
    return previous;
  }

  let next: RegisterRow[];
  if (leaving.length + upserts.length + replaced.size <= SPLICE_LIMIT) {
    next = previous.slice();
    for (const old of leaving) next.splice(positionOf(next, old), 1);
    for (const [old, copy] of replaced) next[positionOf(next, old)] = copy;
    for (const row of upserts) next.splice(positionFor(next, row), 0, row);
  } else {
    const dropped = new Set(leaving);
    const arriving = upserts.slice().sort(compareRegisterOrder);
    next = [];
    let a = 0;
    for (const row of previous) {
      if (dropped.has(row)) continue;
      const kept = replaced.get(row) ?? row;
      while (a < arriving.length && comesBefore(arriving[a]!, kept)) next.push(arriving[a++]!);
      next.push(kept);
    }
    while (a < arriving.length) next.push(arriving[a++]!);
  }
  indexes.set(next, index);
  return next;
}
