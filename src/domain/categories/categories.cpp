/*
 * Creates, edits, orders, hides and deletes the categories and category groups of a ledger, and
 * builds the change records for creations and deletions. Operations load rows through the
 * repositories, check them, change the loaded copy and write it back, passing failures up through
 * the Result macros. Creations and deletions open their own transaction and commit as the last
 * step, because they may touch several rows. Deleting a category can first merge its transactions,
 * recurring rules and budgeted amounts into another one, after which the target's budget months
 * are recalculated from the earliest affected month. New or moved rows get their sort order from
 * one shared helper.
 */
#include "domain/categories/categories.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "db/repositories/budgets.h"
#include "db/repositories/categories.h"
#include "db/repositories/category_groups.h"
#include "db/repositories/ledgers.h"
#include "db/repositories/recurring_transactions.h"
#include "domain/budgets/budgets.h"
#include "domain/transactions/transactions.h"
#include "types/ids.h"
#include "types/money.h"
#include "types/text.h"
#include "types/timestamps.h"

namespace qm::domain::categories {
namespace {

namespace categories_repo = db::repositories::categories;
namespace groups_repo = db::repositories::category_groups;
using types::dto::CategoryDto;
using types::dto::CategoryGroupDto;

// Shared by make_room and reorder_categories, so both report a full 32-bit range with the same
// text.
constexpr std::string_view sort_order_out_of_range = "Sort order is out of range";

using YearMonth = std::pair<int32_t, int32_t>;

// The first of `count` sort orders placed after the siblings (given in their list order), or 0
// without siblings. An update may set any 32-bit sort order, the largest too; when the largest
// leaves no room after it, the siblings are first renumbered 0, 1, … in their list order (so
// what the lists show stays as it was) through `write`, and one extreme value never blocks
// later creations in the group. Validation "Sort order is out of range" only when the group
// could not hold them all.
template <class Row, class Write>
Result<int32_t> make_room(std::vector<Row>& siblings, size_t count, const std::string& now,
                          Write write) {
    // With no siblings the numbering starts at 0 and nothing is written.
    if (siblings.empty()) return 0;
    // The sums below are done in 64 bits, so that adding to a sort order near the 32-bit limit can
    // be compared with that limit instead of overflowing.
    constexpr auto max = static_cast<int64_t>(std::numeric_limits<int32_t>::max());
    auto largest =
        std::max_element(siblings.begin(), siblings.end(),
                         [](const Row& a, const Row& b) { return a.sort_order < b.sort_order; });
    // Must be at least 1: with 0, a largest order equal to the limit would pass the next test and
    // the + 1 would overflow. Callers pass 1 or the size of a non-empty list.
    const auto wanted = static_cast<int64_t>(count);
    // The usual case, which writes nothing: siblings at 3 and 7 with a count of 2 give 8, and the
    // caller uses 8 and 9. Gaps between siblings are left as they are.
    if (int64_t{largest->sort_order} + wanted <= max) return largest->sort_order + 1;
    // After renumbering, the siblings hold 0 to size − 1 and the new rows end at size + wanted −
    // 1, so that last position is what must fit. Testing it before the loop means a refusal leaves
    // the siblings unwritten.
    if (static_cast<int64_t>(siblings.size()) + wanted - 1 > max) {
        return fail(ErrorKind::Validation, std::string(sort_order_out_of_range));
    }
    int32_t position = 0;
    for (Row& row : siblings) {
        // Rows already at their position are neither written nor given a new updated_at. Orders 0,
        // 1, 2147483647 cause one write, turning the last into 2, and the function returns 3.
        if (row.sort_order != position) {
            row.sort_order = position;
            row.updated_at = now;
            QM_TRY(write(row));
        }
        ++position;
    }
    // Equals the number of siblings here, the first order after the renumbered ones.
    return position;
}

// Single write path for groups that already exist; make_room's callback, the updates and the bulk
// operations go through it.
Result<void> write_group(db::Connection& db, const CategoryGroupDto& group) {
    return groups_repo::update(db, group);
}

// Changes the caller's copy as well as the stored row, so set_category_hidden can return it
// without reading again. The time comes from outside so that a bulk change stamps its rows alike.
Result<void> set_hidden(db::Connection& db, CategoryDto& category, bool is_hidden,
                        const std::string& now) {
    category.is_hidden = is_hidden;
    category.updated_at = now;
    return categories_repo::update(db, category);
}

// A decimal with an optional sign, or the fallback.
int32_t read_number_or(std::string_view text, int32_t fallback) {
    // std::from_chars accepts a leading minus but no plus, so one plus is stripped by hand. What
    // follows must not be a minus, otherwise "+-5" would be read as -5; "++5" also falls back,
    // because from_chars stops at the second plus.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-') return fallback;
    }
    int32_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole text must be consumed: "12a" gives the fallback, as do an empty text and a number
    // beyond 32 bits. Leading zeros are accepted, so "08" gives 8.
    if (ec != std::errc{} || ptr != end) return fallback;
    return value;
}

// The current local month, used as the starting point for recalculation when a merged category
// brings no month of its own.
YearMonth today_month() {
    std::chrono::year_month_day today = types::timestamps::today_local();
    return {static_cast<int32_t>(static_cast<int>(today.year())),
            static_cast<int32_t>(static_cast<unsigned>(today.month()))};
}

// The distinct months of the category's budget-affecting rows, earliest first.
Result<std::vector<YearMonth>> budget_months(db::Connection& db, std::string_view ledger_id,
                                             std::string_view category_id) {
    // Year and month arrive as texts. Each is read separately, so an unreadable year becomes 2024
    // while its month is kept, and an unreadable month becomes 1 while its year is kept.
    QM_TRY_ASSIGN(auto texts,
                  db::repositories::budgets::activity_month_texts(db, ledger_id, category_id));
    std::vector<YearMonth> months;
    for (const auto& [year, month] : texts) {
        months.emplace_back(read_number_or(year, 2024), read_number_or(month, 1));
    }
    return months;
}

// Moves everything of `category` into the target and deletes it; inside the caller's
// transaction.
Result<void> merge_category(db::Connection& db, const CategoryDto& category,
                            std::string_view target_id,
                            const std::vector<types::dto::BudgetDto>& budget_rows,
                            YearMonth fallback_month) {
    // Merging into itself would end with the removal of the category that had just received the
    // data, so it is refused before anything is written.
    if (target_id == category.id) {
        return fail(ErrorKind::Validation, "Cannot reassign to the same category");
    }
    QM_TRY_ASSIGN(CategoryDto target, categories_repo::get(db, target_id));
    if (target.ledger_id != category.ledger_id) {
        return fail(ErrorKind::Validation, "Target category must belong to the same ledger");
    }
    if (target.is_system_category) {
        return fail(ErrorKind::Validation, "Cannot reassign to a system category");
    }
    const std::string& ledger_id = category.ledger_id;

    // Becomes the earliest month the moved data touches: the month of the first activity or of the
    // first non-zero budgeted amount, whichever is earlier. It stays empty when the category has
    // neither. The date has to be read before the transactions are reassigned, while they still
    // belong to the old category.
    std::optional<YearMonth> start;
    QM_TRY_ASSIGN(std::optional<std::string> earliest,
                  db::repositories::budgets::earliest_activity_date(db, ledger_id, category.id));
    if (earliest) start = transactions::parse_year_month(*earliest);
    for (const types::dto::BudgetDto& row : budget_rows) {
        // A row without a budgeted amount has nothing to add to the target, so it neither creates
        // a target row nor moves the start back.
        if (row.budgeted_minor == 0) continue;
        YearMonth month{row.year, row.month};
        // Pairs compare by year first and then by month, so (2023, 12) counts as earlier than
        // (2024, 1).
        if (!start || month < *start) start = month;
        QM_TRY_ASSIGN(types::dto::BudgetDto merged,
                      db::repositories::budgets::get_or_default(db, ledger_id, target.id, row.year,
                                                                row.month));
        // Adds to what the target already has in that month: 300 there and 200 here give 500. A
        // sum outside 64 bits fails the merge instead of wrapping.
        auto sum = types::money::checked_add(merged.budgeted_minor, row.budgeted_minor);
        if (!sum) return fail(ErrorKind::Validation, "Budgeted amount is out of range");
        merged.budgeted_minor = *sum;
        merged.updated_at = types::timestamps::now_iso();
        QM_TRY(db::repositories::budgets::upsert(db, merged));
    }

    // Transactions and recurring rules move to the target before the old category and its budget
    // rows are removed. The budget rows can go because their amounts were added to the target in
    // the loop above.
    QM_TRY(categories_repo::reassign_transactions(db, category.id, target.id));
    QM_TRY(db::repositories::recurring_transactions::reassign_category(
        db, category.id, target.id, types::timestamps::now_iso()));
    QM_TRY(db::repositories::budgets::remove_for_category(db, ledger_id, category.id));
    QM_TRY(categories_repo::remove(db, category.id));

    // Read after the reassignment, so the months cover the moved transactions as well as the
    // target's own.
    QM_TRY_ASSIGN(std::vector<YearMonth> months, budget_months(db, ledger_id, target.id));
    for (const YearMonth& month : months) {
        // Stores a budget row for each month with activity: an existing row is written back as it
        // was read, a missing one is created from the defaults. The recalculation at the end then
        // fills in the derived amounts.
        QM_TRY_ASSIGN(types::dto::BudgetDto row,
                      db::repositories::budgets::get_or_default(db, ledger_id, target.id,
                                                                month.first, month.second));
        QM_TRY(db::repositories::budgets::upsert(db, row));
    }
    // The rows just created for months of the target's own activity before the merged data
    // hold zero amounts, so the recomputation must reach back to them too.
    YearMonth from = start.value_or(fallback_month);
    // The list is sorted with the earliest month first, so its front is enough. If the moved data
    // starts in 2024-05 but the target has activity in 2024-02, recalculation starts at 2024-02.
    if (!months.empty() && months.front() < from) from = months.front();
    return budgets::recalculate_from(db, ledger_id, target.id, from.first, from.second);
}

}  // namespace

// Name and group are checked before the transaction opens. The name is stored trimmed, and one
// consisting only of whitespace is refused as missing.
Result<CategoryDto> create_category(db::Connection& db, std::string_view ledger_id,
                                    std::string_view group_id, std::string_view name) {
    std::string_view trimmed = text::trim(name);
    if (trimmed.empty()) return fail(ErrorKind::Validation, "Category name is required");
    QM_TRY_ASSIGN(CategoryGroupDto group, groups_repo::get(db, group_id));
    if (group.ledger_id != ledger_id) {
        return fail(ErrorKind::Validation, "Category group must belong to the same ledger");
    }
    // Opened before the siblings are listed, so the order computed from them, any renumbering by
    // make_room and the insertion of the new row are committed together.
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    QM_TRY_ASSIGN(std::vector<CategoryDto> siblings, categories_repo::list_by_group(db, group_id));
    std::string now = types::timestamps::now_iso();
    QM_TRY_ASSIGN(int32_t sort_order, make_room(siblings, 1, now, [&](const CategoryDto& sibling) {
                      return categories_repo::update(db, sibling);
                  }));
    CategoryDto category{.id = types::ids::new_id(),
                         .ledger_id = std::string(ledger_id),
                         .group_id = std::string(group_id),
                         .name = std::string(trimmed),
                         .sort_order = sort_order,
                         .is_hidden = false,
                         .is_system_category = false,
                         .system_key = std::nullopt,
                         .created_at = now,
                         .updated_at = now};
    QM_TRY(categories_repo::insert(db, category));
    QM_TRY(tx.commit());
    return category;
}

// Fields absent from the input keep their stored value. All checks run on the loaded copy and the
// single write comes last, so a refused name or group leaves the row untouched.
Result<CategoryDto> update_category(db::Connection& db, std::string_view id,
                                    const types::dto::UpdateCategoryInput& input) {
    QM_TRY_ASSIGN(CategoryDto category, categories_repo::get(db, id));
    if (category.is_system_category) {
        return fail(ErrorKind::Validation, "Cannot update system categories");
    }
    if (input.name) {
        std::string_view trimmed = text::trim(*input.name);
        if (trimmed.empty()) return fail(ErrorKind::Validation, "Category name is required");
        category.name = std::string(trimmed);
    }
    // A move to another group keeps the category's sort order unless the input also sets one; the
    // siblings in the new group are not renumbered.
    if (input.group_id) {
        QM_TRY_ASSIGN(CategoryGroupDto target, groups_repo::get(db, *input.group_id));
        if (target.ledger_id != category.ledger_id) {
            return fail(ErrorKind::Validation, "Target group must belong to the same ledger");
        }
        category.group_id = target.id;
    }
    if (input.sort_order) category.sort_order = *input.sort_order;
    if (input.is_hidden) category.is_hidden = *input.is_hidden;
    category.updated_at = types::timestamps::now_iso();
    QM_TRY(categories_repo::update(db, category));
    return category;
}

// Sets only the category's own flag, and unlike update_category it accepts system categories too.
Result<CategoryDto> set_category_hidden(db::Connection& db, std::string_view id, bool is_hidden) {
    QM_TRY_ASSIGN(CategoryDto category, categories_repo::get(db, id));
    QM_TRY(set_hidden(db, category, is_hidden, types::timestamps::now_iso()));
    return category;
}

// Applies the changes in the order given and returns the number of row writes, not of changes: a
// group with three categories counts as 4. When a group and one of its categories are both listed,
// the later entry decides that category's flag.
Result<uint64_t> visibility_bulk(db::Connection& db,
                                 std::span<const types::dto::VisibilityChange> changes) {
    std::string now = types::timestamps::now_iso();
    uint64_t written = 0;
    for (const types::dto::VisibilityChange& change : changes) {
        if (change.type == "category" || change.type == "cat") {
            QM_TRY_ASSIGN(CategoryDto category, categories_repo::get(db, change.id));
            QM_TRY(set_hidden(db, category, change.is_hidden, now));
            ++written;
        } else if (change.type == "group" || change.type == "category_group") {
            QM_TRY_ASSIGN(CategoryGroupDto group, groups_repo::get(db, change.id));
            group.is_hidden = change.is_hidden;
            group.updated_at = now;
            QM_TRY(write_group(db, group));
            ++written;
            // The group's new flag is copied onto each of its categories. Showing a group
            // therefore also shows categories that had been hidden individually before.
            QM_TRY_ASSIGN(std::vector<CategoryDto> members,
                          categories_repo::list_by_group(db, change.id));
            for (CategoryDto& category : members) {
                QM_TRY(set_hidden(db, category, change.is_hidden, now));
                ++written;
            }
        } else {
            return fail(
                ErrorKind::Validation,
                fmt::format("Invalid type: '{}'. Must be 'category' or 'group'", change.type));
        }
    }
    return written;
}

// Numbers the categories from 1 in the order of the given ids. Categories of the group that are
// not listed keep their order, and an id listed twice ends at its later position.
Result<void> reorder_categories(db::Connection& db, std::string_view group_id,
                                std::span<const std::string> category_ids) {
    std::string now = types::timestamps::now_iso();
    int32_t position = 0;
    for (const std::string& id : category_ids) {
        // Tested before the increment, because going past the largest 32-bit value would be signed
        // overflow.
        if (position == std::numeric_limits<int32_t>::max()) {
            return fail(ErrorKind::Validation, std::string(sort_order_out_of_range));
        }
        ++position;
        QM_TRY_ASSIGN(CategoryDto category, categories_repo::get(db, id));
        if (category.group_id != group_id) {
            return fail(ErrorKind::Validation,
                        fmt::format("Category {} does not belong to group {}", id, group_id));
        }
        // A system category keeps its stored order but still uses up a position: for a, system, b
        // the result is 1 for a and 3 for b.
        if (category.is_system_category) continue;
        category.sort_order = position;
        category.updated_at = now;
        QM_TRY(categories_repo::update(db, category));
    }
    return {};
}

// Works as create_category does, except that the siblings are the groups of the ledger and the
// ledger itself must exist, which is checked inside the transaction.
Result<CategoryGroupDto> create_category_group(db::Connection& db, std::string_view ledger_id,
                                               std::string_view name) {
    std::string_view trimmed = text::trim(name);
    if (trimmed.empty()) return fail(ErrorKind::Validation, "Category group name is required");
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    QM_TRY(db::repositories::ledgers::require(db, ledger_id));
    QM_TRY_ASSIGN(std::vector<CategoryGroupDto> siblings, groups_repo::list(db, ledger_id));
    std::string now = types::timestamps::now_iso();
    QM_TRY_ASSIGN(int32_t sort_order,
                  make_room(siblings, 1, now, [&](const CategoryGroupDto& sibling) {
                      return write_group(db, sibling);
                  }));
    CategoryGroupDto group{.id = types::ids::new_id(),
                           .ledger_id = std::string(ledger_id),
                           .name = std::string(trimmed),
                           .sort_order = sort_order,
                           .is_hidden = false,
                           .is_system_category_group = false,
                           .categories = std::nullopt,
                           .created_at = now,
                           .updated_at = now};
    QM_TRY(groups_repo::insert(db, group));
    QM_TRY(tx.commit());
    return group;
}

// Follows update_category: absent fields stay and nothing is written unless all checks pass.
// Hiding a group here changes the group's flag alone, whereas visibility_bulk also changes its
// categories.
Result<CategoryGroupDto> update_category_group(db::Connection& db, std::string_view id,
                                               const types::dto::UpdateCategoryGroupInput& input) {
    QM_TRY_ASSIGN(CategoryGroupDto group, groups_repo::get(db, id));
    if (group.is_system_category_group) {
        return fail(ErrorKind::Validation, "Cannot update system category groups");
    }
    if (input.name) {
        std::string_view trimmed = text::trim(*input.name);
        if (trimmed.empty()) return fail(ErrorKind::Validation, "Category group name is required");
        group.name = std::string(trimmed);
    }
    if (input.sort_order) group.sort_order = *input.sort_order;
    if (input.is_hidden) group.is_hidden = *input.is_hidden;
    group.updated_at = types::timestamps::now_iso();
    QM_TRY(write_group(db, group));
    return group;
}

// Stores the given orders as they are, without closing gaps or separating equal values. The result
// counts entries, so a group listed twice is counted twice and keeps the later order.
Result<uint64_t> batch_update_sort_orders(db::Connection& db,
                                          std::span<const types::dto::SortOrderUpdate> updates) {
    std::string now = types::timestamps::now_iso();
    uint64_t written = 0;
    for (const types::dto::SortOrderUpdate& update : updates) {
        QM_TRY_ASSIGN(CategoryGroupDto group, groups_repo::get(db, update.id));
        group.sort_order = update.sort_order;
        group.updated_at = now;
        QM_TRY(write_group(db, group));
        ++written;
    }
    return written;
}

// Reads only. Tells the caller in advance how delete_category_with_optional_reassign would
// respond: can_delete reflects its refusals for system and transfer categories, while
// has_data_to_move means that a target has to be chosen. Both can be true at once.
Result<types::dto::CategoryDeletionInfo> category_deletion_info(db::Connection& db,
                                                                std::string_view id) {
    QM_TRY_ASSIGN(CategoryDto category, categories_repo::get(db, id));
    QM_TRY_ASSIGN(int64_t transaction_count, categories_repo::count_transactions(db, id));
    QM_TRY_ASSIGN(bool is_transfer_category, categories_repo::is_used_as_transfer_category(db, id));
    QM_TRY_ASSIGN(int64_t budget_assignment_count,
                  db::repositories::budgets::count_budget_assignments(db, category.ledger_id, id));
    QM_TRY_ASSIGN(int64_t recurring_rule_count,
                  db::repositories::recurring_transactions::count_for_category(db, id));
    return types::dto::CategoryDeletionInfo{
        .transaction_count = transaction_count,
        .budget_assignment_count = budget_assignment_count,
        .recurring_rule_count = recurring_rule_count,
        .has_data_to_move =
            transaction_count > 0 || budget_assignment_count > 0 || recurring_rule_count > 0,
        .can_delete = !category.is_system_category && !is_transfer_category,
    };
}

// Reads only. can_delete depends solely on the group not being a system one; a group that still
// has categories can be deleted too, but then needs a target group.
Result<types::dto::CategoryGroupDeletionInfo> category_group_deletion_info(db::Connection& db,
                                                                           std::string_view id) {
    QM_TRY_ASSIGN(CategoryGroupDto group, groups_repo::get(db, id));
    QM_TRY_ASSIGN(std::vector<CategoryDto> members, categories_repo::list_by_group(db, id));
    uint64_t hidden = 0;
    int64_t transactions = 0;
    for (const CategoryDto& category : members) {
        // Counts the category's own flag, whatever the group's flag is. The hidden count cannot
        // exceed the number of members, so the unsigned subtraction below cannot wrap: 5 members
        // with 2 hidden leave 3 visible.
        if (category.is_hidden) ++hidden;
        QM_TRY_ASSIGN(int64_t count, categories_repo::count_transactions(db, category.id));
        auto sum = types::money::checked_add(transactions, count);
        // Internal rather than Validation, since the total comes from stored rows and not from
        // anything the caller entered.
        if (!sum) return fail(ErrorKind::Internal, "Transaction count is out of range");
        transactions = *sum;
    }
    return types::dto::CategoryGroupDeletionInfo{
        .category_count = members.size(),
        .visible_category_count = members.size() - hidden,
        .hidden_category_count = hidden,
        .total_transaction_count = transactions,
        .can_delete = !group.is_system_category_group,
    };
}

// Checks, data move and removal share one transaction. Without a target only a category holding no
// data can be deleted; with one, merge_category does the move and the removal, even when there is
// nothing to move.
Result<void> delete_category_with_optional_reassign(db::Connection& db, std::string_view id,
                                                    std::optional<std::string_view> target_id) {
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    QM_TRY_ASSIGN(CategoryDto category, categories_repo::get(db, id));
    if (category.is_system_category) {
        return fail(ErrorKind::Validation, "Cannot delete system categories");
    }
    QM_TRY_ASSIGN(bool is_transfer_category, categories_repo::is_used_as_transfer_category(db, id));
    if (is_transfer_category) {
        return fail(ErrorKind::Conflict,
                    "Cannot delete category used as a transfer category by an account");
    }
    YearMonth fallback_month = today_month();
    QM_TRY_ASSIGN(int64_t transaction_count, categories_repo::count_transactions(db, id));
    // Loaded once for two uses: deciding whether there are assignments, and giving merge_category
    // the amounts to add to the target.
    QM_TRY_ASSIGN(std::vector<types::dto::BudgetDto> budget_rows,
                  db::repositories::budgets::list_for_category(db, category.ledger_id, id));
    // Rows with a budgeted amount of 0 do not count as data and do not force the choice of a
    // target. A negative amount does count.
    bool has_assignments =
        std::any_of(budget_rows.begin(), budget_rows.end(),
                    [](const types::dto::BudgetDto& row) { return row.budgeted_minor != 0; });
    QM_TRY_ASSIGN(int64_t rule_count,
                  db::repositories::recurring_transactions::count_for_category(db, id));

    if (target_id) {
        QM_TRY(merge_category(db, category, *target_id, budget_rows, fallback_month));
    } else if (transaction_count > 0 || has_assignments || rule_count > 0) {
        return fail(ErrorKind::Validation,
                    "Select a category to move this category's data before deleting it");
    } else {
        // Budget rows can still exist here, all with a budgeted amount of 0, so they are removed
        // along with the category.
        QM_TRY(db::repositories::budgets::remove_for_category(db, category.ledger_id, id));
        QM_TRY(categories_repo::remove(db, id));
    }
    QM_TRY(tx.commit());
    return {};
}

// Moves the group's categories to the end of the target group and then removes the group. The
// categories keep their ids, so their transactions and budget rows need no change and no
// recalculation follows.
Result<void> delete_category_group_with_optional_reassign(
    db::Connection& db, std::string_view id, std::optional<std::string_view> target_id) {
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    QM_TRY_ASSIGN(CategoryGroupDto group, groups_repo::get(db, id));
    if (group.is_system_category_group) {
        return fail(ErrorKind::Validation, "Cannot delete system category groups");
    }
    QM_TRY_ASSIGN(std::vector<CategoryDto> members, categories_repo::list_by_group(db, id));
    // An empty group can go without a target, but a single remaining category, hidden or not,
    // makes one necessary.
    if (!target_id) {
        if (!members.empty()) {
            return fail(ErrorKind::Validation,
                        "Select a group to move this group's categories before deleting it");
        }
    } else {
        if (*target_id == id) {
            return fail(ErrorKind::Validation,
                        "Cannot reassign categories to the group being deleted");
        }
        QM_TRY_ASSIGN(CategoryGroupDto target, groups_repo::get(db, *target_id));
        if (target.ledger_id != group.ledger_id) {
            return fail(ErrorKind::Validation, "Target group must belong to the same ledger");
        }
        if (target.is_system_category_group) {
            return fail(ErrorKind::Validation, "Cannot reassign to a system category group");
        }
        QM_TRY_ASSIGN(std::vector<CategoryDto> siblings,
                      categories_repo::list_by_group(db, target.id));
        std::string now = types::timestamps::now_iso();
        int32_t sort_order = 0;
        // Skipped for an empty group, which needs no room: the target's categories are then not
        // renumbered and make_room is not called with a count of 0.
        if (!members.empty()) {
            QM_TRY_ASSIGN(sort_order,
                          make_room(siblings, members.size(), now, [&](const CategoryDto& sibling) {
                              return categories_repo::update(db, sibling);
                          }));
        }
        for (size_t i = 0; i < members.size(); ++i) {
            // Increments before each member except the first, so the value stops at the last
            // reserved order and cannot overflow when that is the largest 32-bit value. With
            // siblings up to 4, three members get 5, 6 and 7 in their former order.
            if (i > 0) ++sort_order;
            CategoryDto& category = members[i];
            category.group_id = target.id;
            category.sort_order = sort_order;
            category.updated_at = now;
            QM_TRY(categories_repo::update(db, category));
        }
    }
    // Comes after the move, when the members already point to the target group.
    QM_TRY(groups_repo::remove(db, id));
    QM_TRY(tx.commit());
    return {};
}

// Only builds the record and does not touch the database, so the deletion itself has to be done
// separately. An empty reassigned_to means that no target was given.
ChangeRecord category_deleted(std::string id, std::optional<std::string> reassigned_to) {
    ChangeRecord changes;
    changes.category_deleted = DeletionChange{std::move(id), std::move(reassigned_to)};
    return changes;
}

// Counterpart of category_deleted for groups; it fills the group field and leaves the category one
// unset.
ChangeRecord group_deleted(std::string id, std::optional<std::string> reassigned_to) {
    ChangeRecord changes;
    changes.category_group_deleted = DeletionChange{std::move(id), std::move(reassigned_to)};
    return changes;
}

// Carries the ledger's id rather than that of the new category, so the record marks the ledger's
// categories as a whole as changed.
ChangeRecord category_created(std::string_view ledger_id) {
    ChangeRecord changes;
    changes.categories_ledger_id = std::string(ledger_id);
    return changes;
}

}  // namespace qm::domain::categories
