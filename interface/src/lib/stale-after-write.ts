import type { QueryClient } from "@tanstack/react-query";

import {
  accountDeletionInfoKeys,
  accountKeys,
  appKeys,
  budgetKeys,
  categoryDeletionInfoKeys,
  categoryGroupDeletionInfoKeys,
  categoryGroupKeys,
  categoryKeys,
  ledgerKeys,
  loanInterestKeys,
  recurringKeys,
  transactionDependentKeys,
  transactionKeys,
  type QueryKey,
} from "@/lib/query-keys";

// The page's writes by the core's command names.
export type WriteCommand =
  | "app_backup_now"
  | "ledger_create"
  | "ledger_create_sample"
  | "ledger_update_preferences"
  | "ledger_delete"
  | "account_create"
  | "account_update"
  | "account_close"
  | "account_reopen"
  | "account_delete"
  | "category_create"
  | "category_update"
  | "category_visibility_bulk"
  | "category_delete"
  | "category_group_create"
  | "category_group_update"
  | "category_group_reorder_categories"
  | "category_group_batch_update_sort_orders"
  | "category_group_delete"
  | "budget_update_amount"
  | "budget_copy_from_previous"
  | "budget_calculate_historical"
  | "budget_bulk_calculate_historical"
  | TransactionWrite
  | "recurring_transaction_create"
  | "recurring_transaction_update"
  | "recurring_transaction_stop"
  | "recurring_transaction_enter_next"
  | "recurring_transaction_materialize_due"
  | "loan_interest_configure"
  | "loan_interest_update_settings"
  | "loan_interest_add_rate"
  | "loan_interest_recalculate_apply"
  | "loan_interest_match_statement"
  | "loan_interest_materialize_due"
  | "import_csv_execute"
  | "import_ynab_execute";

export type TransactionWrite =
  | "transaction_create_regular"
  | "transaction_create_transfer"
  | "transaction_update_regular"
  | "transaction_update_transfer"
  | "transaction_convert_to_regular"
  | "transaction_convert_to_transfer"
  | "transaction_set_cleared"
  | "transaction_bulk_set_cleared"
  | "transaction_reconcile_cleared"
  | "transaction_bulk_update"
  | "transaction_bulk_make_transfer"
  | "transaction_bulk_delete";

// What a rule needs to know of the write beyond its name.
export interface WriteDetails {
  /** The write was refused. */
  failed?: boolean;
  /** The account a loan-interest write concerns. */
  accountId?: string;
  /** An account created with an opening balance other than zero. */
  openingBalance?: boolean;
  /** A category write that changes the name the registers show. */
  renamesCategory?: boolean;
}

interface Stale {
  keys: QueryKey[];
  // Reads already on their way are joined rather than restarted: the core answers in order, and
  // these writes' own events restart a read that may have been sent before them.
  join?: boolean;
}

const NOTHING: Stale = { keys: [] };

// The cached reads a write makes stale beyond what the core's events for it mark (see
// staleKeysForEvent), for the ledger L the write concerns (null for the app's own writes). The
// events say nothing of ledgers, accounts, backups, the category writes other than deletions,
// loan interest, or the historical budget calculation; a refused write announces nothing at all.
export function staleAfterWrite(
  command: WriteCommand,
  L: string | null,
  write: WriteDetails = {},
): Stale {
  if (command === "app_backup_now") return write.failed ? NOTHING : { keys: [appKeys.backups] };
  if (L === null) return NOTHING;
  if (write.failed) return staleAfterRefusal(command, L);
  const categoryReads = [
    categoryKeys.all(L),
    categoryGroupKeys.all(L),
    categoryDeletionInfoKeys.ledger(L),
    categoryGroupDeletionInfoKeys.ledger(L),
    budgetKeys.ledger(L),
    recurringKeys.projectedRoot(L),
  ];
  switch (command) {
    case "ledger_create":
    case "ledger_create_sample":
    case "ledger_delete":
      return { keys: [ledgerKeys.all, ledgerKeys.stats] };
    case "ledger_update_preferences":
      // The budget reads hold amounts converted with the currency's decimals.
      return { keys: [ledgerKeys.all, budgetKeys.ledger(L)] };
    case "account_create":
      // Every account starts with its opening row: it is in the registers, and an opening
      // balance other than zero is income of its month, which the budget and the deletion
      // dialogs count. The core announces the balance of such an account only.
      return {
        keys: [
          ...(write.openingBalance
            ? [
                budgetKeys.ledger(L),
                categoryDeletionInfoKeys.ledger(L),
                categoryGroupDeletionInfoKeys.ledger(L),
              ]
            : [accountKeys.all(L)]),
          categoryGroupKeys.all(L),
          transactionKeys.ledger(L),
          ledgerKeys.stats,
        ],
      };
    case "account_update":
    case "account_close":
    case "account_reopen":
      // The rows and schedules of an account show its name and whether it is closed.
      return {
        keys: [accountKeys.all(L), transactionKeys.ledger(L), recurringKeys.projectedRoot(L)],
      };
    case "account_delete":
      // A deleted account takes its transfers' other halves and its schedules with it, in every
      // ledger's reads that may show them.
      return {
        keys: [
          accountKeys.root,
          transactionKeys.root,
          loanInterestKeys.root,
          budgetKeys.root,
          recurringKeys.root,
          accountDeletionInfoKeys.root,
          categoryDeletionInfoKeys.root,
          categoryGroupDeletionInfoKeys.root,
          ledgerKeys.stats,
        ],
      };
    case "category_update":
      // The registers show each row's category by name.
      return {
        keys: write.renamesCategory ? [...categoryReads, transactionKeys.ledger(L)] : categoryReads,
      };
    case "category_create":
    case "category_visibility_bulk":
    case "category_group_create":
    case "category_group_update":
    case "category_group_reorder_categories":
    case "category_group_batch_update_sort_orders":
      return { keys: categoryReads };
    case "category_delete":
      return NOTHING;
    case "category_group_delete":
      return {
        keys: [categoryDeletionInfoKeys.ledger(L), recurringKeys.projectedRoot(L)],
      };
    case "budget_calculate_historical":
      return { keys: [budgetKeys.ledger(L), categoryDeletionInfoKeys.ledger(L)] };
    case "budget_update_amount":
    case "budget_copy_from_previous":
    case "budget_bulk_calculate_historical":
      return NOTHING;
    case "recurring_transaction_create":
    case "recurring_transaction_update":
    case "recurring_transaction_stop":
    case "recurring_transaction_enter_next":
    case "recurring_transaction_materialize_due":
      // The generated rows move loan interest and what the deletion dialogs count too.
      return {
        keys: [
          loanInterestKeys.root,
          accountDeletionInfoKeys.ledger(L),
          categoryGroupDeletionInfoKeys.ledger(L),
        ],
        join: true,
      };
    case "loan_interest_configure":
    case "loan_interest_update_settings":
    case "loan_interest_add_rate":
    case "loan_interest_recalculate_apply":
    case "loan_interest_match_statement":
      // Interest postings are transactions: everything that counts or sums those moves with
      // them.
      return {
        keys: [
          ...(write.accountId === undefined ? [] : [loanInterestKeys.account(write.accountId)]),
          ...transactionDependentKeys(L).filter((key) => key !== loanInterestKeys.root),
        ],
      };
    case "loan_interest_materialize_due":
      return { keys: transactionDependentKeys(L), join: true };
    case "import_csv_execute":
      return NOTHING;
    case "import_ynab_execute":
      // The ledger leaves its pending set-up.
      return { keys: [ledgerKeys.all, ledgerKeys.detail(L)] };
    default:
      // The transaction writes: their events reach every read they move.
      return NOTHING;
  }
}

// What the page re-reads after the core refused a write: what it drew ahead of the reply, and
// the rows of a transaction write, which may have stored part of a selection before refusing.
function staleAfterRefusal(command: WriteCommand, L: string): Stale {
  if (isTransactionWrite(command)) return { keys: transactionDependentKeys(L), join: true };
  if (command === "budget_update_amount") return { keys: [budgetKeys.ledger(L)] };
  if (command.startsWith("category_")) return { keys: [categoryGroupKeys.all(L)] };
  return NOTHING;
}

function isTransactionWrite(command: WriteCommand): command is TransactionWrite {
  return command.startsWith("transaction_");
}

// Marks what the write made stale that no event of the core's marks; resolves once the marked
// reads on screen are back.
export function markStaleAfterWrite(
  client: QueryClient,
  command: WriteCommand,
  L: string | null,
  write: WriteDetails = {},
): Promise<unknown> {
  const { keys, join } = staleAfterWrite(command, L, write);
  return Promise.all(
    keys.map((queryKey) =>
      client.invalidateQueries({ queryKey }, join ? { cancelRefetch: false } : undefined),
    ),
  );
}
