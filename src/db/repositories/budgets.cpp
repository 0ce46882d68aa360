#include "db/repositories/budgets.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "types/ids.h"
#include "types/timestamps.h"

namespace qm::db::repositories::budgets {
namespace {

using types::dto::BudgetDto;

constexpr std::string_view get_sql =
    "SELECT id, ledger_id, category_id, year, month, budgeted_minor, activity_minor, "
    "available_minor, created_at, updated_at FROM budgets "
    "WHERE ledger_id = ?1 AND category_id = ?2 AND year = ?3 AND month = ?4";

constexpr std::string_view list_for_month_sql =
    "SELECT id, ledger_id, category_id, year, month, budgeted_minor, activity_minor, "
    "available_minor, created_at, updated_at FROM budgets "
    "WHERE ledger_id = ?1 AND year = ?2 AND month = ?3";

constexpr std::string_view list_for_category_sql =
    "SELECT id, ledger_id, category_id, year, month, budgeted_minor, activity_minor, "
    "available_minor, created_at, updated_at FROM budgets "
    "WHERE ledger_id = ?1 AND category_id = ?2 ORDER BY year ASC, month ASC";

constexpr std::string_view list_for_category_from_month_sql =
    "SELECT id, ledger_id, category_id, year, month, budgeted_minor, activity_minor, "
    "available_minor, created_at, updated_at FROM budgets "
    "WHERE ledger_id = ?1 AND category_id = ?2 "
    "AND (year > ?3 OR (year = ?3 AND month >= ?4)) ORDER BY year ASC, month ASC";

constexpr std::string_view list_for_category_between_sql =
    "SELECT id, ledger_id, category_id, year, month, budgeted_minor, activity_minor, "
    "available_minor, created_at, updated_at FROM budgets "
    "WHERE ledger_id = ?1 AND category_id = ?2 "
    "AND (year > ?3 OR (year = ?3 AND month >= ?4)) "
    "AND (year < ?5 OR (year = ?5 AND month <= ?6)) ORDER BY year ASC, month ASC";

constexpr std::string_view count_budget_assignments_sql =
    "SELECT COUNT(*) FROM budgets "
    "WHERE ledger_id = ?1 AND category_id = ?2 AND budgeted_minor != 0";

constexpr std::string_view upsert_sql =
    "INSERT INTO budgets (id, ledger_id, category_id, year, month, budgeted_minor, "
    "activity_minor, available_minor, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
    "ON CONFLICT(ledger_id, category_id, year, month) DO UPDATE SET "
    "budgeted_minor = ?6, activity_minor = ?7, available_minor = ?8, updated_at = ?10";

constexpr std::string_view update_computed_sql =
    "UPDATE budgets SET activity_minor = ?2, available_minor = ?3, updated_at = ?4 WHERE id = ?1";

[[nodiscard]] Result<BudgetDto> map_row(const Statement& stmt) {
    RowReader row(stmt);
    BudgetDto budget{.id = row.text(),
                     .ledger_id = row.text(),
                     .category_id = row.text(),
                     .year = row.i32(),
                     .month = row.i32(),
                     .budgeted_minor = row.i64(),
                     .activity_minor = row.i64(),
                     .available_minor = row.i64(),
                     .created_at = row.text(),
                     .updated_at = row.text()};
    QM_TRY(row.finish());
    return budget;
}

[[nodiscard]] Result<std::vector<BudgetDto>> read_all(Statement& stmt) {
    std::vector<BudgetDto> out;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) break;
        QM_TRY_ASSIGN(BudgetDto budget, map_row(stmt));
        out.push_back(std::move(budget));
    }
    return out;
}

}  // namespace

Result<BudgetDto> get_or_default(Connection& db, std::string_view ledger_id,
                                 std::string_view category_id, int32_t year, int32_t month) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(get_sql));
    stmt.bind_all(ledger_id, category_id, year, month);
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    if (has_row) return map_row(stmt);
    std::string now = types::timestamps::now_iso();
    return BudgetDto{.id = types::ids::new_id(),
                     .ledger_id = std::string(ledger_id),
                     .category_id = std::string(category_id),
                     .year = year,
                     .month = month,
                     .budgeted_minor = 0,
                     .activity_minor = 0,
                     .available_minor = 0,
                     .created_at = now,
                     .updated_at = now};
}

Result<std::vector<BudgetDto>> list_for_month(Connection& db, std::string_view ledger_id,
                                              int32_t year, int32_t month) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(list_for_month_sql));
    stmt.bind_all(ledger_id, year, month);
    return read_all(stmt);
}

Result<std::vector<BudgetDto>> list_for_category(Connection& db, std::string_view ledger_id,
                                                 std::string_view category_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(list_for_category_sql));
    stmt.bind_all(ledger_id, category_id);
    return read_all(stmt);
}

Result<std::vector<BudgetDto>> list_for_category_from_month(Connection& db,
                                                            std::string_view ledger_id,
                                                            std::string_view category_id,
                                                            int32_t year, int32_t month) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(list_for_category_from_month_sql));
    stmt.bind_all(ledger_id, category_id, year, month);
    return read_all(stmt);
}

Result<std::vector<BudgetDto>> list_for_category_between(Connection& db, std::string_view ledger_id,
                                                         std::string_view category_id,
                                                         int32_t from_year, int32_t from_month,
                                                         int32_t to_year, int32_t to_month) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(list_for_category_between_sql));
    stmt.bind_all(ledger_id, category_id, from_year, from_month, to_year, to_month);
    return read_all(stmt);
}

Result<int64_t> count_budget_assignments(Connection& db, std::string_view ledger_id,
                                         std::string_view category_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(count_budget_assignments_sql));
    stmt.bind_all(ledger_id, category_id);
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return fail(ErrorKind::StorageError, "Query returned no rows");
    return stmt.i64(0);
}

Result<void> update_computed(Connection& db, const BudgetDto& budget) {
    QM_TRY_ASSIGN(int64_t changed, db.execute(update_computed_sql, budget.id, budget.activity_minor,
                                              budget.available_minor, budget.updated_at));
    if (changed == 0)
        return fail(ErrorKind::NotFound, fmt::format("Budget not found: {}", budget.id));
    return {};
}

Result<void> upsert(Connection& db, const BudgetDto& budget) {
    QM_TRY(db.execute(upsert_sql, budget.id, budget.ledger_id, budget.category_id, budget.year,
                      budget.month, budget.budgeted_minor, budget.activity_minor,
                      budget.available_minor, budget.created_at, budget.updated_at));
    return {};
}

}  // namespace qm::db::repositories::budgets
