/*
 * Runs the category and category group commands by name with JSON arguments against a seeded
 * database, then checks both the reply and the rows left behind. `ok` gives the value of a
 * successful call and `error` that of a refused one, while `states` or a direct query shows what
 * was stored. Calls within a test build on each other, so their order matters: later expectations
 * start from rows that earlier calls wrote. Refusals are often followed by a query, because the
 * batch commands keep what they wrote before the failing entry. The last test poisons the shared
 * state and expects the commands it lists to refuse.
 */
#include "commands/categories/categories.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "support/command_test.h"
#include "support/seed.h"
#include "support/test_db.h"

namespace qm::commands::categories {
namespace {

using nlohmann::json;
using qm::testing::query_int;
using qm::testing::query_text;

// Compared with updated_at after an update with an empty input, which must show another value.
constexpr const char* stamp = "2024-01-01T00:00:00.000Z";

// Builds the object that commands answer with when they refuse a request they could read.
// Arguments that do not parse are answered with a plain JSON string instead, so those expectations
// are written without this helper.
json envelope(const std::string& code, const std::string& message) {
    return json{{"code", code}, {"message", message}};
}

// Ledger L: the system group (sort 0) with its categories at 0 to 3, group g1 (sort 1) with
// c1 (1), c2 (2) and the hidden c3 (5), the empty group g2 (sort 3). Ledger M: group mg with m1.
class CategoryCommands : public qm::testing::CommandTest {
  protected:
    // After this there are 12 categories: four system ones in each ledger, three in g1 and m1 in
    // mg. Several tests count rows or trace sort orders from these numbers, so a change here moves
    // their expected values. c3 is seeded like the others and hidden afterwards.
    void SetUp() override {
        qm::testing::seed_ledger(db(), "L");
        qm::testing::seed_ledger(db(), "M", "Other");
        qm::testing::seed_group(db(), "L", "g1", "Everyday", 1);
        qm::testing::seed_category(db(), "L", "g1", "c1", "Groceries", 1);
        qm::testing::seed_category(db(), "L", "g1", "c2", "Dining", 2);
        qm::testing::seed_category(db(), "L", "g1", "c3", "Old", 5);
        qm::testing::seed_group(db(), "L", "g2", "Bills", 3);
        qm::testing::seed_group(db(), "M", "mg", "Debts");
        qm::testing::seed_category(db(), "M", "mg", "m1", "Debt");
        exec("UPDATE categories SET is_hidden = 1 WHERE id = 'c3';");
    }

    // ASSERT_TRUE returns from this function only, which is why it must return void. A failing
    // batch marks the test as failed, but the caller carries on with its next line.
    void exec(const std::string& sql) { ASSERT_TRUE(db().execute_batch(sql)) << sql; }

    // "id:sort_order:is_hidden" of the given rows, in id order.
    std::string states(const std::string& table, const std::string& ids) {
        // The inner select sorts the rows before group_concat joins them with spaces. Capitals
        // sort first, so L-inflow comes before c1. `ids` is pasted into the IN list and must
        // already carry its SQL quotes; an id without a row is simply absent from the result. For
        // c3 as seeded the part reads c3:5:1.
        return query_text(db(),
                          "SELECT group_concat(s, ' ') FROM (SELECT id || ':' || "
                          "sort_order || ':' || is_hidden AS s FROM " +
                              table + " WHERE id IN (" + ids + ") ORDER BY id)");
    }

    // Throws while the lock guard is alive, so the guard is destroyed by stack unwinding and the
    // state counts as poisoned from then on. The guard needs a name, because a temporary would be
    // gone before the throw. Catching the exception here lets the test go on and call commands.
    void poison() {
        try {
            auto lock = state.lock();
            throw std::runtime_error("handler failed");
        } catch (const std::runtime_error&) {
        }
    }
};

// An empty group starts at 0. Otherwise the new row takes the largest sort order plus one and gaps
// are not filled: g1 holds 1, 2 and 5, so the next is 6 and not 3.
TEST_F(CategoryCommands, NewCategoriesGoAfterTheLargestSortOrderOfTheirGroup) {
    json rent = ok("category_create", R"({"ledgerId":"L","groupId":"g2","name":"  Rent  "})");
    EXPECT_EQ(rent["name"], "Rent");
    EXPECT_EQ(rent["sort_order"], 0);
    EXPECT_EQ(rent["ledger_id"], "L");
    EXPECT_EQ(rent["group_id"], "g2");
    EXPECT_EQ(rent["is_hidden"], false);
    EXPECT_EQ(rent["is_system_category"], false);
    EXPECT_EQ(rent["system_key"], nullptr);
    EXPECT_EQ(rent["created_at"], rent["updated_at"]);
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM categories WHERE name = 'Rent'"), 1);

    // The largest sort order counts even when its category is hidden or a system category.
    EXPECT_EQ(ok("category_create",
                 R"({"ledgerId":"L","groupId":"g1","name":"Groceries"})")["sort_order"],
              6);
    // L-sys holds 0 to 3, so the next is 4. The system group accepts a user's own category.
    EXPECT_EQ(
        ok("category_create", R"({"ledgerId":"L","groupId":"L-sys","name":"Mine"})")["sort_order"],
        4);

    struct Case {
        const char* name;
        const char* args;
        json reply;
    };
    // In the raw string the \t stays two characters until the JSON parser turns it into a tab, so
    // that name is blank once trimmed. mg exists but belongs to M, which is a validation error,
    // while an id without a row gives not_found.
    const Case cases[] = {
        {"blank name", R"({"ledgerId":"L","groupId":"g2","name":" \t "})",
         envelope("validation", "Category name is required")},
        {"group of another ledger", R"({"ledgerId":"L","groupId":"mg","name":"X"})",
         envelope("validation", "Category group must belong to the same ledger")},
        {"missing group", R"({"ledgerId":"L","groupId":"nope","name":"X"})",
         envelope("not_found", "Category group not found: nope")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error("category_create", c.args), c.reply);
    }
    // The 12 seeded rows and the three created above make 15, so the refused calls inserted
    // nothing.
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM categories"), 15);
}

// An update may set the largest 32-bit sort order; the next row placed after it renumbers its
// group 0, 1, … in list order instead of being refused for ever.
TEST_F(CategoryCommands, AMaximalSortOrderIsRenumberedAwayByTheNextRowPlacedAfterIt) {
    // c1 now sorts last in g1, behind c2 at 2 and c3 at 5, and no larger value is left for a new
    // row. The renumbering gives c2 0, c3 1 and c1 2, so More takes 3. The hidden c3 takes part
    // and stays hidden.
    ok("category_update", R"({"id":"c1","input":{"sort_order":2147483647}})");
    json more = ok("category_create", R"({"ledgerId":"L","groupId":"g1","name":"More"})");
    EXPECT_EQ(more["sort_order"], 3);
    EXPECT_EQ(states("categories", "'c1','c2','c3'"), "c1:2:0 c2:0:0 c3:1:1");

    // The same holds for the groups of a ledger: L-sys at 0, g2 at 3 and g1 at the limit become 0,
    // 1 and 2, and Savings takes 3. The system group is renumbered along with the rest.
    ok("category_group_update", R"({"id":"g1","input":{"sort_order":2147483647}})");
    json savings = ok("category_group_create", R"({"ledgerId":"L","name":"Savings"})");
    EXPECT_EQ(savings["sort_order"], 3);
    EXPECT_EQ(states("category_groups", "'L-sys','g1','g2'"), "L-sys:0:0 g1:2:0 g2:1:0");

    // Moving a group's categories into one that ends at the limit.
    ok("category_update", R"({"id":"m1","input":{"sort_order":2147483646}})");
    // One value is still free above Debt, but two categories will move. A could take 2147483647
    // and B would then have none, so mg has to be renumbered.
    json other = ok("category_group_create", R"({"ledgerId":"M","name":"Other"})");
    ok("category_create",
       R"({"ledgerId":"M","groupId":")" + other["id"].get<std::string>() + R"(","name":"A"})");
    ok("category_create",
       R"({"ledgerId":"M","groupId":")" + other["id"].get<std::string>() + R"(","name":"B"})");
    ok("category_group_delete",
       R"({"id":")" + other["id"].get<std::string>() + R"(","reassignToGroupId":"mg"})");
    // The moved rows follow the target group's own row and keep their order, A before B.
    EXPECT_EQ(query_text(db(),
                         "SELECT group_concat(name || ':' || sort_order, ' ') FROM (SELECT name, "
                         "sort_order FROM categories WHERE group_id = 'mg' ORDER BY sort_order)"),
              "Debt:0 A:1 B:2");
}

TEST_F(CategoryCommands, NewGroupsGoAfterTheLedgersLargestSortOrder) {
    // The largest sort order in L is 3, on g2, so the new group gets 4 although 2 is free.
    json group = ok("category_group_create", R"({"ledgerId":"L","name":" Savings "})");
    EXPECT_EQ(group["name"], "Savings");
    EXPECT_EQ(group["sort_order"], 4);
    EXPECT_EQ(group["is_hidden"], false);
    EXPECT_EQ(group["is_system_category_group"], false);
    // Indexing a non-const json object with an absent key yields null, so this holds for a null
    // value and for a reply without the key.
    EXPECT_EQ(group["categories"], nullptr);

    EXPECT_EQ(error("category_group_create", R"({"ledgerId":"L","name":"  "})"),
              envelope("validation", "Category group name is required"));
    EXPECT_EQ(error("category_group_create", R"({"ledgerId":"nope","name":"X"})"),
              envelope("not_found", "Ledger not found: nope"));
    // Three seeded groups and Savings make four.
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM category_groups WHERE ledger_id = 'L'"), 4);
}

TEST_F(CategoryCommands, UpdateCategoryAppliesTheGivenFieldsAndRefusesSystemCategories) {
    // The empty input is refused too, so a system category is turned away whatever fields are
    // given.
    for (const char* input : {R"({"is_hidden":true})", "{}"}) {
        SCOPED_TRACE(input);
        EXPECT_EQ(
            error("category_update", std::string(R"({"id":"L-inflow","input":)") + input + "}"),
            envelope("validation", "Cannot update system categories"));
    }

    // For an ordinary category an empty input is valid: the name stays and updated_at is still
    // renewed.
    json stamped = ok("category_update", R"({"id":"c1","input":{}})");
    EXPECT_EQ(stamped["name"], "Groceries");
    EXPECT_NE(stamped["updated_at"], stamp);

    // A move keeps the sort order. c2 arrives in L-sys with 2, which is already in use there, so
    // sort orders within a group need not be unique.
    json moved = ok("category_update", R"({"id":"c2","input":{"group_id":"L-sys"}})");
    EXPECT_EQ(moved["group_id"], "L-sys");
    EXPECT_EQ(moved["sort_order"], 2);

    json changed = ok("category_update", R"({"id":"c1","input":{"name":" Food ",)"
                                         R"("group_id":"g2","sort_order":9,"is_hidden":true}})");
    EXPECT_EQ(changed["name"], "Food");
    EXPECT_EQ(changed["group_id"], "g2");
    EXPECT_EQ(changed["sort_order"], 9);
    EXPECT_EQ(changed["is_hidden"], true);
    // The columns are joined without separators: Food, g2, 9 and 1 read Foodg291, so the stored
    // row agrees with the reply.
    EXPECT_EQ(query_text(db(),
                         "SELECT name || group_id || sort_order || is_hidden FROM "
                         "categories WHERE id = 'c1'"),
              "Foodg291");

    // `reply` is json and not a pair of strings because a missing argument is answered with a
    // plain string, as in the last case.
    struct Case {
        const char* name;
        const char* args;
        json reply;
    };
    const Case cases[] = {
        {"blank name", R"({"id":"c1","input":{"name":" "}})",
         envelope("validation", "Category name is required")},
        {"group of another ledger", R"({"id":"c1","input":{"group_id":"mg"}})",
         envelope("validation", "Target group must belong to the same ledger")},
        {"missing group", R"({"id":"c1","input":{"group_id":"nope"}})",
         envelope("not_found", "Category group not found: nope")},
        {"missing category", R"({"id":"nope","input":{}})",
         envelope("not_found", "Category not found: nope")},
        {"input is required", R"({"id":"c1"})",
         "invalid args `input` for command `category_update`: command category_update missing "
         "required key input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error("category_update", c.args), c.reply);
    }
    // c1 still has the values of the last successful update, so the refusals changed neither its
    // name nor its group.
    EXPECT_EQ(query_text(db(), "SELECT name || group_id FROM categories WHERE id = 'c1'"),
              "Foodg2");
}

TEST_F(CategoryCommands, HidingOneCategoryAcceptsSystemCategoriesAndOnlyBooleans) {
    // category_update refuses this same category, but its visibility may be changed through this
    // command.
    json hidden = ok("category_set_hidden", R"({"id":"L-inflow","isHidden":true})");
    EXPECT_EQ(hidden["is_hidden"], true);
    EXPECT_EQ(hidden["system_key"], "inflow");
    EXPECT_EQ(states("categories", "'L-inflow'"), "L-inflow:0:1");

    // A string that spells a boolean is not converted.
    EXPECT_EQ(error("category_set_hidden", R"({"id":"c1","isHidden":"true"})"),
              "invalid args `isHidden` for command `category_set_hidden`: invalid type: string "
              "\"true\", expected a boolean");
    EXPECT_EQ(error("category_set_hidden", R"({"id":"nope","isHidden":false})"),
              envelope("not_found", "Category not found: nope"));
}

TEST_F(CategoryCommands, BulkVisibilityCountsEveryRowAndKeepsWhatCameBeforeARefusal) {
    // The count is of rows, not of changes: one for g1, three for its categories and one for
    // L-inflow make 5. c3 was already hidden and counts all the same. A group change carries its
    // categories along, and "cat" is accepted for a category.
    EXPECT_EQ(
        ok("category_visibility_bulk", R"({"changes":[)"
                                       R"({"id":"g1","type":"group","is_hidden":true},)"
                                       R"({"id":"L-inflow","type":"cat","is_hidden":true}]})"),
        5);
    EXPECT_EQ(states("category_groups", "'g1'"), "g1:1:1");
    EXPECT_EQ(states("categories", "'c1','c2','c3','L-inflow'"),
              "L-inflow:0:1 c1:1:1 c2:2:1 c3:5:1");

    // Changes are applied in order and not rolled back. c1 is made visible, then the type "Group",
    // refused for its capital letter, ends the call before g2 is touched.
    EXPECT_EQ(
        error("category_visibility_bulk", R"({"changes":[)"
                                          R"({"id":"c1","type":"category","is_hidden":false},)"
                                          R"({"id":"g2","type":"Group","is_hidden":true}]})"),
        envelope("validation", "Invalid type: 'Group'. Must be 'category' or 'group'"));
    EXPECT_EQ(states("categories", "'c1'"), "c1:1:0");
    EXPECT_EQ(states("category_groups", "'g2'"), "g2:3:0");

    // "category_group" names a group as well. g2 has no categories, so its own row is the only one
    // counted.
    EXPECT_EQ(
        ok("category_visibility_bulk", R"({"changes":[)"
                                       R"({"id":"g2","type":"category_group","is_hidden":true}]})"),
        1);
    EXPECT_EQ(ok("category_visibility_bulk", R"({"changes":[]})"), 0);
    EXPECT_EQ(error("category_visibility_bulk", R"({"changes":[{"id":"c1","type":"cat"}]})"),
              "invalid args `changes` for command `category_visibility_bulk`: missing field "
              "`is_hidden`");
}

TEST_F(CategoryCommands, UpdateGroupChangesTheGroupAloneAndRefusesTheSystemGroup) {
    // Unlike a group change in category_visibility_bulk, this does not reach the categories: c1
    // stays visible inside the hidden g1.
    json group = ok("category_group_update", R"({"id":"g1","input":{"name":" Daily ",)"
                                             R"("sort_order":7,"is_hidden":true}})");
    EXPECT_EQ(group["name"], "Daily");
    EXPECT_EQ(group["sort_order"], 7);
    EXPECT_EQ(group["is_hidden"], true);
    EXPECT_EQ(group["categories"], nullptr);
    EXPECT_EQ(states("categories", "'c1','c3'"), "c1:1:0 c3:5:1");

    EXPECT_EQ(error("category_group_update", R"({"id":"L-sys","input":{"is_hidden":true}})"),
              envelope("validation", "Cannot update system category groups"));
    EXPECT_EQ(error("category_group_update", R"({"id":"g1","input":{"name":""}})"),
              envelope("validation", "Category group name is required"));
    EXPECT_EQ(error("category_group_update", R"({"id":"nope","input":{}})"),
              envelope("not_found", "Category group not found: nope"));
    EXPECT_EQ(query_text(db(), "SELECT name FROM category_groups WHERE id = 'g1'"), "Daily");
}

TEST_F(CategoryCommands, ReorderNumbersByPositionSkippingSystemCategories) {
    // u1 and u2 are ordinary categories inside the system group. Both start at 9, so a new number
    // shows.
    qm::testing::seed_category(db(), "L", "L-sys", "u1", "One", 9);
    qm::testing::seed_category(db(), "L", "L-sys", "u2", "Two", 9);

    // Positions count from 1, and a system category in the list uses one up: L-transfer stands
    // first, so u2 gets 2 and u1 gets 3. The command has no value to return, so success comes with
    // the text null.
    EXPECT_EQ(call("category_group_reorder_categories",
                   R"({"groupId":"L-sys","categoryIds":["L-transfer","u2","u1"]})"),
              (Reply{true, "null"}));
    EXPECT_EQ(states("categories", "'L-transfer','u1','u2'"), "L-transfer:1:0 u1:3:0 u2:2:0");

    // The last place of a repeated id decides: c1 stands first and third and ends at 3.
    ok("category_group_reorder_categories", R"({"groupId":"g1","categoryIds":["c1","c2","c1"]})");
    EXPECT_EQ(states("categories", "'c1','c2'"), "c1:3:0 c2:2:0");

    // c3 gets 1 before m1, which sits in mg, ends the call. That write stays, and c2 keeps the 2
    // from the call above instead of taking 3.
    EXPECT_EQ(error("category_group_reorder_categories",
                    R"({"groupId":"g1","categoryIds":["c3","m1","c2"]})"),
              envelope("validation", "Category m1 does not belong to group g1"));
    EXPECT_EQ(states("categories", "'c2','c3'"), "c2:2:0 c3:1:1");
}

TEST_F(CategoryCommands, BatchSortOrdersKeepTheGroupsWrittenBeforeAMissingOne) {
    // The updates run in list order: g2 is written, the unknown id stops the call, and g1 keeps
    // its seeded 1.
    EXPECT_EQ(error("category_group_batch_update_sort_orders",
                    R"({"updates":[{"id":"g2","sort_order":10},{"id":"nope","sort_order":1},)"
                    R"({"id":"g1","sort_order":20}]})"),
              envelope("not_found", "Category group not found: nope"));
    EXPECT_EQ(states("category_groups", "'g1','g2'"), "g1:1:0 g2:10:0");

    // The system group may be moved here and a negative value is accepted, although
    // category_group_update refuses that group.
    EXPECT_EQ(ok("category_group_batch_update_sort_orders",
                 R"({"updates":[{"id":"L-sys","sort_order":-1},{"id":"g1","sort_order":0}]})"),
              2);
    EXPECT_EQ(states("category_groups", "'L-sys','g1'"), "L-sys:-1:0 g1:0:0");
    EXPECT_EQ(ok("category_group_batch_update_sort_orders", R"({"updates":[]})"), 0);
    EXPECT_EQ(error("category_group_batch_update_sort_orders", R"({"updates":[{"id":"g1"}]})"),
              "invalid args `updates` for command `category_group_batch_update_sort_orders`: "
              "missing field `sort_order`");
}

TEST_F(CategoryCommands, DeletionInfoReportsWhatADeletionWouldTouch) {
    qm::testing::seed_account(db(), "L", "acc", "Checking");
    qm::testing::seed_account(db(), "L", "trk", "House", "tracking");
    // c3 becomes the transfer category of account trk. The other rows probe what counts: t2 has no
    // budget impact, b1 assigns 0 where b2 assigns 50, and the rule has a stopped_at value.
    exec(
        "UPDATE accounts SET transfer_category_id = 'c3' WHERE id = 'trk';"
        "INSERT INTO transactions (id, ledger_id, account_id, category_id, payee, amount_minor, "
        "date, budget_impact, created_at, updated_at) VALUES "
        "('t1', 'L', 'acc', 'c1', 'Shop', -5, '2024-02-01', 1, 'x', 'x'),"
        "('t2', 'L', 'acc', 'c1', 'Shop', -6, '2024-02-02', 0, 'x', 'x');"
        "INSERT INTO budgets (id, ledger_id, category_id, year, month, budgeted_minor, "
        "created_at, updated_at) VALUES ('b1', 'L', 'c1', 2024, 1, 0, 'x', 'x'),"
        "('b2', 'L', 'c1', 2024, 2, 50, 'x', 'x');"
        "INSERT INTO recurring_transactions (id, ledger_id, rule_kind, source_account_id, "
        "category_id, payee, amount_minor, start_date, next_date, interval_count, interval_unit, "
        "anchor_day, anchor_is_month_end, stopped_at, created_at, updated_at) VALUES "
        "('rule', 'L', 'regular', 'acc', 'c2', 'Cafe', -10, '2024-01-01', '2024-02-01', 1, "
        "'month', 1, 0, 'x', 'x', 'x');");

    auto info = [&](const std::string& id) {
        return ok("category_deletion_info", json{{"id", id}}.dump());
    };
    // Both transactions count, t2 included, but of the budgets only b2 does, because b1 holds 0.
    // Having data to move does not prevent deletion.
    EXPECT_EQ(info("c1"), json::parse(R"({"transaction_count":2,"budget_assignment_count":1,)"
                                      R"("recurring_rule_count":0,"has_data_to_move":true,)"
                                      R"("can_delete":true})"));
    // A stopped rule still counts, and it is enough by itself to make data to move.
    EXPECT_EQ(info("c2"), json::parse(R"({"transaction_count":0,"budget_assignment_count":0,)"
                                      R"("recurring_rule_count":1,"has_data_to_move":true,)"
                                      R"("can_delete":true})"));
    // The two flags are independent: c3 has nothing to move and still cannot be deleted, being the
    // transfer category of trk.
    EXPECT_EQ(info("c3")["can_delete"], false);
    EXPECT_EQ(info("c3")["has_data_to_move"], false);
    EXPECT_EQ(info("L-inflow")["can_delete"], false);
    EXPECT_EQ(error("category_deletion_info", R"({"id":"nope"})"),
              envelope("not_found", "Category not found: nope"));

    // The group sums up its categories, and the two transactions are those of c1. It reports
    // can_delete as true although c3 inside it reports false.
    EXPECT_EQ(ok("category_group_deletion_info", R"({"id":"g1"})"),
              json::parse(R"({"category_count":3,"visible_category_count":2,)"
                          R"("hidden_category_count":1,"total_transaction_count":2,)"
                          R"("can_delete":true})"));
    EXPECT_EQ(ok("category_group_deletion_info", R"({"id":"L-sys"})")["can_delete"], false);
    EXPECT_EQ(error("category_group_deletion_info", R"({"id":"nope"})"),
              envelope("not_found", "Category group not found: nope"));
}

TEST_F(CategoryCommands, ListsIncludeSystemAndHiddenRecords) {
    qm::testing::seed_ledger(db(), "N", "Fresh");

    json groups = ok("category_group_list", R"({"ledgerId":"N"})");
    // ASSERT stops the test here, so groups[0] is not read from an empty array.
    ASSERT_EQ(groups.size(), 1U);
    EXPECT_EQ(groups[0]["name"], "Account Activity");
    EXPECT_EQ(groups[0]["categories"].size(), 4U);
    // An unknown ledger gives an empty list, while category_group_create answers not_found for
    // one.
    EXPECT_EQ(ok("category_group_list", R"({"ledgerId":"nope"})"), json::array());

    std::vector<std::string> ids;
    for (const json& category : ok("category_list", R"({"ledgerId":"M"})")) {
        ids.push_back(category["id"]);
    }
    // m1 stands between two system categories, so the list does not keep the categories of a group
    // together.
    EXPECT_EQ(ids, (std::vector<std::string>{"M-inflow", "m1", "M-transfer", "M-asset-adjustment",
                                             "M-loan-interest"}));
    // Four system categories and the three of g1, with the hidden c3 among them.
    EXPECT_EQ(ok("category_list", R"({"ledgerId":"L"})").size(), 7U);
}

TEST_F(CategoryCommands, APoisonedStateRefusesEveryCommand) {
    poison();
    // The arguments are well formed and name seeded rows, so the poisoned lock is what causes the
    // refusal. Even empty lists of changes or updates, which otherwise succeed with 0, are turned
    // away.
    const std::pair<const char*, const char*> calls[] = {
        {"category_list", R"({"ledgerId":"L"})"},
        {"category_create", R"({"ledgerId":"L","groupId":"g1","name":"X"})"},
        {"category_update", R"({"id":"c1","input":{}})"},
        {"category_set_hidden", R"({"id":"c1","isHidden":true})"},
        {"category_visibility_bulk", R"({"changes":[]})"},
        {"category_deletion_info", R"({"id":"c1"})"},
        {"category_group_list", R"({"ledgerId":"L"})"},
        {"category_group_create", R"({"ledgerId":"L","name":"X"})"},
        {"category_group_update", R"({"id":"g1","input":{}})"},
        {"category_group_reorder_categories", R"({"groupId":"g1","categoryIds":[]})"},
        {"category_group_batch_update_sort_orders", R"({"updates":[]})"},
        {"category_group_deletion_info", R"({"id":"g1"})"},
    };
    for (const auto& [name, args] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(error(name, args),
                  envelope("internal", "poisoned lock: another task failed inside"));
    }
    // The refused calls must not have left an event in the sink.
    EXPECT_TRUE(sink.events().empty());
}

}  // namespace
}  // namespace qm::commands::categories
