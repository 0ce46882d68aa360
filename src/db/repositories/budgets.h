#pragma once

#include <cstdint>
#include <string_view>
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

}  // namespace qm::db::repositories::budgets
