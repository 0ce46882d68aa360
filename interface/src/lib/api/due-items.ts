// The two commands of the due-items sweep, which the ledger runs on entry and its screens retry.
import { invokeCommand } from "@/lib/invoke";
import type {
  LoanInterestMaterializationSummaryDto,
  RecurringMaterializationResultDto,
} from "@/types/api";

export const recurringTransactionMaterializeDue = (ledgerId: string) =>
  invokeCommand<RecurringMaterializationResultDto>("recurring_transaction_materialize_due", {
    ledgerId,
  });

// Always for today: the core takes a missing date as the local calendar date.
export const loanInterestMaterializeDue = (ledgerId: string) =>
  invokeCommand<LoanInterestMaterializationSummaryDto>("loan_interest_materialize_due", {
    ledgerId,
    asOf: null,
  });
