/*
 * Reads and writes the categories table, and counts or moves the transactions and account settings
 * that refer to a category. The SELECTs of whole categories share one column order, which
 * map_category reads by position, so a change to one column list has to be made in the others and
 * in the mapper too. Reads of a single category turn an empty result into NotFound, lists return
 * an empty vector, and update and remove learn from the changed-row count whether the id exists.
 * No function here opens a transaction, so grouping several calls is up to the caller.
 */
#include "db/repositories/categories.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "types/timestamps.h"

namespace qm::db::repositories::categories {
namespace {

using types::dto::CategoryDto;

constexpr std::string_view get_sql =
    "SELECT id, ledger_id, group_id, name, sort_order, is_hidden, is_system_category, "
    "system_key, created_at, updated_at FROM categories WHERE id = ?1";

// Categories equal in both sort order and name come back in no fixed order, as no third key
// separates them.
constexpr std::string_view list_sql =
    "SELECT id, ledger_id, group_id, name, sort_order, is_hidden, is_system_category, "
    "system_key, created_at, updated_at FROM categories WHERE ledger_id = ?1 "
    "ORDER BY sort_order ASC, name ASC";

constexpr std::string_view list_by_group_sql =
    "SELECT id, ledger_id, group_id, name, sort_order, is_hidden, is_system_category, "
    "system_key, created_at, updated_at FROM categories WHERE group_id = ?1 "
    "ORDER BY sort_order ASC, name ASC";

// A NULL system_key never equals ?2, so categories without a key cannot match.
constexpr std::string_view find_system_category_sql =
    "SELECT id, ledger_id, group_id, name, sort_order, is_hidden, is_system_category, "
    "system_key, created_at, updated_at FROM categories WHERE ledger_id = ?1 AND system_key = ?2";

// The transactions indexes begin with ledger_id; a transaction's category always belongs to
// the transaction's ledger, so naming the category's ledger keeps the rows the same while
// sparing a scan of every transaction.
constexpr std::string_view count_transactions_sql =
    "SELECT COUNT(*) FROM transactions "
    "WHERE ledger_id = (SELECT ledger_id FROM categories WHERE id = ?1) AND category_id = ?1";

constexpr std::string_view is_used_as_transfer_category_sql =
    "SELECT COUNT(*) FROM accounts WHERE transfer_category_id = ?1";

// Both subquery and filter use ?1, the source category. An unknown source makes the subquery NULL,
// which equals nothing, so no row changes. ledger_id is not rewritten, so the target has to belong
// to the source's ledger.
constexpr std::string_view reassign_transactions_sql =
    "UPDATE transactions SET category_id = ?2, updated_at = ?3 "
    "WHERE ledger_id = (SELECT ledger_id FROM categories WHERE id = ?1) AND category_id = ?1";

// The numbered placeholders let the id be bound first although it stands last in the text.
constexpr std::string_view update_sql =
    "UPDATE categories SET name = ?2, group_id = ?3, sort_order = ?4, is_hidden = ?5, "
    "updated_at = ?6 WHERE id = ?1";

constexpr std::string_view delete_sql = "DELETE FROM categories WHERE id = ?1";

constexpr std::string_view insert_sql =
    "INSERT INTO categories (id, ledger_id, group_id, name, sort_order, is_hidden, "
    "is_system_category, system_key, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

// The returned std::unexpected converts to a Result of any value type, so get, update and remove
// share this one message.
std::unexpected<AppError> category_not_found(std::string_view id) {
    return fail(ErrorKind::NotFound, fmt::format("Category not found: {}", id));
}

// Expects a statement that is bound but not yet stepped. A failed step or an unreadable row ends
// the read with that error and drops the rows gathered so far; no partial list is returned.
[[nodiscard]] Result<std::vector<CategoryDto>> read_all(Statement& stmt) {
    std::vector<CategoryDto> out;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) break;
        QM_TRY_ASSIGN(CategoryDto category, map_category(stmt));
        out.push_back(std::move(category));
    }
    return out;
}

// COUNT(*) without GROUP BY yields one row even when nothing matches, so zero arrives as a value
// and the missing row is treated as a storage error.
[[nodiscard]] Result<int64_t> read_count(Statement& stmt) {
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return fail(ErrorKind::StorageError, "Query returned no rows");
    return stmt.i64(0);
}

}  // namespace

// These texts are compared with the stored system_key, so changing one would stop
// find_system_category from finding existing rows.
std::string_view to_text(SystemCategoryKey key) {
    switch (key) {
        case SystemCategoryKey::Inflow:
            return "inflow";
        case SystemCategoryKey::Transfer:
            return "transfer";
        case SystemCategoryKey::AssetAdjustment:
            return "asset_adjustment";
        case SystemCategoryKey::LoanInterestFees:
            return "loan_interest_fees";
    }
    // Reached only by a value outside the four enumerators, such as one cast from an integer.
    return "inflow";
}

// The flags are 32-bit columns: a stored value beyond that range is unreadable, not true.
Result<CategoryDto> map_category(const Statement& stmt) {
    // Each read takes the next column, and a braced initializer runs left to right, so the order
    // of the fields here must stay the order of the SELECT list.
    RowReader row(stmt);
    CategoryDto category{.id = row.text(),
                         .ledger_id = row.text(),
                         .group_id = row.text(),
                         .name = row.text(),
                         .sort_order = row.i32(),
                         .is_hidden = row.i32() != 0,
                         .is_system_category = row.i32() != 0,
                         .system_key = row.opt_text(),
                         .created_at = row.text(),
                         .updated_at = row.text()};
    // The reads above yield plain values, so a column that failed is reported only here; the
    // record must not be used before this check.
    QM_TRY(row.finish());
    return category;
}

Result<CategoryDto> get(Connection& db, std::string_view id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(get_sql));
    stmt.bind(1, id);
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return category_not_found(id);
    return map_category(stmt);
}

Result<std::vector<CategoryDto>> list(Connection& db, std::string_view ledger_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(list_sql));
    stmt.bind(1, ledger_id);
    return read_all(stmt);
}

Result<std::vector<CategoryDto>> list_by_group(Connection& db, std::string_view group_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(list_by_group_sql));
    stmt.bind(1, group_id);
    return read_all(stmt);
}

Result<CategoryDto> find_system_category(Connection& db, std::string_view ledger_id,
                                         SystemCategoryKey key) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(find_system_category_sql));
    stmt.bind_all(ledger_id, to_text(key));
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) {
        return fail(ErrorKind::NotFound, fmt::format("System category '{}' not found for ledger {}",
                                                     to_text(key), ledger_id));
    }
    return map_category(stmt);
}

// An unknown category gives 0, not NotFound, because its ledger subquery is NULL and matches no
// transaction.
Result<int64_t> count_transactions(Connection& db, std::string_view category_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(count_transactions_sql));
    stmt.bind(1, category_id);
    return read_count(stmt);
}

Result<bool> is_used_as_transfer_category(Connection& db, std::string_view category_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(is_used_as_transfer_category_sql));
    stmt.bind(1, category_id);
    QM_TRY_ASSIGN(int64_t count, read_count(stmt));
    return count > 0;
}

Result<void> reassign_transactions(Connection& db, std::string_view from_category_id,
                                   std::string_view to_category_id) {
    // Taken once before the statement, so all moved rows carry the same time.
    std::string now = types::timestamps::now_iso();
    QM_TRY(db.execute(reassign_transactions_sql, from_category_id, to_category_id, now));
    return {};
}

Result<void> update(Connection& db, const CategoryDto& category) {
    QM_TRY_ASSIGN(int64_t changed,
                  db.execute(update_sql, category.id, category.name, category.group_id,
                             category.sort_order, category.is_hidden, category.updated_at));
    // SQLite counts the rows the WHERE matched, even if the new values equal the old ones, so 0
    // means that the id does not exist.
    if (changed == 0) return category_not_found(category.id);
    return {};
}

Result<void> remove(Connection& db, std::string_view id) {
    QM_TRY_ASSIGN(int64_t changed, db.execute(delete_sql, id));
    if (changed == 0) return category_not_found(id);
    return {};
}

// The arguments follow the placeholders ?1 to ?10 by position; reordering either side alone would
// put values into the wrong columns.
Result<void> insert(Connection& db, const types::dto::CategoryDto& category) {
    QM_TRY(db.execute(insert_sql, category.id, category.ledger_id, category.group_id, category.name,
                      category.sort_order, category.is_hidden, category.is_system_category,
                      category.system_key, category.created_at, category.updated_at));
    return {};
}

}  // namespace qm::db::repositories::categories
