import type { RecurrenceValue } from "@/lib/register/recurrence";
import type { SavedEntry } from "@/lib/register/save-routes";
import { transferDirection } from "@/lib/transfers";
import type { CreateRecurringRuleInput } from "@/types/api";

// The rule a saved entry row with recurrence switched on asks for. A new row is a transfer when
// it has a target; an edited row also when it was stored as one. Its direction follows the sign
// of the amount in the form's account, as for a one-off transfer.
export function recurringRuleInput(
  saved: SavedEntry,
  recurrence: RecurrenceValue,
  stored?: { id: string; transfer_pair_id: string | null },
): CreateRecurringRuleInput {
  const target = saved.to_account_id ?? null;
  const transfer = target !== null || Boolean(stored?.transfer_pair_id);
  const common = {
    payee: saved.payee,
    memo: saved.memo,
    start_date: saved.date,
    interval_count: recurrence.interval_count,
    interval_unit: recurrence.interval_unit,
    existing_transaction_id: stored?.id ?? null,
  };
  if (transfer) {
    const direction = transferDirection(saved.account_id, target ?? "", saved.amount_minor);
    return {
      rule_kind: "transfer",
      source_account_id: direction.fromAccountId,
      destination_account_id: direction.toAccountId,
      category_id: null,
      amount_minor: direction.amountMinor,
      ...common,
    };
  }
  return {
    rule_kind: "regular",
    source_account_id: saved.account_id,
    destination_account_id: null,
    category_id: saved.category_id || null,
    amount_minor: saved.amount_minor,
    ...common,
  };
}
