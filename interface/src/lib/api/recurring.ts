import { invokeCommand } from "@/lib/invoke";
import type { RecurrencePreviewDto, RecurrencePreviewInput } from "@/types/api";

// The next dates of a schedule: the recurring area's command, asked for by the register's entry
// row (its recurrence panel).
export const recurringTransactionPreview = (input: RecurrencePreviewInput) =>
  invokeCommand<RecurrencePreviewDto>("recurring_transaction_preview", { input });
