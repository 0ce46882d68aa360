import { invokeCommand } from "@/lib/invoke";
import type {
  AddLoanInterestRateInput,
  CreateLoanInterestSettingsInput,
  CreateLoanStatementAdjustmentInput,
  LoanInterestConfigurationPreviewDto,
  LoanInterestDetailsDto,
  LoanInterestMaterializationResultDto,
  LoanInterestPostingDto,
  LoanInterestProjectionDto,
  LoanInterestRateChangePreviewDto,
  LoanInterestRecalculationPreviewDto,
  LoanInterestRefreshResultDto,
  LoanStatementMatchResult,
  UpdateLoanInterestSettingsInput,
} from "@/types/api";

export const loanInterestGet = (accountId: string) =>
  invokeCommand<LoanInterestDetailsDto>("loan_interest_get", { accountId });

export const loanInterestConfigure = (ledgerId: string, input: CreateLoanInterestSettingsInput) =>
  invokeCommand<LoanInterestDetailsDto>("loan_interest_configure", { ledgerId, input });

export const loanInterestConfigurationPreview = (
  ledgerId: string,
  input: CreateLoanInterestSettingsInput,
) =>
  invokeCommand<LoanInterestConfigurationPreviewDto>("loan_interest_configuration_preview", {
    ledgerId,
    input,
  });

export const loanInterestUpdateSettings = (
  accountId: string,
  input: UpdateLoanInterestSettingsInput,
) => invokeCommand<LoanInterestDetailsDto>("loan_interest_update_settings", { accountId, input });

export const loanInterestAddRate = (input: AddLoanInterestRateInput) =>
  invokeCommand<LoanInterestRefreshResultDto>("loan_interest_add_rate", { input });

export const loanInterestAddRatePreview = (input: AddLoanInterestRateInput) =>
  invokeCommand<LoanInterestRateChangePreviewDto>("loan_interest_add_rate_preview", { input });

// The page reads projections under this name (the core serves loan_interest_project too).
export const loanInterestGetProjection = (accountId: string, year: number, month: number) =>
  invokeCommand<LoanInterestProjectionDto>("loan_interest_get_projection", {
    accountId,
    year,
    month,
  });

export const loanInterestGetPosting = (id: string) =>
  invokeCommand<LoanInterestPostingDto>("loan_interest_get_posting", { id });

export const loanInterestRecalculationPreview = (accountId: string, asOf?: string | null) =>
  invokeCommand<LoanInterestRecalculationPreviewDto>("loan_interest_recalculation_preview", {
    accountId,
    asOf: asOf ?? null,
  });

export const loanInterestRecalculateApply = (accountId: string, asOf?: string | null) =>
  invokeCommand<LoanInterestMaterializationResultDto>("loan_interest_recalculate_apply", {
    accountId,
    asOf: asOf ?? null,
  });

export const loanInterestMatchStatement = (input: CreateLoanStatementAdjustmentInput) =>
  invokeCommand<LoanStatementMatchResult>("loan_interest_match_statement", { input });
