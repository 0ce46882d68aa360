/*
 * Runs the YNAB import into a seeded ledger, then compares the returned result with the rows SQL
 * reads back. A test fills `data`, calls run() and queries the same connection. Problems in the
 * export come back as an OK Result with success false and a list of messages, while a ledger in
 * the wrong state gives an error Result. Either way the writes of that run must be gone
 * afterwards. A ledger left pending can be imported into again, and one test does so on the same
 * database.
 */
#include "domain/imports/ynab/write_out.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>
#include <map>
#include <string>

#include "domain/categories/categories.h"
#include "domain/imports/ynab/ynab_fixture.h"
#include "support/budget_rule.h"
#include "support/matchers.h"
#include "support/test_db.h"

namespace qm::domain::imports::ynab {
namespace {

using qm::testing::IsError;
using qm::testing::query_int;
using qm::testing::query_text;
using testing::account;
using testing::row;

class YnabWriteOut : public qm::testing::DbTest {
  protected:
    // The sort-order test also calls this by hand after swapping in a new database, so it must do
    // nothing beyond seeding `db`.
    void SetUp() override { testing::seed_pending_ledger(db); }

    // Imports whatever `data` holds at the moment of the call, always into "l1". The export stays
    // usable afterwards, so a test can amend it and run again.
    Result<YnabImportResult> run() { return execute_ynab_import_inner(db, "l1", data); }

    std::string status() {
        return query_text(db, "SELECT setup_status FROM ledgers WHERE id = 'l1'");
    }

    // The run's own rows: the seeded ledger holds only its system group and categories.
    void expect_nothing_stored() {
        // These counts span the whole database rather than one ledger, so the helper only fits
        // tests in which "l1" is the sole ledger. The one group and four categories allowed below
        // are the seeded ones, and the pending status shows that the rollback covered the ledger
        // row too.
        EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM accounts"), 0);
        EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM category_groups"), 1);
        EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM categories"), 4);
        EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM transactions"), 0);
        EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM budgets"), 0);
        EXPECT_EQ(status(), "ynab_import_pending");
    }

    // "payee|category name|amount|budget impact" of the row with the memo.
    std::string row_by_memo(const std::string& memo, const std::string& account_name) {
        // Both rows of a transfer carry the same memo, so the account name is what picks one of
        // them. A fifth field, the transfer type, follows the budget impact. COALESCE is needed
        // because NULL joined with || would turn the whole line into NULL. Memo and account name
        // go straight into the SQL text and must not contain a single quote.
        return query_text(
            db,
            "SELECT t.payee || '|' || COALESCE(c.name, '-') || '|' || t.amount_minor || '|' || "
            "t.budget_impact || '|' || COALESCE(t.transfer_type, '-') FROM transactions t "
            "JOIN accounts a ON a.id = t.account_id LEFT JOIN categories c ON c.id = "
            "t.category_id WHERE t.memo = '" +
                memo + "' AND a.name = '" + account_name + "'");
    }

    // Starts empty in each test, since GoogleTest builds a new fixture object for every one.
    YnabImportData data;
};

// Having nothing to write still counts as a completed import: the status moves from pending to
// ready, so the ledger does not wait for another export.
TEST_F(YnabWriteOut, AnEmptyExportMakesTheLedgerReady) {
    QM_ASSERT_OK_AND_ASSIGN(auto result, run());
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.stats, ImportStats{});
    EXPECT_TRUE(result.errors.empty());
    EXPECT_TRUE(result.affected_months.empty());
    EXPECT_EQ(status(), "ready");
}

TEST_F(YnabWriteOut, WritesGroupsCategoriesAccountsRowsAndBudgets) {
    // "Bills" appears twice and is not merged, which is why five groups are created. The two
    // spellings of the hidden group differ only in case, to show that the name is matched exactly.
    data.category_groups = {"Bills", "Hidden Categories", "hidden categories", "Loans", "Bills"};
    // Two, one, one and two names make the six categories expected below. "Car:Payment" contains
    // the character that separates group from category in an account's key, so "Loans:Car:Payment"
    // must still resolve to it.
    data.categories = {{"Bills", {"Rent", "Power"}},
                       {"Hidden Categories", {"Old"}},
                       {"hidden categories", {"Seen"}},
                       {"Loans", {"Car:Payment", "Invest"}}};
    // Visa carries a valid key although it is a credit account. The accounts query below expects
    // '-' for it: the key is ignored there and stored for the loan and tracking accounts.
    data.accounts = {account("Checking", "cash"), account("Visa", "credit", "Bills:Rent"),
                     account("Car", "loan", "Loans:Car:Payment"),
                     account("Brokerage", "tracking", "Loans:Invest")};
    // Row 4 has no payee and names an unknown group and category. Neither is an error: the row is
    // stored with a substitute payee and without a category.
    data.transactions = {
        row(2, "Checking", "2024-01-10", -5000, "Landlord", "Bills", "Rent"),
        row(3, "Checking", "2024-01-11", 250000, "Employer", "Wages", "Whatever"),
        row(4, "Visa", "2024-02-01", -1200, "", "Nope", "Missing"),
    };
    // The flag outranks the names in the row: "Wages" and "Whatever" do not exist in the plan, yet
    // the row lands in the system category for inflows.
    data.transactions[1].is_inflow = true;
    data.starting_balances = {row(5, "Checking", "2023-12-31", 100000, "Opening"),
                              row(6, "Brokerage", "2024-01-01", 700000, "x")};
    // Row 8 names an unknown account and is dropped without a message. Row 7 is stored and counted
    // as an ordinary transaction, so three rows plus this one give transactions_created = 4.
    data.unmatched_transfers = {row(7, "Checking", "2024-01-12", -300, ""),
                                row(8, "Nowhere", "2024-01-12", -300, "")};
    // Both Rent entries are counted, giving budgets_set = 2, although they end up in one row. The
    // zero amount for Power and the unknown category are neither counted nor reported.
    data.budgets = {YnabBudgetEntry{"Bills", "Rent", 2024, 1, 4000},
                    YnabBudgetEntry{"Bills", "Rent", 2024, 1, 5000},
                    YnabBudgetEntry{"Bills", "Power", 2024, 2, 0},
                    YnabBudgetEntry{"Bills", "Missing", 2024, 3, 100}};

    QM_ASSERT_OK_AND_ASSIGN(auto result, run());
    ASSERT_TRUE(result.success) << ::testing::PrintToString(result.errors);
    EXPECT_EQ(result.stats, (ImportStats{.groups_created = 5,
                                         .categories_created = 6,
                                         .accounts_created = 4,
                                         .transactions_created = 4,
                                         .transfers_created = 0,
                                         .starting_balances_created = 2,
                                         .budgets_set = 2}));
    // Sorted on a copy because the order of the months is not part of what is checked. March 2024
    // comes solely from the budget entry for the unknown category, so a skipped entry still marks
    // its month as affected.
    std::vector<AffectedMonth> months = result.affected_months;
    std::sort(months.begin(), months.end());
    EXPECT_EQ(months, (std::vector<AffectedMonth>{{2023, 12}, {2024, 1}, {2024, 2}, {2024, 3}}));
    EXPECT_EQ(status(), "ready");

    // The categories of a repeated group name go into the group created last.
    EXPECT_EQ(query_int(db,
                        "SELECT COUNT(*) FROM categories c JOIN category_groups g ON g.id = "
                        "c.group_id WHERE g.name = 'Bills'"),
              2);
    // The inner SELECT sorts first so that group_concat meets the groups in sort order. The digit
    // after each name is is_hidden, and it is 1 only for the exact spelling "Hidden Categories".
    EXPECT_EQ(query_text(db,
                         "SELECT group_concat(name || is_hidden, ',') FROM (SELECT name, "
                         "is_hidden FROM category_groups WHERE is_system_category_group = 0 "
                         "ORDER BY sort_order)"),
              "Bills0,Hidden Categories1,hidden categories0,Loans0,Bills0");
    // Hiding passes from the group to its categories: "Old" sits in the hidden group, "Seen" in
    // the one with the lower-case name.
    EXPECT_EQ(query_int(db, "SELECT is_hidden FROM categories WHERE name = 'Old'"), 1);
    EXPECT_EQ(query_int(db, "SELECT is_hidden FROM categories WHERE name = 'Seen'"), 0);
    EXPECT_EQ(query_text(db,
                         "SELECT group_concat(a.name || ':' || COALESCE(c.name, '-'), ',') "
                         "FROM (SELECT * FROM accounts ORDER BY rowid) a LEFT JOIN categories c "
                         "ON c.id = a.transfer_category_id"),
              "Checking:-,Visa:-,Car:Car:Payment,Brokerage:Invest");

    EXPECT_EQ(query_text(db,
                         "SELECT c.name || '|' || t.budget_impact FROM transactions t JOIN "
                         "categories c ON c.id = t.category_id WHERE t.payee = 'Employer'"),
              "Available to Budget|1");
    EXPECT_EQ(query_text(db,
                         "SELECT COALESCE(category_id, '-') || '|' || budget_impact FROM "
                         "transactions WHERE payee = '(no payee)'"),
              "-|1");
    // The payees "Opening" and "x" are replaced by a fixed one. The category depends on the
    // account: cash goes to the budget with impact 1, while a tracking account gets an asset
    // adjustment with impact 0, so its 700000 never becomes money to budget.
    EXPECT_EQ(query_text(db,
                         "SELECT group_concat(a.name || ':' || c.name || ':' || t.budget_impact "
                         "|| ':' || t.amount_minor, ',') FROM (SELECT * FROM transactions ORDER "
                         "BY rowid) t JOIN accounts a ON a.id = t.account_id JOIN categories c "
                         "ON c.id = t.category_id WHERE t.payee = 'Starting Balance'"),
              "Checking:Available to Budget:1:100000,Brokerage:Asset Adjustment:0:700000");
    EXPECT_EQ(query_text(db,
                         "SELECT c.name || '|' || t.budget_impact FROM transactions t JOIN "
                         "categories c ON c.id = t.category_id WHERE t.payee = "
                         "'(unmatched transfer)'"),
              "Transfer|0");
    // Running balances are recomputed: opening 100000, then -5000, +250000 and -300.
    EXPECT_EQ(query_int(db,
                        "SELECT running_balance_minor FROM transactions WHERE payee = "
                        "'(unmatched transfer)'"),
              344700);
    // One budget row holding the later amount, its activity recomputed.
    EXPECT_EQ(query_text(db,
                         "SELECT group_concat(year || '-' || month || ':' || budgeted_minor || "
                         "':' || activity_minor || ':' || available_minor) FROM budgets"),
              "2024-1:5000:-5000:0");
}

// Checks payee, category, budget impact and type on both sides of a transfer for eight
// combinations of account types. Where money crosses between a budget account and a loan or
// tracking account, the budget account's row takes the other account's transfer category with
// impact 1. The remaining rows take "Transfer" with impact 0.
TEST_F(YnabWriteOut, TransferPairsFollowTheAccountTypes) {
    data.category_groups = {"Debt"};
    data.categories = {{"Debt", {"Home", "Car", "Stocks", "House"}}};
    data.accounts = {account("Cash", "cash"),
                     account("Card", "credit"),
                     account("Mortgage", "loan", "Debt:Home"),
                     account("Auto", "loan", "Debt:Car"),
                     account("Brokerage", "tracking", "Debt:Stocks"),
                     account("Property", "tracking", "Debt:House")};
    struct Case {
        const char* from;
        const char* to;
        const char* out_row;  // payee|category|amount|impact|type on the from account
        const char* in_row;   // the same on the to account
    };
    // Auto to Brokerage is the case to watch: neither side is a budget account, so it is typed as
    // a draw but has no row with an impact.
    const Case cases[] = {
        {"Mortgage", "Auto", "Transfer: Auto|Transfer|-101|0|loan_to_loan",
         "Transfer: Mortgage|Transfer|101|0|loan_to_loan"},
        {"Cash", "Auto", "Payment: Auto|Car|-101|1|loan_payment",
         "Payment: Cash|Transfer|101|0|loan_payment"},
        {"Auto", "Card", "Draw: Card|Transfer|-101|0|loan_draw", "Draw: Auto|Car|101|1|loan_draw"},
        {"Brokerage", "Property", "Transfer: Property|Transfer|-101|0|tracking_to_tracking",
         "Transfer: Brokerage|Transfer|101|0|tracking_to_tracking"},
        {"Card", "Brokerage", "Deposit: Brokerage|Stocks|-101|1|tracking_deposit",
         "Deposit: Card|Transfer|101|0|tracking_deposit"},
        {"Property", "Cash", "Withdrawal: Cash|Transfer|-101|0|tracking_withdrawal",
         "Withdrawal: Property|House|101|1|tracking_withdrawal"},
        {"Auto", "Brokerage", "Draw: Brokerage|Transfer|-101|0|loan_draw",
         "Draw: Auto|Transfer|101|0|loan_draw"},
        {"Cash", "Card", "Transfer: Card|Transfer|-101|0|regular_transfer",
         "Transfer: Cash|Transfer|101|0|regular_transfer"},
    };
    uint64_t number = 2;
    for (const Case& c : cases) {
        // The two amounts differ on purpose. The expected rows hold -101 and 101, so a pair is
        // stored with one magnitude, here the larger of 100 and 101, and the two sides always
        // cancel out.
        YnabTransaction out = row(number++, c.from, "2024-03-01", -100);
        YnabTransaction in = row(number++, c.to, "2024-03-02", 101);
        // The shared memo is the key for finding the rows again. It is unique because no from/to
        // combination occurs twice in the table.
        out.memo = in.memo = std::string(c.from) + ">" + c.to;
        data.transfer_pairs.push_back({out, in});
    }
    QM_ASSERT_OK_AND_ASSIGN(auto result, run());
    ASSERT_TRUE(result.success) << ::testing::PrintToString(result.errors);
    EXPECT_EQ(result.stats.transfers_created, 8u);
    for (const Case& c : cases) {
        const std::string memo = std::string(c.from) + ">" + c.to;
        SCOPED_TRACE(memo);
        EXPECT_EQ(row_by_memo(memo, c.from), c.out_row);
        EXPECT_EQ(row_by_memo(memo, c.to), c.in_row);
    }
    EXPECT_EQ(query_int(db, "SELECT COUNT(DISTINCT transfer_pair_id) FROM transactions"), 8);
    // Joins each row to its partner through the pair id and counts those whose transfer account is
    // not the account the partner is on.
    EXPECT_EQ(query_int(db,
                        "SELECT COUNT(*) FROM transactions a JOIN transactions b ON "
                        "a.transfer_pair_id = b.transfer_pair_id AND a.id <> b.id WHERE "
                        "a.transfer_account_id <> b.account_id"),
              0);
    // The imported pairs count once, on the budget's side.
    const qm::testing::BudgetRule rule(db, "l1");
    // The months lie before the transfers, in their month, just after it and a year later, so an
    // error carried forward into later months would show as well.
    EXPECT_EQ(rule.months_off_the_accounts(db, {{2024, 2}, {2024, 3}, {2024, 4}, {2025, 3}}), 0);
}

// The expected messages follow the stages of the import: groups, categories, accounts,
// transactions, starting balances, transfer pairs, budgets. A failure in one stage does not stop
// the next, so later messages can be consequences of earlier ones.
TEST_F(YnabWriteOut, EveryProblemIsCollectedInOrderAndNothingStays) {
    // The one int64_t value whose magnitude does not fit the type. Since a transfer is stored as
    // plus and minus one amount, it has to be refused before it is negated.
    const int64_t smallest = std::numeric_limits<int64_t>::min();
    data.category_groups = {"Bills", ""};
    // "Ghost" is not among the groups. That gives one message for the group and none for "Boo",
    // because its categories are skipped together.
    data.categories = {{"Bills", {"Rent", ""}}, {"Ghost", {"Boo"}}};
    // Checking and Stocks are valid. The others fail in four ways: unknown type, no key, a key
    // without a separator, and a well-formed key that points at a system category, which an
    // account may not use.
    data.accounts = {account("Checking", "cash"),
                     account("Savings", "savings"),
                     account("Car", "loan"),
                     account("Truck", "loan", "Truck Loan"),
                     account("House", "loan", "Account Activity:Transfer"),
                     account("Stocks", "tracking", "Bills:Rent")};
    // Row 3 fails only because the account "Car" was refused above. Row 4 is faultless, so it has
    // no message, yet it must vanish with the rest.
    data.transactions = {row(2, "Checking", "2024-13-01", -1, "x", "Bills", "Rent"),
                         row(3, "Car", "2024-01-01", -1),
                         row(4, "Checking", "2024-01-02", -1, "ok", "Bills", "Rent")};
    data.starting_balances = {row(5, "Savings", "2024-01-01", 1)};
    // The message carries the row number of the side at fault: 9 and 13 are inflow rows, 6 and 10
    // outflow rows. Row 13 has the wrong date shape and gets a message without the value, unlike
    // row 2, whose date has the right shape but an impossible month.
    data.transfer_pairs = {
        {row(6, "Checking", "2024-01-03", smallest), row(7, "Stocks", "2024-01-03", 5)},
        {row(8, "Checking", "2024-01-04", -5), row(9, "Nowhere", "2024-01-04", 5)},
        {row(10, "Ghost", "2024-01-04", -5), row(11, "Checking", "2024-01-04", 5)},
        {row(12, "Checking", "2024-01-05", -5), row(13, "Stocks", "01/05/2024", 5)}};
    data.budgets = {YnabBudgetEntry{"Bills", "Rent", 2024, 13, 100},
                    YnabBudgetEntry{"Bills", "Rent", 1999, 12, 100}};

    QM_ASSERT_OK_AND_ASSIGN(auto result, run());
    EXPECT_FALSE(result.success);
    // The counters are zero even though "Bills", "Rent" and "Checking" passed their checks, so a
    // failed run never reports writes that were undone.
    EXPECT_EQ(result.stats, ImportStats{});
    EXPECT_TRUE(result.affected_months.empty());
    EXPECT_EQ(
        result.errors,
        (std::vector<std::string>{
            "Failed to create group '': Validation error: Category group name is required",
            "Failed to create category 'Bills/': Validation error: Category name is required",
            "Group 'Ghost' not found, skipping its categories",
            "Failed to create account 'Savings': Validation error: Invalid account type: "
            "'savings'. Must be one of: cash, credit, loan, tracking",
            "Account 'Car' requires a transfer category",
            "Invalid transfer category key 'Truck Loan' for account 'Truck'",
            "Transfer category 'Account Activity:Transfer' was not found for account 'House'",
            "Row 2: Validation error: Invalid date format: '2024-13-01'. Expected YYYY-MM-DD",
            "Row 3: Account 'Car' not found",
            "Row 5: Account 'Savings' not found for starting balance",
            "Row 6: Amount is out of range",
            "Row 9: To account 'Nowhere' not found for transfer",
            "Row 10: From account 'Ghost' not found for transfer",
            "Row 13: Validation error: Invalid date format. Expected YYYY-MM-DD",
            "Failed to set budget for 'Bills/Rent' 2024-13: Validation error: Month must be "
            "between 1 and 12",
            "Failed to set budget for 'Bills/Rent' 1999-12: Validation error: Year must be 2000 "
            "or later",
        }));
    expect_nothing_stored();
}

// The groups and categories of a large plan are placed as the domain's own operations place
// them, one after another: the same names, sort orders and hidden marks in a ledger built by
// those operations. Also when the system group already holds the largest sort order, so that
// the first new group renumbers.
TEST_F(YnabWriteOut, GroupsAndCategoriesTakeTheSortOrdersOfTheDomainOperations) {
    // Describes a ledger's layout without ids, so that two ledgers can be compared as text. A
    // group without categories yields one line ending in '-', because the NULL category name makes
    // the joined text NULL. Rowid decides between groups with equal sort orders.
    auto placed = [&](const std::string& ledger) {
        return query_text(db,
                          "SELECT group_concat(line, ',') FROM (SELECT g.name || ':' || "
                          "g.sort_order || g.is_hidden || '/' || ifnull(c.name || ':' || "
                          "c.sort_order || c.is_hidden, '-') AS line FROM category_groups g "
                          "LEFT JOIN categories c ON c.group_id = g.id WHERE g.ledger_id = '" +
                              ledger + "' ORDER BY g.sort_order, g.rowid, c.sort_order)");
    };
    for (const int system_order : {0, std::numeric_limits<int32_t>::max()}) {
        SCOPED_TRACE(system_order);
        // The previous pass left "l1" ready and full of groups, so each pass needs a new database,
        // and seeding has to follow the swap.
        db = qm::testing::fresh_db();
        SetUp();
        qm::testing::seed_ledger(db, "l2", "By hand");
        // Without a WHERE clause this reaches the system groups of both ledgers, which must start
        // alike for the comparison to mean anything. At the largest int32_t there is no next value
        // for a new group.
        ASSERT_TRUE(db.execute("UPDATE category_groups SET sort_order = ?1", system_order));
        data = {};
        for (int g = 0; g < 150; ++g) {
            // Entries 140 to 149 repeat "Group 000" to "Group 009", so duplicate names are covered
            // as well. Entry 70 is the hidden group.
            data.category_groups.push_back(g == 70 ? std::string("Hidden Categories")
                                                   : fmt::format("Group {:03}", g % 140));
        }
        for (int g = 0; g < 150; ++g) {
            // A repeated group name appends to the list it already has. As 140 is a multiple of 4,
            // the same names come again: "Group 003" gets Cat 0, 1, 2 from entry 3 and once more
            // from entry 143.
            std::vector<std::string>& names = data.categories[data.category_groups[g]];
            for (int c = 0; c < g % 4; ++c) names.push_back(fmt::format("Cat {}", c));
        }
        QM_ASSERT_OK_AND_ASSIGN(auto result, run());
        ASSERT_TRUE(result.success) << ::testing::PrintToString(result.errors);

        std::map<std::string, std::string> group_ids;
        for (const std::string& name : data.category_groups) {
            QM_ASSERT_OK_AND_ASSIGN(auto group, categories::create_category_group(db, "l2", name));
            if (name == "Hidden Categories") {
                // Hiding is a separate step after creation here, whereas the import must reach the
                // same state in its own way.
                ASSERT_TRUE(categories::update_category_group(
                    db, group.id,
                    {.name = std::nullopt, .sort_order = std::nullopt, .is_hidden = true}));
            }
            // A repeated name overwrites the earlier id, so its categories go to the group created
            // last, matching the import.
            group_ids[name] = group.id;
        }
        for (const auto& [group, names] : data.categories) {
            for (const std::string& name : names) {
                QM_ASSERT_OK_AND_ASSIGN(
                    auto category, categories::create_category(db, "l2", group_ids[group], name));
                if (group == "Hidden Categories") {
                    ASSERT_TRUE(categories::update_category(db, category.id,
                                                            {.name = std::nullopt,
                                                             .group_id = std::nullopt,
                                                             .sort_order = std::nullopt,
                                                             .is_hidden = true}));
                }
            }
        }
        EXPECT_EQ(placed("l1"), placed("l2"));
        // The system group at 0 and 150 new groups at 1 to 150. The same maximum in the second
        // pass proves that the renumbering took place.
        EXPECT_EQ(
            query_int(db, "SELECT max(sort_order) FROM category_groups WHERE ledger_id = 'l1'"),
            150);
    }
}

// Rows and budget entries are written in batches; one that the database refuses still adds its
// own message, in the order of the items, among the messages of the checks made before writing.
// A refused outflow row leaves its inflow row unattempted.
TEST_F(YnabWriteOut, RefusedWritesEachAddTheirMessageInOrder) {
    // The triggers make SQLite itself refuse chosen rows after they have passed the import's own
    // checks. Being TEMP they belong to this connection, which is also the one the import writes
    // through. The RAISE text comes back behind "Storage error: ".
    ASSERT_TRUE(db.execute_batch(
        "CREATE TEMP TRIGGER refuse_row BEFORE INSERT ON main.transactions "
        "WHEN NEW.memo = 'refuse' BEGIN SELECT RAISE(ABORT, 'row refused'); END;"
        "CREATE TEMP TRIGGER refuse_budget BEFORE INSERT ON main.budgets "
        "WHEN NEW.budgeted_minor = 666 BEGIN SELECT RAISE(ABORT, 'budget refused'); END;"));
    data.category_groups = {"Bills"};
    data.categories = {{"Bills", {"Rent"}}};
    data.accounts = {account("Checking", "cash"), account("Savings", "cash")};
    // Numbers run on across both loops. Transaction i is row 2 + i, so 700, 1200 and 1300 become
    // 702, 1202 and 1302. Pairs start at 1502, two rows each: pair 50 begins at 1602, and the
    // inflow of pair 120 is 1502 + 240 + 1 = 1743.
    uint64_t number = 2;
    for (int i = 0; i < 1500; ++i) {
        YnabTransaction t =
            row(number++, i == 1200 ? "Nowhere" : "Checking",
                fmt::format("2024-{:02}-01", 1 + i % 12), -100, "Shop", "Bills", "Rent");
        if (i == 700 || i == 1300) t.memo = "refuse";
        data.transactions.push_back(t);
    }
    for (int k = 0; k < 200; ++k) {
        YnabTransaction out = row(number++, "Checking", "2024-05-05", -50);
        YnabTransaction in = row(number++, "Savings", "2024-05-05", 50);
        // Both sides would be refused, but only row 1602 is expected in the messages, none for
        // 1603. Pair 120 below has a good outflow and fails on its inflow alone.
        if (k == 50) out.memo = in.memo = "refuse";
        if (k == 120) in.memo = "refuse";
        data.transfer_pairs.push_back({out, in});
    }
    // Twelve months times thirty years make 360 entries, one of them refused.
    for (int m = 1; m <= 12; ++m) {
        for (int y = 2001; y <= 2030; ++y) {
            data.budgets.push_back({"Bills", "Rent", y, m, y == 2010 && m == 3 ? 666 : 100});
        }
    }
    // An entry that fails a check stands between two that the database refuses. Its message must
    // stay between theirs, although it never reaches a write.
    data.budgets.push_back({"Bills", "Rent", 2024, 13, 100});
    data.budgets.push_back({"Bills", "Rent", 2031, 1, 666});

    QM_ASSERT_OK_AND_ASSIGN(auto result, run());
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.errors,
              (std::vector<std::string>{
                  "Row 702: Failed to insert transaction: Storage error: row refused",
                  "Row 1202: Account 'Nowhere' not found",
                  "Row 1302: Failed to insert transaction: Storage error: row refused",
                  "Row 1602: Failed to insert outflow transfer: Storage error: row refused",
                  "Row 1743: Failed to insert inflow transfer: Storage error: row refused",
                  "Failed to set budget for 'Bills/Rent' 2010-03: Storage error: budget refused",
                  "Failed to set budget for 'Bills/Rent' 2024-13: Validation error: Month must "
                  "be between 1 and 12",
                  "Failed to set budget for 'Bills/Rent' 2031-01: Storage error: budget refused",
              }));
    expect_nothing_stored();

    // Without the refusals the same export goes in whole.
    ASSERT_TRUE(db.execute_batch("DROP TRIGGER refuse_row; DROP TRIGGER refuse_budget"));
    // Only the unknown account and the last two budget entries have to go. The "refuse" memos and
    // the 666 for March 2010 stay, as they are ordinary values once the triggers are dropped.
    data.transactions[1200].account = "Checking";
    data.budgets.erase(data.budgets.end() - 2, data.budgets.end());
    QM_ASSERT_OK_AND_ASSIGN(auto imported, run());
    ASSERT_TRUE(imported.success) << ::testing::PrintToString(imported.errors);
    EXPECT_EQ(imported.stats.transactions_created, 1500u);
    EXPECT_EQ(imported.stats.transfers_created, 200u);
    EXPECT_EQ(imported.stats.budgets_set, 360u);
    // 1500 single rows plus two for each of the 200 pairs.
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM transactions"), 1900);
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM budgets"), 360);
    // Recomputes each account's running sum in the order date, created_at, id and counts the
    // stored balances that differ. Many rows share a date here, so the later keys decide their
    // order.
    EXPECT_EQ(query_int(db,
                        "SELECT count(*) FROM (SELECT running_balance_minor, "
                        "sum(amount_minor) OVER (PARTITION BY account_id ORDER BY date, "
                        "created_at, id) AS sum FROM transactions) WHERE "
                        "running_balance_minor <> sum"),
              0);
}

TEST_F(YnabWriteOut, ALedgerNoLongerPendingAtTheEndAbortsTheRun) {
    data.category_groups = {"Bills"};
    // The status is changed before the run, which has the same effect as another change arriving
    // while it works. The group count below shows that "Bills" was not kept.
    ASSERT_TRUE(db.execute("UPDATE ledgers SET setup_status = 'ready'").has_value());
    EXPECT_THAT(run(), IsError(ErrorKind::ImportError,
                               "Budget setup state changed before the YNAB import could commit."));
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM category_groups"), 1);
}

// A missing system category concerns the ledger, not the export, so it ends the run with an error
// instead of joining the message list. The status stays pending.
TEST_F(YnabWriteOut, AMissingSystemCategoryAbortsTheRun) {
    ASSERT_TRUE(db.execute("DELETE FROM categories WHERE id = 'l1-transfer'").has_value());
    data.category_groups = {"Bills"};
    EXPECT_THAT(run(),
                IsError(ErrorKind::NotFound, "System category 'transfer' not found for ledger l1"));
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM category_groups"), 1);
    EXPECT_EQ(status(), "ynab_import_pending");
}

}  // namespace
}  // namespace qm::domain::imports::ynab
