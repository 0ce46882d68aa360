#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/repositories/accounts.h"
#include "db/sqlite.h"
#include "domain/loan_interest/calculation.h"
#include "errors.h"
#include "types/dto.h"
#include "types/inputs.h"

// Loan interest: settings and rates, the monthly postings with their interest transactions, and
// the read-only projections and previews computed the same way. No operation here emits an
// event or touches budget rows: interest rows carry "Loan Interest & Fees" without budget impact.
// An absent as-of date means today's local date.
namespace qm::domain::loan_interest {

using Date = domain::loan_interest::calculation::Date;

// The rule of every rate a write stores: any rate of 0 or more (Validation "Interest rate cannot
// be negative"). A rate so high that a month's interest cannot be computed or booked fails that
// loan's refresh with the calculation's message, as any other figure out of range does.
[[nodiscard]] Result<void> check_annual_rate(int64_t annual_rate_micropct);

// The rule of every accrual start a write stores: a date ("Invalid date: {}") on the first of a
// month ("Accrual start date must be the first day of a month").
[[nodiscard]] Result<Date> check_accrual_start(std::string_view text);

struct YearMonth {
    int32_t year = 0;
    uint32_t month = 0;
};

// The months from `from`'s through `to`'s, both included; empty when `to`'s month is earlier.
std::vector<YearMonth> month_iter(Date from, Date to);
Date last_day(Date date);
// The last day of the month before `date`'s: the last day due when today is `date`.
Date due_end_date(Date date);

// The account's balance at the opening of the month starting on `period_start`: every row dated
// before it, and a "Starting Balance" row (no transfer pair) dated exactly on it.
[[nodiscard]] Result<int64_t> opening_balance(db::Connection& db, std::string_view account_id,
                                              std::string_view period_start);

// NotFound "Account not found: {}"; Validation "Automated interest is only available for loan
// accounts".
[[nodiscard]] Result<db::repositories::accounts::AccountRow> require_loan(
    db::Connection& db, std::string_view account_id);

// Validation "Loan interest calculation failed: {calculation error's text}".
AppError calculation_error(
    const domain::loan_interest::calculation::LoanInterestCalculationError& error);

// One month from the stored rates; the balance at the month's opening unless one is given.
// NotFound for missing settings, Validation "Invalid month: {}-{}", calculation_error.
[[nodiscard]] Result<domain::loan_interest::calculation::LoanInterestCalculation> calculation_for(
    db::Connection& db, std::string_view account_id, int32_t year, uint32_t month,
    std::optional<int64_t> opening_balance_minor);

// "Interest transaction is reconciled" when the posting's transaction reads and is reconciled.
std::optional<std::string> is_immutable(db::Connection& db,
                                        const std::optional<types::dto::LoanInterestPostingDto>&);

// Brings every completed month from the accrual start (at most 1,200 of them) up to date inside
// the caller's transaction. The months due are those completed before `as_of`'s month, and
// never one after the last month completed today: a later as-of date counts as today. A calculation
// failure stops the run and comes back in `failed` with what was gathered so far; the caller must
// then roll back, since the account's running balances are recomputed (once, from the earliest
// changed month) only on success. Every other failure is an error.
[[nodiscard]] Result<types::dto::LoanInterestMaterializationResultDto>
materialize_account_in_transaction(db::Connection& db, std::string_view account_id,
                                   std::optional<Date> as_of);

// The same in a transaction of its own, rolled back when `failed` is set. Such a result reports
// zero counts and no postings: nothing of the run was kept.
[[nodiscard]] Result<types::dto::LoanInterestMaterializationResultDto> materialize_account(
    db::Connection& db, std::string_view account_id, std::optional<Date> as_of);

// One result per settings row of the ledger (by account id), each account committed or rolled
// back by itself; a failing account yields an empty result with `failed` set. Fails only when
// the settings cannot be listed.
[[nodiscard]] Result<std::vector<types::dto::LoanInterestMaterializationResultDto>> materialize_all(
    db::Connection& db, std::string_view ledger_id, std::optional<Date> as_of);

// Any month from the accrual start on, from the stored balance; writes nothing. Validation
// "Requested month precedes loan interest start", "Invalid month: {}-{}", "Invalid date: {}".
// The month is taken wide so that a negative one from the page is named as sent.
[[nodiscard]] Result<types::dto::LoanInterestProjectionDto> project(db::Connection& db,
                                                                    std::string_view account_id,
                                                                    int32_t year, int64_t month);

// require_loan, then settings (null when unreadable), rates and postings.
[[nodiscard]] Result<types::dto::LoanInterestDetailsDto> details(db::Connection& db,
                                                                 std::string_view account_id);

// What a materialisation with the same as-of date would store for every due month (the same
// months, so also never one after the last month completed today), read-only.
[[nodiscard]] Result<types::dto::LoanInterestRecalculationPreviewDto> recalculation_preview(
    db::Connection& db, std::string_view account_id, std::optional<Date> as_of);

// Applies the given changes to the account's interest settings and stamps updated_at, in one
// statement and without a transaction of its own; returns the settings as written (not read
// back). NotFound "Loan interest settings not found: {}"; a given accrual start must read as a
// date ("Invalid date: {}"), be the first of a month ("Accrual start date must be the first day
// of a month") and equal the stored one ("Accrual start date cannot be changed after setup"); a
// given payee must not be blank ("Interest payee is required") and is stored trimmed.
[[nodiscard]] Result<types::dto::LoanInterestSettingsDto> update_settings(
    db::Connection& db, std::string_view account_id,
    const types::dto::UpdateLoanInterestSettingsInput& changes);

// Writes the settings and the first rate (at the accrual start) in one transaction and returns
// the settings as read back. Nothing is materialised.
[[nodiscard]] Result<types::dto::LoanInterestSettingsDto> configure(
    db::Connection& db, const types::dto::CreateLoanInterestSettingsInput& input);

// Removes settings and rates while no posting exists.
[[nodiscard]] Result<void> delete_settings(db::Connection& db, std::string_view account_id);

// Inserts one dated rate inside the caller's transaction, if any; recomputes nothing.
[[nodiscard]] Result<types::dto::LoanInterestRateDto> add_rate(
    db::Connection& db, const types::dto::AddLoanInterestRateInput& input);

// add_rate and materialisation as of today, all or nothing.
[[nodiscard]] Result<types::dto::LoanInterestRefreshResultDto> add_rate_and_refresh(
    db::Connection& db, const types::dto::AddLoanInterestRateInput& input);

// Books one adjustment row so that the balance on the statement date becomes the target; writes
// nothing when it already is.
[[nodiscard]] Result<types::dto::LoanStatementAdjustmentResultDto> match_statement(
    db::Connection& db, const types::dto::CreateLoanStatementAdjustmentInput& input);

// The interest of every completed month the new rate reaches, and of the current month, were
// the rate added; writes nothing.
[[nodiscard]] Result<types::dto::LoanInterestRateChangePreviewDto> rate_change_preview(
    db::Connection& db, const types::dto::AddLoanInterestRateInput& input,
    std::optional<Date> as_of);

// Every month from the accrual start through the current one with the initial rate, each later
// month's opening including the interest projected before it; writes nothing.
[[nodiscard]] Result<types::dto::LoanInterestConfigurationPreviewDto> configuration_preview(
    db::Connection& db, std::string_view ledger_id,
    const types::dto::CreateLoanInterestSettingsInput& input);

// updated_posting_count of a refresh: preview items that are mutable, were posted before, and
// whose interest or opening balance moves (or had no stored opening balance).
int64_t count_updated_postings(const types::dto::LoanInterestRecalculationPreviewDto& preview);

}  // namespace qm::domain::loan_interest
