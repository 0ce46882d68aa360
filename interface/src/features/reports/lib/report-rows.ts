import { comesBefore, compareRegisterOrder } from "@/lib/register/register-rows";
import type { ReportRowsDto } from "@/types/api";

import type { ReportRow } from "@/features/reports/lib/inputs";

// Every row of the ledger as the reports read it, one typed column per field, in the register's
// order (newest first: date, then creation time, then id, each descending). In that order an
// account's first row of a month is its last in running-balance order, which is all the month-end
// balances need. A hundred thousand rows take a few megabytes this way, where as records they
// would take a hundred.
export interface ReportRows {
  readonly length: number;
  /** Each row's date as an index into `dates`. */
  readonly date: Int32Array;
  readonly dates: readonly string[];
  /** Each row's account as an index into `accounts`. */
  readonly account: Int32Array;
  readonly accounts: readonly string[];
  /** Each row's category as an index into `categories`, -1 for none. */
  readonly category: Int32Array;
  readonly categories: readonly string[];
  readonly amountMinor: Float64Array;
  /** 1 when the row counts in the budget. */
  readonly budgetImpact: Uint8Array;
  readonly balanceMinor: Float64Array;
}

function isTextList(value: unknown): value is string[] {
  return Array.isArray(value) && value.every((text) => typeof text === "string");
}

// The typed column of `values`, each an integer within [min, max). Throws with the column's name
// when one is not.
function integerColumn<T extends Int32Array | Float64Array | Uint8Array>(
  name: string,
  values: unknown,
  length: number,
  make: (length: number) => T,
  min: number,
  max: number,
): T {
  if (!Array.isArray(values) || values.length !== length) {
    throw new Error(`The reply's "${name}" column does not have one value for each row.`);
  }
  const column = make(length);
  for (let i = 0; i < length; i++) {
    const value = values[i] as unknown;
    if (typeof value !== "number" || !Number.isSafeInteger(value) || value < min || value >= max) {
      throw new Error(`Row ${i} of the reply has no valid "${name}".`);
    }
    column[i] = value;
  }
  return column;
}

// The columns of a transaction_report_rows reply. Throws when a column is missing, has another
// length than the others, or names a text its list does not hold.
export function decodeReportRows(reply: ReportRowsDto): ReportRows {
  const { dates, accounts, categories } = reply;
  if (!isTextList(dates) || !isTextList(accounts) || !isTextList(categories)) {
    throw new Error("The reply's text lists are missing.");
  }
  if (!Array.isArray(reply.date)) throw new Error(`The reply's "date" column is missing.`);
  const length = reply.date.length;
  const big = Number.MAX_SAFE_INTEGER;
  return {
    length,
    date: integerColumn("date", reply.date, length, (n) => new Int32Array(n), 0, dates.length),
    dates,
    account: integerColumn(
      "account",
      reply.account,
      length,
      (n) => new Int32Array(n),
      0,
      accounts.length,
    ),
    accounts,
    category: integerColumn(
      "category",
      reply.category,
      length,
      (n) => new Int32Array(n),
      -1,
      categories.length,
    ),
    categories,
    amountMinor: integerColumn(
      "amount_minor",
      reply.amount_minor,
      length,
      (n) => new Float64Array(n),
      -big,
      big,
    ),
    budgetImpact: integerColumn(
      "budget_impact",
      reply.budget_impact,
      length,
      (n) => new Uint8Array(n),
      0,
      2,
    ),
    balanceMinor: integerColumn(
      "running_balance_minor",
      reply.running_balance_minor,
      length,
      (n) => new Float64Array(n),
      -big,
      big,
    ),
  };
}

function inRegisterOrder(rows: readonly ReportRow[]): boolean {
  for (let i = 1; i < rows.length; i++) {
    if (comesBefore(rows[i]!, rows[i - 1]!)) return false;
  }
  return true;
}

const fromRecords = new WeakMap<readonly ReportRow[], ReportRows>();

// The columns of register rows (the all-accounts register's list, which the cache may already
// hold), made once per list. A list out of the register's order is taken in that order.
export function reportRowsOf(list: readonly ReportRow[]): ReportRows {
  const found = fromRecords.get(list);
  if (found) return found;
  const rows = inRegisterOrder(list) ? list : list.slice().sort(compareRegisterOrder);
  const length = rows.length;
  const texts = () => {
    const list: string[] = [];
    const index = new Map<string, number>();
    return {
      list,
      of(text: string): number {
        let at = index.get(text);
        if (at === undefined) {
          at = list.length;
          list.push(text);
          index.set(text, at);
        }
        return at;
      },
    };
  };
  const dates = texts();
  const accounts = texts();
  const categories = texts();
  const date = new Int32Array(length);
  const account = new Int32Array(length);
  const category = new Int32Array(length);
  const amountMinor = new Float64Array(length);
  const budgetImpact = new Uint8Array(length);
  const balanceMinor = new Float64Array(length);
  for (let i = 0; i < length; i++) {
    const row = rows[i]!;
    date[i] = dates.of(row.date);
    account[i] = accounts.of(row.account_id);
    category[i] = row.category_id === null ? -1 : categories.of(row.category_id);
    amountMinor[i] = row.amount_minor;
    budgetImpact[i] = row.budget_impact ? 1 : 0;
    balanceMinor[i] = row.running_balance_minor ?? 0;
  }
  const columns: ReportRows = {
    length,
    date,
    dates: dates.list,
    account,
    accounts: accounts.list,
    category,
    categories: categories.list,
    amountMinor,
    budgetImpact,
    balanceMinor,
  };
  fromRecords.set(list, columns);
  return columns;
}
