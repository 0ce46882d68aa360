/*
 * Checks a bulk payee rename within one ledger: which rows match the source names, which of them
 * may change, and how the rest are counted. Rows are created normally and some are then altered
 * through SQL to set up special states, such as a generated loan posting or a closed account.
 */
#include "domain/transactions/payees.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "domain/transactions/transactions.h"
#include "domain/transactions/transfers.h"
#include "support/matchers.h"
#include "support/seed.h"
#include "support/test_db.h"

namespace qm::domain::transactions::payees {
namespace {

class PayeeRename : public qm::testing::DbTest {
  protected:
    void SetUp() override {
        qm::testing::seed_ledger(db, "L");
        qm::testing::seed_group(db, "L", "G", "Bills", 1);
        qm::testing::seed_category(db, "L", "G", "C", "Groceries", 1);
        qm::testing::seed_account(db, "L", "A", "Checking");
        qm::testing::seed_account(db, "L", "B", "Savings");
    }

    std::string add(const std::string& payee, const std::string& date = "2024-05-03",
                    const std::string& account = "A") {
        auto row = transactions::create_transaction(
            db, "L", {account, "C", payee, std::nullopt, -100, date});
        EXPECT_TRUE(row.has_value()) << row.error().message;
        return row ? row->id : std::string();
    }

    void sql(const std::string& text) { ASSERT_TRUE(db.execute_batch(text).has_value()) << text; }
};

// Source names match without regard to case. Of the matching rows, plain is renamed, while
// generated and closed are counted as skipped. The transfer side also carries the name but appears
// in neither count.
TEST_F(PayeeRename, OnlyEligibleRowsChangeAndTheOthersAreCountedAsSkipped) {
    const std::string plain = add("Coffee Shop ");
    const std::string generated = add("coffee shop");
    const std::string closed = add("COFFEE SHOP", "2024-05-04", "B");
    const std::string opening = add("Starting Balance");
    auto transfer = domain::transactions::transfers::create_transfer(
        db, "L", {"A", "B", 100, "2024-05-05", std::nullopt});
    ASSERT_TRUE(transfer.has_value());
    // Gives the transfer side a matching payee, so that its name alone cannot be what keeps it out
    // of the rename.
    sql(fmt::format("UPDATE transactions SET payee = 'coffee shop' WHERE id = '{}'",
                    transfer->outflow_transaction.id));
    sql("INSERT INTO loan_interest_settings (account_id, ledger_id, accrual_start_date, payee, "
        "created_at, updated_at) VALUES ('A', 'L', '2024-01-01', 'Interest', 'x', 'x')");
    // The link through transaction_id is what marks the row as generated. The doubled braces come
    // out as {} after formatting.
    sql(
        fmt::format("INSERT INTO loan_interest_postings (id, account_id, ledger_id, year, month, "
                    "period_start, period_end, opening_balance_minor, interest_amount_minor, "
                    "calculation_json, calculation_version, transaction_id, created_at, "
                    "updated_at) VALUES ('p', 'A', 'L', 2024, 5, '2024-05-01', '2024-05-31', 0, "
                    "-100, '{{}}', 1, '{}', 'x', 'x')",
                    generated));
    // Comes last because create_transaction refuses to add rows to a closed account.
    sql("UPDATE accounts SET closed_at = 'x' WHERE id = 'B'");

    // The two source names differ in case alone, so they merge into one entry that keeps the first
    // spelling.
    QM_ASSERT_OK_AND_ASSIGN(
        RenameResult result,
        rename(db, "L", {{"coffee shop", "Coffee shop"}, "Café", false, false}));
    EXPECT_EQ(result.updated, 1u);
    ASSERT_EQ(result.sources.size(), 1u);
    EXPECT_EQ(result.sources[0].from, "coffee shop");
    EXPECT_EQ(result.sources[0].count, 1u);
    EXPECT_EQ(result.sources[0].skipped, 2u) << "the closed account's row and the generated one";
    EXPECT_EQ(
        qm::testing::query_text(db, "SELECT payee FROM transactions WHERE id = '" + plain + "'"),
        "Café");
    EXPECT_EQ(qm::testing::query_int(db, "SELECT COUNT(*) FROM transactions WHERE payee = 'Café'"),
              1);
    (void)closed;
    (void)opening;
}

// A list of 200 rows is still returned without the truncated flag. The new name differs from the
// old in case alone, yet the rows count as changes.
TEST_F(PayeeRename, ExactlyTwoHundredRowsAreListedWhole) {
    for (int i = 0; i < 200; ++i) add("bulk");
    QM_ASSERT_OK_AND_ASSIGN(RenameResult result, rename(db, "L", {{"bulk"}, "Bulk", true, false}));
    EXPECT_EQ(result.rows.size(), 200u);
    EXPECT_FALSE(result.rows_truncated);
    EXPECT_EQ(qm::testing::query_int(db, "SELECT COUNT(*) FROM transactions WHERE payee = 'bulk'"),
              200)
        << "a dry run changes nothing";
}

}  // namespace
}  // namespace qm::domain::transactions::payees
