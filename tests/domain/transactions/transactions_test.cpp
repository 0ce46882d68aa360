/*
 * Checks how single transactions are validated, created, edited and deleted, and how those steps
 * update running balances and budget rows. Rows usually go in through SQL with an old time stamp
 * and chosen stored figures; a test then calls the domain function and reads the columns back. A
 * figure that is wrong on purpose, or a stamp that stays old, shows that nothing was recomputed.
 * Refusal tests also check that rows kept their earlier contents or number.
 */
#include "domain/transactions/transactions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "db/repositories/transactions.h"
#include "support/matchers.h"
#include "support/seed.h"
#include "support/test_db.h"

namespace qm::domain::transactions {
namespace {

using qm::testing::IsError;
using qm::testing::IsOk;
using qm::testing::query_int;
using qm::testing::query_text;
using types::dto::CreateTransactionInput;
using types::dto::TransactionDto;
using types::dto::UpdateTransactionInput;

using qm::testing::max_minor;
using qm::testing::min_minor;
// Lies in the past, so a row whose updated_at still equals it has not been rewritten.
constexpr const char* old_stamp = "2020-01-01T00:00:00.000Z";

// The defaults describe a plain spending row of -100 in account A. Tests fill it with designated
// initializers, which C++ requires in declaration order, so reordering the members can break the
// callers. Nothing here checks that budget_impact or stored_balance fits the other fields.
struct SeedRow {
    std::string id;
    std::string account = "A";
    std::string date = "2024-03-10";
    int64_t amount = -100;
    std::optional<std::string> category = std::nullopt;
    bool budget_impact = true;
    std::string payee = "Shop";
    std::optional<std::string> pair = std::nullopt;
    std::optional<std::string> transfer_account = std::nullopt;
    int64_t stored_balance = 0;
    std::string ledger = "L";
};

// A ledger "L" with cash "A", cash "A2", credit "C", loan "N", tracking "T", closed cash "X",
// user categories "food" and "rent", and a second ledger "M" with account "MA" and category
// "m-food".
class Transactions : public qm::testing::DbTest {
  protected:
    // Account X is seeded like the rest and then closed by an update of closed_at.
    void SetUp() override {
        qm::testing::seed_ledger(db, "L");
        qm::testing::seed_ledger(db, "M", "Other");
        qm::testing::seed_group(db, "L", "G", "Bills");
        qm::testing::seed_category(db, "L", "G", "food", "Food");
        qm::testing::seed_category(db, "L", "G", "rent", "Rent", 2);
        qm::testing::seed_group(db, "M", "GM", "Bills");
        qm::testing::seed_category(db, "M", "GM", "m-food", "Food");
        qm::testing::seed_account(db, "L", "A", "Checking");
        qm::testing::seed_account(db, "L", "A2", "Wallet");
        qm::testing::seed_account(db, "L", "C", "Card", "credit");
        qm::testing::seed_account(db, "L", "N", "Mortgage", "loan");
        qm::testing::seed_account(db, "L", "T", "Shares", "tracking");
        qm::testing::seed_account(db, "L", "X", "Old", "cash");
        qm::testing::seed_account(db, "M", "MA", "Checking");
        ASSERT_THAT(db.execute("UPDATE accounts SET closed_at = ?1 WHERE id = 'X'", old_stamp),
                    IsOk());
    }

    // Bypasses the domain code, so none of its checks or recomputations run and the stored figures
    // are those given. A pair id makes the row a regular_transfer; without one transfer_type stays
    // NULL. One stamp fills both created_at and updated_at.
    void add_row(const SeedRow& row) {
        ASSERT_THAT(db.execute("INSERT INTO transactions (id, ledger_id, account_id, category_id, "
                               "payee, amount_minor, date, transfer_pair_id, transfer_account_id, "
                               "transfer_type, budget_impact, running_balance_minor, created_at, "
                               "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
                               "CASE WHEN ?8 IS NULL THEN NULL ELSE 'regular_transfer' END, ?10, "
                               "?11, ?12, ?12)",
                               row.id, row.ledger, row.account, row.category, row.payee, row.amount,
                               row.date, row.pair, row.transfer_account, row.budget_impact,
                               row.stored_balance, old_stamp),
                    IsOk());
    }

    // A transfer of 300 from A to A2 on 2024-03-10: "out" in A, "in" in A2.
    void add_transfer() {
        // The shared pair id P ties the sides together, and each names the other's account. The
        // stored balances are right as long as neither account has other rows.
        add_row({.id = "out",
                 .account = "A",
                 .amount = -300,
                 .payee = "Transfer: Wallet",
                 .pair = "P",
                 .transfer_account = "A2",
                 .stored_balance = -300});
        add_row({.id = "in",
                 .account = "A2",
                 .amount = 300,
                 .payee = "Transfer: Checking",
                 .pair = "P",
                 .transfer_account = "A",
                 .stored_balance = 300});
    }

    // Sets the budgeted amount alone; activity and available keep their column defaults until a
    // recomputation or an update writes them. The id is joined from the key, as in food20243.
    void add_budget(const std::string& category, int year, int month, int64_t budgeted = 0) {
        ASSERT_THAT(db.execute("INSERT INTO budgets (id, ledger_id, category_id, year, month, "
                               "budgeted_minor, created_at, updated_at) VALUES (?1 || ?2 || ?3, "
                               "'L', ?1, ?2, ?3, ?4, ?5, ?5)",
                               category, year, month, budgeted, old_stamp),
                    IsOk());
    }

    // A posting that refers to the transaction is what makes it count as generated by the loan.
    // The settings and the posting use fixed keys, so the helper suits one call per test.
    void add_loan_posting(const std::string& transaction_id) {
        ASSERT_THAT(db.execute_batch(
                        "INSERT INTO loan_interest_settings (account_id, ledger_id, "
                        "accrual_start_date, payee, created_at, updated_at) VALUES ('N', 'L', "
                        "'2024-01-01', 'Interest', 'x', 'x');"
                        "INSERT INTO loan_interest_postings (id, account_id, ledger_id, year, "
                        "month, period_start, period_end, opening_balance_minor, "
                        "interest_amount_minor, calculation_json, calculation_version, "
                        "transaction_id, created_at, updated_at) VALUES ('post', 'N', 'L', 2024, "
                        "3, '2024-03-01', '2024-03-31', 0, 0, '{}', 1, '" +
                        transaction_id + "', 'x', 'x');"),
                    IsOk());
    }

    // Returns the value as text, with SQL NULL as the word NULL. The column name is joined into
    // the statement because SQL cannot bind an identifier as a parameter.
    std::string column(const std::string& id, const std::string& name) {
        return query_text(db, "SELECT " + name + " FROM transactions WHERE id = '" + id + "'");
    }
    int64_t balance(const std::string& id) {
        return query_int(db,
                         "SELECT running_balance_minor FROM transactions WHERE id = '" + id + "'");
    }
    // Gives activity and available as one string: -100/900 means 100 spent and 900 left.
    std::string available(const std::string& category, int year, int month) {
        return query_text(db,
                          "SELECT activity_minor || '/' || available_minor FROM budgets WHERE "
                          "category_id = '" +
                              category + "' AND year = " + std::to_string(year) +
                              " AND month = " + std::to_string(month));
    }
    int64_t count_rows() { return query_int(db, "SELECT COUNT(*) FROM transactions"); }

    Result<TransactionDto> edit(const std::string& id, const UpdateTransactionInput& input) {
        return update_transaction(db, "L", id, input);
    }
    // An unset category in the input means no change, so clearing it needs the extra true argument
    // of the in-transaction form. That form leaves the transaction to its caller, which is why
    // this helper begins and commits one; an error returns before the commit.
    Result<TransactionDto> edit_clearing(const std::string& id,
                                         const UpdateTransactionInput& input) {
        QM_TRY_ASSIGN(auto tx, db::Transaction::begin(db));
        QM_TRY_ASSIGN(TransactionDto row, update_transaction_in_tx(db, "L", id, input, true));
        QM_TRY(tx.commit());
        return row;
    }

    // A valid input to start from, so that a test needs to state just what differs.
    CreateTransactionInput spending(std::string account = "A",
                                    std::optional<std::string> category = std::nullopt) {
        return {.account_id = std::move(account),
                .category_id = std::move(category),
                .payee = "Shop",
                .memo = std::nullopt,
                .amount_minor = -100,
                .date = "2024-03-10"};
    }
};

TEST_F(Transactions, ValidateDateFormat) {
    struct Case {
        std::string date;
        std::optional<std::string> message;
    };
    // Two messages separate the cases: text of the wrong shape gets the plain one, while text of
    // the right shape that names no real day is quoted back. The sign in +024-03-05 fills a
    // digit's place and counts as wrong shape. February 29 passes in 2024 and fails in 2023.
    const Case cases[] = {
        {"2024-02-29", std::nullopt},
        {"0001-01-01", std::nullopt},
        {"2024-3-5", "Invalid date format. Expected YYYY-MM-DD"},
        {"", "Invalid date format. Expected YYYY-MM-DD"},
        {"2024/03/05", "Invalid date format. Expected YYYY-MM-DD"},
        {"2024-03-05 ", "Invalid date format. Expected YYYY-MM-DD"},
        {"+024-03-05", "Invalid date format. Expected YYYY-MM-DD"},
        {"2023-02-29", "Invalid date format: '2023-02-29'. Expected YYYY-MM-DD"},
        {"2024-02-30", "Invalid date format: '2024-02-30'. Expected YYYY-MM-DD"},
        {"2024-13-01", "Invalid date format: '2024-13-01'. Expected YYYY-MM-DD"},
        {"2024-00-10", "Invalid date format: '2024-00-10'. Expected YYYY-MM-DD"},
        {"2024-04-31", "Invalid date format: '2024-04-31'. Expected YYYY-MM-DD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        if (c.message) {
            EXPECT_THAT(validate_date_format(c.date), IsError(ErrorKind::Validation, *c.message));
        } else {
            EXPECT_THAT(validate_date_format(c.date), IsOk());
        }
    }
    EXPECT_EQ(parse_year_month("2024-03-15"), std::make_pair(2024, 3));
}

TEST(ParseYearMonth, ReadsTheFirstTwoPieces) {
    struct Case {
        std::string date;
        std::pair<int32_t, int32_t> expected;
    };
    // The parser does not validate: a piece that is missing, not a number or too large for 32 bits
    // becomes 0, and month 13 passes through. The text -2024-03 splits into an empty piece, 2024
    // and 03, so the year is 0 and the month 2024.
    const Case cases[] = {
        {"2024-03-15", {2024, 3}},
        {"2024", {2024, 0}},
        {"", {0, 0}},
        {"x-07-01", {0, 7}},
        {"+2024-+12", {2024, 12}},
        {"2024-13-99", {2024, 13}},
        {"99999999999-01", {0, 1}},
        {"2147483647-1", {2147483647, 1}},
        {"-2024-03", {0, 2024}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        EXPECT_EQ(parse_year_month(c.date), c.expected);
    }
}

TEST_F(Transactions, RegularBudgetImpact) {
    // Inserted through SQL to get an account type outside the four known ones into the table.
    ASSERT_THAT(db.execute("INSERT INTO accounts (id, ledger_id, name, account_type, created_at, "
                           "updated_at) VALUES ('bad', 'L', 'Bad', 'savings', 'x', 'x')"),
                IsOk());
    struct Case {
        const char* name;
        std::string account;
        std::optional<std::string> category;
        Result<bool> expected;
    };
    // The account type decides first. A tracking account gives false even with a category that
    // does not exist, whereas a cash account looks it up and fails. On a cash account the asset
    // adjustment category gives false, and having no category still gives true.
    const Case cases[] = {
        {"cash, asset adjustment", "A", "L-asset-adjustment", false},
        {"cash, available to budget", "A", "L-inflow", true},
        {"cash, loan interest", "A", "L-loan-interest", true},
        {"cash, user category", "A", "food", true},
        {"cash, no category", "A", std::nullopt, true},
        {"credit, user category", "C", "food", true},
        {"loan", "N", "food", false},
        {"tracking, missing category", "T", "nope", false},
        {"missing account", "nope", std::nullopt,
         fail(AppError::not_found("Account not found: nope"))},
        {"missing category", "A", "nope", fail(AppError::not_found("Category not found: nope"))},
        {"unknown account type", "bad", std::nullopt,
         fail(AppError::validation(
             "Invalid account type: 'savings'. Must be one of: cash, credit, loan, tracking"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string_view> category;
        if (c.category) category = *c.category;
        // Compares whole results, so a refusal has to match in its error as well.
        EXPECT_EQ(regular_budget_impact(db, c.account, category), c.expected);
    }
}

TEST_F(Transactions, EnsureAccountInLedgerAndRememberEarliestDate) {
    EXPECT_THAT(ensure_account_in_ledger(db, "L", "A"), IsOk());
    EXPECT_THAT(ensure_account_in_ledger(db, "L", "MA"),
                IsError(ErrorKind::Validation, "Account does not belong to this ledger"));
    EXPECT_THAT(ensure_account_in_ledger(db, "L", "nope"),
                IsError(ErrorKind::NotFound, "Account not found: nope"));

    EarliestDates dates;
    // The dates arrive out of order: March replaces May, and the later April does not replace
    // March. Accounts are tracked separately.
    remember_earliest_date(dates, "A", "2024-05-01");
    remember_earliest_date(dates, "A", "2024-03-10");
    remember_earliest_date(dates, "A", "2024-04-01");
    remember_earliest_date(dates, "B", "2024-06-01");
    EXPECT_EQ(dates, (EarliestDates{{"A", "2024-03-10"}, {"B", "2024-06-01"}}));
}

TEST_F(Transactions, RecalculateBudgetForTransactionNeedsCategoryAndImpact) {
    add_budget("food", 2024, 3);
    add_row({.id = "r", .amount = -40, .category = "food"});
    QM_ASSERT_OK_AND_ASSIGN(TransactionDto row, db::repositories::transactions::get(db, "r"));

    // Each copy lacks one of the two conditions, so both calls must return success without
    // touching the budget row.
    TransactionDto no_category = row;
    no_category.category_id.reset();
    TransactionDto no_impact = row;
    no_impact.budget_impact = false;
    ASSERT_THAT(recalculate_budget_for_transaction(db, "L", no_category), IsOk());
    ASSERT_THAT(recalculate_budget_for_transaction(db, "L", no_impact), IsOk());
    EXPECT_EQ(query_text(db, "SELECT updated_at FROM budgets"), old_stamp);

    // With nothing budgeted or carried in, activity of -40 leaves -40 available.
    ASSERT_THAT(recalculate_budget_for_transaction(db, "L", row), IsOk());
    EXPECT_EQ(available("food", 2024, 3), "-40/-40");
}

TEST_F(Transactions, InsertRefusesInOrderAndWritesNothing) {
    struct Case {
        const char* name;
        CreateTransactionInput input;
        ErrorKind kind;
        std::string message;
    };
    // Starts from a valid input and applies the given change, so a case normally has one fault.
    auto with = [&](auto change) {
        CreateTransactionInput input = spending();
        change(input);
        return input;
    };
    const Case cases[] = {
        {"missing account", with([](auto& i) { i.account_id = "nope"; }), ErrorKind::NotFound,
         "Account not found: nope"},
        {"other ledger's account", with([](auto& i) { i.account_id = "MA"; }),
         ErrorKind::Validation, "Account does not belong to this ledger"},
        {"closed account before the payee", with([](auto& i) {
             // Two faults at once: the closed account is reported, which pins the order of the
             // checks.
             i.account_id = "X";
             i.payee = "";
         }),
         ErrorKind::Validation, "Cannot add new transactions to closed account"},
        {"missing category", with([](auto& i) { i.category_id = "nope"; }), ErrorKind::NotFound,
         "Category not found: nope"},
        {"other ledger's category", with([](auto& i) { i.category_id = "m-food"; }),
         ErrorKind::Validation, "Category does not belong to this ledger"},
        {"blank payee", with([](auto& i) { i.payee = " \t\u00a0\u3000"; }), ErrorKind::Validation,
         "Payee is required"},
        {"empty date", with([](auto& i) { i.date = ""; }), ErrorKind::Validation,
         "Date is required"},
        {"short date", with([](auto& i) { i.date = "2024-3-1"; }), ErrorKind::Validation,
         "Invalid date format. Expected YYYY-MM-DD"},
        {"no such day", with([](auto& i) { i.date = "2023-02-29"; }), ErrorKind::Validation,
         "Invalid date format: '2023-02-29'. Expected YYYY-MM-DD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(insert_regular_transaction(db, "L", c.input, std::nullopt),
                    IsError(c.kind, c.message));
    }
    EXPECT_EQ(count_rows(), 0);
}

TEST_F(Transactions, InsertBuildsTheRowAndRecomputesNothing) {
    add_row({.id = "later", .date = "2024-04-01", .amount = 5, .stored_balance = 5});
    CreateTransactionInput input = spending("A", "food");
    // Trimming covers the no-break space as well as plain ones, while the memo is stored exactly
    // as typed.
    input.payee = "\u00a0 Shop  ";
    input.memo = "  as typed ";
    // Zero is an accepted amount.
    input.amount_minor = 0;
    QM_ASSERT_OK_AND_ASSIGN(TransactionDto row,
                            insert_regular_transaction(db, "L", input, std::nullopt));
    EXPECT_EQ(row.payee, "Shop");
    EXPECT_EQ(row.memo, "  as typed ");
    EXPECT_TRUE(row.budget_impact);
    EXPECT_TRUE(row.category_has_value);
    EXPECT_EQ(row.created_at, row.updated_at);
    // The insert alone does not fill in the account name; create_transaction returns it.
    EXPECT_FALSE(row.account_name.has_value());
    EXPECT_EQ(column(row.id, "payee"), "Shop");
    EXPECT_EQ(column(row.id, "transfer_pair_id"), "NULL");
    EXPECT_EQ(balance("later"), 5);

    // Any category of the ledger, system ones included, is accepted.
    input.category_id = "L-transfer";
    EXPECT_THAT(insert_regular_transaction(db, "L", input, std::nullopt), IsOk());
}

TEST_F(Transactions, CreateRecomputesLaterBalancesAndTheCategoryMonth) {
    add_row({.id = "later", .date = "2024-04-01", .amount = 5, .stored_balance = 5});
    add_budget("food", 2024, 3, 1000);
    add_budget("food", 2024, 4, 0);

    // The new row of -100 comes before the one of 5, whose balance becomes -95. March has 1000
    // budgeted less 100, and the 900 left is carried into April, where nothing was spent.
    QM_ASSERT_OK_AND_ASSIGN(TransactionDto row, create_transaction(db, "L", spending("A", "food")));
    EXPECT_EQ(row.running_balance_minor, -100);
    EXPECT_EQ(row.account_name, "Checking");
    EXPECT_EQ(row.category_display, "Food");
    EXPECT_EQ(balance("later"), -95);
    EXPECT_EQ(available("food", 2024, 3), "-100/900");
    EXPECT_EQ(available("food", 2024, 4), "0/900");
}

// Three ways to leave budgets alone: the asset adjustment category, a tracking account, and a cash
// row without a category. The last still has budget_impact set, but there is no category whose
// month could be recomputed.
TEST_F(Transactions, CreateWithoutBudgetImpactTouchesNoBudgetRow) {
    add_budget("L-asset-adjustment", 2024, 3);
    QM_ASSERT_OK_AND_ASSIGN(TransactionDto adjustment,
                            create_transaction(db, "L", spending("A", "L-asset-adjustment")));
    EXPECT_FALSE(adjustment.budget_impact);
    QM_ASSERT_OK_AND_ASSIGN(TransactionDto tracking, create_transaction(db, "L", spending("T")));
    EXPECT_FALSE(tracking.budget_impact);
    QM_ASSERT_OK_AND_ASSIGN(TransactionDto plain, create_transaction(db, "L", spending("A")));
    EXPECT_TRUE(plain.budget_impact);
    EXPECT_EQ(query_text(db, "SELECT updated_at FROM budgets"), old_stamp);
}

TEST_F(Transactions, CreateThatOverflowsStoresNothing) {
    // The new row falls on the same date as this one, and together they come to max_minor plus 1.
    add_row({.id = "big", .amount = max_minor, .stored_balance = max_minor});
    CreateTransactionInput input = spending();
    input.amount_minor = 1;
    EXPECT_THAT(create_transaction(db, "L", input),
                IsError(ErrorKind::Validation, "Running balance is out of range"));

    // Here the budget overflows instead: 1 carried out of March is added to max_minor budgeted in
    // April. Account A2 has no rows, so its running balance stays in range and cannot fail first.
    add_budget("food", 2024, 4, max_minor);
    input = spending("A2", "food");
    input.amount_minor = 1;
    EXPECT_THAT(create_transaction(db, "L", input),
                IsError(ErrorKind::Validation, "Budget available balance is out of range"));
    // Just the seeded row remains, so neither failed call left its new row behind.
    EXPECT_EQ(count_rows(), 1);
}

TEST_F(Transactions, EditOfPayeeOrMemoAloneRecomputesNothing) {
    add_budget("food", 2024, 3);
    // The correct balance would be -100, so a surviving 777 shows that no balance was recomputed.
    add_row({.id = "r", .category = "food", .stored_balance = 777});
    QM_ASSERT_OK_AND_ASSIGN(TransactionDto row, edit("r", {.payee = " Market ", .memo = " note "}));
    EXPECT_EQ(row.payee, "Market");
    EXPECT_EQ(row.memo, " note ");
    EXPECT_NE(row.updated_at, old_stamp);
    EXPECT_EQ(row.created_at, old_stamp);
    EXPECT_EQ(balance("r"), 777);
    EXPECT_EQ(query_text(db, "SELECT updated_at FROM budgets"), old_stamp);
}

TEST_F(Transactions, EditOfTheCategoryRecomputesBothCategoriesButNoBalance) {
    add_budget("food", 2024, 3);
    add_budget("rent", 2024, 3);
    add_row({.id = "r", .category = "food", .stored_balance = 777});
    // Gives food the activity of the row, so the 0/0 below has to come from a recomputation.
    ASSERT_THAT(db.execute("UPDATE budgets SET activity_minor = -100 WHERE category_id = 'food'"),
                IsOk());
    // A category change leaves amount and date alone, so the 777 that is wrong on purpose must
    // stay, while the month is rewritten for both the old and the new category.
    ASSERT_THAT(edit("r", {.category_id = "rent"}), IsOk());
    EXPECT_EQ(available("food", 2024, 3), "0/0");
    EXPECT_EQ(available("rent", 2024, 3), "-100/-100");
    EXPECT_EQ(balance("r"), 777);

    // Clearing the category (the assistant's edit) recomputes the old one.
    ASSERT_THAT(edit_clearing("r", {}), IsOk());
    EXPECT_EQ(column("r", "category_id"), "NULL");
    EXPECT_EQ(available("rent", 2024, 3), "0/0");
}

// Moves a row between accounts and months at once. The account left and the account entered both
// need new balances, and the budget impact follows the type of the new account.
TEST_F(Transactions, MovingARowRecomputesBothAccountsAndItsBudgetImpact) {
    add_budget("food", 2024, 3);
    add_budget("food", 2024, 5);
    add_row({.id = "r", .category = "food"});
    add_row({.id = "a-later", .date = "2024-06-01", .amount = 1, .stored_balance = -99});
    add_row({.id = "t-later",
             .account = "T",
             .date = "2024-06-01",
             .amount = 1,
             .budget_impact = false,
             .stored_balance = 1});
    // Both months start with -100, so a 0/0 in either one shows that it was recomputed.
    ASSERT_THAT(db.execute("UPDATE budgets SET activity_minor = -100, available_minor = -100"),
                IsOk());

    // Account A loses the -100, so a-later goes from -99 to 1; account T gains it, so t-later goes
    // from 1 to -99. A tracking account has no budget impact, so food loses the activity even
    // though the row keeps its category.
    QM_ASSERT_OK_AND_ASSIGN(TransactionDto moved,
                            edit("r", {.date = "2024-05-20", .account_id = "T"}));
    EXPECT_FALSE(moved.budget_impact);
    EXPECT_EQ(moved.running_balance_minor, -100);
    EXPECT_EQ(balance("a-later"), 1);
    EXPECT_EQ(balance("t-later"), -99);
    EXPECT_EQ(available("food", 2024, 3), "0/0");
    EXPECT_EQ(available("food", 2024, 5), "0/0");

    // Entering the credit account restores the impact, and the spending now counts in May because
    // the date stayed at 2024-05-20.
    QM_ASSERT_OK_AND_ASSIGN(TransactionDto back, edit("r", {.account_id = "C"}));
    EXPECT_TRUE(back.budget_impact);
    EXPECT_EQ(available("food", 2024, 5), "-100/-100");
    EXPECT_EQ(balance("t-later"), 1);
}

// Each case must fail with the message listed for it. For a row of another ledger that message
// omits the id, and even an empty edit is refused.
TEST_F(Transactions, EditRefusals) {
    add_row({.id = "r"});
    add_row({.id = "closed-row", .account = "X"});
    add_row({.id = "theirs", .account = "MA", .ledger = "M"});
    add_row({.id = "interest", .account = "N", .budget_impact = false});
    add_loan_posting("interest");
    struct Case {
        const char* name;
        std::string id;
        UpdateTransactionInput input;
        ErrorKind kind;
        std::string message;
    };
    // The closed account check looks at both ends of a move: the row's present account and the one
    // it would enter have separate messages.
    const Case cases[] = {
        {"missing row", "nope", {}, ErrorKind::NotFound, "Transaction not found: nope"},
        {"another ledger's row", "theirs", {}, ErrorKind::NotFound, "Transaction not found"},
        {"loan interest row",
         "interest",
         {.memo = "x"},
         ErrorKind::Validation,
         "Automatically generated loan transactions cannot be edited"},
        {"row in a closed account",
         "closed-row",
         {.memo = "x"},
         ErrorKind::Validation,
         "Cannot edit transactions on closed account"},
        {"move out of a closed account",
         "closed-row",
         {.account_id = "A"},
         ErrorKind::Validation,
         "Cannot edit transactions on closed account"},
        {"move into a closed account",
         "r",
         {.account_id = "X"},
         ErrorKind::Validation,
         "Cannot move transactions to closed account"},
        {"move to another ledger",
         "r",
         {.account_id = "MA"},
         ErrorKind::Validation,
         "Account does not belong to this ledger"},
        {"move to a missing account",
         "r",
         {.account_id = "nope"},
         ErrorKind::NotFound,
         "Account not found: nope"},
        {"another ledger's category",
         "r",
         {.category_id = "m-food"},
         ErrorKind::Validation,
         "Category does not belong to this ledger"},
        {"missing category",
         "r",
         {.category_id = "nope"},
         ErrorKind::NotFound,
         "Category not found: nope"},
        {"blank payee", "r", {.payee = "  "}, ErrorKind::Validation, "Payee is required"},
        {"bad date",
         "r",
         {.date = "2024-02-30"},
         ErrorKind::Validation,
         "Invalid date format: '2024-02-30'. Expected YYYY-MM-DD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(edit(c.id, c.input), IsError(c.kind, c.message));
    }
    EXPECT_EQ(column("r", "updated_at"), old_stamp);
}

TEST_F(Transactions, OpeningRowKeepsPayeeCategoryAndAccount) {
    add_row({.id = "open", .amount = 1000, .category = "L-inflow", .payee = "Starting Balance"});
    const std::string refused = "Starting Balance payee, category, and account cannot be changed";
    struct Case {
        const char* name;
        UpdateTransactionInput input;
        bool clear_category;
        bool accepted;
    };
    // The rule compares values, not the mere presence of a field: giving the payee already stored,
    // with spaces around it, or the same category and account is accepted. The cases share one row
    // and run in order, so the amount of 5 set by the first is still expected at the end.
    const Case cases[] = {
        {"amount, date and memo",
         {.memo = "m", .amount_minor = 5, .date = "2024-01-02"},
         false,
         true},
        {"same payee with spaces", {.payee = "  Starting Balance "}, false, true},
        {"same category and account", {.category_id = "L-inflow", .account_id = "A"}, false, true},
        {"other payee", {.payee = "Opening"}, false, false},
        {"other category", {.category_id = "food"}, false, false},
        {"other account", {.account_id = "A2"}, false, false},
        {"category cleared", {}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = c.clear_category ? edit_clearing("open", c.input) : edit("open", c.input);
        if (c.accepted) {
            EXPECT_THAT(result, IsOk());
        } else {
            EXPECT_THAT(result, IsError(ErrorKind::Validation, refused));
        }
    }
    EXPECT_EQ(column("open", "amount_minor"), "5");
    EXPECT_EQ(column("open", "payee"), "Starting Balance");
}

TEST_F(Transactions, TransferSideEditsMirrorAmountDateAndMemo) {
    add_transfer();
    // This row precedes the transfer in A2, so the side there has a balance of 10 + 300, which the
    // update below writes over the 300 set by add_transfer.
    add_row({.id = "a2-mid",
             .account = "A2",
             .date = "2024-03-05",
             .amount = 10,
             .stored_balance = 10});
    ASSERT_THAT(db.execute("UPDATE transactions SET running_balance_minor = 310 WHERE id = 'in'"),
                IsOk());

    // Changing one side writes the negated amount to the other: 500 in A2, and a balance of 10 +
    // 500. Both sides get the same updated_at.
    QM_ASSERT_OK_AND_ASSIGN(TransactionDto out, edit("out", {.amount_minor = -500}));
    EXPECT_EQ(out.amount_minor, -500);
    EXPECT_EQ(column("in", "amount_minor"), "500");
    EXPECT_EQ(balance("in"), 510);
    EXPECT_EQ(column("in", "updated_at"), out.updated_at);

    ASSERT_THAT(edit("out", {.amount_minor = 500}), IsOk());
    EXPECT_EQ(column("in", "amount_minor"), "-500");

    // A date before the other account's rows moves both sides and recomputes from the earlier
    // of the two dates.
    ASSERT_THAT(edit("out", {.memo = "rent", .date = "2024-03-01"}), IsOk());
    EXPECT_EQ(column("in", "date"), "2024-03-01");
    EXPECT_EQ(column("in", "memo"), "rent");
    // The side in A2 now comes first with -500, and a2-mid follows with -500 + 10.
    EXPECT_EQ(balance("in"), -500);
    EXPECT_EQ(balance("a2-mid"), -490);

    // The payee is not mirrored, so each side keeps its own text.
    ASSERT_THAT(edit("out", {.payee = "Moved money"}), IsOk());
    EXPECT_EQ(column("out", "payee"), "Moved money");
    EXPECT_EQ(column("in", "payee"), "Transfer: Checking");
}

TEST_F(Transactions, TransferSideRefusals) {
    add_transfer();
    // A side whose pair id Q belongs to no other row.
    add_row({.id = "lonely", .pair = "Q", .transfer_account = "A2"});
    const std::string account_refusal =
        "Cannot change account on transfer transactions. Delete and recreate the transfer "
        "instead.";
    const std::string category_refusal =
        "Cannot change category on transfer transactions. Delete and recreate the transfer "
        "instead.";
    // The mere presence of an account is refused here, even though A is the account the row is
    // already in; an opening row accepts the same value.
    EXPECT_THAT(edit("out", {.account_id = "A"}), IsError(ErrorKind::Validation, account_refusal));
    EXPECT_THAT(edit("out", {.category_id = "food"}),
                IsError(ErrorKind::Validation, category_refusal));
    EXPECT_THAT(edit_clearing("out", {}), IsError(ErrorKind::Validation, category_refusal));
    // The negated min_minor does not fit into 64 bits, so the counterpart could not store it.
    EXPECT_THAT(edit("out", {.amount_minor = min_minor}),
                IsError(ErrorKind::Validation, "Transfer amount is out of range"));
    EXPECT_THAT(edit("lonely", {.memo = "x"}),
                IsError(ErrorKind::NotFound, "Transfer pair not found: Q"));
    EXPECT_EQ(column("out", "amount_minor"), "-300");
    EXPECT_EQ(column("lonely", "memo"), "NULL");

    // A transfer side in a closed account may still be edited.
    ASSERT_THAT(db.execute("UPDATE accounts SET closed_at = ?1 WHERE id = 'A2'", old_stamp),
                IsOk());
    // A regular row in a closed account refuses such a memo edit.
    EXPECT_THAT(edit("in", {.memo = "still editable"}), IsOk());
}

TEST_F(Transactions, DeleteRecomputesAndRemovesATransfersBothSides) {
    add_budget("food", 2024, 3);
    add_row({.id = "r", .category = "food"});
    add_row({.id = "a-later", .date = "2024-06-01", .amount = 1, .stored_balance = -99});
    ASSERT_THAT(db.execute("UPDATE budgets SET activity_minor = -100, available_minor = -100"),
                IsOk());
    // With r gone, a-later keeps just its own 1, and March has no activity left.
    ASSERT_THAT(delete_transaction(db, "L", "r"), IsOk());
    EXPECT_EQ(balance("a-later"), 1);
    EXPECT_EQ(available("food", 2024, 3), "0/0");

    add_transfer();
    // Deleting the side in A2 also removes the one in A, so just a-later remains. The -300 in A is
    // gone too, which leaves a-later with a balance of 1.
    ASSERT_THAT(delete_transaction(db, "L", "in"), IsOk());
    EXPECT_EQ(count_rows(), 1);
    EXPECT_EQ(balance("a-later"), 1);

    // A missing counterpart does not stop a deletion, although it does stop an edit.
    add_row({.id = "lonely", .pair = "Q", .transfer_account = "A2"});
    ASSERT_THAT(delete_transaction(db, "L", "lonely"), IsOk());
    EXPECT_EQ(count_rows(), 1);
}

// As with edits, a row of another ledger is reported as not found without its id, and a row
// created for loan interest is refused.
TEST_F(Transactions, DeleteRefusals) {
    add_row({.id = "theirs", .account = "MA", .ledger = "M"});
    add_row({.id = "interest", .account = "N", .budget_impact = false});
    add_loan_posting("interest");
    EXPECT_THAT(delete_transaction(db, "L", "nope"),
                IsError(ErrorKind::NotFound, "Transaction not found: nope"));
    EXPECT_THAT(delete_transaction(db, "L", "theirs"),
                IsError(ErrorKind::NotFound, "Transaction not found"));
    EXPECT_THAT(delete_transaction(db, "L", "interest"),
                IsError(ErrorKind::Validation,
                        "Automatically generated loan transactions cannot be deleted"));
    EXPECT_EQ(count_rows(), 2);
}

TEST_F(Transactions, DeleteFailsWhenTheCounterpartCannotBeRead) {
    add_transfer();
    // A stored amount that is no integer makes the counterpart's read fail.
    ASSERT_THAT(db.execute("UPDATE transactions SET amount_minor = 1.5 WHERE id = 'in'"), IsOk());
    // A read error must not be taken for a missing counterpart, which would let the deletion go on
    // and leave a side behind.
    auto result = delete_transaction(db, "L", "out");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::StorageError);
    EXPECT_EQ(count_rows(), 2);
}

TEST_F(Transactions, DeleteFailsWhenTheBudgetRecomputationFails) {
    add_row({.id = "plus", .amount = 1, .category = "food"});
    add_row({.id = "minus", .amount = -1, .category = "food"});
    add_budget("food", 2024, 4, max_minor);
    // The two March rows cancel out. Removing the -1 leaves activity of 1, which is carried into
    // April on top of max_minor and overflows, so the deletion is undone and both rows stay.
    EXPECT_THAT(delete_transaction(db, "L", "minus"),
                IsError(ErrorKind::Validation, "Budget available balance is out of range"));
    EXPECT_EQ(count_rows(), 2);
}

}  // namespace
}  // namespace qm::domain::transactions
