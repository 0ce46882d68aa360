import { invokeCommand } from "@/lib/invoke";
import type { RecurrencePreviewDto, RecurrencePreviewInput } from "@/types/api";

// The next dates of a schedule, asked for by the register's entry row and by the schedules alike.
export const recurringTransactionPreview = (input: RecurrencePreviewInput) =>
  invokeCommand<RecurrencePreviewDto>("recurring_transaction_preview", { input });
