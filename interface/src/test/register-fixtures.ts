import { normalizeTransaction, type RegisterRow } from "@/lib/register/register-rows";
import type { TransactionDto } from "@/types/api";

export const LEDGER = "ledger-1";

let counter = 0;

// A stored transaction of the core, as transaction_list sends it.
export function dto(overrides: Partial<TransactionDto> = {}): TransactionDto {
  counter += 1;
  return {
    id: `t${counter}`,
    ledger_id: LEDGER,
    account_id: "a1",
    category_id: "c1",
    category_has_value: true,
    payee: "Shop",
    memo: null,
    amount_minor: -1000,
    date: "2025-03-10",
    transfer_pair_id: null,
    transfer_account_id: null,
    transfer_type: null,
    budget_impact: true,
    running_balance_minor: 0,
    import_id: null,
    recurring_occurrence_id: null,
    cleared_at: null,
    reconciled_at: null,
    account_name: "Checking",
    category_display: "Groceries",
    display_payee: null,
    account_is_closed: false,
    transfer_account_name: null,
    transfer_account_is_closed: null,
    loan_interest_posting_id: null,
    created_at: "2025-03-10T08:00:00.000Z",
    updated_at: "2025-03-10T08:00:00.000Z",
    ...overrides,
  };
}

export function row(overrides: Partial<TransactionDto> = {}, minorUnit = 2): RegisterRow {
  return normalizeTransaction(dto(overrides), minorUnit);
}
