import { checkTransactionList, invokeCommand, type ResponseCheck } from "@/lib/invoke";
import type {
  BulkDeleteResult,
  BulkTransactionUpdateInput,
  BulkUpdateResultDto,
  CompactTransactionsDto,
  CreateTransactionInput,
  CreateTransferInput,
  PaginatedTransactionsDto,
  PayeeSuggestionDto,
  ReconcileClearedResult,
  ReconciliationSummary,
  TransactionChangesDto,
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

const listArgs = (ledgerId: string, params: TransactionListParams) => ({
  ledgerId,
  accountId: params.accountId,
  categoryId: params.categoryId,
  search: params.search,
  page: params.page,
  perPage: params.perPage,
});

export const transactionList = (ledgerId: string, params: TransactionListParams = {}) =>
  invokeCommand<PaginatedTransactionsDto>(
    "transaction_list",
    listArgs(ledgerId, params),
    checkTransactionList,
  );

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// The parts every compact reply has; the values of each row are checked as they are decoded.
function compactRowsRefusal(name: string, reply: Record<string, unknown>): string | null {
  if (!Array.isArray(reply.columns) || !reply.columns.every((c) => typeof c === "string")) {
    return `${name} response is missing columns array.`;
  }
  if (!Array.isArray(reply.rows)) return `${name} response is missing rows array.`;
  if (reply.dictionaries !== undefined && !isObject(reply.dictionaries)) {
    return `${name}.dictionaries response must be an object.`;
  }
  return null;
}

function logPositionRefusal(name: string, reply: Record<string, unknown>): string | null {
  if (typeof reply.sequence !== "number") {
    return `${name} response is missing number field "sequence".`;
  }
  if (typeof reply.log_id !== "string") return `${name} response is missing string field "log_id".`;
  return null;
}

const checkCompactTransactionList: ResponseCheck = (reply) => {
  const name = "transaction_list";
  if (!isObject(reply)) return `${name} response must be an object.`;
  const refusal = compactRowsRefusal(name, reply) ?? logPositionRefusal(name, reply);
  if (refusal !== null) return refusal;
  if (!isObject(reply.pagination)) return `${name}.pagination response must be an object.`;
  return null;
};

const checkTransactionChanges: ResponseCheck = (reply) => {
  const name = "transaction_changes";
  if (!isObject(reply)) return `${name} response must be an object.`;
  if (typeof reply.complete !== "boolean") {
    return `${name} response is missing boolean field "complete".`;
  }
  const refusal = logPositionRefusal(name, reply);
  if (refusal !== null || !reply.complete) return refusal;
  const rowsRefusal = compactRowsRefusal(name, reply);
  if (rowsRefusal !== null) return rowsRefusal;
  if (!Array.isArray(reply.removed) || !reply.removed.every((id) => typeof id === "string")) {
    return `${name} response is missing removed array.`;
  }
  if (reply.balances !== undefined && !Array.isArray(reply.balances)) {
    return `${name}.balances response must be an array.`;
  }
  return null;
};

// The whole list of a scope in the compact form, with the change-log position it stands at.
export const transactionListCompact = (ledgerId: string, params: TransactionListParams = {}) =>
  invokeCommand<CompactTransactionsDto>(
    "transaction_list",
    { ...listArgs(ledgerId, params), compact: true },
    checkCompactTransactionList,
  );

export interface TransactionChangesParams {
  accountId?: string;
  /** The log position of the rows held: changes after it are asked for. */
  since: number;
  logId: string;
  /** Beyond this many changed rows the reply is incomplete, as when the log cannot tell. */
  maxRows?: number;
}

// What changed in a scope (all rows of the ledger, or of one account) after a log position.
export const transactionChanges = (ledgerId: string, params: TransactionChangesParams) =>
  invokeCommand<TransactionChangesDto>(
    "transaction_changes",
    {
      ledgerId,
      accountId: params.accountId,
      since: params.since,
      logId: params.logId,
      maxRows: params.maxRows,
    },
    checkTransactionChanges,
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
