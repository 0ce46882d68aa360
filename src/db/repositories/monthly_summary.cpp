#include "db/repositories/monthly_summary.h"

#include <utility>

namespace qm::db::repositories::monthly_summary {
namespace {

// Every category of the ledger with its group, in display order (groups sharing a sort order
// are kept apart by name and id, so each group's rows stay together). System categories come
// too: the inflow category gives the income, and the overspending taken from Available to
// Budget counts every non-system category, also one outside the listed groups.
constexpr std::string_view category_rows_sql =
    "SELECT g.id, g.name, g.is_system_category_group, g.is_hidden,"
    " c.id, c.name, c.is_system_category, c.is_hidden, c.system_key"
    " FROM categories c JOIN category_groups g ON g.id = c.group_id"
    " WHERE c.ledger_id = ?1"
    " ORDER BY g.sort_order, g.name, g.id, c.sort_order, c.name, c.id";

// Every budget row of the ledger counts here, whatever its category.
constexpr std::string_view budgeted_before_sql =
    "SELECT SUM(budgeted_minor) FROM budgets WHERE ledger_id = ?1 AND (year, month) < (?2, ?3)";
constexpr std::string_view budgeted_before_rows_sql =
    "SELECT budgeted_minor FROM budgets WHERE ledger_id = ?1 AND (year, month) < (?2, ?3)";

bool is_sum_overflow(const AppError& error) {
    return error.kind == ErrorKind::StorageError && error.message == "integer overflow";
}

}  // namespace

Result<Wide> budgeted_before(Connection& db, std::string_view ledger_id, Month m) {
    {
        QM_TRY_ASSIGN(Statement sum, db.prepare_cached(budgeted_before_sql));
        sum.bind_all(ledger_id, m.year, m.month);
        auto has_row = sum.step();
        if (has_row) {
            if (!*has_row) return Wide{0};
            QM_TRY_ASSIGN(std::optional<int64_t> value, sum.opt_i64(0));
            return Wide{value.value_or(0)};
        }
        if (!is_sum_overflow(has_row.error())) return fail(std::move(has_row.error()));
    }
    QM_TRY_ASSIGN(Statement rows, db.prepare_cached(budgeted_before_rows_sql));
    rows.bind_all(ledger_id, m.year, m.month);
    Wide total = 0;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, rows.step());
        if (!has_row) return total;
        QM_TRY_ASSIGN(int64_t amount, rows.i64(0));
        total += amount;
    }
}

Result<std::vector<CategoryRow>> category_rows(Connection& db, std::string_view ledger_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(category_rows_sql));
    stmt.bind(1, ledger_id);
    std::vector<CategoryRow> rows;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return rows;
        RowReader row(stmt);
        CategoryRow out{.group_id = row.text(),
                        .group_name = row.text(),
                        .group_is_system = row.boolean(),
                        .group_is_hidden = row.boolean(),
                        .category_id = row.text(),
                        .category_name = row.text(),
                        .category_is_system = row.boolean(),
                        .category_is_hidden = row.boolean(),
                        .system_key = row.opt_text()};
        QM_TRY(row.finish());
        rows.push_back(std::move(out));
    }
}

}  // namespace qm::db::repositories::monthly_summary
