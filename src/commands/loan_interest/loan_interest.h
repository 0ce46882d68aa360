#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/context.h"
#include "domain/loan_interest/loan_interest.h"
#include "errors.h"
#include "types/dto.h"
#include "types/inputs.h"

// The page commands of loan interest. Each holds the application-state lock for its whole run
// and emits nothing: the page reads again what it shows after every call.
namespace qm::commands::loan_interest {

// An absent text is an absent date; a present one must be "YYYY-MM-DD" naming a real day, else
// Validation "Invalid date: {the text as received}".
[[nodiscard]] Result<std::optional<domain::loan_interest::Date>> parse_as_of(
    const std::optional<std::string>& text);

[[nodiscard]] Result<types::dto::LoanInterestDetailsDto> loan_interest_get(Context& context,
                                                                           std::string account_id);
[[nodiscard]] Result<types::dto::LoanInterestSettingsDto> loan_interest_get_settings(
    Context& context, std::string account_id);
[[nodiscard]] Result<std::vector<types::dto::LoanInterestSettingsDto>> loan_interest_list_settings(
    Context& context, std::string ledger_id);

// Validation "Loan account does not belong to this ledger" before anything is written; answers
// with the details as read after the commit.
[[nodiscard]] Result<types::dto::LoanInterestDetailsDto> loan_interest_configure(
    Context& context, std::string ledger_id, types::dto::CreateLoanInterestSettingsInput input);
[[nodiscard]] Result<types::dto::LoanInterestConfigurationPreviewDto>
loan_interest_configuration_preview(Context& context, std::string ledger_id,
                                    types::dto::CreateLoanInterestSettingsInput input);
[[nodiscard]] Result<types::dto::LoanInterestDetailsDto> loan_interest_update_settings(
    Context& context, std::string account_id, types::dto::UpdateLoanInterestSettingsInput input);
[[nodiscard]] Result<void> loan_interest_delete_settings(Context& context, std::string account_id);
[[nodiscard]] Result<types::dto::LoanInterestRefreshResultDto> loan_interest_add_rate(
    Context& context, types::dto::AddLoanInterestRateInput input);
[[nodiscard]] Result<types::dto::LoanInterestRateChangePreviewDto> loan_interest_add_rate_preview(
    Context& context, types::dto::AddLoanInterestRateInput input);
[[nodiscard]] Result<std::vector<types::dto::LoanInterestRateDto>> loan_interest_list_rates(
    Context& context, std::string account_id);
// Serves "loan_interest_project" and "loan_interest_get_projection".
[[nodiscard]] Result<types::dto::LoanInterestProjectionDto> loan_interest_project(
    Context& context, std::string account_id, int32_t year, int32_t month);
[[nodiscard]] Result<types::dto::LoanInterestPostingDto> loan_interest_get_posting(Context& context,
                                                                                   std::string id);
[[nodiscard]] Result<std::vector<types::dto::LoanInterestPostingDto>> loan_interest_list_postings(
    Context& context, std::string account_id);
[[nodiscard]] Result<types::dto::LoanInterestRecalculationPreviewDto>
loan_interest_recalculation_preview(Context& context, std::string account_id,
                                    std::optional<std::string> as_of);
[[nodiscard]] Result<types::dto::LoanInterestMaterializationResultDto>
loan_interest_recalculate_apply(Context& context, std::string account_id,
                                std::optional<std::string> as_of);

// Materializes the account up to today and projects every month it handled. A result carrying
// a failure text fails with that text as a Validation message.
[[nodiscard]] Result<types::dto::LoanInterestRefreshResultDto> loan_interest_refresh(
    Context& context, std::string account_id);

// Every loan account of the ledger, each in its own transaction, folded into one summary; a
// failing account is listed in `failures` and the others stay committed. An `asOf` after today
// posts what today would: a month that has not ended is never posted.
[[nodiscard]] Result<types::dto::LoanInterestMaterializationSummaryDto>
loan_interest_materialize_due(Context& context, std::string ledger_id,
                              std::optional<std::string> as_of);

[[nodiscard]] Result<types::dto::LoanStatementAdjustmentResultDto> loan_interest_match_statement(
    Context& context, types::dto::CreateLoanStatementAdjustmentInput input);

}  // namespace qm::commands::loan_interest
