// Transfer rules shared by the register, the entry form and the recurring section.

const TRANSFER_LABEL = /^(Transfer|Payment|Draw|Deposit|Withdrawal): (.+)$/s;

export const STARTING_BALANCE_PAYEE = "Starting Balance";

// A payee such as "Transfer: Savings" or "Payment: Car Loan".
export function parseTransferLabel(
  payee: string | null | undefined,
): { word: string; name: string } | null {
  const match = TRANSFER_LABEL.exec((payee ?? "").trim());
  if (!match) return null;
  const [, word = "", name = ""] = match;
  return { word, name };
}

export function isTransferRow(t: { transfer_pair_id?: string | null }): boolean {
  return Boolean(t.transfer_pair_id);
}

export function isStartingBalanceRow(t: {
  transfer_pair_id?: string | null;
  payee?: string | null;
}): boolean {
  return !isTransferRow(t) && t.payee === STARTING_BALANCE_PAYEE;
}

export interface TransferDirection {
  fromAccountId: string;
  toAccountId: string;
  amountMinor: number;
}

// Seen from this account's register: a positive amount is money arriving from the other
// account. The core takes the amount unsigned.
export function transferDirection(
  thisAccountId: string,
  otherAccountId: string,
  amountMinor: number,
): TransferDirection {
  return amountMinor > 0
    ? { fromAccountId: otherAccountId, toAccountId: thisAccountId, amountMinor }
    : {
        fromAccountId: thisAccountId,
        toAccountId: otherAccountId,
        amountMinor: Math.abs(amountMinor),
      };
}

const TRANSFER_TYPE_NAMES: Record<string, string> = {
  regular_transfer: "Transfer",
  loan_payment: "Loan Payment",
  loan_draw: "Loan Draw",
  loan_to_loan: "Loan Transfer",
  tracking_deposit: "Tracking Deposit",
  tracking_withdrawal: "Tracking Withdrawal",
  tracking_to_tracking: "Tracking Transfer",
};

export function transferTypeName(type: string | null | undefined): string | undefined {
  if (!type) return undefined;
  return TRANSFER_TYPE_NAMES[type] ?? "Transfer";
}

const TRANSFER_PAYEE_WORDS: Record<string, string> = {
  loan_payment: "Payment",
  loan_draw: "Draw",
  tracking_deposit: "Deposit",
  tracking_withdrawal: "Withdrawal",
};

export interface PayeeSource {
  payee?: string | null;
  transfer_pair_id?: string | null;
  transfer_account_id?: string | null;
  transfer_account_name?: string | null;
  display_payee?: string | null;
  transfer_type?: string | null;
}

// A transfer is named after the other account as it is called now, so renaming an account
// renames every transfer that touches it; the stored label is only the last resort.
export function displayPayee(
  t: PayeeSource,
  accounts: readonly { id: string; name: string }[],
): string {
  const payee = t.payee ?? "";
  if (!isTransferRow(t)) return payee;
  let name =
    accounts.find((account) => account.id === t.transfer_account_id)?.name ||
    t.transfer_account_name ||
    "";
  if (!name) {
    if (t.display_payee) return t.display_payee;
    name = parseTransferLabel(payee)?.name ?? payee;
  }
  const word = (t.transfer_type && TRANSFER_PAYEE_WORDS[t.transfer_type]) || "Transfer";
  return name ? `${word}: ${name}` : word;
}

export interface AccountLike {
  account_type: string;
  transfer_category_id?: string | null;
}

const BUDGET_ACCOUNT_TYPES = new Set(["cash", "credit"]);

// The category of this account's row in a transfer with the other account. Money counts once,
// on the budget's side: a cash or credit account's row takes the transfer category of a loan or
// tracking account it transfers with; every other row takes the system "Transfer" category
// (undefined here).
export function transferCategoryFor(
  account: AccountLike | undefined,
  other: AccountLike | undefined,
): string | undefined {
  if (!account || !other) return undefined;
  if (!BUDGET_ACCOUNT_TYPES.has(account.account_type)) return undefined;
  if (BUDGET_ACCOUNT_TYPES.has(other.account_type)) return undefined;
  return other.transfer_category_id ?? undefined;
}
