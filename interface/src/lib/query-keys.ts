// The keys of the data cache. The first element names the area, the second (for ledger data) the
// ledger; marking a key stale marks every key that starts with it.

export type QueryKey = readonly unknown[];

export const ledgerKeys = {
  all: ["ledgers"] as const,
  stats: ["ledgers", "stats"] as const,
  detail: (id: string) => ["ledgers", id] as const,
};

export const accountKeys = {
  root: ["accounts"] as const,
  all: (ledgerId: string) => ["accounts", "all", ledgerId] as const,
  detail: (ledgerId: string, id: string) => ["accounts", "all", ledgerId, id] as const,
};

export const accountDeletionInfoKeys = {
  root: ["accountDeletionInfo"] as const,
  ledger: (ledgerId: string) => ["accountDeletionInfo", ledgerId] as const,
  detail: (ledgerId: string, id: string) => ["accountDeletionInfo", ledgerId, id] as const,
};

export const categoryKeys = {
  root: ["categories"] as const,
  all: (ledgerId: string) => ["categories", ledgerId] as const,
};

export const categoryGroupKeys = {
  root: ["categoryGroups"] as const,
  all: (ledgerId: string) => ["categoryGroups", ledgerId] as const,
  list: (ledgerId: string, includeHidden: boolean) =>
    ["categoryGroups", ledgerId, { includeHidden }] as const,
};

export const categoryDeletionInfoKeys = {
  root: ["categoryDeletionInfo"] as const,
  ledger: (ledgerId: string) => ["categoryDeletionInfo", ledgerId] as const,
  detail: (ledgerId: string, id: string) => ["categoryDeletionInfo", ledgerId, id] as const,
};

export const categoryGroupDeletionInfoKeys = {
  root: ["categoryGroupDeletionInfo"] as const,
  ledger: (ledgerId: string) => ["categoryGroupDeletionInfo", ledgerId] as const,
  detail: (ledgerId: string, id: string) => ["categoryGroupDeletionInfo", ledgerId, id] as const,
};

export const budgetKeys = {
  root: ["budgets"] as const,
  ledger: (ledgerId: string) => ["budgets", ledgerId] as const,
  multiMonthRoot: (ledgerId: string) => ["budgets", ledgerId, "multiMonth"] as const,
  multiMonth: (
    ledgerId: string,
    startYear: number,
    startMonth: number,
    endYear: number,
    endMonth: number,
  ) => ["budgets", ledgerId, "multiMonth", startYear, startMonth, endYear, endMonth] as const,
  month: (ledgerId: string, year: number, month: number) =>
    ["budgets", ledgerId, "month", year, month] as const,
  threeMonth: (ledgerId: string, year: number, month: number) =>
    ["budgets", ledgerId, "threeMonth", year, month] as const,
};

export const transactionKeys = {
  root: ["transactions"] as const,
  ledger: (ledgerId: string) => ["transactions", ledgerId] as const,
  list: (ledgerId: string, filters: unknown) =>
    ["transactions", ledgerId, "list", filters] as const,
  account: (ledgerId: string, accountId: string) =>
    ["transactions", ledgerId, "account", accountId] as const,
  reportRows: (ledgerId: string) => ["transactions", ledgerId, "reportRows"] as const,
  accountReconciliationSummary: (ledgerId: string, accountId: string) =>
    ["transactions", ledgerId, "account", accountId, "reconciliationSummary"] as const,
  reconciliationSummary: (ledgerId: string) =>
    ["transactions", ledgerId, "reconciliationSummary"] as const,
  payeeSuggestions: (ledgerId: string, search: string, limit: number) =>
    ["transactions", ledgerId, "payeeSuggestions", search, limit] as const,
  payeeLastCategory: (ledgerId: string, payee: string) =>
    ["transactions", ledgerId, "payeeLastCategory", payee] as const,
  detail: (ledgerId: string, id: string) => ["transactions", ledgerId, id] as const,
};

export const recurringKeys = {
  root: ["recurringTransactions"] as const,
  ledger: (ledgerId: string) => ["recurringTransactions", ledgerId] as const,
  projectedRoot: (ledgerId: string) => ["recurringTransactions", ledgerId, "projected"] as const,
  projected: (ledgerId: string, accountId: string | undefined) =>
    ["recurringTransactions", ledgerId, "projected", accountId ?? "all"] as const,
  sweepStatus: (ledgerId: string) => ["recurringTransactions", ledgerId, "sweepStatus"] as const,
  preview: (startDate: string, intervalCount: number, intervalUnit: string, count: number) =>
    ["recurringTransactions", "preview", startDate, intervalCount, intervalUnit, count] as const,
};

export const loanInterestKeys = {
  root: ["loanInterest"] as const,
  account: (accountId: string) => ["loanInterest", accountId] as const,
  details: (accountId: string) => ["loanInterest", accountId, "details"] as const,
  projection: (accountId: string, year: number, month: number) =>
    ["loanInterest", accountId, "projection", year, month] as const,
  posting: (accountId: string, id: string) => ["loanInterest", accountId, "posting", id] as const,
  recalculationPreview: (accountId: string) =>
    ["loanInterest", accountId, "recalculationPreview"] as const,
  sweepStatus: (ledgerId: string) => ["loanInterestSweepStatus", ledgerId] as const,
};

export const currencyKeys = { all: ["currencies"] as const };

export const appKeys = {
  updates: ["app", "updates"] as const,
  info: ["app", "info"] as const,
  backups: ["app-backups"] as const,
  storagePaths: ["storage-paths"] as const,
};

export const mcpKeys = {
  status: ["mcp", "status"] as const,
  token: ["mcp", "token"] as const,
};

// Every read that a change of stored transactions can move: the rows and balances, the budgets,
// loan interest, and what the three deletion dialogs count.
export function transactionDependentKeys(ledgerId: string): QueryKey[] {
  return [
    transactionKeys.ledger(ledgerId),
    accountKeys.all(ledgerId),
    budgetKeys.ledger(ledgerId),
    loanInterestKeys.root,
    accountDeletionInfoKeys.ledger(ledgerId),
    categoryDeletionInfoKeys.ledger(ledgerId),
    categoryGroupDeletionInfoKeys.ledger(ledgerId),
  ];
}
