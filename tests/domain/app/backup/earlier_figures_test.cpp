// A database that the release before the carry-over rule wrote (kept as its own backup): a euro
// ledger whose Dining Out ran 45.90 over in November 2026 with nothing budgeted and whose
// Groceries ran 11.00 over, then got 25.00 in December and January. Its stored budget rows and
// month sums still carried the overspending into every later month. Opened by this build, or
// restored from the backup, every figure follows the rule.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/budget_rule.h"
#include "support/earlier_backup.h"
#include "support/matchers.h"
#include "support/test_db.h"

namespace qm::domain::app::backup {
namespace {

namespace fs = std::filesystem;
using qm::testing::query_text;

const fs::path earlier_backup = fs::path(QM_TESTS_SOURCE_DIR) / "domain/app/backup/fixtures" /
                                "overspent-before-the-carry-over-rule.quillmarsh-backup";

class EarlierFigures : public ::testing::Test {
  protected:
    // "category year-month budgeted/activity/available" of every budget row, in order.
    static std::string budget_rows(db::Connection& db) {
        return query_text(db,
                          "SELECT group_concat(r, '; ') FROM (SELECT c.name || ' ' || b.year || "
                          "'-' || b.month || ' ' || b.budgeted_minor || '/' || b.activity_minor "
                          "|| '/' || b.available_minor AS r FROM budgets b JOIN categories c ON "
                          "c.id = b.category_id ORDER BY c.name, b.year, b.month)");
    }

    static void expect_rule_holds(db::Connection& db) {
        EXPECT_EQ(budget_rows(db),
                  "Groceries 2026-11 2000/-3100/-1100; Groceries 2026-12 2500/-2000/500; "
                  "Groceries 2027-1 2500/0/3000");
        const std::string ledger = query_text(db, "SELECT id FROM ledgers");
        const qm::testing::BudgetRule rule(db, ledger);
        EXPECT_EQ(rule.budget_rows_off_rule(db), 0);
        EXPECT_EQ(rule.months_not_adding_up(
                      db, {{2026, 10}, {2026, 11}, {2026, 12}, {2027, 1}, {2027, 2}}),
                  0);
        EXPECT_EQ(query_text(db, "PRAGMA integrity_check"), "ok");
    }

    qm::testing::TempDir temp;
    fs::path data = temp.path() / "data";
    qm::testing::ScopedEnv mode{"QUILLMARSH_SERVICE_MODE", "codex-test"};
    qm::testing::ScopedEnv dir{"QUILLMARSH_TEST_DATA_DIR", data.string()};
};

TEST_F(EarlierFigures, TheDatabaseOpensWithItsFiguresRecomputed) {
    auto opened = qm::testing::open_the_backups_database(earlier_backup, data);
    ASSERT_TRUE(opened.has_value());
    expect_rule_holds(*opened);
}

TEST_F(EarlierFigures, ItsBackupRestoresWithFiguresByTheRule) {
    auto restored = qm::testing::restore_into_a_fresh_database(earlier_backup, data);
    ASSERT_TRUE(restored.has_value());
    expect_rule_holds(*restored);
}

}  // namespace
}  // namespace qm::domain::app::backup
