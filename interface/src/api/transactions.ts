import { checkTransactionList, invokeCommand } from "@/lib/invoke";
import type {
  BulkDeleteResult,
  BulkTransactionUpdateInput,
  BulkUpdateResultDto,
  CreateTransactionInput,
  CreateTransferInput,
  PaginatedTransactionsDto,
  PayeeSuggestionDto,
  ReconcileClearedResult,
  ReconciliationSummary,
  TransactionDto,
  TransferResultDto,
  TransferUpdateResultDto,
  UpdateTransactionInput,
} from "@/types/api";

export interface TransactionListParams {
  accountId?: string;
  categoryId?: string;
  search?: string;
  page?: number;
  perPage?: number;
}

export const transactionList = (ledgerId: string, params: TransactionListParams = {}) =>
  invokeCommand<PaginatedTransactionsDto>(
    "transaction_list",
    {
      ledgerId,
      accountId: params.accountId,
      categoryId: params.categoryId,
      search: params.search,
      page: params.page,
      perPage: params.perPage,
    },
    checkTransactionList,
  );

export const transactionPayeeSuggestions = (ledgerId: string, search?: string, limit?: number) =>
  invokeCommand<PayeeSuggestionDto[]>("transaction_payee_suggestions", { ledgerId, search, limit });

export const transactionPayeeLastCategory = (ledgerId: string, payee: string) =>
  invokeCommand<string | null>("transaction_payee_last_category", { ledgerId, payee });

export const transactionCreateRegular = (ledgerId: string, input: CreateTransactionInput) =>
  invokeCommand<TransactionDto>("transaction_create_regular", { ledgerId, input });

export const transactionCreateTransfer = (ledgerId: string, input: CreateTransferInput) =>
  invokeCommand<TransferResultDto>("transaction_create_transfer", { ledgerId, input });

export const transactionUpdateRegular = (
  ledgerId: string,
  id: string,
  input: UpdateTransactionInput,
) => invokeCommand<TransactionDto>("transaction_update_regular", { ledgerId, id, input });

export const transactionUpdateTransfer = (
  ledgerId: string,
  id: string,
  input: UpdateTransactionInput,
) => invokeCommand<TransferUpdateResultDto>("transaction_update_transfer", { ledgerId, id, input });

export const transactionConvertToTransfer = (
  ledgerId: string,
  id: string,
  input: CreateTransferInput,
) => invokeCommand<TransferResultDto>("transaction_convert_to_transfer", { ledgerId, id, input });

export const transactionConvertToRegular = (
  ledgerId: string,
  id: string,
  input: UpdateTransactionInput,
) => invokeCommand<TransactionDto>("transaction_convert_to_regular", { ledgerId, id, input });

export const transactionDelete = (ledgerId: string, id: string) =>
  invokeCommand<null>("transaction_delete", { ledgerId, id });

export const transactionBulkUpdate = (ledgerId: string, input: BulkTransactionUpdateInput) =>
  invokeCommand<BulkUpdateResultDto>("transaction_bulk_update", { ledgerId, input });

export const transactionSetCleared = (ledgerId: string, id: string, cleared: boolean) =>
  invokeCommand<TransactionDto>("transaction_set_cleared", { ledgerId, id, cleared });

export const transactionBulkSetCleared = (ledgerId: string, transactionIds: string[]) =>
  invokeCommand<BulkUpdateResultDto>("transaction_bulk_set_cleared", { ledgerId, transactionIds });

export const transactionReconciliationSummary = (ledgerId: string, accountId?: string) =>
  invokeCommand<ReconciliationSummary>("transaction_reconciliation_summary", {
    ledgerId,
    accountId,
  });

export const transactionReconcileCleared = (ledgerId: string, accountId?: string) =>
  invokeCommand<ReconcileClearedResult>("transaction_reconcile_cleared", { ledgerId, accountId });

export const transactionBulkDelete = (ledgerId: string, transactionIds: string[]) =>
  invokeCommand<BulkDeleteResult>("transaction_bulk_delete", { ledgerId, transactionIds });

export const transactionBulkMakeTransfer = (
  ledgerId: string,
  transactionIds: string[],
  toAccountId: string,
) =>
  invokeCommand<TransferResultDto[]>("transaction_bulk_make_transfer", {
    ledgerId,
    transactionIds,
    toAccountId,
  });
