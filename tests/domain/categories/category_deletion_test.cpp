#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "domain/categories/categories.h"
#include "domain/transactions/transactions.h"
#include "support/matchers.h"
#include "support/seed.h"
#include "support/test_db.h"

namespace qm::domain::categories {
namespace {

using qm::testing::IsError;
using qm::testing::IsOk;
using qm::testing::query_int;
using qm::testing::query_text;

// Ledger L: group G with A, B and Empty; group H; the loan account Car books to LC (in H);
// Checking (cash). Ledger M: group MG with category MX.
class CategoryDeletionTest : public qm::testing::DbTest {
  protected:
    void SetUp() override {
        using namespace qm::testing;
        seed_ledger(db, "L");
        seed_group(db, "L", "G", "Spending", 1);
        seed_group(db, "L", "H", "Debt", 2);
        seed_category(db, "L", "G", "A", "Dining", 1);
        seed_category(db, "L", "G", "B", "Food", 2);
        seed_category(db, "L", "G", "Empty", "Unused", 3);
        seed_category(db, "L", "H", "LC", "Car", 1);
        seed_account(db, "L", "checking", "Checking");
        seed_account(db, "L", "car", "Car Loan", "loan");
        seed_ledger(db, "M", "Other");
        seed_group(db, "M", "MG", "Other");
        seed_category(db, "M", "MG", "MX", "Foreign");
        exec("UPDATE accounts SET transfer_category_id = 'LC' WHERE id = 'car';");
    }

    void exec(const std::string& sql) { ASSERT_THAT(db.execute_batch(sql), IsOk()); }

    void spend(const std::string& category, int64_t amount, const std::string& date) {
        types::dto::CreateTransactionInput input{.account_id = "checking",
                                                 .category_id = category,
                                                 .payee = "Shop",
                                                 .memo = std::nullopt,
                                                 .amount_minor = amount,
                                                 .date = date};
        ASSERT_THAT(transactions::create_transaction(db, "L", input), IsOk());
    }

    void budget(const std::string& category, int month, int64_t budgeted) {
        exec(
            "INSERT INTO budgets (id, ledger_id, category_id, year, month, budgeted_minor, "
            "created_at, updated_at) VALUES ('" +
            category + "-" + std::to_string(month) + "', 'L', '" + category + "', 2024, " +
            std::to_string(month) + ", " + std::to_string(budgeted) + ", 'x', 'x');");
    }

    void rule(const std::string& id, const std::string& category, int revision) {
        exec(
            "INSERT INTO recurring_transactions (id, ledger_id, rule_kind, source_account_id, "
            "category_id, payee, amount_minor, start_date, next_date, interval_count, "
            "interval_unit, anchor_day, anchor_is_month_end, stopped_at, revision, created_at, "
            "updated_at) VALUES ('" +
            id + "', 'L', 'regular', 'checking', '" + category +
            "', 'Gym', -100, '2024-01-01', '2024-02-01', 1, 'month', 1, 0, 'x', " +
            std::to_string(revision) + ", 'x', 'x');");
    }

    std::string budget_rows(const std::string& category) {
        return query_text(db,
                          "SELECT COALESCE(group_concat(year || '-' || month || ' ' || "
                          "budgeted_minor || '/' || activity_minor || '/' || available_minor, "
                          "'; '), '') FROM (SELECT * FROM budgets WHERE category_id = '" +
                              category + "' ORDER BY year, month)");
    }

    // Everything a deletion could change.
    std::string snapshot() {
        return query_text(db,
                          "SELECT group_concat(id || ':' || group_id || ':' || sort_order || "
                          "':' || updated_at) FROM (SELECT * FROM categories ORDER BY id)") +
               " | " +
               query_text(db,
                          "SELECT group_concat(id) FROM (SELECT id FROM category_groups "
                          "ORDER BY id)") +
               " | " +
               query_text(db,
                          "SELECT COALESCE(group_concat(category_id || ':' || year || '-' || "
                          "month || ':' || budgeted_minor || '/' || activity_minor || '/' || "
                          "available_minor), '') FROM (SELECT * FROM budgets ORDER BY id)") +
               " | " +
               query_text(db,
                          "SELECT COALESCE(group_concat(id || ':' || category_id || ':' || "
                          "updated_at), '') FROM (SELECT * FROM transactions ORDER BY id)") +
               " | " +
               query_text(db,
                          "SELECT COALESCE(group_concat(id || ':' || category_id || ':' || "
                          "revision), '') FROM (SELECT * FROM recurring_transactions "
                          "ORDER BY id)");
    }
};

TEST_F(CategoryDeletionTest, MergeAddsBudgetsMovesRowsAndRulesAndRecomputesTheTarget) {
    budget("A", 3, 100);
    budget("A", 4, 0);
    budget("A", 5, 50);
    budget("B", 3, 20);
    spend("B", -700, "2024-01-20");
    spend("A", -300, "2024-04-10");
    rule("R", "A", 3);

    ASSERT_THAT(delete_category_with_optional_reassign(db, "A", "B"), IsOk());

    // 2024-01 and 2024-04 are new rows for B's activity; 2024-01 lies before every month of A
    // and is recomputed all the same.
    EXPECT_EQ(budget_rows("B"),
              "2024-1 0/-700/-700; 2024-3 120/0/120; 2024-4 0/-300/-180; "
              "2024-5 50/0/50");
    EXPECT_EQ(budget_rows("A"), "");
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM categories WHERE id = 'A'"), 0);
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM transactions WHERE category_id = 'B'"), 2);
    EXPECT_EQ(query_text(db,
                         "SELECT category_id || ' ' || revision || ' ' || (updated_at != 'x') "
                         "FROM recurring_transactions WHERE id = 'R'"),
              "B 4 1");
}

TEST_F(CategoryDeletionTest, MergeOfACategoryWithoutDataStillGivesTheTargetItsMonths) {
    spend("B", -700, "2024-02-03");

    ASSERT_THAT(delete_category_with_optional_reassign(db, "Empty", "B"), IsOk());

    EXPECT_EQ(budget_rows("B"), "2024-2 0/-700/-700");
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM categories WHERE id = 'Empty'"), 0);
}

TEST_F(CategoryDeletionTest, WithoutTargetOnlyACategoryWithoutDataGoes) {
    budget("Empty", 3, 0);
    ASSERT_THAT(delete_category_with_optional_reassign(db, "Empty", std::nullopt), IsOk());
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM categories WHERE id = 'Empty'"), 0);
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM budgets"), 0);

    struct Case {
        const char* name;
        const char* setup;
        const char* undo;
    };
    const Case cases[] = {
        {"a transaction",
         "INSERT INTO transactions (id, ledger_id, account_id, category_id, payee, amount_minor, "
         "date, budget_impact, running_balance_minor, created_at, updated_at) VALUES ('t', 'L', "
         "'checking', 'A', 'x', -5, '2024-03-01', 0, -5, 'x', 'x');",
         "DELETE FROM transactions;"},
        {"a budgeted amount",
         "INSERT INTO budgets (id, ledger_id, category_id, year, month, budgeted_minor, "
         "created_at, updated_at) VALUES ('b', 'L', 'A', 2024, 3, 5, 'x', 'x');",
         "DELETE FROM budgets;"},
        {"only a stopped rule",
         "INSERT INTO recurring_transactions (id, ledger_id, rule_kind, source_account_id, "
         "category_id, payee, amount_minor, start_date, next_date, interval_count, interval_unit, "
         "anchor_day, anchor_is_month_end, stopped_at, created_at, updated_at) VALUES ('r', 'L', "
         "'regular', 'checking', 'A', 'x', -1, '2024-01-01', '2024-02-01', 1, 'month', 1, 0, 'x', "
         "'x', 'x');",
         "DELETE FROM recurring_transactions;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec(c.setup);
        const std::string before = snapshot();
        EXPECT_THAT(delete_category_with_optional_reassign(db, "A", std::nullopt),
                    IsError(ErrorKind::Validation,
                            "Select a category to move this category's data before deleting it"));
        EXPECT_EQ(snapshot(), before);
        exec(c.undo);
    }
}

TEST_F(CategoryDeletionTest, RefusalsChangeNothing) {
    budget("A", 3, 100);
    spend("A", -300, "2024-03-10");
    struct Case {
        const char* name;
        const char* id;
        std::optional<std::string_view> target;
        ErrorKind kind;
        const char* message;
    };
    const Case cases[] = {
        {"system category", "L-inflow", "B", ErrorKind::Validation,
         "Cannot delete system categories"},
        {"transfer category", "LC", std::nullopt, ErrorKind::Conflict,
         "Cannot delete category used as a transfer category by an account"},
        {"transfer category with target", "LC", "B", ErrorKind::Conflict,
         "Cannot delete category used as a transfer category by an account"},
        {"into itself", "A", "A", ErrorKind::Validation, "Cannot reassign to the same category"},
        {"empty into itself", "Empty", "Empty", ErrorKind::Validation,
         "Cannot reassign to the same category"},
        {"other ledger", "A", "MX", ErrorKind::Validation,
         "Target category must belong to the same ledger"},
        {"system target", "A", "L-transfer", ErrorKind::Validation,
         "Cannot reassign to a system category"},
        {"missing target", "A", "", ErrorKind::NotFound, "Category not found: "},
        {"missing category", "nope", "B", ErrorKind::NotFound, "Category not found: nope"},
    };
    const std::string before = snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(delete_category_with_optional_reassign(db, c.id, c.target),
                    IsError(c.kind, c.message));
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(CategoryDeletionTest, AFailurePartWayThroughTheMergeLeavesNothingChanged) {
    budget("A", 3, 100);
    budget("B", 3, 20);
    spend("A", -300, "2024-03-10");
    rule("R", "A", 1);
    struct Case {
        const char* name;
        const char* setup;
        const char* undo;
        ErrorKind kind;
        const char* message;
    };
    const Case cases[] = {
        {"rule move",
         "CREATE TEMP TRIGGER t BEFORE UPDATE ON recurring_transactions "
         "BEGIN SELECT RAISE(ABORT, 'rules locked'); END;",
         "DROP TRIGGER t;", ErrorKind::StorageError, "rules locked"},
        {"budget recomputation",
         "CREATE TEMP TRIGGER t BEFORE UPDATE OF activity_minor ON budgets "
         "BEGIN SELECT RAISE(ABORT, 'budgets locked'); END;",
         "DROP TRIGGER t;", ErrorKind::StorageError, "budgets locked"},
        {"budgeted sum beyond 64 bits",
         "UPDATE budgets SET budgeted_minor = 9223372036854775807 WHERE category_id = 'A';",
         "UPDATE budgets SET budgeted_minor = 100 WHERE category_id = 'A';", ErrorKind::Validation,
         "Budgeted amount is out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec(c.setup);
        const std::string before = snapshot();
        EXPECT_THAT(delete_category_with_optional_reassign(db, "A", "B"),
                    IsError(c.kind, c.message));
        EXPECT_EQ(snapshot(), before);
        exec(c.undo);
    }
}

TEST_F(CategoryDeletionTest, GroupDeletionMovesItsCategoriesToTheEndOfTheTarget) {
    struct Case {
        const char* name;
        int target_largest;  // -1: the target group has no categories
        const char* expected;
    };
    const Case cases[] = {
        {"after sort order 7", 7, "A:T:8:1,B:T:9:0,Empty:T:10:0"},
        {"into an empty group", -1, "A:T:0:1,B:T:1:0,Empty:T:2:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db = qm::testing::fresh_db();
        SetUp();
        qm::testing::seed_group(db, "L", "T", "Target", 5);
        if (c.target_largest >= 0) {
            qm::testing::seed_category(db, "L", "T", "T1", "Kept", c.target_largest);
        }
        exec("UPDATE categories SET is_hidden = 1 WHERE id = 'A';");
        spend("A", -300, "2024-03-10");

        ASSERT_THAT(delete_category_group_with_optional_reassign(db, "G", "T"), IsOk());

        EXPECT_EQ(query_text(db,
                             "SELECT group_concat(id || ':' || group_id || ':' || sort_order "
                             "|| ':' || is_hidden) FROM (SELECT * FROM categories WHERE id "
                             "IN ('A', 'B', 'Empty') ORDER BY sort_order)"),
                  c.expected);
        EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM category_groups WHERE id = 'G'"), 0);
        EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM transactions WHERE category_id = 'A'"), 1);
    }
}

TEST_F(CategoryDeletionTest, GroupDeletionRefusalsAndFailuresChangeNothing) {
    qm::testing::seed_group(db, "L", "Bare", "Nothing here", 3);
    struct Case {
        const char* name;
        const char* id;
        std::optional<std::string_view> target;
        ErrorKind kind;
        const char* message;
    };
    const Case cases[] = {
        {"system group", "L-sys", "H", ErrorKind::Validation,
         "Cannot delete system category groups"},
        {"categories without target", "G", std::nullopt, ErrorKind::Validation,
         "Select a group to move this group's categories before deleting it"},
        {"into itself", "G", "G", ErrorKind::Validation,
         "Cannot reassign categories to the group being deleted"},
        {"empty into itself", "Bare", "Bare", ErrorKind::Validation,
         "Cannot reassign categories to the group being deleted"},
        {"other ledger", "G", "MG", ErrorKind::Validation,
         "Target group must belong to the same ledger"},
        {"system target", "G", "L-sys", ErrorKind::Validation,
         "Cannot reassign to a system category group"},
        {"missing target", "G", "nope", ErrorKind::NotFound, "Category group not found: nope"},
        {"missing group", "nope", "H", ErrorKind::NotFound, "Category group not found: nope"},
    };
    const std::string before = snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(delete_category_group_with_optional_reassign(db, c.id, c.target),
                    IsError(c.kind, c.message));
        EXPECT_EQ(snapshot(), before);
    }

    exec(
        "CREATE TEMP TRIGGER t BEFORE UPDATE ON categories WHEN OLD.id = 'B' "
        "BEGIN SELECT RAISE(ABORT, 'category locked'); END;");
    EXPECT_THAT(delete_category_group_with_optional_reassign(db, "G", "H"),
                IsError(ErrorKind::StorageError, "category locked"));
    EXPECT_EQ(snapshot(), before);
    exec("DROP TRIGGER t;");

    ASSERT_THAT(delete_category_group_with_optional_reassign(db, "Bare", std::nullopt), IsOk());
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM category_groups WHERE id = 'Bare'"), 0);
}

}  // namespace
}  // namespace qm::domain::categories
