/*
 * Gives each test a freshly seeded database and a temporary backup folder of its own, with helpers
 * to build statements, import them and observe the outcome. row() and input() only assemble
 * values; run_import() passes them to the import that takes a snapshot first, and add() creates
 * ledger rows outside an import. dump() and snapshot_count() then let a test compare the whole
 * state before and after a step.
 */
#pragma once

// A ledger for statement imports and their reverts: checking "chk" and savings "sav" (cash),
// a closed account, an account of another ledger, a visible category "food", a hidden one, and
// a visible category in a hidden group; helpers that add rows through the engine.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "db/repositories/transactions.h"
#include "domain/budgets/budgets.h"
#include "domain/imports/snapshot.h"
#include "domain/imports/statement.h"
#include "domain/transactions/transactions.h"
#include "support/seed.h"
#include "support/test_db.h"

namespace qm::testing {

class StatementFixture : public DbTest {
  protected:
    void SetUp() override {
        seed_ledger(db, "l1");
        seed_ledger(db, "l2", "Other");
        seed_account(db, "l1", "chk", "Checking");
        seed_account(db, "l1", "sav", "Savings");
        seed_account(db, "l1", "old", "Old");
        seed_account(db, "l2", "foreign", "Elsewhere");
        seed_group(db, "l1", "g1", "Everyday");
        seed_group(db, "l1", "g-hidden", "Hidden group");
        seed_category(db, "l1", "g1", "food", "Food");
        seed_category(db, "l1", "g1", "secret", "Secret");
        seed_category(db, "l1", "g-hidden", "tucked", "Tucked");
        seed_category(db, "l2", "l2-sys", "alien", "Alien");
        // A failed assertion here is fatal, and GoogleTest then skips the test body, so no test
        // runs on a half-prepared ledger.
        ASSERT_TRUE(db.execute_batch(
            "UPDATE accounts SET closed_at = '2024-02-01T00:00:00.000Z' WHERE id = 'old';"
            "UPDATE categories SET is_hidden = 1 WHERE id = 'secret';"
            "UPDATE category_groups SET is_hidden = 1 WHERE id = 'g-hidden';"));
    }

    // A regular row made by the engine, with its balances and budget rows recomputed.
    std::string add(const std::string& account, const std::string& date, int64_t amount,
                    const std::string& payee = "Shop",
                    std::optional<std::string> category = std::nullopt,
                    std::optional<std::string> memo = std::nullopt) {
        // The fields are filled by position and in another order than the parameters of add():
        // category and memo move forward, amount and date come last.
        auto row = domain::transactions::create_transaction(
            db, "l1", {account, category, payee, memo, amount, date});
        EXPECT_TRUE(row.has_value()) << row.error().message;
        return row ? row->id : "";
    }

    // The transfer account comes before the category here, so a row with only a category needs an
    // explicit nullopt in between. The returned fields are positional too, and follow the order of
    // StatementRow.
    static domain::imports::statement::StatementRow row(
        std::string date, int64_t amount, std::string payee = "Shop",
        std::optional<std::string> transfer = std::nullopt,
        std::optional<std::string> category = std::nullopt,
        std::optional<std::string> memo = std::nullopt) {
        return {std::move(date), std::move(payee),    amount,
                std::move(memo), std::move(category), std::move(transfer)};
    }

    // The target account is always checking; a transfer names the other account in the row itself.
    domain::imports::statement::StatementImportInput input(
        std::vector<domain::imports::statement::StatementRow> rows, bool dry_run = false,
        bool mark_cleared = false, bool acknowledge = false) {
        return {"chk", std::nullopt, dry_run, mark_cleared, acknowledge, std::move(rows)};
    }

    auto run_import(domain::imports::statement::StatementImportInput in) {
        return domain::imports::statement_import_with_snapshot(db, "l1", std::move(in), backups());
    }

    std::filesystem::path backups() const { return temp.path() / "backups"; }
    size_t snapshot_count() const {
        // The folder may not exist before the first snapshot, and directory_iterator throws on a
        // missing path. Files with another extension are not counted.
        if (!std::filesystem::exists(backups())) return 0;
        size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(backups())) {
            n += entry.path().extension() == ".quillmarsh-backup" ? 1 : 0;
        }
        return n;
    }

    // Every stored column of the two tables that imports and reverts touch, in a fixed order.
    std::string dump(const std::string& hide_updated_at_of = "''") {
        // In SQLite, joining text with NULL gives NULL, and group_concat skips NULLs, so a
        // nullable column without ifnull would silently drop its whole row from the dump. Sorting
        // by the finished text makes the result independent of storage order, and the budget
        // prefix tells the two tables apart.
        return query_text(
            db,
            "SELECT ifnull(group_concat(r, char(10)), '') FROM (SELECT id || '|' || ledger_id || "
            "'|' || account_id || '|' || ifnull(category_id, '-') || '|' || payee || '|' || "
            "ifnull(memo, '-') || '|' || amount_minor || '|' || date || '|' || "
            "ifnull(transfer_pair_id, '-') || '|' || ifnull(transfer_account_id, '-') || '|' || "
            "ifnull(transfer_type, '-') || '|' || budget_impact || '|' || running_balance_minor "
            "|| '|' || ifnull(import_id, '-') || '|' || ifnull(recurring_occurrence_id, '-') || "
            "'|' || ifnull(cleared_at, '-') || '|' || ifnull(reconciled_at, '-') || '|' || "
            "created_at || '|' || CASE WHEN id IN (" +
                hide_updated_at_of +
                ") THEN '' ELSE updated_at END AS r FROM transactions UNION ALL SELECT "
                "'budget|' || id || '|' || category_id || '|' || year || '|' || month || '|' || "
                "budgeted_minor || '|' || activity_minor || '|' || available_minor FROM budgets "
                "ORDER BY 1)");
    }

    TempDir temp;
};

}  // namespace qm::testing
