#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "errors.h"
#include "types/dto.h"

// Loan-interest settings (one row per loan account), their rate history and the monthly
// postings. A posting's calculation_json is stored and read as text; its owner writes it.
namespace qm::db::repositories::loan_interest {

using types::dto::LoanInterestPostingDto;
using types::dto::LoanInterestRateDto;
using types::dto::LoanInterestSettingsDto;

// NotFound "Loan interest settings not found: {account_id}" when the account has none.
[[nodiscard]] Result<LoanInterestSettingsDto> get_settings(Connection& db,
                                                           std::string_view account_id);

// The ledger's settings, enabled and disabled alike, by account id.
[[nodiscard]] Result<std::vector<LoanInterestSettingsDto>> list_settings(
    Connection& db, std::string_view ledger_id);

// Settings that already exist for the account are a StorageError; callers check first.
[[nodiscard]] Result<void> insert_settings(Connection& db, const LoanInterestSettingsDto& settings);

// Rewrites every column but account_id and created_at of the account's settings; NotFound
// "Loan interest settings not found: {account_id}" when there is no row.
[[nodiscard]] Result<void> update_settings(Connection& db, const LoanInterestSettingsDto& settings);

// The account's rates, oldest effective date first.
[[nodiscard]] Result<std::vector<LoanInterestRateDto>> list_rates(Connection& db,
                                                                  std::string_view account_id);

// A second rate on the same account and date, or a negative rate, is a StorageError.
[[nodiscard]] Result<void> insert_rate(Connection& db, const LoanInterestRateDto& rate);

// NotFound "Loan interest posting not found: {id}" when no posting has the id.
[[nodiscard]] Result<LoanInterestPostingDto> get_posting(Connection& db, std::string_view id);

// The account's posting for the month, or none.
[[nodiscard]] Result<std::optional<LoanInterestPostingDto>> get_posting_for_period(
    Connection& db, std::string_view account_id, int32_t year, int32_t month);

// The account's postings, oldest period first.
[[nodiscard]] Result<std::vector<LoanInterestPostingDto>> list_postings(
    Connection& db, std::string_view account_id);

// Inserts the posting, or, when the account already has one for that year and month, replaces
// that row's contents in place: the stored id and created_at stay (the record's are then
// dropped), transaction_id is taken from the record even when it is null.
[[nodiscard]] Result<void> upsert_posting(Connection& db, const LoanInterestPostingDto& posting);

// One row of the settings, rate or posting columns, read by position.
[[nodiscard]] Result<LoanInterestSettingsDto> map_settings(const Statement& stmt);
[[nodiscard]] Result<LoanInterestRateDto> map_rate(const Statement& stmt);
[[nodiscard]] Result<LoanInterestPostingDto> map_posting(const Statement& stmt);

// The account's balance at the start of a period: its rows dated before `period_start` and its
// opening row dated on it. A total beyond 64 bits is the StorageError "integer overflow".
[[nodiscard]] Result<int64_t> opening_balance(Connection& db, std::string_view account_id,
                                              std::string_view period_start);

// The account's balance through `date` (included); "integer overflow" as above.
[[nodiscard]] Result<int64_t> balance_through(Connection& db, std::string_view account_id,
                                              std::string_view date);

// How many months have been posted for the account.
[[nodiscard]] Result<int64_t> count_postings(Connection& db, std::string_view account_id);

// Deletes the account's settings; returns the rows deleted (0 or 1).
[[nodiscard]] Result<int64_t> remove_settings(Connection& db, std::string_view account_id);

}  // namespace qm::db::repositories::loan_interest
