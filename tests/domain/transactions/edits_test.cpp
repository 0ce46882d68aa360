/*
 * Exercises batch edits of transactions against a seeded test database. The fixture creates rows
 * through create_transaction, then sends them through edit_batch, whose outcome is a variant: an
 * EditResult, the RowProblems that refused the batch, or ReconciledLocked with its warnings.
 * Stored balances and budget rows are compared with a full recomputation, and table dumps taken
 * before and after show that a refused batch writes nothing. The last test runs edits through
 * edit_with_snapshot and counts how often the backup folder is asked for.
 */
#include "domain/transactions/edits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "db/repositories/accounts.h"
#include "domain/budgets/budgets.h"
#include "domain/budgets/monthly_summary.h"
#include "domain/transactions/running_balances.h"
#include "domain/transactions/transactions.h"
#include "domain/transactions/transfers.h"
#include "support/matchers.h"
#include "support/seed.h"
#include "support/test_db.h"

namespace qm::domain::transactions::edits {
namespace {

using qm::testing::dump_tables;
using qm::testing::query_text;

class TransactionEdits : public qm::testing::DbTest {
  protected:
    void SetUp() override {
        qm::testing::seed_ledger(db, "L");
        qm::testing::seed_group(db, "L", "G", "Bills", 1);
        qm::testing::seed_category(db, "L", "G", "C1", "Groceries", 1);
        qm::testing::seed_category(db, "L", "G", "C2", "Rent", 2);
        qm::testing::seed_account(db, "L", "A", "Checking");
        qm::testing::seed_account(db, "L", "B", "Card", "credit");
        qm::testing::seed_account(db, "L", "T", "Shares", "tracking");
    }

    // Goes through create_transaction so that balances and budget rows are already consistent when
    // a batch starts. On failure it records the error and returns an empty id, so an empty result
    // is not dereferenced.
    std::string add(const std::string& account, std::optional<std::string> category, int64_t amount,
                    const std::string& date) {
        auto row = transactions::create_transaction(
            db, "L", {account, std::move(category), "Shop", std::nullopt, amount, date});
        EXPECT_TRUE(row.has_value()) << row.error().message;
        return row ? row->id : std::string();
    }

    Result<EditOutcome> run(std::vector<TransactionEdit> rows, bool dry_run = false,
                            bool allow_reconciled = false) {
        return edit_batch(db, "L", {std::move(rows), dry_run, allow_reconciled});
    }

    // Every stored balance and budget row recomputed from the start.
    void recompute_everything() {
        for (const char* account : {"A", "B", "T"}) {
            ASSERT_TRUE(
                domain::transactions::running_balances::recalculate(db, account, std::nullopt)
                    .has_value());
        }
        // January 2000 lies before the dates used in these tests, so the recomputation covers
        // every month that holds a row.
        for (const char* category : {"C1", "C2", "L-inflow"}) {
            ASSERT_TRUE(budgets::recalculate_from(db, "L", category, 2000, 1).has_value());
        }
    }
};

Changes amount(int64_t value) {
    Changes c;
    c.amount_minor = value;
    return c;
}

// Applies a random batch, then checks it in two ways: the stored figures must survive a full
// recomputation unchanged, and the stored summary of each month must equal one summed separately.
TEST_F(TransactionEdits, TwoHundredEditsLeaveWhatAFullRecomputationStores) {
    std::mt19937 random(26);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto date = [&] {
        // Days stop at 28 so that the date exists in every month, February included; years run
        // from 2022 to 2024.
        return fmt::format("{}-{:02}-{:02}", 2022 + pick(3), 1 + pick(12), 1 + pick(28));
    };
    const char* accounts[] = {"A", "B", "T"};
    std::vector<std::string> ids;
    for (int i = 0; i < 260; ++i) {
        const char* account = accounts[pick(3)];
        std::optional<std::string> category;
        if (pick(4) != 0) category = pick(2) == 0 ? "C1" : "C2";
        ids.push_back(add(account, category, -1000 + pick(2000), date()));
    }
    // Just the outflow id is kept, so the batch cannot name both sides of one transfer. With these
    // 20 there are 280 ids, and max_edits must not exceed that because the loop below indexes ids
    // by it.
    for (int i = 0; i < 20; ++i) {
        auto transfer = domain::transactions::transfers::create_transfer(
            db, "L", {"A", "B", 100 + pick(900), date(), std::nullopt});
        ASSERT_TRUE(transfer.has_value());
        ids.push_back(transfer->outflow_transaction.id);
    }
    // Without the shuffle the transfers would sit at indexes 260 to 279, and a batch built from
    // the front of the list could miss them.
    std::shuffle(ids.begin(), ids.end(), random);
    for (int year = 2022; year <= 2024; ++year) {
        for (int month = 1; month <= 12; month += 2) {
            for (const char* category : {"C1", "C2"}) {
                ASSERT_TRUE(
                    budgets::set_budget_amount(db, "L", category, year, month, 700).has_value());
            }
        }
    }

    std::vector<TransactionEdit> rows;
    for (size_t i = 0; i < max_edits; ++i) {
        // quote() renders SQL NULL as the word NULL and a real pair id in single quotes, so the
        // comparison tells a plain row from a transfer side.
        const bool transfer_side =
            query_text(db, "SELECT quote(transfer_pair_id) FROM transactions WHERE id = '" +
                               ids[i] + "'") != "NULL";
        Changes c;
        switch (pick(4)) {
            case 0:
                c.amount_minor = -5000 + pick(10000);
                break;
            case 1:
                c.date = date();
                break;
            case 2:
                // A transfer side refuses a category change, and one refused row would turn the
                // whole outcome into RowProblems, so it gets a memo instead.
                if (transfer_side) {
                    c.memo = "moved";
                } else {
                    // The flag with no id asks for the category to be cleared, which about one in
                    // three of these edits does; the flag tells that apart from an edit that
                    // leaves the category alone.
                    c.category_given = true;
                    if (pick(3) != 0) c.category_id = pick(2) == 0 ? "C1" : "C2";
                }
                break;
            default:
                c.amount_minor = -5000 + pick(10000);
                c.date = date();
        }
        rows.push_back({ids[i], c});
    }
    QM_ASSERT_OK_AND_ASSIGN(EditOutcome outcome, run(rows));
    ASSERT_TRUE(std::holds_alternative<EditResult>(outcome));
    EXPECT_GE(std::get<EditResult>(outcome).updated, 190u);

    // The stored figures only: a recomputation stamps updated_at afresh.
    auto figures = [&] {
        // The inner ORDER BY fixes the order in which rows are joined, so equal data gives equal
        // text. A budget entry reads like C12024-5:700/-40/660, where 700 budgeted and -40 of
        // activity leave 660 if nothing was carried in.
        return query_text(db,
                          "SELECT group_concat(id || ':' || running_balance_minor, ',') FROM "
                          "(SELECT id, running_balance_minor FROM transactions ORDER BY id)") +
               "\n" +
               query_text(db,
                          "SELECT group_concat(category_id || year || '-' || month || ':' || "
                          "budgeted_minor || '/' || activity_minor || '/' || available_minor, "
                          "',') FROM (SELECT * FROM budgets ORDER BY category_id, year, month)");
    };
    // Must be captured first, because the recomputation overwrites the same columns in place.
    const std::string edited = figures();
    recompute_everything();
    EXPECT_EQ(figures(), edited);
    for (int year = 2022; year <= 2024; ++year) {
        for (int month = 1; month <= 12; ++month) {
            SCOPED_TRACE(fmt::format("{}-{}", year, month));
            auto stored = domain::budgets::monthly_summary::get_month_summary(db, "L", year, month);
            auto summed =
                domain::budgets::monthly_summary::get_month_summary_from_rows(db, "L", year, month);
            ASSERT_TRUE(stored.has_value() && summed.has_value());
            EXPECT_EQ(*stored, *summed);
        }
    }
}

// Near the 64-bit edge the edits are applied and recomputed row by row, so a total that only
// an intermediate state drives out of range still rejects the row that drove it, in a preview
// as in a real pass, while the same edits in the other order go through.
TEST_F(TransactionEdits, ATotalOutOfRangeAfterAnEarlierRowIsReportedAtThatRow) {
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    const std::string first = add("A", std::nullopt, 100, "2024-05-01");
    const std::string second = add("A", std::nullopt, 50, "2024-05-02");
    const std::string before = dump_tables(db);
    for (bool dry_run : {true, false}) {
        SCOPED_TRACE(dry_run ? "preview" : "real");
        // Applying row 0 first gives balances of max - 10 and then max - 10 + 50, which is 40 past
        // the limit. Row 1 would bring the total down to max - 60, but the recomputation after row
        // 0 has already failed, so index 0 is reported.
        QM_ASSERT_OK_AND_ASSIGN(EditOutcome outcome,
                                run({{first, amount(max - 10)}, {second, amount(-50)}}, dry_run));
        ASSERT_TRUE(std::holds_alternative<RowProblems>(outcome));
        EXPECT_EQ(std::get<RowProblems>(outcome).rows,
                  (std::vector<RowProblem>{
                      {0, first, "Validation error: Running balance is out of range"}}));
        EXPECT_EQ(dump_tables(db), before);
    }
    // In this order the balances go from 100 and 150 to 100 and 50, then to max - 10 and max - 60,
    // and stay in range at each step.
    QM_ASSERT_OK_AND_ASSIGN(EditOutcome outcome,
                            run({{second, amount(-50)}, {first, amount(max - 10)}}));
    ASSERT_TRUE(std::holds_alternative<EditResult>(outcome));
    EXPECT_EQ(query_text(db,
                         "SELECT group_concat(running_balance_minor, ',') FROM (SELECT "
                         "running_balance_minor FROM transactions WHERE account_id = 'A' ORDER BY "
                         "date)"),
              fmt::format("{},{}", max - 10, max - 60));
}

// Refusals come from two stages. Validation looks over the batch first; the rows are then applied
// in order, and the first one refused there is reported alone with its zero-based index.
TEST_F(TransactionEdits, ARejectedApplyPassReportsThatRowAlone) {
    const std::string fine = add("A", "C1", -100, "2024-05-03");
    const std::string opening = add("A", std::nullopt, 5000, "2024-01-01");
    ASSERT_TRUE(db.execute_batch("UPDATE transactions SET payee = 'Starting Balance' WHERE id = '" +
                                 opening + "'")
                    .has_value());
    const std::string before = dump_tables(db);
    Changes payee;
    payee.payee = "Someone";
    Changes bad_date;
    bad_date.date = "2024-02-30";
    // Row 1 would be refused too, but while applying, so the unknown id at index 2 is the one
    // problem reported.
    QM_ASSERT_OK_AND_ASSIGN(EditOutcome outcome,
                            run({{fine, amount(-1)}, {opening, payee}, {fine + "x", amount(1)}}));
    ASSERT_TRUE(std::holds_alternative<RowProblems>(outcome));
    EXPECT_EQ(std::get<RowProblems>(outcome).rows,
              (std::vector<RowProblem>{
                  {2, fine + "x", fmt::format("Not found: Transaction not found: {}x", fine)}}))
        << "the validation pass comes first";

    QM_ASSERT_OK_AND_ASSIGN(outcome, run({{fine, amount(-1)}, {opening, payee}}));
    EXPECT_EQ(std::get<RowProblems>(outcome).rows,
              (std::vector<RowProblem>{{1, opening,
                                        "Validation error: Starting Balance payee, category, and "
                                        "account cannot be changed"}}));
    QM_ASSERT_OK_AND_ASSIGN(outcome, run({{fine, bad_date}}));
    EXPECT_EQ(std::get<RowProblems>(outcome).rows,
              (std::vector<RowProblem>{{0, fine,
                                        "Validation error: Invalid date format: '2024-02-30'. "
                                        "Expected YYYY-MM-DD"}}));
    // Covers the amount edit of row 0 as well: it came ahead of the refused row in the second
    // batch and must not remain.
    EXPECT_EQ(dump_tables(db), before);
}

// Batch edits are stricter than insert_regular_transaction, which accepts a system category such
// as L-transfer. Here a hidden category, one of another ledger and the two system ones listed are
// refused, while L-inflow is allowed.
TEST_F(TransactionEdits, CategoriesMustBeVisibleAndAssignableButInflowIsAccepted) {
    const std::string row = add("A", "C1", -100, "2024-05-03");
    qm::testing::seed_ledger(db, "M", "Other");
    qm::testing::seed_group(db, "M", "MG", "Theirs", 1);
    qm::testing::seed_category(db, "M", "MG", "MC", "Theirs", 1);
    qm::testing::seed_category(db, "L", "G", "H", "Hidden", 3);
    ASSERT_TRUE(db.execute_batch("UPDATE categories SET is_hidden = 1 WHERE id = 'H'").has_value());
    for (const char* refused : {"H", "MC", "L-transfer", "L-asset-adjustment"}) {
        SCOPED_TRACE(refused);
        Changes c;
        c.category_given = true;
        c.category_id = refused;
        QM_ASSERT_OK_AND_ASSIGN(EditOutcome outcome, run({{row, c}}, true));
        ASSERT_TRUE(std::holds_alternative<RowProblems>(outcome));
        EXPECT_EQ(std::get<RowProblems>(outcome).rows[0].problem,
                  "Validation error: Category must be visible and assignable in this budget");
    }
    Changes inflow;
    inflow.category_given = true;
    inflow.category_id = "L-inflow";
    QM_ASSERT_OK_AND_ASSIGN(EditOutcome outcome, run({{row, inflow}}));
    const auto& result = std::get<EditResult>(outcome);
    EXPECT_EQ(result.affected_months, (std::vector<std::vector<int32_t>>{{2024, 5}}));
    EXPECT_TRUE(result.affected_accounts.empty()) << "neither date nor amount moved";
}

// An edit of one transfer side also concerns its counterpart, so a reconciled counterpart locks
// the batch even though the edited row itself is not reconciled. The boolean in the warning tells
// whether the edit changes the counterpart's own figures.
TEST_F(TransactionEdits, AReconciledCounterpartIsWarnedAboutWithTheFinancialFlag) {
    auto transfer = domain::transactions::transfers::create_transfer(
        db, "L", {"A", "B", 700, "2024-05-04", std::nullopt});
    ASSERT_TRUE(transfer.has_value());
    const std::string& side = transfer->outflow_transaction.id;
    const std::string& other = transfer->inflow_transaction.id;
    ASSERT_TRUE(db.execute_batch("UPDATE transactions SET cleared_at = 'x', reconciled_at = 'x' "
                                 "WHERE id = '" +
                                 other + "'")
                    .has_value());
    // Changing -700 to -800 turns the counterpart's 700 into 800, so the flag is true.
    QM_ASSERT_OK_AND_ASSIGN(EditOutcome outcome, run({{side, amount(-800)}}));
    ASSERT_TRUE(std::holds_alternative<ReconciledLocked>(outcome));
    // The counterpart itself changed (its amount is mirrored), so it carries the warning of a
    // changed reconciled row.
    EXPECT_EQ(std::get<ReconciledLocked>(outcome).warnings,
              (std::vector<EditWarning>{{other, "reconciled_transaction", true,
                                         "Editing this reconciled transaction may invalidate "
                                         "statement balances and budget history."}}));
    Changes payee;
    payee.payee = "Moved";
    // A payee is not mirrored to the counterpart, so the flag is false. In this preview the
    // warning arrives inside an EditResult instead of a ReconciledLocked outcome.
    QM_ASSERT_OK_AND_ASSIGN(outcome, run({{side, payee}}, true));
    EXPECT_EQ(std::get<EditResult>(outcome).warnings,
              (std::vector<EditWarning>{{other, "reconciled_transaction", false,
                                         "The transfer counterpart is reconciled; obtain the "
                                         "user's agreement before overriding its lock."}}));
}

// The folder callback marks the point where a snapshot is due: its counter shows whether one was
// wanted, and its error shows what a failed backup does to the edit.
TEST_F(TransactionEdits, ASnapshotIsTakenOnlyBeforeARealChange) {
    const std::string row = add("A", "C1", -100, "2024-05-03");
    int asked = 0;
    qm::testing::TempDir temp;
    BackupFolderFn folder = [&]() -> Result<std::filesystem::path> {
        ++asked;
        return temp.path();
    };
    EditInput preview{{{row, amount(-5)}}, true, false};
    ASSERT_TRUE(edit_with_snapshot(db, "L", preview, folder).has_value());
    // A real pass, but -100 is already stored, so there is nothing to back up.
    EditInput same{{{row, amount(-100)}}, false, false};
    ASSERT_TRUE(edit_with_snapshot(db, "L", same, folder).has_value());
    EXPECT_EQ(asked, 0);

    BackupFolderFn failing = []() -> Result<std::filesystem::path> {
        return std::unexpected(AppError::storage("Failed to create backups dir: denied"));
    };
    EditInput real{{{row, amount(-5)}}, false, false};
    const std::string before = dump_tables(db);
    EXPECT_THAT(
        edit_with_snapshot(db, "L", real, failing),
        qm::testing::IsError(ErrorKind::StorageError, "Failed to create backups dir: denied"));
    EXPECT_EQ(dump_tables(db), before);
    // The failed attempt left the amount at -100, so the same input is still a real change and now
    // asks for the folder once.
    ASSERT_TRUE(edit_with_snapshot(db, "L", real, folder).has_value());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(query_text(db, "SELECT amount_minor FROM transactions WHERE id = '" + row + "'"),
              "-5");
}

}  // namespace
}  // namespace qm::domain::transactions::edits
