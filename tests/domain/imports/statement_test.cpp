/*
 * Checks the statement import from input validation through to the rows, import record and journal
 * entries left in the database. The tests seed transactions through the fixture, run an import,
 * and then read the tables back with SQL, because the returned result alone would not show a stray
 * write. A refusal is checked by its error kind and also by unchanged table and snapshot counts.
 * Dry and committing runs over the same rows are compared with each other, so seeding has to come
 * first and the dry run has to come before the real one.
 */
#include "domain/imports/statement.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "domain/imports/statement_fixture.h"
#include "support/matchers.h"

namespace qm::domain::imports::statement {
namespace {

using qm::testing::query_int;
using qm::testing::query_text;
using Kind = StatementImportError::Kind;

class StatementImportTest : public qm::testing::StatementFixture {};

// Problems come back in two ways. A fault of the whole input ends the call with a single app
// error, while faults of single rows are gathered into one invalid_rows list, so the caller can
// correct them all in one go.
TEST_F(StatementImportTest, ValidationCollectsEveryProblemInOrderAndWritesNothing) {
    struct Case {
        const char* name;
        StatementImportInput in;
        std::string message;
    };
    // One row above the limit; the accepted side of the boundary, exactly 500, is run at the end
    // of this test.
    std::vector<StatementRow> too_many(501, row("2024-01-01", 1));
    StatementImportInput other_ledger = input({row("2024-01-01", 1)});
    other_ledger.account_id = "foreign";
    StatementImportInput closed = input({row("2024-01-01", 1)});
    closed.account_id = "old";
    StatementImportInput missing = input({row("2024-01-01", 1)});
    missing.account_id = "nope";
    // The three account cases each carry one valid row, so the account is the only thing left to
    // refuse.
    const Case whole[] = {
        {"no rows", input({}), "rows must contain 1 to 500 items"},
        {"501 rows", input(too_many), "rows must contain 1 to 500 items"},
        {"account missing", missing, "account_id not found; call list_accounts for valid IDs"},
        {"account of another ledger", other_ledger,
         "account_id must be an open account in this ledger"},
        {"account closed", closed, "account_id must be an open account in this ledger"},
    };
    for (const Case& c : whole) {
        SCOPED_TRACE(c.name);
        auto out = run_import(c.in);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error().kind, Kind::app);
        EXPECT_EQ(out.error().app, AppError::validation(c.message));
    }

    // Thirteen rows with indexes 0 to 12. Row 7, an inflow to l1-inflow, is the one valid row, so
    // its index is absent from the expected list. INT64_MIN in row 1 is refused like zero: its
    // negation does not fit in int64_t.
    auto out = run_import(input({
        row("2024-13-01", 0, "  "),
        row("2024-01-01", INT64_MIN),
        row("2024-01-01", 5, "x", "nope", "nope"),
        row("2024-01-01", 5, "x", "chk"),
        row("2024-01-01", 5, "x", "nope"),
        row("2024-01-01", 5, "x", "old"),
        row("2024-01-01", 5, "x", "foreign"),
        row("2024-01-01", 1, "x", std::nullopt, "l1-inflow"),
        row("2024-01-01", -1, "x", std::nullopt, "l1-transfer"),
        row("2024-01-01", 5, "x", std::nullopt, "tucked"),
        row("2024-01-01", 5, "x", std::nullopt, "secret"),
        row("2024-01-01", 5, "x", std::nullopt, "alien"),
        row("1/2/2024", 5, "x", "sav"),
    }));
    ASSERT_FALSE(out.has_value());
    ASSERT_EQ(out.error().kind, Kind::invalid_rows);
    // Problems are ordered by row, and within row 0 by date, payee, amount. Row 2 names two
    // unknown ids but yields just the "not both" problem, so neither id is looked up once both are
    // set. Both hidden categories, 'tucked' and 'secret', give the same message.
    const std::vector<RowProblem> want = {
        {0, "date", "'2024-13-01' is not a valid YYYY-MM-DD date"},
        {0, "payee", "payee is required"},
        {0, "amount_minor", "amount_minor must be non-zero minor units (negative = money out)"},
        {1, "amount_minor", "amount_minor must be non-zero minor units (negative = money out)"},
        {2, "category_id", "set either category_id or transfer_account_id, not both"},
        {3, "transfer_account_id", "transfer_account_id must differ from account_id"},
        {4, "transfer_account_id",
         "transfer_account_id 'nope' is not an open account in this ledger; call list_accounts"},
        {5, "transfer_account_id",
         "transfer_account_id 'old' is not an open account in this ledger; call list_accounts"},
        {6, "transfer_account_id",
         "transfer_account_id 'foreign' is not an open account in this ledger; call "
         "list_accounts"},
        {8, "category_id",
         "built-in categories other than Available to Budget (inflow) cannot be assigned"},
        {9, "category_id", "category is hidden; choose a visible category"},
        {10, "category_id", "category is hidden; choose a visible category"},
        {11, "category_id", "category_id 'alien' not found; call list_categories for valid IDs"},
        {12, "date", "'1/2/2024' is not a valid YYYY-MM-DD date"},
    };
    EXPECT_EQ(out.error().problems, want);
    // The valid row 7 must not be imported on its own: one bad row holds back the whole statement.
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM imports"), 0);
    EXPECT_EQ(snapshot_count(), 0u);

    // 500 rows are allowed.
    std::vector<StatementRow> most;
    // The amounts run from 1 to 500, so no two rows are alike.
    for (int64_t i = 1; i <= 500; ++i) most.push_back(row("2024-01-01", i));
    auto dry = run_import(input(most, true));
    ASSERT_TRUE(dry.has_value());
    EXPECT_EQ(dry->summary.created, 500u);
}

// Three statement rows take three different paths: the first matches an existing row, the second
// becomes a new one, and the third turns an existing row of the other account into one side of a
// transfer.
TEST_F(StatementImportTest, MatchesCreatesAndLinksInOneRunThatItsDryRunForetells) {
    const std::string cafe = add("chk", "2024-05-10", -2500, "Cafe");
    // The future counterpart: the opposite amount, 10000 against -10000, in the other account and
    // two days before the statement row.
    const std::string k =
        add("sav", "2024-05-12", 10000, "From checking", std::nullopt, "monthly saving");
    // Gives the counterpart a cleared time of its own, so that the later check can tell a kept
    // mark from one set by the import.
    ASSERT_TRUE(
        db.execute_batch("UPDATE transactions SET cleared_at = '2024-05-13T08:00:00.000Z' "
                         "WHERE id = '" +
                         k + "'"));
    // The second row has spaces around its payee and a blank memo. The payee is stored trimmed as
    // "New shop" and the memo as NULL, which the query below shows as '-'.
    const std::vector<StatementRow> rows = {
        row("2024-05-11", -2500, "CAFE 123"),
        row("2024-05-11", -700, "  New shop ", std::nullopt, "food", " "),
        row("2024-05-14", -10000, "To savings", "sav", std::nullopt, "statement memo"),
    };

    // The rehearsal runs before the real import so that both start from the same ledger. Run
    // afterwards, it would find the imported rows and match them instead.
    auto dry = run_import(input(rows, true, true));
    ASSERT_TRUE(dry.has_value());
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM imports"), 0);
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM statement_import_journal"), 0);
    EXPECT_EQ(snapshot_count(), 0u);

    auto real = run_import(input(rows, false, true));
    ASSERT_TRUE(real.has_value());
    ASSERT_TRUE(real->import_id.has_value());
    const std::string id = *real->import_id;
    EXPECT_EQ(snapshot_count(), 1u);

    // The four counts are created, matched, new transfers and linked transfers, in that order.
    EXPECT_EQ(real->summary, (ImportSummary{1, 1, 0, 1}));
    ASSERT_EQ(real->rows.size(), 3u);
    EXPECT_EQ(real->rows[0], (RowResult{0, RowOutcome::matched, cafe, {}}));
    EXPECT_EQ(real->rows[1].outcome, RowOutcome::created);
    EXPECT_EQ(real->rows[2].outcome, RowOutcome::transfer_linked);
    const std::string created = real->rows[1].transaction_id.value();
    // The id of the new chk side of the transfer, not that of the counterpart k, which is gone
    // after a real run.
    const std::string ours = real->rows[2].transaction_id.value();
    EXPECT_EQ(real->affected_accounts, (std::vector<std::string>{"chk", "sav"}));
    EXPECT_EQ(real->affected_months, (std::vector<std::pair<int32_t, int32_t>>{{2024, 5}}));

    // The dry run: the same outcomes and lists, no import id, ids only of rows that exist.
    EXPECT_TRUE(dry->dry_run);
    EXPECT_FALSE(dry->import_id.has_value());
    EXPECT_EQ(dry->summary, real->summary);
    EXPECT_EQ(dry->affected_accounts, real->affected_accounts);
    EXPECT_EQ(dry->affected_months, real->affected_months);
    EXPECT_EQ(dry->rows[0], real->rows[0]);
    // A row that would be created has no lasting id to report, so the field stays empty. The
    // linked row can name k, since that transaction exists before the import.
    EXPECT_EQ(dry->rows[1], (RowResult{1, RowOutcome::created, std::nullopt, {}}));
    EXPECT_EQ(dry->rows[2], (RowResult{2, RowOutcome::transfer_linked, k, {}}));

    auto txn = [&](const std::string& t, const std::string& columns) {
        return query_text(db, "SELECT " + columns + " FROM transactions WHERE id = '" + t + "'");
    };
    // The import's creation time doubles as the cleared time of the rows it clears, so this one
    // value serves all the comparisons below. There is a single import at this point, so the query
    // needs no WHERE.
    const std::string stamp = query_text(db, "SELECT created_at FROM imports");
    // A matched row keeps its own payee, "Cafe" rather than the statement's "CAFE 123", and gains
    // the import id and the cleared time.
    EXPECT_EQ(txn(cafe, "payee || '|' || import_id || '|' || cleared_at"),
              "Cafe|" + id + "|" + stamp);
    EXPECT_EQ(txn(created,
                  "payee || '|' || category_id || '|' || ifnull(memo, '-') || '|' || "
                  "import_id || '|' || cleared_at"),
              "New shop|food|-|" + id + "|" + stamp);
    // The link takes the counterpart's date and memo; its side keeps the cleared mark.
    EXPECT_EQ(txn(ours,
                  "date || '|' || memo || '|' || amount_minor || '|' || import_id || '|' "
                  "|| transfer_account_id || '|' || cleared_at"),
              "2024-05-12|monthly saving|-10000|" + id + "|sav|" + stamp);
    // The '-' stands for a NULL import_id: the sav side of the link is not tagged, because the
    // statement belongs to chk.
    EXPECT_EQ(query_text(db,
                         "SELECT date || '|' || memo || '|' || amount_minor || '|' || "
                         "ifnull(import_id, '-') || '|' || cleared_at FROM transactions "
                         "WHERE account_id = 'sav'"),
              "2024-05-12|monthly saving|10000|-|2024-05-13T08:00:00.000Z");
    // Linking replaces the counterpart by a row with a new id, so the old id must not survive
    // beside it.
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM transactions WHERE id = '" + k + "'"), 0);
    for (const char* account : {"chk", "sav"}) {
        SCOPED_TRACE(account);
        // The running balance of the newest row, by date, then created_at, then id, must equal the
        // sum of the account. A stale balance after inserting or replacing an earlier row would
        // show up here.
        EXPECT_EQ(query_int(db, fmt::format("SELECT running_balance_minor FROM transactions "
                                            "WHERE account_id = '{}' ORDER BY date DESC, "
                                            "created_at DESC, id DESC LIMIT 1",
                                            account)),
                  query_int(db, fmt::format("SELECT sum(amount_minor) FROM transactions WHERE "
                                            "account_id = '{}'",
                                            account)));
    }

    // imported_count is 2 of 3 rows: the created one and the linked one. The matched row adds
    // nothing to it.
    EXPECT_EQ(query_text(db,
                         "SELECT filename || '|' || status || '|' || total_rows || '|' || "
                         "imported_count || '|' || (created_at = updated_at) FROM imports"),
              "MCP statement import|completed|3|2|1");
    // Each entry is flattened to seq, kind, transaction, pair, tagged, cleared_by_import, original
    // id and new cleared time. The created row has tagged 0 although it carries the import id,
    // since tagged is 1 just for the rows that existed before or were linked. The linked entry
    // also keeps k in original_json, the id that no longer exists in the table.
    EXPECT_EQ(query_text(db,
                         "SELECT group_concat(seq || kind || transaction_id || "
                         "ifnull(pair_transaction_id, '-') || tagged || cleared_by_import || "
                         "ifnull(json_extract(original_json, '$.id'), '-') || "
                         "json_extract(after_json, '$.cleared_at'), ',') FROM (SELECT * "
                         "FROM statement_import_journal ORDER BY seq)"),
              "0matched" + cafe + "-11-" + stamp + ",1created" + created + "-01-" + stamp +
                  ",2linked" + ours +
                  query_text(db, "SELECT id FROM transactions WHERE account_id = 'sav'") + "11" +
                  k + stamp);
}

TEST_F(StatementImportTest, CandidatesAndTheirWarnings) {
    // This row and near_after lie three days before and three days after the statement date
    // 2024-03-10, and both count as candidates.
    const std::string near_before = add("chk", "2024-03-07", -100);
    add("chk", "2024-03-05", -100);  // four days away
    add("chk", "2024-03-10", -101);  // another amount
    add("sav", "2024-03-10", -100);  // another account
    // Agrees with the statement row in account, date and amount; its payee alone keeps it from
    // being a candidate.
    add("chk", "2024-03-10", -100, "Starting Balance");
    const std::string near_after = add("chk", "2024-03-13", -100);
    const std::string tagged = add("chk", "2024-06-01", -300);
    // Puts the row under another import and sets updated_at to a marker text, so that any later
    // write to the row could be noticed.
    ASSERT_TRUE(
        db.execute_batch("INSERT INTO imports (id, ledger_id, filename, status, "
                         "created_at, updated_at) VALUES ('older', 'l1', 'f', 'success', "
                         "'t', 't'); UPDATE transactions SET import_id = 'older', "
                         "updated_at = 'kept' WHERE id = '" +
                         tagged + "'"));
    const std::vector<StatementRow> rows = {
        row("2024-03-10", -100),  // two candidates: a warning and a new row
        row("2024-06-01", -300),  // matches the row of another import without tagging it
        row("2024-06-01", -300),  // that row is used now: a new row
    };
    auto refused = run_import(input(rows));
    ASSERT_FALSE(refused.has_value());
    ASSERT_EQ(refused.error().kind, Kind::warnings_unacknowledged);
    // With two candidates the import does not pick one. The row is planned as a new transaction,
    // and the warning lists both ids, the earlier date first.
    const RowResult warned{
        0, RowOutcome::created, std::nullopt, {{"possible_duplicate", {near_before, near_after}}}};
    EXPECT_EQ(refused.error().warned_rows, std::vector<RowResult>{warned});
    // The refusal comes before any snapshot is taken. The single import counted next is the seeded
    // 'older' one.
    EXPECT_EQ(snapshot_count(), 0u);
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM imports"), 1);

    // A direct committing call without acknowledgement rolls back after the whole run.
    auto direct = import_statement(db, "l1", input(rows));
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(direct.error().kind, Kind::warnings_unacknowledged);
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM imports"), 1);

    // The same rows pass once the warnings are acknowledged. Rows 0 and 2 are created and row 1 is
    // matched, hence the summary 2, 1.
    auto accepted = run_import(input(rows, false, false, true));
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(snapshot_count(), 1u);
    EXPECT_EQ(accepted->summary, (ImportSummary{2, 1, 0, 0}));
    EXPECT_EQ(accepted->rows[0].warnings, warned.warnings);
    EXPECT_EQ(accepted->rows[1].transaction_id, tagged);
    // Still 'older' and 'kept': matching a row that belongs to another import leaves the row
    // itself untouched.
    EXPECT_EQ(query_text(db, "SELECT import_id || updated_at FROM transactions WHERE id = '" +
                                 tagged + "'"),
              "olderkept");
    // The journal has an entry for each of the three rows, the untouched match included, with both
    // flags 0.
    EXPECT_EQ(query_text(db,
                         "SELECT group_concat(tagged || cleared_by_import, ',') FROM "
                         "statement_import_journal"),
              "00,00,00");
}

TEST_F(StatementImportTest, TransfersRunByTheSignAndMatchTheirOwnPair) {
    // Fits the first statement row by date and opposite amount, so its reconciled mark is the only
    // thing that stops a link.
    const std::string reconciled = add("sav", "2024-07-01", 500);
    ASSERT_TRUE(
        db.execute_batch("UPDATE transactions SET cleared_at = 'c', reconciled_at = 'r' "
                         "WHERE id = '" +
                         reconciled + "'"));
    // The sign decides the direction: -500 moves money from chk to sav, and 900 brings money from
    // sav to chk.
    auto first = run_import(input({row("2024-07-01", -500, "x", "sav", std::nullopt, "out"),
                                   row("2024-07-02", 900, "x", "sav")}));
    ASSERT_TRUE(first.has_value());
    // A reconciled counterpart is not converted: two new transfers.
    EXPECT_EQ(first->summary, (ImportSummary{0, 0, 2, 0}));
    // The last digit of each item tells whether import_id is set. It is 1 on the chk sides and 0
    // on the sav sides, whichever way the money runs. The memo 'out' is written to both sides.
    EXPECT_EQ(query_text(db,
                         "SELECT group_concat(account_id || amount_minor || ifnull(memo, '-') "
                         "|| (import_id IS NOT NULL), ',') FROM (SELECT * FROM "
                         "transactions WHERE transfer_pair_id IS NOT NULL ORDER BY date, "
                         "amount_minor)"),
              "chk-500out1,sav500out0,sav-900-0,chk900-1");
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM transactions WHERE import_id IS NOT NULL"), 2);

    // The same rows again match the transfers just made.
    auto again = run_import(
        input({row("2024-07-01", -500, "x", "sav"), row("2024-07-03", 900, "x", "sav")}));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->summary, (ImportSummary{0, 2, 0, 0}));
    // Two matches and nothing new give an imported count of 0. The WHERE is needed because the
    // first import is in the table too.
    EXPECT_EQ(
        query_text(db, "SELECT imported_count FROM imports WHERE id = '" + *again->import_id + "'"),
        "0");
}

// A committing call whose snapshot cannot be written imports nothing: the rehearsal ran, the
// failure comes back as the backup's own error, and the ledger, its imports and its journal are
// as they were.
TEST_F(StatementImportTest, ASnapshotThatCannotBeWrittenImportsNothing) {
    add("chk", "2024-05-10", -2500, "Cafe", "food");
    const std::string before = dump();
    // The folder would have to be made under a plain file.
    const std::filesystem::path blocker = temp.path() / "not-a-folder";
    // The temporary stream is closed at the end of this statement, so the file is in place before
    // the import starts.
    std::ofstream(blocker) << "x";
    // Called directly so that the test can choose the snapshot folder.
    auto out = domain::imports::statement_import_with_snapshot(
        db, "l1", input({row("2024-05-11", -700, "New shop", std::nullopt, "food")}),
        blocker / "backups");
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, Kind::app);
    EXPECT_EQ(out.error().app.kind, ErrorKind::StorageError);
    // Only the start of the message is fixed; the rest depends on the path and the system.
    EXPECT_THAT(out.error().app.message, ::testing::StartsWith("Failed to create backup dir: "));
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM imports"), 0);
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM statement_import_journal"), 0);
}

}  // namespace
}  // namespace qm::domain::imports::statement
