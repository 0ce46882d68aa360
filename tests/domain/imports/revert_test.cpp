/*
 * Imports statements through the fixture, then reverts them with revert_with_snapshot and compares
 * the database with its state before the import. The tests cover a full round trip, refusals,
 * problems caused by later changes, the order in which overlapping imports must be undone, and a
 * failing snapshot folder. Most go through undo() or blocked(), which share folder_asked, a count
 * of how often the revert asked where to put its snapshot. The import writes a snapshot of its
 * own, so a snapshot count of 1 means the revert added none.
 */
#include "domain/imports/revert.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "domain/imports/statement_fixture.h"
#include "support/matchers.h"

namespace qm::domain::imports::revert {
namespace {

using domain::imports::statement::RowOutcome;
using qm::testing::query_int;
using qm::testing::query_text;

class ImportRevertTest : public qm::testing::StatementFixture {
  protected:
    // Commits a statement import on checking (rows cleared, warnings acknowledged).
    domain::imports::statement::StatementImportResult import(
        std::vector<domain::imports::statement::StatementRow> rows) {
        auto out = run_import(input(std::move(rows), false, true, true));
        EXPECT_TRUE(out.has_value());
        return out ? *out : domain::imports::statement::StatementImportResult{};
    }

    // Runs the revert on ledger l1 with a folder provider that counts its calls. The count shows
    // how far a revert got: dry runs and refused reverts must leave it unchanged, and a real one
    // that goes through asks once.
    RevertOutcome<RevertResult> undo(const std::string& import_id, bool dry_run = false) {
        return revert_with_snapshot(db, "l1", import_id, dry_run,
                                    [this]() -> Result<std::filesystem::path> {
                                        ++folder_asked;
                                        return backups();
                                    });
    }

    // Runs a real revert, not a dry run, and expects it to be refused because of the rows' state.
    // If it goes through, the test is marked as failed and an empty list comes back, so the
    // caller's comparison fails as well.
    std::vector<RevertProblem> blocked(const std::string& import_id) {
        auto out = undo(import_id);
        if (out) {
            ADD_FAILURE() << "the revert went through";
            return {};
        }
        EXPECT_EQ(out.error().kind, RevertError::Kind::blocked) << out.error().app.message;
        return out.error().problems;
    }

    int folder_asked = 0;
};

// The four statement rows take four different paths: the first matches cafe (same amount, one day
// apart), the second creates a plain row, the third links to k and replaces it with its own
// transfer side, and the fourth finds no counterpart and creates both sides of a transfer. Undoing
// them therefore needs an untagging, deletions and a restored row in one revert.
TEST_F(ImportRevertTest, RestoresTheLedgerExactlyAndOnlyOnce) {
    const std::string cafe = add("chk", "2024-05-10", -2500, "Cafe", "food");
    const std::string k = add("sav", "2024-05-12", 10000, "From checking", "food", "saving");
    add("chk", "2024-06-01", 40000, "Salary");
    ASSERT_TRUE(domain::budgets::set_budget_amount(db, "l1", "food", 2024, 5, 9000));
    ASSERT_TRUE(domain::budgets::set_budget_amount(db, "l1", "food", 2024, 6, 1000));
    ASSERT_TRUE(
        db.execute_batch("UPDATE transactions SET cleared_at = '2024-05-13T08:00:00.000Z' "
                         "WHERE id = '" +
                         k + "'"));
    // The matched row gets a new updated_at when its tag and mark come off; all else comes back
    // as it was, the replaced row's own timestamps included.
    const std::string before = dump("'" + cafe + "'");

    const auto imported = import({
        row("2024-05-11", -2500, "CAFE"),
        row("2024-05-11", -700, "New shop", std::nullopt, "food"),
        row("2024-05-14", -10000, "To savings", "sav"),
        row("2024-04-30", 300, "Refund", "sav"),
    });
    ASSERT_EQ(imported.rows.size(), 4u);
    EXPECT_EQ(imported.rows[2].outcome, RowOutcome::transfer_linked);
    EXPECT_EQ(imported.rows[3].outcome, RowOutcome::transfer_created);
    const std::string id = *imported.import_id;
    ASSERT_NE(dump(), before);
    EXPECT_EQ(snapshot_count(), 1u);

    // The dry run comes first, so the real run below also shows that it changed nothing. Its
    // result is kept and compared with the real one, which must be equal apart from the dry_run
    // flag.
    auto dry = undo(id, true);
    ASSERT_TRUE(dry.has_value()) << dry.error().app.message;
    EXPECT_EQ(folder_asked, 0);
    EXPECT_EQ(snapshot_count(), 1u);
    EXPECT_EQ(query_text(db, "SELECT status FROM imports WHERE id = '" + id + "'"), "completed");

    auto real = undo(id);
    ASSERT_TRUE(real.has_value()) << real.error().app.message;
    EXPECT_EQ(folder_asked, 1);
    EXPECT_EQ(snapshot_count(), 2u);
    EXPECT_TRUE(dry->dry_run);
    EXPECT_FALSE(real->dry_run);
    dry->dry_run = false;
    EXPECT_EQ(*dry, *real);

    EXPECT_EQ(dump("'" + cafe + "'"), before);
    EXPECT_EQ(query_text(db, "SELECT status FROM imports WHERE id = '" + id + "'"), "reverted");

    EXPECT_EQ(real->source, "MCP statement import");
    EXPECT_EQ(real->untagged_ids, std::vector<std::string>{cafe});
    EXPECT_EQ(real->uncleared_ids, std::vector<std::string>{cafe});
    // One row for the new shop and two for each of the two transfers: 1 + 2 + 2 = 5. The matched
    // cafe row existed before the import, so it is untagged and uncleared instead of removed.
    ASSERT_EQ(real->removed.size(), 5u);
    EXPECT_EQ(real->removed[0].id, imported.rows[1].transaction_id);
    EXPECT_EQ(real->removed[1].id, imported.rows[2].transaction_id);
    EXPECT_EQ(real->removed[1].account_id, "chk");
    EXPECT_EQ(real->removed[2].account_id, "sav");
    ASSERT_EQ(real->restored.size(), 1u);
    EXPECT_EQ(real->restored[0], (RevertRow{k, "sav", "2024-05-12", "From checking", 10000}));
    // Each entry holds the balance before and after the revert. Checking starts at -2500 + 40000 =
    // 37500, and the import adds -700, -10000 and 300, giving 27100. Savings holds 10000; the
    // linked side keeps that amount and the refund's other side takes 300, giving 9700.
    EXPECT_EQ(real->accounts,
              (std::vector<AccountBalanceChange>{{"chk", 27100, 37500}, {"sav", 9700, 10000}}));
    EXPECT_EQ(real->affected_accounts, (std::vector<std::string>{"chk", "sav"}));
    // April comes from the refund and May from the other rows. June has a budget and the salary,
    // but no imported row falls in it, so it is not listed.
    EXPECT_EQ(real->affected_months,
              (std::vector<std::pair<int32_t, int32_t>>{{2024, 4}, {2024, 5}}));
    EXPECT_EQ(to_json(*real)["removed"][3],
              (nlohmann::json{{"account_id", "chk"},
                              {"amount_minor", 300},
                              {"date", "2024-04-30"},
                              {"id", *imported.rows[3].transaction_id},
                              {"payee", real->removed[3].payee}}));

    auto again = undo(id);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().app, AppError::validation("This import has already been reverted"));
}

// The csv import belongs to l1 but has no journal entries, so there is nothing to undo it from. An
// import of another ledger gets the same message as an unknown id. Dry and real runs must refuse
// alike, and before any snapshot folder is asked for.
TEST_F(ImportRevertTest, RefusesImportsItCannotUndo) {
    ASSERT_TRUE(
        db.execute_batch("INSERT INTO imports (id, ledger_id, filename, status, "
                         "created_at, updated_at) VALUES ('csv', 'l1', 'bank.csv', "
                         "'success', 't', 't'), ('far', 'l2', 'x', 'completed', 't', "
                         "'t')"));
    struct Case {
        std::string id;
        AppError error;
    };
    const Case cases[] = {
        {"csv", AppError::validation(
                    "This import has no revert record. Only MCP statement imports made since "
                    "revert support was added can be reverted, and permanently deleting an "
                    "account removes the record of every import that touched it. Restore a "
                    "backup or fix the rows in Quillmarsh instead.")},
        {"far", AppError::not_found("import_id 'far' not found")},
        {"none", AppError::not_found("import_id 'none' not found")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        for (bool dry : {true, false}) {
            auto out = undo(c.id, dry);
            ASSERT_FALSE(out.has_value());
            EXPECT_EQ(out.error().kind, RevertError::Kind::app);
            EXPECT_EQ(out.error().app, c.error);
        }
    }
    EXPECT_EQ(folder_asked, 0);
}

// Each imported row is changed in a different way after the import, and the revert must report all
// the problems in one go instead of stopping at the first. The lists are compared in order, so the
// order of the problems is part of what is checked.
TEST_F(ImportRevertTest, ChangesSinceTheImportBlockWithTheRowTheyConcern) {
    const std::string matched = add("chk", "2024-05-10", -2500, "Cafe");
    const std::string k = add("sav", "2024-05-12", 10000, "From checking", "food");
    const auto imported = import({
        row("2024-05-10", -2500, "Cafe"),
        row("2024-05-11", -700, "New shop"),
        row("2024-05-12", -900, "Kiosk"),
        row("2024-05-14", -10000, "To savings", "sav"),
    });
    const std::string id = *imported.import_id;
    const std::string edited = *imported.rows[1].transaction_id;
    const std::string removed = *imported.rows[2].transaction_id;
    const std::string ours = *imported.rows[3].transaction_id;
    // Finds a single row, because the import replaced k: the only transaction left on savings is
    // the other side of the transfer.
    const std::string theirs =
        query_text(db, "SELECT id FROM transactions WHERE account_id = 'sav'");
    const std::string before_changes = dump();

    // Foreign keys are off during these edits, as SQLite could otherwise refuse the deletion of
    // the category or carry it over to other rows. They are switched on again before the revert
    // runs.
    ASSERT_TRUE(
        db.execute_batch("PRAGMA foreign_keys = OFF;"
                         "UPDATE transactions SET reconciled_at = 'r' WHERE id = '" +
                         matched +
                         "';"
                         "UPDATE transactions SET memo = 'typed later' WHERE id = '" +
                         edited +
                         "';"
                         "DELETE FROM transactions WHERE id = '" +
                         removed +
                         "';"
                         "UPDATE transactions SET reconciled_at = 'r' WHERE id = '" +
                         theirs +
                         "';"
                         "DELETE FROM categories WHERE id = 'food';"
                         "UPDATE accounts SET closed_at = 'x' WHERE id = 'chk';"
                         "PRAGMA foreign_keys = ON;"));
    // The first four entries concern rows still held or once created by the import, the fifth the
    // row it replaced. Closing checking is reported once, under the transfer side that has no
    // other problem, although matched and edited are on that account too.
    const std::vector<RevertProblem> want = {
        {matched, "matched row was cleared by this import and has since been reconciled"},
        {edited, "row created by this import was edited since"},
        {removed, "row created by this import no longer exists (deleted or converted since)"},
        {theirs, "row created by this import is reconciled"},
        {k, "the replaced row's category has been deleted"},
        {ours, "row is on an account that has been closed; reopen it first"},
    };
    EXPECT_EQ(blocked(id), want);
    EXPECT_EQ(folder_asked, 0);
    EXPECT_EQ(snapshot_count(), 1u);
    EXPECT_EQ(query_text(db, "SELECT status FROM imports WHERE id = '" + id + "'"), "completed");
    EXPECT_EQ(to_json(want[0]),
              (nlohmann::json{{"problem", want[0].problem}, {"transaction_id", matched}}));
}

// Gives k a recurring occurrence before the import replaces it, then takes away what its return
// depends on: its id is used by a new row, and its occurrence and its account are deleted. One row
// can thus appear several times, once for each obstacle.
TEST_F(ImportRevertTest, TheReplacedRowMustBeAbleToComeBack) {
    const std::string k = add("sav", "2024-05-12", 10000, "From checking");
    ASSERT_TRUE(db.execute_batch(
        "INSERT INTO recurring_transactions (id, ledger_id, rule_kind, source_account_id, payee, "
        "amount_minor, start_date, next_date, interval_count, interval_unit, anchor_day, "
        "anchor_is_month_end, created_at, updated_at) VALUES ('r1', 'l1', 'regular', 'sav', 'x', "
        "10000, '2024-05-12', '2024-06-12', 1, 'month', 12, 0, 't', 't');"
        "INSERT INTO recurring_occurrences (id, ledger_id, recurring_transaction_id, "
        "scheduled_date, created_at) VALUES ('occ1', 'l1', 'r1', '2024-05-12', 't');"
        "UPDATE transactions SET recurring_occurrence_id = 'occ1' WHERE id = '" +
        k + "'"));
    const auto imported = import({row("2024-05-13", -10000, "To savings", "sav")});
    ASSERT_EQ(imported.rows[0].outcome, RowOutcome::transfer_linked);
    const std::string theirs =
        query_text(db, "SELECT id FROM transactions WHERE account_id = 'sav'");
    // Schedule r1 itself stays; losing the occurrence that k pointed to is enough for the schedule
    // problem. Likewise no statement deletes the transfer side on savings, yet removing its
    // account is enough for it to be reported as no longer existing.
    ASSERT_TRUE(db.execute_batch(
        "PRAGMA foreign_keys = OFF;"
        "DELETE FROM recurring_occurrences WHERE id = 'occ1';"
        "INSERT INTO transactions (id, ledger_id, account_id, amount_minor, date, created_at, "
        "updated_at) VALUES ('" +
        k +
        "', 'l1', 'chk', 1, '2024-01-01', 't', 't');"
        "DELETE FROM accounts WHERE id = 'sav';"
        "PRAGMA foreign_keys = ON;"));
    EXPECT_EQ(blocked(*imported.import_id),
              (std::vector<RevertProblem>{
                  {theirs,
                   "row created by this import no longer exists (deleted or converted "
                   "since)"},
                  {k, "the replaced row already exists again"},
                  {k, "the replaced row's recurring schedule has been deleted"},
                  {k, "row is on an account that has been deleted"},
              }));
}

// Two imports share a row: the first creates it and the second matches it. Removing it while the
// second still refers to it would pull a row out from under that import, so the first stays
// blocked, with the later import's id in the message, until the second is undone.
TEST_F(ImportRevertTest, ALaterImportOfTheSameRowsIsRevertedFirst) {
    const auto first = import({row("2024-05-11", -700, "New shop")});
    const std::string created = *first.rows[0].transaction_id;
    // The second import matches the row the first one created, and links its counterpart.
    const std::string k = add("sav", "2024-08-02", 4000, "In");
    const auto second =
        import({row("2024-05-12", -700, "New shop"), row("2024-08-01", -4000, "Out", "sav")});
    ASSERT_EQ(second.rows[0].transaction_id, created);
    const std::string later = *second.import_id;
    EXPECT_EQ(blocked(*first.import_id),
              (std::vector<RevertProblem>{
                  {created, fmt::format("row is used by later import {}; revert that import first",
                                        later)}}));

    // An import whose matched row a later import converted is blocked by that import too.
    ASSERT_TRUE(
        db.execute_batch("INSERT INTO imports (id, ledger_id, filename, status, "
                         "created_at, updated_at) VALUES ('third', 'l1', 'x', "
                         "'completed', 't', 't'); INSERT INTO statement_import_journal "
                         "(import_id, ledger_id, seq, kind, transaction_id, tagged) "
                         "VALUES ('third', 'l1', 0, 'matched', '" +
                         k + "', 1)"));
    EXPECT_EQ(blocked("third"),
              (std::vector<RevertProblem>{
                  {k, fmt::format("row was replaced by later import {}; revert that import first",
                                  later)}}));

    auto undone = undo(later);
    ASSERT_TRUE(undone.has_value()) << undone.error().app.message;
    // The first import had already created and cleared the shared row, so undoing the second takes
    // neither a tag nor a cleared mark off it. Only k, replaced by the second import's transfer,
    // comes back.
    EXPECT_EQ(undone->untagged_ids, std::vector<std::string>{});
    EXPECT_EQ(undone->uncleared_ids, std::vector<std::string>{});
    EXPECT_EQ(undone->restored.size(), 1u);
    // With the second import undone, both reverts that were blocked above must go through. They
    // leave checking empty, as its rows all came from the imports.
    for (const std::string& earlier : {std::string("third"), *first.import_id}) {
        SCOPED_TRACE(earlier);
        auto out = undo(earlier);
        ASSERT_TRUE(out.has_value()) << out.error().app.message;
    }
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM transactions WHERE account_id = 'chk'"), 0);
    EXPECT_EQ(
        query_text(db, "SELECT ifnull(import_id, '-') FROM transactions WHERE id = '" + k + "'"),
        "-");
}

// Without a snapshot folder the real revert does not run: the provider's error comes back and
// the import stays in place.
TEST_F(ImportRevertTest, NoSnapshotFolderMeansNoRevert) {
    const auto imported = import({row("2024-05-11", -700, "New shop", std::nullopt, "food")});
    const std::string id = *imported.import_id;
    const std::string before = dump();
    auto out = revert_with_snapshot(db, "l1", id, false, []() -> Result<std::filesystem::path> {
        return fail(ErrorKind::StorageError, "Failed to create backups dir: Permission denied");
    });
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, RevertError::Kind::app);
    EXPECT_EQ(out.error().app,
              AppError::storage("Failed to create backups dir: Permission denied"));
    // Compares the full dump, updated_at included, so even a change that was made and then undone
    // by hand would show. The one snapshot left is the import's own.
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(query_text(db, "SELECT status FROM imports WHERE id = '" + id + "'"), "completed");
    EXPECT_EQ(snapshot_count(), 1u);
}

}  // namespace
}  // namespace qm::domain::imports::revert
