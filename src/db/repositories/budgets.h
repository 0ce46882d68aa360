#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite.h"
#include "errors.h"
#include "types/dto.h"

namespace qm::db::repositories::budgets {

// The stored row of the category and month, or, when there is none, a zero row stored nowhere:
// a fresh id, the given keys, zero amounts and created_at = updated_at = now. Store it with
// `upsert`.
[[nodiscard]] Result<types::dto::BudgetDto> get_or_default(Connection& db,
                                                           std::string_view ledger_id,
                                                           std::string_view category_id,
                                                           int32_t year, int32_t month);

// The ledger's stored rows of one month, of all categories, in no particular order.
[[nodiscard]] Result<std::vector<types::dto::BudgetDto>> list_for_month(Connection& db,
                                                                        std::string_view ledger_id,
                                                                        int32_t year,
                                                                        int32_t month);

// Every stored row of the category, by year and month.
[[nodiscard]] Result<std::vector<types::dto::BudgetDto>> list_for_category(
    Connection& db, std::string_view ledger_id, std::string_view category_id);

// The category's stored rows of the given month and every later one, by year and month.
[[nodiscard]] Result<std::vector<types::dto::BudgetDto>> list_for_category_from_month(
    Connection& db, std::string_view ledger_id, std::string_view category_id, int32_t year,
    int32_t month);

// The category's stored rows from the first month through the last, both included, by year
// and month.
[[nodiscard]] Result<std::vector<types::dto::BudgetDto>> list_for_category_between(
    Connection& db, std::string_view ledger_id, std::string_view category_id, int32_t from_year,
    int32_t from_month, int32_t to_year, int32_t to_month);

// The number of the category's months with money budgeted (budgeted_minor not 0).
[[nodiscard]] Result<int64_t> count_budget_assignments(Connection& db, std::string_view ledger_id,
                                                       std::string_view category_id);

// Inserts the record whole; when the ledger, category and month already have a row, that row
// keeps its id and created_at and takes the record's three amounts and updated_at.
[[nodiscard]] Result<void> upsert(Connection& db, const types::dto::BudgetDto& budget);

// What `upsert` stores for a row that exists and keeps its budgeted amount: writes the record's
// activity, available and updated_at to the row with its id, leaving the budgeted amount (and
// the indexes over it) alone. NotFound "Budget not found: {}" when no row has the id.
[[nodiscard]] Result<void> update_computed(Connection& db, const types::dto::BudgetDto& budget);

// Whether each of the category's budget rows from a month on has month sums to take its
// figures from: all do, one has none, or one has sums that do not fit 64 bits.
enum class RowSums { Sound, Missing, OutOfRange };
[[nodiscard]] Result<RowSums> first_row_without_sums(Connection& db, std::string_view ledger_id,
                                                     std::string_view category_id, int32_t year,
                                                     int32_t month);

// Gives each of the category's budget rows from (year, month) on the activity and available of
// its month's sums (db::month_sums, which must be up to date) and `now` as updated_at.
[[nodiscard]] Result<void> update_computed_from_sums(Connection& db, std::string_view ledger_id,
                                                     std::string_view category_id, int32_t year,
                                                     int32_t month, std::string_view now);

// The category's budget activity over each range [bounds[i], bounds[i + 1]), one sum per range
// (0 for a range without rows); at least two bounds.
[[nodiscard]] Result<std::vector<int64_t>> activity_by_ranges(Connection& db,
                                                              std::string_view ledger_id,
                                                              std::string_view category_id,
                                                              std::span<const std::string> bounds);

// Deletes the category's budget rows in the ledger.
[[nodiscard]] Result<void> remove_for_category(Connection& db, std::string_view ledger_id,
                                               std::string_view category_id);

// The date of the category's first budget-affecting row, or none.
[[nodiscard]] Result<std::optional<std::string>> earliest_activity_date(
    Connection& db, std::string_view ledger_id, std::string_view category_id);

// The distinct months of the category's budget-affecting rows, earliest first, as the year and
// month texts cut out of the stored dates (a malformed date still names a month).
[[nodiscard]] Result<std::vector<std::pair<std::string, std::string>>> activity_month_texts(
    Connection& db, std::string_view ledger_id, std::string_view category_id);

// A budgeted amount an import sets; activity and available start at 0 until the
// recalculation.
struct ImportedBudget {
    std::string_view category_id;
    int32_t year = 0;
    int32_t month = 0;
    int64_t budgeted_minor = 0;
};

// Inserts the row, or replaces the budgeted amount of the month's existing row and zeroes its
// computed amounts, with a fresh id and `now` as its times.
[[nodiscard]] Result<void> upsert_imported(Connection& db, std::string_view ledger_id,
                                           const ImportedBudget& row, std::string_view now);

// upsert_imported for every row, in statements of many rows; the first failure ends it, and
// `written` tells how many rows were written before the failed statement.
[[nodiscard]] Result<void> upsert_imported_many(Connection& db, std::string_view ledger_id,
                                                std::span<const ImportedBudget> rows,
                                                std::string_view now, size_t& written);

}  // namespace qm::db::repositories::budgets
