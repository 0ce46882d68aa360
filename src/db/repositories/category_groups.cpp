/*
 * Reads and writes the category_groups table, and can load a ledger's groups together with their
 * categories in one joined query. Both group SELECTs and the join begin with the same eight
 * columns, so map_row serves all three, while the join's category columns have their own mapper.
 * Plain reads leave a group's categories unset; the joined listing always sets them, to an empty
 * list if need be. Writes touch only the group's own row, and a changed-row count of 0 becomes
 * NotFound in update and remove.
 */
#include "db/repositories/category_groups.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

namespace qm::db::repositories::category_groups {
namespace {

using types::dto::CategoryDto;
using types::dto::CategoryGroupDto;

// Two groups may share sort order and name; the id between the group and the category keys
// keeps each group's rows in one run, so every group is listed once with all its categories.
// The category's system_key comes after its timestamps in this join.
constexpr std::string_view list_with_categories_sql =
    "SELECT cg.id, cg.ledger_id, cg.name, cg.sort_order, cg.is_hidden, "
    "cg.is_system_category_group, cg.created_at, cg.updated_at, "
    "c.id, c.ledger_id, c.group_id, c.name, c.sort_order, c.is_hidden, c.is_system_category, "
    "c.created_at, c.updated_at, c.system_key "
    "FROM category_groups cg "
    "LEFT JOIN categories c ON c.group_id = cg.id "
    "WHERE cg.ledger_id = ?1 "
    "ORDER BY cg.sort_order ASC, cg.name ASC, cg.id ASC, c.sort_order ASC, c.name ASC";

constexpr std::string_view get_sql =
    "SELECT id, ledger_id, name, sort_order, is_hidden, is_system_category_group, created_at, "
    "updated_at FROM category_groups WHERE id = ?1";

// Ordered like list_with_categories, so both listings agree on groups of equal sort order and
// name.
constexpr std::string_view list_sql =
    "SELECT id, ledger_id, name, sort_order, is_hidden, is_system_category_group, created_at, "
    "updated_at FROM category_groups WHERE ledger_id = ?1 "
    "ORDER BY sort_order ASC, name ASC, id ASC";

constexpr std::string_view delete_sql = "DELETE FROM category_groups WHERE id = ?1";

constexpr std::string_view insert_sql =
    "INSERT INTO category_groups (id, ledger_id, name, sort_order, is_hidden, "
    "is_system_category_group, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

// The ledger, the system flag and created_at are not in the SET list, so changes to them in the
// record are ignored.
constexpr std::string_view update_sql =
    "UPDATE category_groups SET name = ?2, sort_order = ?3, is_hidden = ?4, updated_at = ?5 "
    "WHERE id = ?1";

std::unexpected<AppError> group_not_found(std::string_view id) {
    return fail(ErrorKind::NotFound, fmt::format("Category group not found: {}", id));
}

// Reads columns 0 to 7. categories is left as nullopt, meaning not loaded, which differs from an
// empty list, meaning a group without categories.
[[nodiscard]] Result<CategoryGroupDto> map_row(const Statement& stmt) {
    RowReader row(stmt);
    CategoryGroupDto group{.id = row.text(),
                           .ledger_id = row.text(),
                           .name = row.text(),
                           .sort_order = row.i32(),
                           .is_hidden = row.i32() != 0,
                           .is_system_category_group = row.i32() != 0,
                           .categories = std::nullopt,
                           .created_at = row.text(),
                           .updated_at = row.text()};
    QM_TRY(row.finish());
    return group;
}

// The join's category columns 8 to 17, in their order here (system_key last).
[[nodiscard]] Result<CategoryDto> map_joined_category(const Statement& stmt) {
    // The group takes columns 0 to 7, so the category begins at 8: its id is 8, its timestamps are
    // 15 and 16, and system_key is 17.
    RowReader row(stmt, 8);
    CategoryDto category{.id = row.text(),
                         .ledger_id = row.text(),
                         .group_id = row.text(),
                         .name = row.text(),
                         .sort_order = row.i32(),
                         .is_hidden = row.i32() != 0,
                         .is_system_category = row.i32() != 0,
                         .system_key = std::nullopt,
                         .created_at = row.text(),
                         .updated_at = row.text()};
    // Designated initializers must follow the order in which the fields are declared, where
    // system_key precedes the timestamps. Since the reader moves on column by column, system_key
    // is filled only now, after the timestamps have been read.
    category.system_key = row.opt_text();
    QM_TRY(row.finish());
    return category;
}

}  // namespace

Result<std::vector<CategoryGroupDto>> list_with_categories(Connection& db,
                                                           std::string_view ledger_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(list_with_categories_sql));
    stmt.bind(1, ledger_id);
    std::vector<CategoryGroupDto> out;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) break;
        QM_TRY_ASSIGN(std::string group_id, stmt.text(0));
        // A new group starts when the id differs from the last one stored, which works only
        // because the ORDER BY keeps a group's rows together. Rows (A, c1), (A, c2), (B, NULL)
        // give A with two categories and B with none.
        if (out.empty() || out.back().id != group_id) {
            QM_TRY_ASSIGN(CategoryGroupDto group, map_row(stmt));
            // Sets an empty list before the group is stored, so that the push_back below has a
            // list to add to and a group without categories still counts as loaded.
            group.categories.emplace();
            out.push_back(std::move(group));
        }
        QM_TRY_ASSIGN(std::optional<std::string> category_id, stmt.opt_text(8));
        // The LEFT JOIN returns a group without categories as one row whose category columns are
        // all NULL. It must be skipped before map_joined_category, which reads required texts from
        // them.
        if (!category_id) continue;
        QM_TRY_ASSIGN(CategoryDto category, map_joined_category(stmt));
        out.back().categories->push_back(std::move(category));
    }
    return out;
}

Result<CategoryGroupDto> get(Connection& db, std::string_view id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(get_sql));
    stmt.bind(1, id);
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return group_not_found(id);
    return map_row(stmt);
}

// The groups come without their categories; a ledger that has no groups, or does not exist, gives
// an empty vector.
Result<std::vector<CategoryGroupDto>> list(Connection& db, std::string_view ledger_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(list_sql));
    stmt.bind(1, ledger_id);
    std::vector<CategoryGroupDto> out;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) break;
        QM_TRY_ASSIGN(CategoryGroupDto group, map_row(stmt));
        out.push_back(std::move(group));
    }
    return out;
}

Result<void> remove(Connection& db, std::string_view id) {
    QM_TRY_ASSIGN(int64_t changed, db.execute(delete_sql, id));
    // A failed DELETE has already returned its own error, so NotFound here means that the
    // statement ran and matched no row.
    if (changed == 0) return group_not_found(id);
    return {};
}

// Stores the group's row alone; any categories held in the record are not written and need their
// own inserts.
Result<void> insert(Connection& db, const types::dto::CategoryGroupDto& group) {
    QM_TRY(db.execute(insert_sql, group.id, group.ledger_id, group.name, group.sort_order,
                      group.is_hidden, group.is_system_category_group, group.created_at,
                      group.updated_at));
    return {};
}

// As with insert, the record's categories are ignored. updated_at is taken from the record, so the
// caller has to set it beforehand.
Result<void> update(Connection& db, const types::dto::CategoryGroupDto& group) {
    QM_TRY_ASSIGN(int64_t changed, db.execute(update_sql, group.id, group.name, group.sort_order,
                                              group.is_hidden, group.updated_at));
    if (changed == 0) return group_not_found(group.id);
    return {};
}

}  // namespace qm::db::repositories::category_groups
