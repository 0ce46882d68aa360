import {
  accountDeletionInfoKeys,
  accountKeys,
  appKeys,
  budgetKeys,
  categoryDeletionInfoKeys,
  categoryGroupDeletionInfoKeys,
  categoryGroupKeys,
  categoryKeys,
  loanInterestKeys,
  recurringKeys,
  transactionKeys,
  type QueryKey,
} from "@/lib/query-keys";

export const RUNNING_BALANCES_UPDATED = "running_balances_updated";
export const BUDGETS_UPDATED = "budgets_updated";
export const TRANSACTION_CREATED = "transaction_created";
export const TRANSACTION_UPDATED = "transaction_updated";
export const TRANSACTION_DELETED = "transaction_deleted";
export const IMPORT_COMPLETE = "import_complete";
export const CATEGORY_DELETED = "category_deleted";
export const CATEGORIES_CHANGED = "categories_changed";
export const CATEGORY_GROUP_DELETED = "category_group_deleted";
export const RECURRING_TRANSACTIONS_CHANGED = "recurring_transactions_changed";

export const CORE_EVENTS = [
  RUNNING_BALANCES_UPDATED,
  BUDGETS_UPDATED,
  TRANSACTION_CREATED,
  TRANSACTION_UPDATED,
  TRANSACTION_DELETED,
  IMPORT_COMPLETE,
  CATEGORY_DELETED,
  CATEGORIES_CHANGED,
  CATEGORY_GROUP_DELETED,
  RECURRING_TRANSACTIONS_CHANGED,
] as const;

export type CoreEvent = (typeof CORE_EVENTS)[number];

function field(payload: unknown, name: string): unknown {
  return typeof payload === "object" && payload !== null
    ? (payload as Record<string, unknown>)[name]
    : undefined;
}

function affectedMonths(payload: unknown): { year: number; month: number }[] {
  const months = field(payload, "affected_months");
  if (!Array.isArray(months)) return [];
  return months.filter(
    (m): m is { year: number; month: number } =>
      typeof field(m, "year") === "number" && typeof field(m, "month") === "number",
  );
}

// The cached reads an event makes stale, as key prefixes, for the open ledger L. Only
// "categories_changed" looks at which ledger changed; the others apply to the open one whatever
// they concerned, and the page reads again rather than trusting the payload's records.
export function staleKeysForEvent(event: CoreEvent, payload: unknown, L: string): QueryKey[] {
  const transactionFamily = [
    transactionKeys.ledger(L),
    loanInterestKeys.root,
    accountKeys.all(L),
    accountDeletionInfoKeys.ledger(L),
    categoryDeletionInfoKeys.ledger(L),
    categoryGroupDeletionInfoKeys.ledger(L),
  ];
  switch (event) {
    case RUNNING_BALANCES_UPDATED: {
      const accountId = field(payload, "account_id");
      const keys: QueryKey[] = [];
      if (typeof accountId === "string") keys.push(transactionKeys.account(L, accountId));
      keys.push(accountKeys.all(L));
      return keys;
    }
    case BUDGETS_UPDATED:
      return [budgetKeys.ledger(L), categoryDeletionInfoKeys.ledger(L)];
    case TRANSACTION_CREATED:
    case TRANSACTION_UPDATED:
    case TRANSACTION_DELETED:
      return transactionFamily;
    case IMPORT_COMPLETE: {
      // An import also takes a backup of the database first.
      const keys: QueryKey[] = [
        accountKeys.all(L),
        categoryKeys.all(L),
        categoryGroupKeys.all(L),
        transactionKeys.ledger(L),
        loanInterestKeys.root,
        accountDeletionInfoKeys.ledger(L),
        categoryDeletionInfoKeys.ledger(L),
        categoryGroupDeletionInfoKeys.ledger(L),
        appKeys.backups,
      ];
      const months = affectedMonths(payload);
      if (months.length === 0) {
        keys.push(budgetKeys.ledger(L));
      } else {
        for (const { year, month } of months) keys.push(budgetKeys.month(L, year, month));
        keys.push(budgetKeys.multiMonthRoot(L));
      }
      return keys;
    }
    case CATEGORY_DELETED:
      return [
        categoryKeys.all(L),
        categoryGroupKeys.all(L),
        categoryDeletionInfoKeys.ledger(L),
        categoryGroupDeletionInfoKeys.ledger(L),
        transactionKeys.ledger(L),
        budgetKeys.ledger(L),
        recurringKeys.projectedRoot(L),
      ];
    case CATEGORIES_CHANGED:
      if (field(payload, "ledger_id") !== L) return [];
      return [categoryKeys.all(L), categoryGroupKeys.all(L), budgetKeys.ledger(L)];
    case CATEGORY_GROUP_DELETED:
      return [
        categoryKeys.all(L),
        categoryGroupKeys.all(L),
        categoryGroupDeletionInfoKeys.ledger(L),
        budgetKeys.ledger(L),
      ];
    case RECURRING_TRANSACTIONS_CHANGED:
      return [
        recurringKeys.projectedRoot(L),
        transactionKeys.ledger(L),
        accountKeys.all(L),
        budgetKeys.ledger(L),
        categoryDeletionInfoKeys.ledger(L),
      ];
  }
}
