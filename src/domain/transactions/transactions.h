#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "db/sqlite.h"
#include "errors.h"
#include "types/dto.h"
#include "types/inputs.h"

namespace qm::domain::transactions {

// Validation "Invalid date format. Expected YYYY-MM-DD" unless the text is four digits, "-",
// two digits, "-", two digits; then "Invalid date format: '{}'. Expected YYYY-MM-DD" unless it
// is a real calendar date.
[[nodiscard]] Result<void> validate_date_format(std::string_view date);

// The budget month of a validated or stored date ("2024-03-15" gives 2024, 3).
std::pair<int32_t, int32_t> parse_year_month(std::string_view date);

// The other side of a transfer row; none for a regular row or a pair whose other side is
// missing. Only NotFound means there is no other side: any other failure of the read is an
// error, so that no change goes ahead with one side of a pair left unread.
[[nodiscard]] Result<std::optional<types::dto::TransactionDto>> counterpart_of(
    db::Connection& db, const types::dto::TransactionDto& row);

// Whether a regular row of the account with this category counts in the budget: cash and
// credit accounts, unless the category is the asset-adjustment system category.
[[nodiscard]] Result<bool> regular_budget_impact(db::Connection& db, std::string_view account_id,
                                                 std::optional<std::string_view> category_id);

// NotFound "Account not found: {}", or Validation "Account does not belong to this ledger".
[[nodiscard]] Result<void> ensure_account_in_ledger(db::Connection& db, std::string_view ledger_id,
                                                    std::string_view account_id);

// The earliest date a multi-row change touched, per account id.
using EarliestDates = std::map<std::string, std::string, std::less<>>;
void remember_earliest_date(EarliestDates& dates, std::string_view account_id,
                            std::string_view date);

// The earliest budget month a multi-row change touched, per category id; recomputing each
// category once from there stores the same result as recomputing once per row.
using EarliestMonths = std::map<std::string, std::pair<int32_t, int32_t>, std::less<>>;
void remember_budget_month(EarliestMonths& months, const std::optional<std::string>& category_id,
                           bool budget_impact, std::string_view date);
void remember_budget_month(EarliestMonths& months, const types::dto::TransactionDto& row);

// Each touched account from its earliest date, then each touched category from its earliest
// month, inside the caller's transaction and after every write of the change, so both read the
// rows as they will be committed. The first failure is returned; the caller rolls back.
[[nodiscard]] Result<void> recompute_touched(db::Connection& db, std::string_view ledger_id,
                                             const EarliestDates& dates,
                                             const EarliestMonths& months);

// Whether every stored amount and budgeted amount, and `added_magnitude` more, sum in magnitude
// to well inside the 64-bit range. Every running balance, month sum and available amount is a
// sum over some of those, so while this holds no order of writes and recomputations can drive
// one out of range, and a change whose only possible failure is that range may leave its
// recomputation out of a pass that rolls back.
[[nodiscard]] Result<bool> totals_fit_with(db::Connection& db, double added_magnitude);

// The category's budget rows from the row's month on, when the row has a category and budget
// impact; nothing otherwise.
[[nodiscard]] Result<void> recalculate_budget_for_transaction(
    db::Connection& db, std::string_view ledger_id, const types::dto::TransactionDto& row);

// Checks and inserts one regular row inside the caller's transaction; recomputes nothing.
// Returns the row as built (not re-read).
[[nodiscard]] Result<types::dto::TransactionDto> insert_regular_transaction(
    db::Connection& db, std::string_view ledger_id, const types::dto::CreateTransactionInput& input,
    std::optional<std::string_view> recurring_occurrence_id);

// The whole creation of a regular row in its own transaction; the row re-read after the commit.
[[nodiscard]] Result<types::dto::TransactionDto> create_transaction(
    db::Connection& db, std::string_view ledger_id,
    const types::dto::CreateTransactionInput& input);

// The edit rules for one row (regular, or one side of a transfer) inside the caller's
// transaction, with all recomputation; the row re-read inside the transaction.
[[nodiscard]] Result<types::dto::TransactionDto> update_transaction_in_tx(
    db::Connection& db, std::string_view ledger_id, std::string_view id,
    const types::dto::UpdateTransactionInput& input, bool clear_category);

// update_transaction_in_tx without its recomputation: the rows are written, and the accounts
// and categories to recompute are merged into `dates` and `months` (earliest wins), so that a
// caller editing many rows recomputes each account and category once, after its last write.
// The same checks and errors as update_transaction_in_tx; an error may leave rows written, and
// the caller rolls back.
[[nodiscard]] Result<void> update_transaction_deferred(
    db::Connection& db, std::string_view ledger_id, std::string_view id,
    const types::dto::UpdateTransactionInput& input, bool clear_category, EarliestDates& dates,
    EarliestMonths& months);

// update_transaction_in_tx in its own transaction; the row re-read after the commit.
[[nodiscard]] Result<types::dto::TransactionDto> update_transaction(
    db::Connection& db, std::string_view ledger_id, std::string_view id,
    const types::dto::UpdateTransactionInput& input);

// Deletes a row and, for a transfer, its counterpart, in its own transaction.
[[nodiscard]] Result<void> delete_transaction(db::Connection& db, std::string_view ledger_id,
                                              std::string_view id);

}  // namespace qm::domain::transactions
