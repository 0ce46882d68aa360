/*
 * Exercises the category repository's functions: reading, listing, finding system categories by
 * key, updating, removing, and counting or moving the transactions that refer to a category. The
 * fixture seeds ledgers, groups and one account, and each test adds its own categories and
 * transactions through helpers that use raw SQL, so the repository is not relied on to prepare its
 * own input. Results are checked through return values and through direct queries on the tables.
 * Two later tests go further: one plants values of the wrong type and expects each read to fail,
 * the other checks query plans on a large table.
 */
#include "db/repositories/categories.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "support/matchers.h"
#include "support/query_plan.h"
#include "support/test_db.h"

namespace qm::db::repositories::categories {
namespace {

using qm::testing::IsError;
using qm::testing::IsOk;
using qm::testing::query_int;
using qm::testing::query_text;
using ::testing::ElementsAre;
using ::testing::Field;
using types::dto::CategoryDto;

// Helpers store this as both creation and update time, so a test can tell a touched row from an
// untouched one by comparing against it.
constexpr const char* stamp = "2024-01-01T00:00:00.000Z";

// Expands to one matcher per id, so a list passes only if it has exactly these ids in this order.
auto ids_are(auto... ids) {
    return ElementsAre(Field(&CategoryDto::id, ids)...);
}

// Two ledgers; L1 has groups G1 and G2 and the account A1.
class CategoriesRepo : public qm::testing::DbTest {
  protected:
    void SetUp() override {
        ASSERT_THAT(db.execute_batch(R"sql(
            INSERT INTO ledgers (id, name, created_at, updated_at)
                VALUES ('L1', 'One', 'x', 'x'), ('L2', 'Two', 'x', 'x');
            INSERT INTO category_groups (id, ledger_id, name, created_at, updated_at)
                VALUES ('G1', 'L1', 'Bills', 'x', 'x'), ('G2', 'L1', 'Fun', 'x', 'x'),
                       ('H1', 'L2', 'Other', 'x', 'x');
            INSERT INTO accounts (id, ledger_id, name, account_type, created_at, updated_at)
                VALUES ('A1', 'L1', 'Cash', 'cash', 'x', 'x');
        )sql"),
                    IsOk());
    }

    // The ledger is copied from the group's row, so a category cannot be planted in a ledger other
    // than its group's. If the group does not exist, the SELECT yields nothing and SQLite reports
    // success with no row added, so a mistyped group shows up only in later checks. The system
    // flag is derived from whether a key is given, which keeps the two columns consistent.
    void add_category(const std::string& id, const std::string& group, const std::string& name,
                      int sort_order, std::optional<std::string> system_key = std::nullopt,
                      bool hidden = false) {
        ASSERT_THAT(db.execute("INSERT INTO categories (id, ledger_id, group_id, name, sort_order, "
                               "is_hidden, is_system_category, system_key, created_at, updated_at) "
                               "SELECT ?1, ledger_id, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8 "
                               "FROM category_groups WHERE id = ?2",
                               id, group, name, sort_order, hidden, system_key.has_value(),
                               system_key, stamp),
                    IsOk());
    }

    // Ledger L1 and account A1 are fixed, so this suits only categories of L1. Passing false for
    // budget_impact lets tests show that usage checks and moves ignore that column.
    void add_txn(const std::string& id, const std::string& category, bool budget_impact = true) {
        ASSERT_THAT(db.execute("INSERT INTO transactions (id, ledger_id, account_id, category_id, "
                               "amount_minor, date, budget_impact, created_at, updated_at) "
                               "VALUES (?1, 'L1', 'A1', ?2, 100, '2024-01-05', ?3, ?4, ?4)",
                               id, category, budget_impact, stamp),
                    IsOk());
    }
};

// Sort order, both flags and the system key are given values other than zero, false and null, so a
// column that was skipped or swapped would break the comparison.
TEST_F(CategoriesRepo, GetReadsEveryColumn) {
    add_category("C1", "G1", "Transfer", 3, "transfer", true);
    QM_ASSERT_OK_AND_ASSIGN(CategoryDto category, get(db, "C1"));
    EXPECT_EQ(category, (CategoryDto{.id = "C1",
                                     .ledger_id = "L1",
                                     .group_id = "G1",
                                     .name = "Transfer",
                                     .sort_order = 3,
                                     .is_hidden = true,
                                     .is_system_category = true,
                                     .system_key = "transfer",
                                     .created_at = stamp,
                                     .updated_at = stamp}));
}

TEST_F(CategoriesRepo, MissingCategoryIsNotFound) {
    EXPECT_THAT(get(db, "nope"), IsError(ErrorKind::NotFound, "Category not found: nope"));
    EXPECT_THAT(remove(db, "nope"), IsError(ErrorKind::NotFound, "Category not found: nope"));
    CategoryDto missing;
    missing.id = "nope";
    // A valid group is supplied so that the missing category is the only reason for the update to
    // fail. The final count confirms that the update did not insert a row instead.
    missing.group_id = "G1";
    EXPECT_THAT(update(db, missing), IsError(ErrorKind::NotFound, "Category not found: nope"));
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM categories"), 0);
}

// Names are compared by bytes, where capitals precede small letters, so "Zebra" comes before
// "apple" when both have sort order 1. Sort order wins over name, which is why "Aaa" with 2 is
// last. The ledger list mixes groups, so the G2 category with 0 leads.
TEST_F(CategoriesRepo, ListsOrderBySortOrderThenNameInByteOrder) {
    add_category("apple", "G1", "apple", 1);
    add_category("zebra", "G1", "Zebra", 1);
    add_category("first", "G2", "Rent", 0, "inflow", true);
    add_category("last", "G1", "Aaa", 2);
    add_category("elsewhere", "H1", "Aaa", 0);

    QM_ASSERT_OK_AND_ASSIGN(auto all, list(db, "L1"));
    EXPECT_THAT(all, ids_are("first", "zebra", "apple", "last"));
    QM_ASSERT_OK_AND_ASSIGN(auto group, list_by_group(db, "G1"));
    EXPECT_THAT(group, ids_are("zebra", "apple", "last"));
    QM_ASSERT_OK_AND_ASSIGN(auto none, list_by_group(db, "no-such-group"));
    EXPECT_TRUE(none.empty());
}

// One category has the key under an unrelated name, one has the name without a key, and one has
// the key in ledger L2. Only the first may be found for L1, so users can rename a system category
// without breaking the lookup.
TEST_F(CategoriesRepo, FindSystemCategoryLooksAtTheKeyAlone) {
    add_category("renamed", "G1", "Whatever", 0, "inflow");
    add_category("named", "G1", "Transfer", 0);  // the name of a system category, no key
    add_category("other", "H1", "Transfer", 0, "transfer");

    QM_ASSERT_OK_AND_ASSIGN(CategoryDto inflow,
                            find_system_category(db, "L1", SystemCategoryKey::Inflow));
    EXPECT_EQ(inflow.id, "renamed");
    EXPECT_THAT(find_system_category(db, "L1", SystemCategoryKey::Transfer),
                IsError(ErrorKind::NotFound, "System category 'transfer' not found for ledger L1"));
}

TEST_F(CategoriesRepo, EveryKeyFindsItsCategory) {
    struct Case {
        SystemCategoryKey key;
        const char* text;
    };
    const Case cases[] = {{SystemCategoryKey::Inflow, "inflow"},
                          {SystemCategoryKey::Transfer, "transfer"},
                          {SystemCategoryKey::AssetAdjustment, "asset_adjustment"},
                          {SystemCategoryKey::LoanInterestFees, "loan_interest_fees"}};
    // All the categories are added before the first lookup, so each lookup has to choose the right
    // one among several keys. The key text doubles as the id, which makes a wrong match visible.
    for (const Case& c : cases) add_category(c.text, "G1", c.text, 0, c.text);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(to_text(c.key), c.text);
        auto found = find_system_category(db, "L1", c.key);
        ASSERT_THAT(found, IsOk());
        EXPECT_EQ(found->id, c.text);
    }
}

// The count covers both transactions of "used", including the one with budget_impact false. A
// budget row alone does not count as a transaction.
TEST_F(CategoriesRepo, UsageChecks) {
    add_category("used", "G1", "Used", 0);
    add_category("budgeted", "G1", "Budgeted", 0);
    add_category("transfer", "G1", "Transfer", 0);
    add_txn("t1", "used");
    add_txn("t2", "used", false);
    // Account A2 has closed_at set, so the check below also proves that a closed account still
    // counts as using its transfer category.
    ASSERT_THAT(db.execute_batch(R"sql(
        INSERT INTO budgets (id, ledger_id, category_id, year, month, budgeted_minor, created_at,
                             updated_at) VALUES ('b', 'L1', 'budgeted', 2024, 1, 500, 'x', 'x');
        INSERT INTO accounts (id, ledger_id, name, account_type, closed_at, transfer_category_id,
                              created_at, updated_at)
            VALUES ('A2', 'L1', 'Loan', 'loan', 'x', 'transfer', 'x', 'x');
    )sql"),
                IsOk());

    EXPECT_EQ(count_transactions(db, "used").value_or(-1), 2);
    EXPECT_EQ(count_transactions(db, "budgeted").value_or(-1), 0);
    // The fallback is the opposite of the expected value in both checks, so an error can never
    // pass for the right answer.
    EXPECT_EQ(is_used_as_transfer_category(db, "transfer").value_or(false), true);
    EXPECT_EQ(is_used_as_transfer_category(db, "used").value_or(true), false);
}

// Both transactions of "from" must move, whatever their budget_impact, while t3 in another
// category keeps its old update time. A distinct count of 1 shows that the moved rows share one
// time value and do not each get their own.
TEST_F(CategoriesRepo, ReassignMovesEveryRowWithOneTimestamp) {
    add_category("from", "G1", "From", 0);
    add_category("to", "G1", "To", 0);
    add_category("other", "G1", "Other", 0);
    add_txn("t1", "from");
    add_txn("t2", "from", false);
    add_txn("t3", "other");

    ASSERT_THAT(reassign_transactions(db, "from", "to"), IsOk());
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM transactions WHERE category_id = 'to'"), 2);
    EXPECT_EQ(query_int(db,
                        "SELECT COUNT(DISTINCT updated_at) FROM transactions "
                        "WHERE category_id = 'to'"),
              1);
    EXPECT_NE(query_text(db, "SELECT updated_at FROM transactions WHERE id = 't1'"), stamp);
    EXPECT_EQ(query_text(db, "SELECT updated_at FROM transactions WHERE id = 't3'"), stamp);

    // No transactions are left in "from" at this point, so moving nothing must count as success
    // and not as NotFound.
    EXPECT_THAT(reassign_transactions(db, "from", "to"), IsOk());
}

// Every field except the id differs from the stored row. Group, name, sort order, hidden flag and
// update time are taken over; ledger, system flag, system key and creation time are kept. The
// update time comes from the caller's value and is not generated by the repository.
TEST_F(CategoriesRepo, UpdateWritesOnlyTheEditableColumns) {
    add_category("C1", "G1", "Transfer", 0, "transfer");
    CategoryDto changed{.id = "C1",
                        .ledger_id = "L2",
                        .group_id = "G2",
                        .name = "Moved",
                        .sort_order = 7,
                        .is_hidden = true,
                        .is_system_category = false,
                        .system_key = std::nullopt,
                        .created_at = "2030-01-01T00:00:00.000Z",
                        .updated_at = "2024-09-09T00:00:00.000Z"};
    ASSERT_THAT(update(db, changed), IsOk());

    QM_ASSERT_OK_AND_ASSIGN(CategoryDto stored, get(db, "C1"));
    EXPECT_EQ(stored, (CategoryDto{.id = "C1",
                                   .ledger_id = "L1",
                                   .group_id = "G2",
                                   .name = "Moved",
                                   .sort_order = 7,
                                   .is_hidden = true,
                                   .is_system_category = true,
                                   .system_key = "transfer",
                                   .created_at = stamp,
                                   .updated_at = "2024-09-09T00:00:00.000Z"}));
}

// Removal relies on the foreign key from transactions: the delete is refused while t1 refers to
// the category, and the row must still be there afterwards. Callers have to move the transactions
// first.
TEST_F(CategoriesRepo, RemoveRefusesAReferencedCategory) {
    add_category("used", "G1", "Used", 0);
    add_category("free", "G1", "Free", 0);
    add_txn("t1", "used");

    EXPECT_THAT(remove(db, "used"),
                IsError(ErrorKind::StorageError, "FOREIGN KEY constraint failed"));
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM categories WHERE id = 'used'"), 1);
    EXPECT_THAT(remove(db, "free"), IsOk());
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM categories WHERE id = 'free'"), 0);
}

TEST_F(CategoriesRepo, UnreadableColumnsAreStorageErrors) {
    struct Case {
        const char* name;
        const char* plant;
        const char* message;
    };
    // Each value survives in SQLite but cannot be read as the field's type. 3000000000 fits
    // SQLite's 64-bit integers but exceeds 2147483647, the 32-bit maximum, so it fails on range
    // and not on type. The column indexes in the messages count from zero.
    const Case cases[] = {
        {"sort order beyond 32 bits", "UPDATE categories SET sort_order = 3000000000",
         "Integer 3000000000 out of range at index 4"},
        {"flag stored as text", "UPDATE categories SET is_hidden = 'no'",
         "Invalid column type Text at index: 5, name: is_hidden"},
        {"name stored as a blob", "UPDATE categories SET name = X'00'",
         "Invalid column type Blob at index: 3, name: name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs an undamaged database, and a fresh one lacks the fixture's rows, so
        // SetUp is run again by hand before the category is added.
        db = qm::testing::fresh_db();
        SetUp();
        // The inflow key is needed so that the system category lookup reaches the damaged row;
        // without it the result would be NotFound.
        add_category("C1", "G1", "Rent", 0, "inflow");
        ASSERT_THAT(db.execute_batch(c.plant), IsOk());
        EXPECT_THAT(get(db, "C1"), IsError(ErrorKind::StorageError, c.message));
        EXPECT_THAT(list(db, "L1"), IsError(ErrorKind::StorageError, c.message));
        EXPECT_THAT(find_system_category(db, "L1", SystemCategoryKey::Inflow),
                    IsError(ErrorKind::StorageError, c.message));
    }
}

TEST_F(CategoriesRepo, TransactionQueriesUseTheLedgerIndex) {
    add_category("from", "G1", "From", 0);
    add_category("to", "G1", "To", 0);
    QM_ASSERT_OK_AND_ASSIGN(auto txn, Transaction::begin(db));
    QM_ASSERT_OK_AND_ASSIGN(auto insert,
                            db.prepare("INSERT INTO transactions (id, ledger_id, account_id, "
                                       "category_id, amount_minor, date, created_at, updated_at) "
                                       "VALUES (?1, 'L1', 'A1', ?2, 1, '2024-01-01', 'x', 'x')"));
    // Even numbers go to "from" and odd ones to "to", so each category holds 5,000 rows before the
    // move.
    for (int i = 0; i < 10'000; ++i) {
        insert.reset();
        insert.bind_all("T" + std::to_string(i), i % 2 == 0 ? "from" : "to");
        ASSERT_THAT(insert.run(), IsOk());
    }
    ASSERT_THAT(txn.commit(), IsOk());

    // Both calls run inside the lambda so that their plans are gathered together. The count must
    // come first, because the move leaves "from" empty.
    std::vector<std::string> plan = qm::testing::plans_of(db, [&] {
        EXPECT_EQ(count_transactions(db, "from").value_or(-1), 5'000);
        EXPECT_THAT(reassign_transactions(db, "from", "to"), IsOk());
    });
    SCOPED_TRACE(::testing::PrintToString(plan));
    int searches = 0;
    // Plan lines about other tables may appear, so the lines are filtered instead of compared with
    // a fixed list. AUTOMATIC is SQLite's mark for an index built on the fly for a single query,
    // which would hide the lack of a permanent one.
    for (const std::string& line : plan) {
        EXPECT_FALSE(line.starts_with("SCAN transactions"));
        EXPECT_EQ(line.find("AUTOMATIC"), std::string::npos);
        if (line.starts_with("SEARCH transactions USING")) ++searches;
    }
    // One search belongs to the count and one to the move. The total then proves the move was
    // complete: 5,000 + 5,000 = 10,000.
    EXPECT_EQ(searches, 2);
    EXPECT_EQ(count_transactions(db, "to").value_or(-1), 10'000);
}

}  // namespace
}  // namespace qm::db::repositories::categories
