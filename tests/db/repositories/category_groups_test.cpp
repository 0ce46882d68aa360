/*
 * Exercises the category group repository, above all how it nests categories inside their groups.
 * Tests plant groups and categories by raw SQL, read them back through the repository, and compare
 * either whole rows or a compact outline of ids. The outline keeps apart a group whose categories
 * were not loaded and a group that has none, since plain reads and the nested read differ in
 * exactly that. Removal and damaged columns are checked last, including what must remain in the
 * tables after a refusal.
 */
#include "db/repositories/category_groups.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/matchers.h"
#include "support/test_db.h"

namespace qm::db::repositories::category_groups {
namespace {

using qm::testing::IsError;
using qm::testing::IsOk;
using qm::testing::query_int;
using ::testing::ElementsAre;
using ::testing::Field;
using types::dto::CategoryDto;
using types::dto::CategoryGroupDto;

// Shared by groups and categories as creation and update time, which lets the nested comparison
// below spell out every field.
constexpr const char* stamp = "2024-01-01T00:00:00.000Z";

// The ids of each listed group followed by the ids of its categories, e.g. "G1: C1 C2".
std::vector<std::string> outline(const std::vector<CategoryGroupDto>& groups) {
    std::vector<std::string> out;
    for (const CategoryGroupDto& group : groups) {
        std::string line = group.id + ":";
        // The categories field is optional: no value means they were not loaded, while an empty
        // vector means the group has none. The outline shows these as "a: <absent>" and "empty:".
        if (!group.categories) {
            line += " <absent>";
        } else {
            for (const CategoryDto& category : *group.categories) line += " " + category.id;
        }
        out.push_back(line);
    }
    return out;
}

// Only ledgers are seeded. Groups must be added before their categories, because add_category
// reads the ledger from the group's row.
class CategoryGroupsRepo : public qm::testing::DbTest {
  protected:
    void SetUp() override {
        ASSERT_THAT(db.execute_batch("INSERT INTO ledgers (id, name, created_at, updated_at) "
                                     "VALUES ('L1', 'One', 'x', 'x'), ('L2', 'Two', 'x', 'x')"),
                    IsOk());
    }

    void add_group(const std::string& id, const std::string& ledger, const std::string& name,
                   int sort_order, bool hidden = false, bool system = false) {
        ASSERT_THAT(db.execute("INSERT INTO category_groups (id, ledger_id, name, sort_order, "
                               "is_hidden, is_system_category_group, created_at, updated_at) "
                               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)",
                               id, ledger, name, sort_order, hidden, system, stamp),
                    IsOk());
    }

    // A null system_key is stored as SQL NULL with the system flag off; any other value sets both.
    // An unknown group makes the SELECT empty, so no row is added and no error is raised.
    void add_category(const std::string& id, const std::string& group, const std::string& name,
                      int sort_order, const char* system_key = nullptr, bool hidden = false) {
        std::optional<std::string> key;
        if (system_key != nullptr) key = system_key;
        ASSERT_THAT(db.execute("INSERT INTO categories (id, ledger_id, group_id, name, sort_order, "
                               "is_hidden, is_system_category, system_key, created_at, updated_at) "
                               "SELECT ?1, ledger_id, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8 "
                               "FROM category_groups WHERE id = ?2",
                               id, group, name, sort_order, hidden, key.has_value(), key, stamp),
                    IsOk());
    }
};

// Groups come in sort order 0, 1, 2, not in the order they were added. Within "bills", Phone leads
// with 0, then Water precedes rent because capitals sort before small letters in byte order. The
// group without categories must still be listed, and the L2 group must not be.
TEST_F(CategoryGroupsRepo, ListWithCategoriesNestsEachGroupsCategoriesInOrder) {
    add_group("bills", "L1", "Bills", 2);
    add_group("system", "L1", "System", 0, false, true);
    add_group("empty", "L1", "Empty", 1, true);
    add_group("other", "L2", "Other", 0);
    add_category("rent", "bills", "rent", 1);
    add_category("Water", "bills", "Water", 1);
    add_category("phone", "bills", "Phone", 0, nullptr, true);
    add_category("inflow", "system", "Available to Budget", 0, "inflow");
    add_category("foreign", "other", "Foreign", 0);

    QM_ASSERT_OK_AND_ASSIGN(auto groups, list_with_categories(db, "L1"));
    EXPECT_THAT(outline(groups),
                ElementsAre("system: inflow", "empty:", "bills: phone Water rent"));

    // Comparing one group in full guards against group and category columns being mixed up, since
    // both have an id, a name, a sort order and a hidden flag.
    EXPECT_EQ(groups[0], (CategoryGroupDto{.id = "system",
                                           .ledger_id = "L1",
                                           .name = "System",
                                           .sort_order = 0,
                                           .is_hidden = false,
                                           .is_system_category_group = true,
                                           .categories = std::vector<CategoryDto>{CategoryDto{
                                               .id = "inflow",
                                               .ledger_id = "L1",
                                               .group_id = "system",
                                               .name = "Available to Budget",
                                               .sort_order = 0,
                                               .is_hidden = false,
                                               .is_system_category = true,
                                               .system_key = "inflow",
                                               .created_at = stamp,
                                               .updated_at = stamp}},
                                           .created_at = stamp,
                                           .updated_at = stamp}));
    // Hidden groups and hidden categories are returned with their flag set; leaving them out is up
    // to the caller.
    EXPECT_TRUE(groups[1].is_hidden);
    EXPECT_TRUE((*groups[2].categories)[0].is_hidden);
}

// Group "a" does have a category, so its absent list shows that these reads do not load categories
// at all. A and B share sort order 1 and are ordered by name, although B was added first.
TEST_F(CategoryGroupsRepo, GetAndListLeaveCategoriesAbsent) {
    add_group("b", "L1", "B", 1);
    add_group("a", "L1", "A", 1, true);
    add_group("first", "L1", "Z", 0, false, true);
    add_category("c", "a", "C", 0);

    QM_ASSERT_OK_AND_ASSIGN(auto groups, list(db, "L1"));
    EXPECT_THAT(outline(groups), ElementsAre("first: <absent>", "a: <absent>", "b: <absent>"));
    QM_ASSERT_OK_AND_ASSIGN(CategoryGroupDto group, get(db, "a"));
    EXPECT_EQ(group, (CategoryGroupDto{.id = "a",
                                       .ledger_id = "L1",
                                       .name = "A",
                                       .sort_order = 1,
                                       .is_hidden = true,
                                       .is_system_category_group = false,
                                       .categories = std::nullopt,
                                       .created_at = stamp,
                                       .updated_at = stamp}));
    QM_ASSERT_OK_AND_ASSIGN(auto none, list(db, "no-such-ledger"));
    EXPECT_TRUE(none.empty());
}

TEST_F(CategoryGroupsRepo, GroupsOfEqualSortOrderAndNameStayApart) {
    // Ids and category names interleave so that ordering by the group keys and the category
    // keys alone would mix the two groups' rows.
    add_group("g2", "L1", "Same", 0);
    // This group is added after g2 but is expected before it, so insertion order cannot produce
    // the right result; the id settles the tie.
    add_group("g1", "L1", "Same", 0);
    add_category("a1", "g1", "A", 0);
    add_category("b2", "g2", "B", 0);
    add_category("c1", "g1", "C", 0);
    add_category("d2", "g2", "D", 0);

    QM_ASSERT_OK_AND_ASSIGN(auto groups, list_with_categories(db, "L1"));
    EXPECT_THAT(outline(groups), ElementsAre("g1: a1 c1", "g2: b2 d2"));
    // The plain list has to break the tie in the same way, so that both reads show groups in the
    // same order.
    QM_ASSERT_OK_AND_ASSIGN(auto alone, list(db, "L1"));
    EXPECT_THAT(
        alone, ElementsAre(Field(&CategoryGroupDto::id, "g1"), Field(&CategoryGroupDto::id, "g2")));
}

// Both calls name the missing id in their message. Removing a group that does not exist is an
// error, not a silent success.
TEST_F(CategoryGroupsRepo, MissingGroupIsNotFound) {
    EXPECT_THAT(get(db, "nope"), IsError(ErrorKind::NotFound, "Category group not found: nope"));
    EXPECT_THAT(remove(db, "nope"), IsError(ErrorKind::NotFound, "Category group not found: nope"));
}

// Removing a group also deletes its categories, unless another table still refers to one of them.
// Here the budget row on u1 is what blocks the second removal.
TEST_F(CategoryGroupsRepo, RemoveTakesTheCategoriesUnlessOneIsReferenced) {
    add_group("free", "L1", "Free", 0);
    add_group("used", "L1", "Used", 1);
    add_category("f1", "free", "F1", 0);
    add_category("f2", "free", "F2", 0);
    add_category("u1", "used", "U1", 0);
    ASSERT_THAT(db.execute_batch(
                    "INSERT INTO budgets (id, ledger_id, category_id, year, month, created_at, "
                    "updated_at) VALUES ('b', 'L1', 'u1', 2024, 1, 'x', 'x')"),
                IsOk());

    EXPECT_THAT(remove(db, "free"), IsOk());
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM categories WHERE group_id = 'free'"), 0);

    EXPECT_THAT(remove(db, "used"),
                IsError(ErrorKind::StorageError, "FOREIGN KEY constraint failed"));
    // The refusal must leave everything in place: neither the group nor its category may be gone
    // after the failed call.
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM category_groups WHERE id = 'used'"), 1);
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM categories WHERE id = 'u1'"), 1);
}

// Each damaged value sits in the second group, after rows that read correctly. The whole call must
// still fail, so a caller never receives a shortened list that looks complete.
TEST_F(CategoryGroupsRepo, UnreadableColumnsFailTheWholeRead) {
    add_group("g1", "L1", "First", 0);
    add_group("g2", "L1", "Second", 1);
    add_category("ok", "g1", "Fine", 0);
    add_category("bad", "g2", "Broken", 0);

    // The nested read reports index 14 because the category's columns follow the group's in one
    // joined row. That fits eight group columns, 0 to 7, with the flag seventh among the
    // category's own: 8 + 6 = 14. Adding or reordering selected columns changes this message.
    ASSERT_THAT(db.execute_batch("UPDATE categories SET is_system_category = 1.5 WHERE id = 'bad'"),
                IsOk());
    EXPECT_THAT(list_with_categories(db, "L1"),
                IsError(ErrorKind::StorageError,
                        "Invalid column type Real at index: 14, name: is_system_category"));

    // The damaged category from the previous step is still there, yet get and list report only the
    // group's sort order, as they do not read categories.
    ASSERT_THAT(db.execute_batch("UPDATE category_groups SET sort_order = 'top' WHERE id = 'g2'"),
                IsOk());
    EXPECT_THAT(get(db, "g2"), IsError(ErrorKind::StorageError,
                                       "Invalid column type Text at index: 3, name: sort_order"));
    EXPECT_THAT(list(db, "L1"), IsError(ErrorKind::StorageError,
                                        "Invalid column type Text at index: 3, name: sort_order"));
}

}  // namespace
}  // namespace qm::db::repositories::category_groups
