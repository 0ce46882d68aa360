/*
 * Checks the life of recurring rules in the repository: insert, edit, advance, stop, recategorise
 * and list. Writes to an existing rule are guarded: editing and stopping name the revision the
 * caller last saw, advancing names the expected next date, and a mismatch is a Conflict that
 * writes nothing. Successful changes raise the revision by one, so an older copy of the rule
 * becomes stale. Account and category names are looked up on reading, and the last test confirms
 * that due rules are found through an index.
 */
#include "db/repositories/recurring_transactions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/matchers.h"
#include "support/query_plan.h"
#include "support/test_db.h"

namespace qm::db::repositories::recurring_transactions {
namespace {

using qm::testing::IsError;
using qm::testing::IsOk;
using qm::testing::query_int;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The shared answer of update and stop, whether the revision is stale, the rule is stopped or the
// rule does not exist. Callers cannot tell these cases apart from the message.
constexpr const char* changed_since_opened = "Recurring transaction changed since it was opened";
// The answer of advance_next_date, which compares the date and not the revision.
constexpr const char* next_date_changed =
    "Recurring transaction next date changed during materialization";

// Keeps the order of the rules, so the comparisons below check sorting as well as membership.
std::vector<std::string> ids(const std::vector<RecurringRuleDto>& rules) {
    std::vector<std::string> out;
    for (const auto& rule : rules) out.push_back(rule.id);
    return out;
}

// Ledger L1 with the open account "Checking", the closed account "Savings" and the categories
// "Rent" and "Food"; ledger L2 with the account "Other".
class RecurringRulesTest : public qm::testing::DbTest {
  protected:
    // Groups come before categories and ledgers before everything else, because later rows refer
    // to earlier ones. The closed account is still a valid target for rules, which the display
    // tests rely on.
    void SetUp() override {
        ASSERT_THAT(
            db.execute_batch(
                "INSERT INTO ledgers (id, name, created_at, updated_at) VALUES "
                "('L1', 'Home', 't0', 't0'), ('L2', 'Work', 't0', 't0');"
                "INSERT INTO accounts (id, ledger_id, name, account_type, closed_at, created_at, "
                "updated_at) VALUES "
                "('checking', 'L1', 'Checking', 'cash', NULL, 't0', 't0'),"
                "('savings', 'L1', 'Savings', 'cash', '2024-01-05T00:00:00.000Z', 't0', 't0'),"
                "('other', 'L2', 'Other', 'cash', NULL, 't0', 't0');"
                "INSERT INTO category_groups (id, ledger_id, name, created_at, updated_at) "
                "VALUES ('g1', 'L1', 'Bills', 't0', 't0');"
                "INSERT INTO categories (id, ledger_id, group_id, name, created_at, updated_at) "
                "VALUES ('rent', 'L1', 'g1', 'Rent', 't0', 't0'),"
                "('food', 'L1', 'g1', 'Food', 't0', 't0');"),
            IsOk());
    }

    // An active rule of ledger L1 at revision 1, with the display fields left unset because
    // reading fills them in. A test that moves the rule to L2 must also change its account and
    // category, as these belong to L1.
    static RecurringRuleDto regular(std::string id, std::string next_date) {
        RecurringRuleDto rule;
        rule.id = std::move(id);
        rule.ledger_id = "L1";
        rule.rule_kind = "regular";
        rule.source_account_id = "checking";
        rule.category_id = "rent";
        rule.payee = "Landlord";
        rule.memo = "flat";
        rule.amount_minor = -120000;
        rule.start_date = "2024-01-01";
        rule.next_date = std::move(next_date);
        rule.interval_count = 1;
        rule.interval_unit = "month";
        rule.anchor_day = 1;
        rule.revision = 1;
        rule.created_at = "2024-01-01T00:00:00.000Z";
        rule.updated_at = "2024-01-01T00:00:00.000Z";
        return rule;
    }

    void add(const RecurringRuleDto& rule) { ASSERT_THAT(insert(db, rule), IsOk()); }

    // Stopping is nothing more than a filled stopped_at, so a stopped rule can be inserted
    // directly. Its revision stays 1, whereas a call to stop would have raised it.
    void add_stopped(std::string id, std::string next_date) {
        RecurringRuleDto rule = regular(std::move(id), std::move(next_date));
        rule.stopped_at = "2024-01-02T00:00:00.000Z";
        add(rule);
    }
};

TEST_F(RecurringRulesTest, GetReadsStoredColumnsAndDisplayFields) {
    RecurringRuleDto on_closed = regular("r1", "2024-02-01");
    on_closed.source_account_id = "savings";
    on_closed.memo = std::nullopt;
    on_closed.anchor_day = 31;
    on_closed.anchor_is_month_end = true;
    // insert stores the revision it is given and does not start at 1 by itself.
    on_closed.revision = 7;
    on_closed.updated_at = "2024-01-03T00:00:00.000Z";
    // Display fields of the record are not stored.
    on_closed.source_account_name = "ignored";
    add(on_closed);

    // A transfer has a destination and no category. Its closed account is the destination, while
    // the rule above has it as the source, so the two flags cannot be mixed up unnoticed.
    RecurringRuleDto transfer = regular("r2", "2024-02-01");
    transfer.rule_kind = "transfer";
    transfer.destination_account_id = "savings";
    transfer.category_id = std::nullopt;
    transfer.amount_minor = 5000;
    transfer.interval_unit = "week";
    add(transfer);

    // Starts from the inserted record and replaces the display fields: the name "ignored" must
    // come back as "Savings", and the closed flag follows from the account's closed_at.
    RecurringRuleDto want_closed = on_closed;
    want_closed.source_account_name = "Savings";
    want_closed.category_display = "Rent";
    want_closed.source_account_is_closed = true;
    QM_ASSERT_OK_AND_ASSIGN(RecurringRuleDto got_closed, get(db, "r1"));
    EXPECT_EQ(got_closed, want_closed);

    RecurringRuleDto want_transfer = transfer;
    want_transfer.source_account_name = "Checking";
    want_transfer.destination_account_name = "Savings";
    want_transfer.source_account_is_closed = false;
    want_transfer.destination_account_is_closed = true;
    QM_ASSERT_OK_AND_ASSIGN(RecurringRuleDto got_transfer, get(db, "r2"));
    EXPECT_EQ(got_transfer, want_transfer);
}

TEST_F(RecurringRulesTest, CategoryDisplayFollowsTheCategoryRow) {
    RecurringRuleDto without = regular("none", "2024-02-01");
    without.category_id = std::nullopt;
    add(without);
    add(regular("named", "2024-02-01"));
    ASSERT_THAT(db.execute_batch("PRAGMA foreign_keys = OFF"), IsOk());
    RecurringRuleDto orphan = regular("gone", "2024-02-01");
    orphan.category_id = "deleted-category";
    add(orphan);
    // Turning enforcement back on does not check rows that are already there, so the orphan stays
    // for the reads below.
    ASSERT_THAT(db.execute_batch("PRAGMA foreign_keys = ON"), IsOk());

    struct Case {
        const char* id;
        std::optional<std::string> display;
    };
    // A rule without a category shows nothing, while a rule whose category row is gone shows a
    // fixed text. Treating both as null would hide the broken link.
    for (const Case& c : std::vector<Case>{
             {"none", std::nullopt}, {"named", "Rent"}, {"gone", "Unknown category"}}) {
        SCOPED_TRACE(c.id);
        QM_ASSERT_OK_AND_ASSIGN(RecurringRuleDto rule, get(db, c.id));
        EXPECT_EQ(rule.category_display, c.display);
    }
}

TEST_F(RecurringRulesTest, MissingRuleOrSourceAccountIsNotFound) {
    EXPECT_THAT(get(db, "nope"),
                IsError(ErrorKind::NotFound, "Recurring transaction not found: nope"));

    ASSERT_THAT(db.execute_batch("PRAGMA foreign_keys = OFF"), IsOk());
    RecurringRuleDto orphan = regular("orphan", "2024-02-01");
    orphan.source_account_id = "deleted-account";
    add(orphan);
    // The rule's row exists, but without its source account it is reported as missing, and the
    // list leaves it out without an error. Contrast the missing category above, which still lets
    // the rule be read.
    EXPECT_THAT(get(db, "orphan"),
                IsError(ErrorKind::NotFound, "Recurring transaction not found: orphan"));
    EXPECT_THAT(list_active(db, "L1").value(), IsEmpty());
}

TEST_F(RecurringRulesTest, InsertRefusalsAreStorageErrors) {
    add(regular("r1", "2024-02-01"));
    EXPECT_THAT(
        insert(db, regular("r1", "2024-03-01")),
        IsError(ErrorKind::StorageError, "UNIQUE constraint failed: recurring_transactions.id"));

    RecurringRuleDto never_repeats = regular("r2", "2024-02-01");
    // An interval of zero would never move the next date forward; the table's check constraint
    // refuses it.
    never_repeats.interval_count = 0;
    EXPECT_THAT(insert(db, never_repeats),
                IsError(ErrorKind::StorageError, "CHECK constraint failed: interval_count > 0"));
    // Just r1 is stored: the refused inserts left nothing behind.
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM recurring_transactions"), 1);
}

TEST_F(RecurringRulesTest, ListsSkipStoppedRulesAndSortByNextDateThenId) {
    // Inserted in the reverse of the expected order. r1 and r2 share a date, so the id decides
    // between them. The stopped rule and the one in L2 have the earliest date and would come first
    // if either filter failed.
    add(regular("late", "2024-03-01"));
    add(regular("r2", "2024-02-01"));
    add(regular("r1", "2024-02-01"));
    add_stopped("stopped", "2024-01-01");
    RecurringRuleDto elsewhere = regular("elsewhere", "2024-01-01");
    elsewhere.ledger_id = "L2";
    elsewhere.source_account_id = "other";
    elsewhere.category_id = std::nullopt;
    add(elsewhere);

    EXPECT_THAT(ids(list_active(db, "L1").value()), ElementsAre("r1", "r2", "late"));

    struct Case {
        const char* as_of;
        std::vector<std::string> due;
    };
    // The limit is inclusive: on 2024-01-31 nothing is due, and on 2024-02-01 the rules dated that
    // same day are. Later limits also pick up the earlier dates, so overdue rules stay in the
    // list.
    for (const Case& c : std::vector<Case>{{"2024-01-31", {}},
                                           {"2024-02-01", {"r1", "r2"}},
                                           {"2024-12-31", {"r1", "r2", "late"}}}) {
        SCOPED_TRACE(c.as_of);
        QM_ASSERT_OK_AND_ASSIGN(auto due, list_due(db, "L1", c.as_of));
        EXPECT_EQ(ids(due), c.due);
    }
    EXPECT_THAT(list_active(db, "no-such-ledger").value(), IsEmpty());
}

TEST_F(RecurringRulesTest, UpdateRewritesEditableColumnsAndReturnsFreshRule) {
    add(regular("r1", "2024-02-01"));
    RecurringRuleDto edit = regular("r1", "2024-02-15");
    edit.source_account_id = "savings";
    edit.category_id = "food";
    edit.payee = "Grocer";
    edit.memo = std::nullopt;
    edit.amount_minor = -4500;
    edit.start_date = "2024-01-15";
    edit.interval_count = 2;
    edit.interval_unit = "week";
    edit.anchor_day = 15;
    edit.anchor_is_month_end = true;
    edit.updated_at = "2024-01-20T00:00:00.000Z";
    // Never written by update.
    edit.ledger_id = "L2";
    // Each of these values differs from the stored one, so a write to the column would show up in
    // the comparison with want.
    edit.rule_kind = "transfer";
    edit.stopped_at = "2024-01-20T00:00:00.000Z";
    edit.revision = 42;
    edit.created_at = "changed";

    // The expected revision is the separate argument, here 1; the 42 in the record plays no part.
    // The stored revision goes from 1 to 2, and the returned rule already has the new number and
    // the fresh account and category names.
    QM_ASSERT_OK_AND_ASSIGN(RecurringRuleDto updated, update(db, edit, 1));
    RecurringRuleDto want = edit;
    want.ledger_id = "L1";
    want.rule_kind = "regular";
    want.stopped_at = std::nullopt;
    want.revision = 2;
    want.created_at = "2024-01-01T00:00:00.000Z";
    want.source_account_name = "Savings";
    want.category_display = "Food";
    want.source_account_is_closed = true;
    EXPECT_EQ(updated, want);
    // Reads the rule again, since the returned copy alone would not prove that the row was
    // written.
    EXPECT_EQ(get(db, "r1").value(), want);

    // The same call again names a revision that is now stale.
    edit.payee = "Someone else";
    // The row is at revision 2 by now, so the repeated 1 no longer matches. This is what stops two
    // editors from silently overwriting each other.
    EXPECT_THAT(update(db, edit, 1), IsError(ErrorKind::Conflict, changed_since_opened));
    EXPECT_EQ(get(db, "r1").value(), want);
}

TEST_F(RecurringRulesTest, GuardedWritesConflictWithoutWriting) {
    add(regular("active", "2024-02-01"));
    add_stopped("stopped", "2024-02-01");
    QM_ASSERT_OK_AND_ASSIGN(RecurringRuleDto active_before, get(db, "active"));
    QM_ASSERT_OK_AND_ASSIGN(RecurringRuleDto stopped_before, get(db, "stopped"));

    struct Case {
        const char* name;
        const char* id;
        int64_t revision;
    };
    // The stopped rule is asked for with its correct revision, so its refusal comes from being
    // stopped. The missing rule gives Conflict here, although get reports NotFound for the same
    // id.
    for (const Case& c : std::vector<Case>{{"stale revision", "active", 2},
                                           {"stopped rule, matching revision", "stopped", 1},
                                           {"missing rule", "nope", 1}}) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(update(db, regular(c.id, "2024-05-01"), c.revision),
                    IsError(ErrorKind::Conflict, changed_since_opened));
        EXPECT_THAT(stop(db, c.id, c.revision, "2024-05-01T00:00:00.000Z"),
                    IsError(ErrorKind::Conflict, changed_since_opened));
    }
    // Whole records are compared, so a refused write must not have touched even the revision or
    // the update time.
    EXPECT_EQ(get(db, "active").value(), active_before);
    EXPECT_EQ(get(db, "stopped").value(), stopped_before);
}

TEST_F(RecurringRulesTest, StopStampsOneTimeAndBumpsRevision) {
    add(regular("r1", "2024-02-01"));
    const std::string when = "2024-01-25T10:00:00.000Z";

    QM_ASSERT_OK_AND_ASSIGN(RecurringRuleDto stopped, stop(db, "r1", 1, when));
    // One timestamp goes into both columns, and the revision rises as it does for an edit.
    EXPECT_EQ(stopped.stopped_at, when);
    EXPECT_EQ(stopped.updated_at, when);
    EXPECT_EQ(stopped.revision, 2);
    EXPECT_THAT(list_active(db, "L1").value(), IsEmpty());

    // Revision 2 is current, so the rule's stopped state is what refuses the second call. The
    // first stop time is kept.
    EXPECT_THAT(stop(db, "r1", 2, "2024-01-26T00:00:00.000Z"),
                IsError(ErrorKind::Conflict, changed_since_opened));
    EXPECT_EQ(get(db, "r1").value().stopped_at, when);
}

TEST_F(RecurringRulesTest, AdvanceNextDateIsCompareAndSetOnNextDate) {
    RecurringRuleDto rule = regular("r1", "2024-02-01");
    // Starts away from 1 to show that the revision is raised from its stored value, 5 to 6, even
    // though the caller never passes it.
    rule.revision = 5;
    add(rule);
    add_stopped("stopped", "2024-02-01");
    const std::string when = "2024-02-01T08:00:00.000Z";

    // The arguments are the expected date and then the new one. The rule stands at 2024-02-01, so
    // expecting 2024-01-01 fails.
    EXPECT_THAT(advance_next_date(db, "r1", "2024-01-01", "2024-03-01", when),
                IsError(ErrorKind::Conflict, next_date_changed));
    EXPECT_THAT(advance_next_date(db, "stopped", "2024-02-01", "2024-03-01", when),
                IsError(ErrorKind::Conflict, next_date_changed));
    EXPECT_THAT(advance_next_date(db, "nope", "2024-02-01", "2024-03-01", when),
                IsError(ErrorKind::Conflict, next_date_changed));
    // Three refusals later the revision is unchanged.
    EXPECT_EQ(get(db, "r1").value().revision, 5);

    ASSERT_THAT(advance_next_date(db, "r1", "2024-02-01", "2024-03-01", when), IsOk());
    QM_ASSERT_OK_AND_ASSIGN(RecurringRuleDto moved, get(db, "r1"));
    EXPECT_EQ(moved.next_date, "2024-03-01");
    EXPECT_EQ(moved.revision, 6);
    EXPECT_EQ(moved.updated_at, when);
    // Repeating the successful call fails because the date has moved on. Two runs that process the
    // same due date therefore cannot both advance the rule.
    EXPECT_THAT(advance_next_date(db, "r1", "2024-02-01", "2024-03-01", when),
                IsError(ErrorKind::Conflict, next_date_changed));
}

TEST_F(RecurringRulesTest, ReassignCategoryMovesEveryRuleAndCountsIncludeStopped) {
    RecurringRuleDto active = regular("active", "2024-02-01");
    active.revision = 3;
    add(active);
    add_stopped("stopped", "2024-02-01");
    RecurringRuleDto transfer = regular("transfer", "2024-02-01");
    transfer.rule_kind = "transfer";
    transfer.source_account_id = "savings";
    transfer.destination_account_id = "checking";
    transfer.category_id = std::nullopt;
    transfer.amount_minor = 100;
    add(transfer);

    // Stopped rules count too, since they still refer to the category. The transfer has none.
    EXPECT_EQ(count_for_category(db, "rent").value(), 2);
    // An account counts as source or as destination: two regular rules start from "checking" and
    // the transfer ends there, giving 3.
    EXPECT_EQ(count_for_account(db, "checking").value(), 3);
    EXPECT_EQ(count_for_account(db, "savings").value(), 1);
    EXPECT_EQ(count_for_account(db, "other").value(), 0);

    const std::string when = "2024-02-10T00:00:00.000Z";
    // Returns the number of rules moved. The second call finds none left and succeeds with 0.
    EXPECT_EQ(reassign_category(db, "rent", "food", when).value(), 2);
    EXPECT_EQ(reassign_category(db, "rent", "food", when).value(), 0);
    EXPECT_EQ(count_for_category(db, "rent").value(), 0);
    EXPECT_EQ(count_for_category(db, "food").value(), 2);
    // Each moved rule rises by one, 3 to 4 and 1 to 2, so an edit based on the old category is
    // refused as stale. The transfer was not moved and stays at 1.
    EXPECT_EQ(get(db, "active").value().revision, 4);
    EXPECT_EQ(get(db, "stopped").value().revision, 2);
    EXPECT_EQ(get(db, "stopped").value().category_display, "Food");
    EXPECT_EQ(get(db, "stopped").value().updated_at, when);
    EXPECT_EQ(get(db, "transfer").value().revision, 1);
}

TEST_F(RecurringRulesTest, UnreadableStoredColumnsAreStorageErrors) {
    struct Case {
        const char* column;
        const char* value;
        const char* message;
    };
    // The fractions remain real numbers in an integer column, as SQLite does not round them, and a
    // blob is kept as a blob. The index is the column's position in the query, so it changes when
    // the selected columns are reordered.
    for (const Case& c : std::vector<Case>{
             {"amount_minor", "12.5", "Invalid column type Real at index: 8, name: amount_minor"},
             {"payee", "X'00'", "Invalid column type Blob at index: 6, name: payee"},
             {"anchor_day", "3.5", "Invalid column type Real at index: 13, name: anchor_day"}}) {
        SCOPED_TRACE(c.column);
        add(regular("good", "2024-02-01"));
        add(regular("bad", "2024-02-02"));
        ASSERT_THAT(
            db.execute_batch(fmt::format(
                "UPDATE recurring_transactions SET {} = {} WHERE id = 'bad'", c.column, c.value)),
            IsOk());
        EXPECT_THAT(get(db, "bad"), IsError(ErrorKind::StorageError, c.message));
        // One unreadable rule fails the list for the whole ledger, while the good rule can still
        // be read by its id.
        EXPECT_THAT(list_active(db, "L1"), IsError(ErrorKind::StorageError, c.message));
        EXPECT_THAT(get(db, "good"), IsOk());
        // The next case inserts the same two ids, so the table has to be emptied first.
        ASSERT_THAT(db.execute_batch("DELETE FROM recurring_transactions"), IsOk());
    }
}

TEST_F(RecurringRulesTest, DueRulesAreReadAlongThePartialIndex) {
    {
        // One transaction for the bulk insert, since a commit for each row would be slow.
        auto txn = Transaction::begin(db);
        ASSERT_TRUE(txn.has_value());
        auto stmt = db.prepare(
            "INSERT INTO recurring_transactions (id, ledger_id, rule_kind, source_account_id, "
            "payee, amount_minor, start_date, next_date, interval_count, interval_unit, "
            "anchor_day, anchor_is_month_end, stopped_at, created_at, updated_at) "
            "VALUES (?1, ?2, 'regular', ?3, 'p', -1, '2020-01-01', ?4, 1, 'day', 1, 0, ?5, "
            "'t0', 't0')");
        ASSERT_TRUE(stmt.has_value());
        // Even numbers go to L1 and odd ones to L2, and each third rule is stopped. For i = 6 that
        // is an L1 rule due 2026-07-01 and stopped; for i = 5 an active L2 rule due 2025-06-01.
        // The mix gives each filter of the query many rows to reject.
        for (int i = 0; i < 10000; ++i) {
            bool in_l1 = i % 2 == 0;
            // A statement that has run must be reset before SQLite accepts new bindings.
            stmt->reset();
            stmt->bind_all(fmt::format("rule-{:05}", i), in_l1 ? "L1" : "L2",
                           in_l1 ? "checking" : "other",
                           fmt::format("20{:02}-{:02}-01", 20 + i % 10, 1 + i % 12),
                           i % 3 == 0 ? std::optional<std::string>("t1") : std::nullopt);
            ASSERT_THAT(stmt->run(), IsOk());
        }
        ASSERT_THAT(txn->commit(), IsOk());
    }

    auto statements = qm::testing::traced_statements(
        db, [&] { EXPECT_THAT(list_due(db, "L1", "2025-06-30"), IsOk()); });
    ASSERT_EQ(statements.size(), 1U);
    // The traced text has the bound date filled in, which ties the plan below to this very query.
    ASSERT_THAT(statements[0], HasSubstr("r.next_date <= '2025-06-30'"));
    std::string plan = qm::testing::plan_text(db, [&] { (void)list_due(db, "L1", "2025-06-30"); });
    // The index is checked by name, so renaming it in the schema breaks this test.
    EXPECT_THAT(plan, HasSubstr("SEARCH r USING INDEX idx_recurring_transactions_due"));
    EXPECT_THAT(plan, Not(HasSubstr("SCAN r")));
    // SQLite reports a temporary B-tree when it has to sort. Its absence shows that the index
    // already delivers the rules in the required order, so a change to the ordering or to the
    // index columns can fail here.
    EXPECT_THAT(plan, Not(HasSubstr("TEMP B-TREE")));
}

}  // namespace
}  // namespace qm::db::repositories::recurring_transactions
