import { invokeCommand } from "@/lib/invoke";
import type {
  CreateRecurringRuleInput,
  RecurringMaterializationResultDto,
  RecurringRuleDto,
  RecurringSaveResultDto,
  UpdateRecurringRuleInput,
} from "@/types/api";

export const recurringTransactionList = (ledgerId: string, accountId?: string) =>
  invokeCommand<RecurringRuleDto[]>("recurring_transaction_list", { ledgerId, accountId });

export const recurringTransactionCreate = (ledgerId: string, input: CreateRecurringRuleInput) =>
  invokeCommand<RecurringSaveResultDto>("recurring_transaction_create", { ledgerId, input });

export const recurringTransactionUpdate = (
  ledgerId: string,
  id: string,
  input: UpdateRecurringRuleInput,
) => invokeCommand<RecurringSaveResultDto>("recurring_transaction_update", { ledgerId, id, input });

export const recurringTransactionStop = (ledgerId: string, id: string, expectedRevision: number) =>
  invokeCommand<RecurringRuleDto>("recurring_transaction_stop", { ledgerId, id, expectedRevision });

export const recurringTransactionEnterNext = (ledgerId: string, id: string) =>
  invokeCommand<RecurringMaterializationResultDto>("recurring_transaction_enter_next", {
    ledgerId,
    id,
  });
