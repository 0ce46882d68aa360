// The records the core sends and takes, as its commands write them (snake_case keys). Amounts
// ending in `_minor` are whole minor units of the ledger's currency.

export type AccountType = "cash" | "credit" | "loan" | "tracking";
export type DateFormat = "MDY" | "DMY" | "YMD";
export type NumberFormat = "comma_dot" | "dot_comma" | "space_comma";
export type SetupStatus = "ready" | "ynab_import_pending";
export type SetupMethod = "template" | "ynab";
export type TransferType =
  | "regular_transfer"
  | "loan_payment"
  | "loan_draw"
  | "loan_to_loan"
  | "tracking_deposit"
  | "tracking_withdrawal"
  | "tracking_to_tracking";
export type IntervalUnit = "day" | "week" | "month" | "year";
export type RuleKind = "regular" | "transfer";

export interface LedgerDto {
  id: string;
  name: string;
  description: string | null;
  currency: string;
  currency_name: string;
  currency_symbol: string;
  currency_minor_unit: number;
  demo: boolean;
  date_format: DateFormat;
  number_format: NumberFormat;
  setup_status: SetupStatus;
  created_at: string;
  updated_at: string;
}

export interface LedgerStatsDto {
  ledger_id: string;
  account_count: number;
  transaction_count: number;
  category_count: number;
  last_transaction_date: string | null;
}

export interface CurrencyDto {
  code: string;
  name: string;
  symbol: string;
  minor_unit: number;
}

export interface CreateLedgerInput {
  name: string;
  description?: string | null;
  currency: string;
  date_format: DateFormat;
  number_format: NumberFormat;
}

export interface UpdateLedgerPreferencesInput {
  name?: string;
  description?: string | null;
  currency?: string;
  date_format?: DateFormat;
  number_format?: NumberFormat;
}

export interface AccountDto {
  id: string;
  ledger_id: string;
  name: string;
  account_type: AccountType;
  closed_at: string | null;
  transfer_category_id: string | null;
  current_balance_minor: number;
  created_at: string;
  updated_at: string;
}

export interface CreateAccountInput {
  name: string;
  account_type: AccountType;
  transfer_category_id?: string | null;
  opening_balance_minor: number;
}

export interface UpdateAccountInput {
  name?: string;
}

export interface AccountBalanceDetails {
  balance_minor: number;
}

export interface AccountDeletionInfo {
  transaction_count: number;
  paired_transaction_count: number;
  recurring_rule_count: number;
}

export interface CategoryDto {
  id: string;
  ledger_id: string;
  group_id: string;
  name: string;
  sort_order: number;
  is_hidden: boolean;
  is_system_category: boolean;
  system_key: string | null;
  created_at: string;
  updated_at: string;
}

export interface CategoryGroupDto {
  id: string;
  ledger_id: string;
  name: string;
  sort_order: number;
  is_hidden: boolean;
  is_system_category_group: boolean;
  categories?: CategoryDto[];
  created_at: string;
  updated_at: string;
}

export interface UpdateCategoryGroupInput {
  name?: string;
  sort_order?: number;
  is_hidden?: boolean;
}

export interface UpdateCategoryInput {
  name?: string;
  group_id?: string;
  sort_order?: number;
  is_hidden?: boolean;
}

export interface SortOrderUpdate {
  id: string;
  sort_order: number;
}

export interface VisibilityChange {
  id: string;
  type: "category" | "group" | "category_group";
  is_hidden: boolean;
}

export interface CategoryDeletionInfo {
  transaction_count: number;
  budget_assignment_count: number;
  recurring_rule_count: number;
  has_data_to_move: boolean;
  can_delete: boolean;
}

export interface CategoryGroupDeletionInfo {
  category_count: number;
  visible_category_count: number;
  hidden_category_count: number;
  total_transaction_count: number;
  can_delete: boolean;
}

export interface TransactionDto {
  id: string;
  ledger_id: string;
  account_id: string;
  category_id: string | null;
  category_has_value: boolean;
  payee: string | null;
  memo: string | null;
  amount_minor: number;
  date: string;
  transfer_pair_id: string | null;
  transfer_account_id: string | null;
  transfer_type: TransferType | null;
  budget_impact: boolean;
  running_balance_minor: number | null;
  import_id: string | null;
  recurring_occurrence_id: string | null;
  cleared_at: string | null;
  reconciled_at: string | null;
  account_name: string | null;
  category_display: string | null;
  display_payee: string | null;
  account_is_closed: boolean;
  transfer_account_name: string | null;
  transfer_account_is_closed: boolean | null;
  loan_interest_posting_id: string | null;
  created_at: string;
  updated_at: string;
}

export interface PaginationDto {
  current_page: number;
  total_pages: number;
  total_count: number;
  per_page: number;
}

export interface PaginatedTransactionsDto {
  transactions: TransactionDto[];
  pagination: PaginationDto;
}

// Rows in the compact form: one array of values per row, in the order of `columns`. A column
// named in `dictionaries` holds an index into that column's list instead of the text; null
// stays null.
export interface CompactRowsDto {
  columns: string[];
  rows: unknown[][];
  dictionaries?: Record<string, string[]>;
}

// transaction_report_rows: every row of the ledger's register, newest first, reduced to what
// the reports read and written as columns. `date`, `account` and `category` hold per row an
// index into `dates`, `accounts` and `categories` (-1 for no category).
export interface ReportRowsDto {
  dates: string[];
  accounts: string[];
  categories: string[];
  date: number[];
  account: number[];
  category: number[];
  amount_minor: number[];
  budget_impact: number[];
  running_balance_minor: number[];
}

// Where the core's change log stands: `sequence` counts the changes of the log named
// `log_id`, which is another log after the database was replaced (restore, reset).
export interface ChangeLogPosition {
  sequence: number;
  log_id: string;
}

// transaction_list with `compact`: the rows of the scope and the log position they stand at.
export interface CompactTransactionsDto extends CompactRowsDto, ChangeLogPosition {
  pagination: PaginationDto;
}

// transaction_changes when it can answer: the current records of the scope's rows changed
// after `since`, the ids changed since that are deleted or left the scope, and [id, running
// balance] of rows whose running balance alone changed.
export interface CompleteTransactionChangesDto extends CompactRowsDto, ChangeLogPosition {
  complete: true;
  removed: string[];
  balances?: [string, number | null][];
}

// transaction_changes when its log no longer reaches back to `since`, or is another log.
export interface IncompleteTransactionChangesDto extends ChangeLogPosition {
  complete: false;
}

export type TransactionChangesDto = CompleteTransactionChangesDto | IncompleteTransactionChangesDto;

export interface PayeeSuggestionDto {
  payee: string;
  last_used_on: string;
  transaction_count: number;
}

export interface CreateTransactionInput {
  account_id: string;
  category_id?: string | null;
  payee?: string | null;
  memo?: string | null;
  amount_minor: number;
  date: string;
}

export interface CreateTransferInput {
  from_account_id: string;
  to_account_id: string;
  amount_minor: number;
  date: string;
  memo?: string | null;
}

export interface UpdateTransactionInput {
  category_id?: string | null;
  payee?: string | null;
  memo?: string | null;
  amount_minor?: number;
  date?: string;
  account_id?: string;
}

export interface BulkTransactionUpdateInput {
  transaction_ids: string[];
  category_id?: string | null;
  account_id?: string | null;
  payee?: string | null;
  memo?: string | null;
}

export interface TransferResultDto {
  outflow_transaction: TransactionDto;
  inflow_transaction: TransactionDto;
  transfer_pair_id: string;
  transfer_type: TransferType;
}

export interface TransferUpdateResultDto {
  transaction: TransactionDto;
  paired_transaction: TransactionDto;
}

export interface BulkUpdateResultDto {
  success_count: number;
  updated_transactions: TransactionDto[];
}

export interface BulkDeleteResult {
  deleted_count: number;
  paired_deleted_count: number;
  total_deleted: number;
}

export interface ReconciliationSummary {
  cleared_balance_minor: number;
  ready_to_lock_minor: number;
  ready_to_lock_count: number;
}

export interface ReconcileClearedResult {
  locked_count: number;
}

export interface BudgetDto {
  id: string;
  ledger_id: string;
  category_id: string;
  year: number;
  month: number;
  budgeted_minor: number;
  activity_minor: number;
  available_minor: number;
  created_at: string;
  updated_at: string;
}

export interface CategoryBudgetSummary {
  category_id: string;
  category_name: string;
  is_system: boolean;
  is_hidden: boolean;
  budgeted_minor: number;
  activity_minor: number;
  available_minor: number;
}

export interface GroupSummary {
  group_id: string;
  group_name: string;
  is_system: boolean;
  is_hidden: boolean;
  budgeted_minor: number;
  activity_minor: number;
  available_minor: number;
  categories: CategoryBudgetSummary[];
}

export interface HiddenCategoriesSummary {
  count: number;
  budgeted_minor: number;
  activity_minor: number;
  available_minor: number;
}

export interface MonthSummary {
  year: number;
  month: number;
  income_minor: number;
  budgeted_minor: number;
  activity_minor: number;
  available_to_budget_minor: number;
  overspent_minor: number;
  not_budgeted_last_month_minor: number;
  overspent_last_month_minor: number;
  total_outflows_minor?: number;
  total_balance_minor: number;
  groups: GroupSummary[];
  hidden_categories_summary?: HiddenCategoriesSummary;
}

export interface MonthRangeInput {
  start_year: number;
  start_month: number;
  end_year: number;
  end_month: number;
}

export interface MonthBreakdownEntry {
  year: number;
  month: number;
  value: number;
}

export interface HistoricalCalculationDto {
  calculation_type: string;
  result_value: number;
  month_breakdown: MonthBreakdownEntry[];
}

export interface BulkBudgetResultEntry {
  category_id: string;
  category_name: string;
  budgeted_minor: number | null;
  success: boolean;
  error: string | null;
}

export interface BulkBudgetResultDto {
  updated_count: number;
  failed_count: number;
  results: BulkBudgetResultEntry[];
}

export interface RecurringRuleDto {
  id: string;
  ledger_id: string;
  rule_kind: RuleKind;
  source_account_id: string;
  destination_account_id: string | null;
  category_id: string | null;
  payee: string | null;
  memo: string | null;
  amount_minor: number;
  start_date: string;
  next_date: string | null;
  interval_count: number;
  interval_unit: IntervalUnit;
  anchor_day: number;
  anchor_is_month_end: boolean;
  stopped_at: string | null;
  revision: number;
  source_account_name: string | null;
  destination_account_name: string | null;
  category_display: string | null;
  source_account_is_closed: boolean;
  destination_account_is_closed: boolean | null;
  created_at: string;
  updated_at: string;
}

export interface BlockedRecurringRuleDto {
  recurring_transaction_id: string;
  account_ids: string[];
}

export interface FailedRecurringRuleDto {
  recurring_transaction_id: string;
  code: string;
  message: string;
}

export interface RecurringMaterializationResultDto {
  generated_occurrence_count: number;
  created_transaction_count: number;
  blocked_rules: BlockedRecurringRuleDto[];
  failed_rules: FailedRecurringRuleDto[];
  has_more_due: boolean;
}

export interface RecurringSaveResultDto {
  recurring_transaction: RecurringRuleDto;
  materialization: RecurringMaterializationResultDto;
}

export interface RecurrencePreviewInput {
  start_date: string;
  interval_count: number;
  interval_unit: IntervalUnit;
  count?: number;
}

export interface RecurrencePreviewDto {
  dates: string[];
}

export interface CreateRecurringRuleInput {
  rule_kind: RuleKind;
  source_account_id: string;
  destination_account_id?: string | null;
  category_id?: string | null;
  payee?: string | null;
  memo?: string | null;
  amount_minor: number;
  start_date: string;
  interval_count: number;
  interval_unit: IntervalUnit;
  existing_transaction_id?: string | null;
}

export interface UpdateRecurringRuleInput {
  source_account_id?: string;
  destination_account_id?: string | null;
  category_id?: string | null;
  payee?: string | null;
  memo?: string | null;
  amount_minor?: number;
  start_date?: string;
  interval_count?: number;
  interval_unit?: IntervalUnit;
  expected_revision: number;
}

export interface LoanInterestSettingsDto {
  account_id: string;
  ledger_id: string;
  method: string;
  accrual_start_date: string;
  payee: string;
  enabled: boolean;
  created_at: string;
  updated_at: string;
}

export interface LoanInterestRateDto {
  account_id: string;
  effective_date: string;
  annual_rate_micropct: number;
  created_at: string;
  updated_at: string;
}

export interface LoanInterestPostingDto {
  id: string;
  account_id: string;
  ledger_id: string;
  year: number;
  month: number;
  period_start: string;
  period_end: string;
  opening_balance_minor: number;
  interest_amount_minor: number;
  calculation_json: string;
  calculation_version: number;
  transaction_id: string | null;
  created_at: string;
  updated_at: string;
}

export interface LoanInterestDetailsDto {
  settings: LoanInterestSettingsDto | null;
  rates: LoanInterestRateDto[];
  postings: LoanInterestPostingDto[];
}

export interface LoanInterestSegmentDto {
  period_start: string;
  period_end: string;
  days: number;
  annual_rate_micropct: number;
}

export interface LoanInterestCalculationBreakdownDto {
  year: number;
  month: number;
  period_start: string;
  period_end: string;
  opening_balance_minor: number;
  debt_magnitude_minor: number;
  days_in_period: number;
  interest_amount_minor: number;
  calculation_version: number;
  segments: LoanInterestSegmentDto[];
}

export interface LoanInterestProjectionDto {
  account_id: string;
  year: number;
  month: number;
  opening_balance_minor: number;
  interest_amount_minor: number;
  calculation: LoanInterestCalculationBreakdownDto;
}

export interface CreateLoanInterestSettingsInput {
  account_id: string;
  accrual_start_date: string;
  payee?: string | null;
  enabled?: boolean;
  initial_rate_micropct: number;
}

export interface UpdateLoanInterestSettingsInput {
  accrual_start_date?: string;
  payee?: string | null;
  enabled?: boolean;
}

export interface AddLoanInterestRateInput {
  account_id: string;
  effective_date: string;
  annual_rate_micropct: number;
}

export interface CreateLoanStatementAdjustmentInput {
  account_id: string;
  statement_date: string;
  target_balance_minor: number;
}

export interface LoanStatementMatchResult {
  transaction: TransactionDto | null;
  adjustment_amount_minor: number;
}

export interface LoanInterestConfigurationPreviewDto {
  account_id: string;
  ledger_id: string;
  method: string;
  accrual_start_date: string;
  annual_rate_micropct: number;
  projections: LoanInterestProjectionDto[];
  completed_month_count: number;
  total_completed_interest_minor: number;
  first_opening_balance_minor: number;
  current_projection: LoanInterestProjectionDto;
}

export interface LoanInterestRateChangePreviewDto {
  account_id: string;
  effective_date: string;
  annual_rate_micropct: number;
  affected_periods: LoanInterestProjectionDto[];
  current_projection: LoanInterestProjectionDto | null;
  recalculates_through: string | null;
  reconciled_period_count: number;
}

export interface LoanInterestRefreshResultDto {
  account_id: string;
  affected_periods: LoanInterestProjectionDto[];
  created_posting_count: number;
  updated_posting_count: number;
  skipped_reconciled_count: number;
}

export interface LoanInterestRecalculationItemDto {
  year: number;
  month: number;
  old_interest_amount_minor: number | null;
  new_interest_amount_minor: number;
  old_opening_balance_minor: number | null;
  new_opening_balance_minor: number;
  mutable: boolean;
  blocked_reason: string | null;
}

export interface LoanInterestRecalculationPreviewDto {
  account_id: string;
  items: LoanInterestRecalculationItemDto[];
  has_changes: boolean;
}

export interface LoanInterestMaterializationResultDto {
  account_id: string;
  created_posting_count: number;
  created_count: number;
  updated_count: number;
  skipped_count: number;
  failed: string | null;
  has_more_due: boolean;
  postings: LoanInterestPostingDto[];
}

export interface LoanInterestMaterializationFailureDto {
  account_id: string;
  message: string;
}

export interface LoanInterestMaterializationSummaryDto {
  failures?: LoanInterestMaterializationFailureDto[];
  [key: string]: unknown;
}

// The bank CSV import and the YNAB import.
export interface CsvPreviewRow {
  date: string;
  payee: string;
  memo: string;
  amount_minor: number;
}

export interface CsvCorrections {
  invalid_dates: number;
  invalid_amounts: number;
  empty_payees: number;
  empty_rows: number;
}

export interface CsvColumnMapping {
  date: number | null;
  payee: number | null;
  amount: number | null;
  inflow: number | null;
  outflow: number | null;
  memo: number | null;
  valid: boolean;
}

export interface CsvPreviewResult {
  transactions: CsvPreviewRow[];
  total_count: number;
  column_mapping: CsvColumnMapping;
  corrections: CsvCorrections;
}

export interface CsvImportResult {
  imported_count: number;
  skipped_count: number;
  corrected_count: number;
  corrections: CsvCorrections;
  import_id: string;
  correction_summary?: string[] | null;
  affected_months: AffectedMonth[];
}

export interface YnabTransaction {
  row_number: number;
  account: string;
  date: string;
  payee: string;
  category_group: string | null;
  category: string | null;
  memo: string | null;
  amount_minor: number;
  is_transfer: boolean;
  is_starting_balance: boolean;
  is_inflow: boolean;
  transfer_to_account: string | null;
}

export interface YnabBudgetEntry {
  category_group: string;
  category: string;
  year: number;
  month: number;
  budgeted_minor: number;
}

export interface RegisterParseResult {
  accounts: string[];
  transactions: YnabTransaction[];
  errors: string[];
  stats: { total_rows: number; [count: string]: number };
}

export interface PlanParseResult {
  category_groups: string[];
  categories: Record<string, string[]>;
  budgets: YnabBudgetEntry[];
  errors: string[];
  stats: { total_rows: number; [count: string]: number };
}

export interface YnabParseResponse {
  register: RegisterParseResult;
  plan: PlanParseResult | null;
}

export interface YnabAccountInput {
  name: string;
  detected_type: AccountType;
  transfer_category_key: string | null;
}

export interface YnabExecuteInput {
  ledger_id: string;
  category_groups: string[];
  categories: Record<string, string[]>;
  accounts: YnabAccountInput[];
  transactions: YnabTransaction[];
  starting_balances: YnabTransaction[];
  transfer_pairs: [YnabTransaction, YnabTransaction][];
  unmatched_transfers: YnabTransaction[];
  budgets: YnabBudgetEntry[];
}

export interface YnabImportStats {
  groups_created: number;
  categories_created: number;
  accounts_created: number;
  transactions_created: number;
  transfers_created: number;
  starting_balances_created: number;
  budgets_set: number;
}

export interface AffectedMonth {
  year: number;
  month: number;
}

export interface YnabImportResult {
  success: boolean;
  stats?: YnabImportStats | null;
  errors?: string[];
  affected_months?: AffectedMonth[];
}

export interface AppInfoDto {
  version: string;
  environment: string;
  identifier: string;
  data_dir: string;
  db_path: string;
}

export interface StoragePathsDto {
  environment: string;
  data_dir: string;
  db_path: string;
  backup_dir: string;
  export_dir: string;
}

export interface AppUpdateStatusDto {
  status: "update_available" | "up_to_date" | "error";
  current_version: string | null;
  latest_version: string | null;
  released_at: string | null;
  severity: string | null;
  title: string | null;
  summary: string | null;
  changelog_url: string | null;
  download_url: string | null;
  message: string | null;
}

export interface BackupResult {
  path: string;
  size_bytes: number;
}

export interface BackupInfo {
  path: string;
  ledger_name: string | null;
  created_at: string;
  app_version: string | null;
  size_bytes: number;
}

export interface McpStatusDto {
  enabled: boolean;
  state: "off" | "running" | "error";
  port: number;
  endpoint_url: string;
  error: string | null;
  last_request_at: string | null;
}
