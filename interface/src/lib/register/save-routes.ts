import { transferDirection } from "@/lib/transfers";
import type {
  CreateTransactionInput,
  CreateTransferInput,
  UpdateTransactionInput,
} from "@/types/api";

// What the entry form hands over on saving (the fields the routes read).
export interface SavedEntry {
  id: string;
  account_id: string;
  /** The picked transfer target; absent or null for a regular row. */
  to_account_id?: string | null;
  category_id: string | null;
  payee: string | null;
  memo: string | null;
  amount: number;
  amount_minor: number;
  date: string;
  transfer_pair_id?: string | null;
}

// The stored row an edit started from.
export interface StoredEntry {
  id: string;
  account_id: string;
  amount_minor: number;
  date: string;
  memo: string | null;
  transfer_pair_id: string | null;
}

export type CreatePlan =
  | { command: "transaction_create_regular"; input: CreateTransactionInput }
  | { command: "transaction_create_transfer"; input: CreateTransferInput };

function memoOrNull(memo: string | null | undefined): string | null {
  return memo ? memo : null;
}

export function planCreate(saved: SavedEntry): CreatePlan {
  if (saved.to_account_id) {
    const direction = transferDirection(saved.account_id, saved.to_account_id, saved.amount_minor);
    return {
      command: "transaction_create_transfer",
      input: {
        from_account_id: direction.fromAccountId,
        to_account_id: direction.toAccountId,
        amount_minor: direction.amountMinor,
        date: saved.date,
        memo: memoOrNull(saved.memo),
      },
    };
  }
  return {
    command: "transaction_create_regular",
    input: {
      account_id: saved.account_id,
      category_id: saved.category_id || null,
      payee: saved.payee,
      memo: memoOrNull(saved.memo),
      amount_minor: saved.amount_minor,
      date: saved.date,
    },
  };
}

export interface UpdateChanges {
  account_id?: string;
  category_id?: string | null;
  payee?: string | null;
  memo?: string | null;
  amount_minor?: number;
  date?: string;
  to_account_id?: string | null;
  convert_to_regular?: boolean;
}

export function changesFromSaved(saved: SavedEntry, stored: StoredEntry): UpdateChanges {
  return {
    account_id: saved.account_id,
    category_id: saved.category_id || null,
    payee: saved.payee,
    memo: saved.memo ?? "",
    amount_minor: saved.amount_minor,
    date: saved.date,
    to_account_id: saved.to_account_id ?? null,
    convert_to_regular: Boolean(stored.transfer_pair_id) && !saved.to_account_id,
  };
}

export type UpdateRoute =
  "update_regular" | "update_transfer" | "convert_to_transfer" | "convert_to_regular";

export function pickUpdateRoute(stored: StoredEntry, changes: UpdateChanges): UpdateRoute {
  if (stored.transfer_pair_id) {
    return changes.convert_to_regular ? "convert_to_regular" : "update_transfer";
  }
  return changes.to_account_id ? "convert_to_transfer" : "update_regular";
}

export const CONVERT_TO_REGULAR_NEEDS_CATEGORY = "convert_to_regular requires category_id";
export const CONVERT_TO_TRANSFER_NEEDS_TARGET = "convert_to_transfer requires to_account_id";

export type UpdatePlan =
  | {
      route: "update_regular";
      command: "transaction_update_regular";
      input: UpdateTransactionInput;
    }
  | {
      route: "update_transfer";
      command: "transaction_update_transfer";
      input: UpdateTransactionInput;
    }
  | {
      route: "convert_to_regular";
      command: "transaction_convert_to_regular";
      input: UpdateTransactionInput;
    }
  | {
      route: "convert_to_transfer";
      command: "transaction_convert_to_transfer";
      input: CreateTransferInput;
    };

// The command for an edit. The two refusals are thrown as Errors, before anything is sent.
export function planUpdate(stored: StoredEntry, changes: UpdateChanges): UpdatePlan {
  const route = pickUpdateRoute(stored, changes);
  switch (route) {
    case "convert_to_regular":
      if (!changes.category_id) throw new Error(CONVERT_TO_REGULAR_NEEDS_CATEGORY);
      return {
        route,
        command: "transaction_convert_to_regular",
        input: {
          account_id: changes.account_id,
          category_id: changes.category_id,
          payee: changes.payee,
          memo: changes.memo,
          amount_minor: changes.amount_minor,
          date: changes.date,
        },
      };
    case "update_transfer":
      // The pair keeps its accounts, category and payees; only what both sides share is sent.
      return {
        route,
        command: "transaction_update_transfer",
        input: { memo: changes.memo, amount_minor: changes.amount_minor, date: changes.date },
      };
    case "convert_to_transfer": {
      if (!changes.to_account_id) throw new Error(CONVERT_TO_TRANSFER_NEEDS_TARGET);
      const direction = transferDirection(
        changes.account_id ?? stored.account_id,
        changes.to_account_id,
        changes.amount_minor ?? stored.amount_minor,
      );
      return {
        route,
        command: "transaction_convert_to_transfer",
        input: {
          from_account_id: direction.fromAccountId,
          to_account_id: direction.toAccountId,
          amount_minor: direction.amountMinor,
          date: changes.date ?? stored.date,
          memo: memoOrNull(changes.memo ?? stored.memo),
        },
      };
    }
    case "update_regular":
      return {
        route,
        command: "transaction_update_regular",
        input: {
          account_id: changes.account_id,
          category_id: changes.category_id,
          payee: changes.payee,
          memo: changes.memo,
          amount_minor: changes.amount_minor,
          date: changes.date,
        },
      };
  }
}
