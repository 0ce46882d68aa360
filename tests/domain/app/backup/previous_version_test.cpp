// The data folder that the build before transfers counted on the budget's side wrote (kept as
// its own backup, tests/fixtures/previous-version.quillmarsh-backup): the sample ledger, a
// household ledger with transfers of every kind, a loan with interest and a rate change,
// recurring rules and a reconciled card, and a YNAB import with a tracking and a loan account.
// Opened by this build, or restored from the backup, its pairs follow the transfer rule and
// every ledger's budget adds up with its accounts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/budget_rule.h"
#include "support/earlier_backup.h"
#include "support/matchers.h"
#include "support/test_db.h"

namespace qm::domain::app::backup {
namespace {

namespace fs = std::filesystem;
using qm::testing::query_int;
using qm::testing::query_text;

const fs::path previous_backup =
    fs::path(QM_TESTS_SOURCE_DIR) / "fixtures/previous-version.quillmarsh-backup";

class PreviousVersion : public ::testing::Test {
  protected:
    // "payee|category|impact" of both rows of the household's pairs of one kind and date,
    // the cash or credit row first.
    static std::string pair_rows(db::Connection& db, const std::string& type,
                                 const std::string& date) {
        return query_text(
            db,
            "SELECT group_concat(r, '; ') FROM (SELECT t.payee || '|' || c.name || '|' || "
            "t.budget_impact AS r FROM transactions t JOIN categories c ON c.id = "
            "t.category_id JOIN accounts a ON a.id = t.account_id JOIN ledgers l ON l.id = "
            "t.ledger_id WHERE l.name = 'Household' AND t.transfer_type = '" +
                type + "' AND t.date = '" + date +
                "' ORDER BY a.account_type IN ('loan', 'tracking'), t.amount_minor)");
    }

    // Every month from the ledger's first row to a year past its last.
    static std::vector<qm::testing::BudgetRule::Month> months_of(db::Connection& db,
                                                                 const std::string& ledger) {
        const int64_t first = query_int(
            db,
            "SELECT MIN(CAST(substr(date, 1, 4) AS INTEGER) * 12 + CAST(substr(date, 6, 2) AS "
            "INTEGER) - 1) FROM transactions WHERE ledger_id = '" +
                ledger + "'");
        const int64_t last = query_int(
            db,
            "SELECT MAX(CAST(substr(date, 1, 4) AS INTEGER) * 12 + CAST(substr(date, 6, 2) AS "
            "INTEGER) - 1) FROM transactions WHERE ledger_id = '" +
                ledger + "'");
        std::vector<qm::testing::BudgetRule::Month> months;
        for (int64_t m = first; m <= last + 12; ++m) months.push_back({m / 12, m % 12 + 1});
        return months;
    }

    static void expect_the_rule_holds(db::Connection& db) {
        // The kinds that changed: the withdrawal's category moved to the checking row, and the
        // pairs between two off-budget accounts no longer touch a category.
        EXPECT_EQ(pair_rows(db, "tracking_withdrawal", "2024-05-20"),
                  "Withdrawal: Savings|Emergency Fund|1; Withdrawal: Checking|Transfer|0");
        EXPECT_EQ(pair_rows(db, "loan_to_loan", "2024-08-01"),
                  "Transfer: New Mortgage|Transfer|0; Transfer: Mortgage|Transfer|0");
        EXPECT_EQ(pair_rows(db, "loan_draw", "2024-08-10"),
                  "Draw: Brokerage|Transfer|0; Draw: Car Loan|Transfer|0");
        EXPECT_EQ(pair_rows(db, "loan_payment", "2024-09-10"),
                  "Payment: Car Loan|Transfer|0; Payment: Savings|Transfer|0");
        // The kinds that did not change stay as they were.
        EXPECT_EQ(pair_rows(db, "tracking_deposit", "2024-05-04"),
                  "Deposit: Savings|Emergency Fund|1; Deposit: Checking|Transfer|0");
        EXPECT_EQ(pair_rows(db, "loan_draw", "2024-07-01"),
                  "Draw: Car Loan|Car Payment|1; Draw: Checking|Transfer|0");
        // No off-budget row counts anywhere, in any ledger, recurring occurrences and the
        // YNAB import's pairs included.
        EXPECT_EQ(query_int(db,
                            "SELECT COUNT(*) FROM transactions t JOIN accounts a ON a.id = "
                            "t.account_id WHERE a.account_type IN ('loan', 'tracking') AND "
                            "t.budget_impact = 1"),
                  0);
        EXPECT_EQ(query_int(db,
                            "SELECT COUNT(*) FROM transactions t JOIN accounts a ON a.id = "
                            "t.account_id JOIN accounts o ON o.id = t.transfer_account_id WHERE "
                            "a.account_type IN ('cash', 'credit') AND o.account_type IN ('loan', "
                            "'tracking') AND (t.budget_impact = 0 OR t.category_id IS NOT "
                            "o.transfer_category_id)"),
                  0);
        auto ledgers = db.prepare("SELECT id FROM ledgers ORDER BY name");
        ASSERT_TRUE(ledgers.has_value());
        std::vector<std::string> ids;
        while (ledgers->step().value_or(false)) ids.push_back(ledgers->text(0).value_or(""));
        ASSERT_EQ(ids.size(), 3u);
        for (const std::string& ledger : ids) {
            SCOPED_TRACE(ledger);
            const qm::testing::BudgetRule rule(db, ledger);
            const auto months = months_of(db, ledger);
            EXPECT_EQ(rule.budget_rows_off_rule(db), 0);
            EXPECT_EQ(rule.months_not_adding_up(db, months), 0);
            EXPECT_EQ(rule.months_off_the_accounts(db, months), 0);
        }
        EXPECT_EQ(query_text(db, "PRAGMA integrity_check"), "ok");
    }

    qm::testing::TempDir temp;
    fs::path data = temp.path() / "data";
    qm::testing::ScopedEnv mode{"QUILLMARSH_SERVICE_MODE", "codex-test"};
    qm::testing::ScopedEnv dir{"QUILLMARSH_TEST_DATA_DIR", data.string()};
};

TEST_F(PreviousVersion, TheDatabaseOpensWithItsPairsRewrittenAndFiguresRecomputed) {
    auto opened = qm::testing::open_the_backups_database(previous_backup, data);
    ASSERT_TRUE(opened.has_value());
    expect_the_rule_holds(*opened);
}

TEST_F(PreviousVersion, ItsBackupRestoresTheSameWay) {
    auto restored = qm::testing::restore_into_a_fresh_database(previous_backup, data);
    ASSERT_TRUE(restored.has_value());
    expect_the_rule_holds(*restored);
}

}  // namespace
}  // namespace qm::domain::app::backup
