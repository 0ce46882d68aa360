/*
 * Exercises the life of a recurring rule from creation through edits to its stop, checking the
 * rule and the transactions linked to it. create_rule either generates what is due up to the given
 * day or, when an existing transaction is named, adopts that row as the first occurrence and
 * schedules onward from there. Updates and stops must carry the revision the caller last saw, and
 * since each generated occurrence raises it, a run in between makes an older copy stale. Refusals
 * are tested in tables of cases sharing one database, which works because a refused call leaves
 * nothing behind.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "db/repositories/recurring_transactions.h"
#include "db/repositories/transactions.h"
#include "domain/recurring/recurring.h"
#include "domain/recurring/recurring_fixture.h"
#include "domain/transactions/running_balances.h"
#include "domain/transactions/transactions.h"
#include "domain/transactions/transfers.h"

namespace qm::domain::recurring {
namespace {

using qm::testing::IsError;
using qm::testing::IsOk;
using qm::testing::query_text;
using types::dto::CreateRecurringRuleInput;
using types::dto::UpdateRecurringRuleInput;
namespace rules_repo = db::repositories::recurring_transactions;
namespace transactions_repo = db::repositories::transactions;

// Adds helpers that create ordinary rows and transfers for adoption, build inputs, and render
// stored state as text so that one comparison covers many rows.
class RecurringLifecycleTest : public qm::testing::RecurringTest {
  protected:
    // The wallet account belongs to ledger M and the food category to L, so a wallet row is
    // created in M and without a category. Returns an empty id on failure; EXPECT is used because
    // a fatal ASSERT cannot appear in a function that returns a value.
    std::string add_row(const std::string& date, int64_t amount = -2500,
                        const std::string& payee = "Gym", const std::string& account = "checking") {
        auto row = transactions::create_transaction(
            db, account == "wallet" ? "M" : "L",
            {.account_id = account,
             .category_id = account == "wallet" ? std::nullopt : std::optional<std::string>("food"),
             .payee = payee,
             .amount_minor = amount,
             .date = date});
        EXPECT_TRUE(row.has_value()) << (row ? "" : row.error().message);
        return row ? row->id : "";
    }

    // Money moves from checking to savings, so the outflow row is on checking and the inflow row
    // on savings. The memo differs from the one a rule brings, which makes an overwrite visible.
    types::dto::TransferResultDto add_transfer(const std::string& date, int64_t amount = 5000) {
        auto pair = domain::transactions::transfers::create_transfer(db, "L",
                                                                     {.from_account_id = "checking",
                                                                      .to_account_id = "savings",
                                                                      .amount_minor = amount,
                                                                      .date = date,
                                                                      .memo = "old memo"});
        EXPECT_TRUE(pair.has_value()) << (pair ? "" : pair.error().message);
        return pair ? *pair : types::dto::TransferResultDto{};
    }

    // Takes the input by value, so the caller's copy stays free of the transaction id. Setting
    // that id is what turns a plain creation into an adoption.
    static CreateRecurringRuleInput adopting(CreateRecurringRuleInput input, std::string id) {
        input.existing_transaction_id = std::move(id);
        return input;
    }

    // An update carries the full set of fields, so the unchanged ones are copied from the rule and
    // just the payee, amount and start differ. The revision is a separate argument so that a test
    // can pass a stale one.
    static UpdateRecurringRuleInput edit(const RecurringRuleDto& rule, std::string start,
                                         int64_t revision) {
        return {.source_account_id = rule.source_account_id,
                .destination_account_id = rule.destination_account_id,
                .category_id = rule.category_id,
                .payee = "New Shop",
                .memo = rule.memo,
                .amount_minor = -2000,
                .start_date = std::move(start),
                .interval_count = rule.interval_count,
                .interval_unit = rule.interval_unit,
                .expected_revision = revision};
    }

    // Whether every stored running balance equals a recalculation from the first row.
    void expect_balances_consistent() {
        // Captured first because recalculate writes its results to the same column. A later call
        // in the same test therefore starts from recalculated values.
        const std::string before = balances();
        for (const char* account : {"checking", "savings"}) {
            // A failed ASSERT leaves this helper but not the test that called it.
            ASSERT_TRUE(
                domain::transactions::running_balances::recalculate(db, account, std::nullopt)
                    .has_value());
        }
        EXPECT_EQ(balances(), before);
    }

    // Covers the rows of all accounts in id order, so a difference in the text means that a
    // balance changed and not that rows came back in another order.
    std::string balances() {
        return query_text(db,
                          "SELECT group_concat(id || '=' || running_balance_minor) FROM "
                          "(SELECT * FROM transactions ORDER BY id)");
    }

    // "scheduled:account:amount:date" of each row linked to the rule, by date and amount.
    std::string linked_rows(const std::string& rule_id) {
        return query_text(db,
                          "SELECT group_concat(line, ' ') FROM (SELECT o.scheduled_date || ':' || "
                          "t.account_id || ':' || t.amount_minor || ':' || t.date AS line FROM "
                          "recurring_occurrences o JOIN transactions t ON "
                          "t.recurring_occurrence_id = o.id WHERE o.recurring_transaction_id = '" +
                              rule_id + "' ORDER BY t.date, t.amount_minor)");
    }
};

TEST_F(RecurringLifecycleTest, CreationGeneratesWhatIsAlreadyDue) {
    struct Case {
        const char* name;
        CreateRecurringRuleInput input;
        const char* today;
        RecurringMaterializationResultDto materialization;
        const char* next_date;
    };
    // The day itself counts as due: 20 March to 20 June gives 4 occurrences. The daily rule has
    // more dates due than one call may generate, so creation stops at 100, leaves the rule at 10
    // April and reports more due.
    const Case cases[] = {
        {"monthly from three months back",
         regular("2024-03-20"),
         "2024-06-20",
         {4, 4, {}, {}, false},
         "2024-07-20"},
        {"starting tomorrow", regular("2024-06-21"), "2024-06-20", {}, "2024-06-21"},
        {"daily from 200 days back",
         regular("2024-01-01", 1, "day"),
         "2024-07-19",
         {100, 100, {}, {}, true},
         "2024-04-10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto saved = create_rule(db, "L", c.input, day(c.today));
        ASSERT_TRUE(saved.has_value()) << saved.error().message;
        EXPECT_EQ(saved->materialization, c.materialization);
        const RecurringRuleDto& rule = saved->recurring_transaction;
        EXPECT_EQ(rule.next_date, c.next_date);
        EXPECT_EQ(rule.start_date, c.input.start_date);
        // A new rule has revision 1 and each generated occurrence adds one, so the monthly case
        // ends at 5 and the one starting tomorrow stays at 1.
        EXPECT_EQ(rule.revision, 1 + c.materialization.generated_occurrence_count);
        EXPECT_EQ(rule.payee, "Corner Shop");
        EXPECT_EQ(rule.memo, "weekly shop");
        EXPECT_EQ(rule.category_display, "Food");
    }
}

TEST_F(RecurringLifecycleTest, ValidateRuleFieldsReturnsTheFirstFailureInOrder) {
    // Any non-null closed_at marks the account as closed, so the placeholder text is enough.
    exec(
        "INSERT INTO accounts (id, ledger_id, name, account_type, closed_at, created_at, "
        "updated_at) VALUES ('old', 'L', 'Old', 'cash', 'x', 'x', 'x')");
    using Kind = RecurringRuleKind;
    struct Case {
        const char* name;
        Kind kind;
        const char* source;
        std::optional<std::string_view> destination;
        std::optional<std::string_view> category;
        const char* payee;
        int64_t amount;
        int64_t interval;
        ErrorKind error;  // Internal: accepted
        const char* message;
    };
    // Short names keep the rows of the table readable. Internal can stand for acceptance because
    // no case expects it as a real error.
    const auto V = ErrorKind::Validation;
    const auto N = ErrorKind::NotFound;
    const auto ok = ErrorKind::Internal;
    // Many cases break several rules at once, and the message shows which check comes first. The
    // interval is tested before any account is looked up, then the source must exist, belong to
    // the ledger and be open. A transfer goes on to its destination, the same-account check, the
    // category and the amount; a regular rule goes on to the destination, payee and category. Zero
    // and negative amounts are fine for a regular rule but not for a transfer.
    const Case cases[] = {
        {"interval 0 before a missing account",
         Kind::Regular,
         "nope",
         {},
         {},
         "",
         0,
         0,
         V,
         "Recurring interval must be greater than zero"},
        {"interval 1000",
         Kind::Regular,
         "nope",
         {},
         {},
         "",
         0,
         1000,
         V,
         "Recurring interval cannot be more than 999"},
        {"interval 999", Kind::Regular, "checking", {}, {}, "Shop", 0, 999, ok, ""},
        {"missing source",
         Kind::Transfer,
         "nope",
         "savings",
         {},
         "",
         1,
         1,
         N,
         "Account not found: nope"},
        {"source of another ledger",
         Kind::Regular,
         "wallet",
         {},
         {},
         "Shop",
         1,
         1,
         V,
         "Account must belong to this ledger"},
        {"closed source",
         Kind::Transfer,
         "old",
         {},
         {},
         "",
         0,
         1,
         V,
         "Cannot create or move a recurring transaction to a closed account"},
        {"transfer without destination",
         Kind::Transfer,
         "checking",
         {},
         "food",
         "",
         0,
         1,
         V,
         "Recurring transfers require a destination account"},
        {"missing destination",
         Kind::Transfer,
         "checking",
         "gone",
         {},
         "",
         1,
         1,
         N,
         "Account not found: gone"},
        {"destination of another ledger",
         Kind::Transfer,
         "checking",
         "wallet",
         {},
         "",
         1,
         1,
         V,
         "Accounts must belong to this ledger"},
        {"closed destination",
         Kind::Transfer,
         "checking",
         "old",
         {},
         "",
         1,
         1,
         V,
         "Cannot create or move a recurring transfer to a closed account"},
        {"same account", Kind::Transfer, "checking", "checking", "food", "", 0, 1, V,
         "Cannot transfer to the same account"},
        {"transfer with a category", Kind::Transfer, "checking", "savings", "food", "", 0, 1, V,
         "Recurring transfers derive their categories from the accounts"},
        {"transfer amount 0",
         Kind::Transfer,
         "checking",
         "savings",
         {},
         "",
         0,
         1,
         V,
         "Transfer amount must be positive"},
        {"transfer amount negative",
         Kind::Transfer,
         "checking",
         "savings",
         {},
         "",
         -5,
         1,
         V,
         "Transfer amount must be positive"},
        {"transfer with an empty payee",
         Kind::Transfer,
         "checking",
         "savings",
         {},
         "",
         1,
         1,
         ok,
         ""},
        {"regular with a destination",
         Kind::Regular,
         "checking",
         "savings",
         {},
         " ",
         0,
         1,
         V,
         "Regular recurring transactions cannot have a destination account"},
        {"regular with a blank payee",
         Kind::Regular,
         "checking",
         {},
         "nope",
         " \t",
         0,
         1,
         V,
         "Payee is required"},
        {"missing category",
         Kind::Regular,
         "checking",
         {},
         "nope",
         "Shop",
         0,
         1,
         N,
         "Category not found: nope"},
        {"category of another ledger",
         Kind::Regular,
         "checking",
         {},
         "foreign",
         "Shop",
         0,
         1,
         V,
         "Category must belong to this ledger"},
        {"regular amount 0", Kind::Regular, "checking", {}, "food", "Shop", 0, 1, ok, ""},
        {"regular amount negative", Kind::Regular, "checking", {}, {}, "Shop", -9, 1, ok, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The function takes plain fields rather than a rule, so it can be called here without
        // storing one.
        auto result =
            validate_rule_fields(db, "L", c.kind, c.source, c.destination, c.category, c.payee,
                                 c.amount, c.interval, RecurrenceIntervalUnit::Week);
        if (c.error == ok) {
            EXPECT_THAT(result, IsOk());
        } else {
            EXPECT_THAT(result, IsError(c.error, c.message));
        }
    }
}

TEST_F(RecurringLifecycleTest, AdoptingARegularRowLinksItAsTheFirstOccurrence) {
    // The row starts with payee Gym and amount -2500, both different from the rule, so the checks
    // below can tell whether the rule's values replaced them.
    const std::string id = add_row("2024-01-15");
    auto input = adopting(regular("2024-01-15"), id);
    input.amount_minor = -3000;
    auto saved = create_rule(db, "L", input, day("2024-06-20"));
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    const RecurringRuleDto& rule = saved->recurring_transaction;
    // Adoption does not fill in the past. The monthly dates from February to June are skipped and
    // the schedule continues on 15 July, whereas a plain creation with this start would have
    // generated them.
    EXPECT_EQ(saved->materialization, RecurringMaterializationResultDto{});
    EXPECT_EQ(rule.start_date, "2024-01-15");
    EXPECT_EQ(rule.next_date, "2024-07-15");
    EXPECT_EQ(rule.amount_minor, -3000);
    EXPECT_EQ(rule.payee, "Corner Shop");
    // The row was given the rule's amount, and its occurrence is scheduled on the start date.
    EXPECT_EQ(linked_rows(rule.id), "2024-01-15:checking:-3000:2024-01-15");
    auto row = transactions_repo::get(db, id);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->payee, "Corner Shop");
    EXPECT_EQ(row->memo, "weekly shop");
    // Still one transaction: the existing row was changed in place and no second one was made for
    // the same date.
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions"), 1);
}

TEST_F(RecurringLifecycleTest, AdoptionMovesTheRowToTheStartDateAndRecomputesBalances) {
    // These two rows lie on either side of the new date, so moving the third from 10 March to 15
    // February changes its place in the running order.
    add_row("2024-02-01", -100, "Early");
    add_row("2024-02-20", -200, "Between");
    const std::string id = add_row("2024-03-10");
    auto saved = create_rule(db, "L", adopting(regular("2024-02-15"), id), day("2024-02-15"));
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    EXPECT_EQ(saved->recurring_transaction.next_date, "2024-03-15");
    EXPECT_EQ(transactions_repo::get(db, id)->date, "2024-02-15");
    // The early -100 plus the adopted row's new -1500. The row of 20 February now comes after it
    // and has to be carried along, which the next check covers.
    EXPECT_EQ(transactions_repo::get(db, id)->running_balance_minor, -1600);
    expect_balances_consistent();

    // A row dated today, weekly: the next date is a week on, and nothing is due yet.
    const std::string today_row = add_row("2024-06-20");
    auto weekly = create_rule(db, "L", adopting(regular("2024-06-20", 1, "week"), today_row),
                              day("2024-06-20"));
    ASSERT_TRUE(weekly.has_value()) << weekly.error().message;
    EXPECT_EQ(weekly->recurring_transaction.next_date, "2024-06-27");
    // The rule created above has been due since 15 March, so an empty result also shows that
    // creating a rule does not generate for the others.
    EXPECT_EQ(weekly->materialization, RecurringMaterializationResultDto{});
}

TEST_F(RecurringLifecycleTest, AdoptingATransfersInflowRowTakesTheOutflowSideAsSource) {
    const auto pair = add_transfer("2024-05-01");
    auto input = transfer("2024-05-03");
    // The sign is dropped on adoption: the rule stores 7000, and the two rows get -7000 and 7000.
    input.amount_minor = -7000;  // the page may send the sign of the row it shows
    input.memo = " rent share ";
    // Naming the inflow row is enough to adopt the pair. The outflow side still decides the
    // source, so it is checking even though the named row is on savings.
    auto saved =
        create_rule(db, "L", adopting(input, pair.inflow_transaction.id), day("2024-05-10"));
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    const RecurringRuleDto& rule = saved->recurring_transaction;
    EXPECT_EQ(rule.source_account_id, "checking");
    EXPECT_EQ(rule.destination_account_id, "savings");
    EXPECT_EQ(rule.amount_minor, 7000);
    EXPECT_EQ(rule.payee, "");
    // Surrounding blanks are removed from the memo before it is stored.
    EXPECT_EQ(rule.memo, "rent share");
    EXPECT_EQ(rule.category_id, std::nullopt);
    EXPECT_EQ(rule.next_date, "2024-06-03");
    // Both rows moved from 1 to 3 May and hang on a single occurrence. Changing just the named row
    // would leave the pair with different dates and amounts.
    EXPECT_EQ(linked_rows(rule.id),
              "2024-05-03:checking:-7000:2024-05-03 2024-05-03:savings:7000:2024-05-03");
    expect_balances_consistent();
}

TEST_F(RecurringLifecycleTest, AdoptionRefusals) {
    const std::string row = add_row("2024-01-15");
    // Created like any other row; the refusal below comes from its being taken for the account's
    // opening balance.
    const std::string opening = add_row("2024-01-01", 100000, "Starting Balance");
    const std::string foreign = add_row("2024-01-15", -5, "Kiosk", "wallet");
    const auto pair = add_transfer("2024-02-01");
    const auto half_linked = add_transfer("2024-02-02");
    const std::string linked = add_row("2024-01-20");
    ASSERT_TRUE(create_rule(db, "L", adopting(regular("2024-01-20"), linked), day("2024-01-20"))
                    .has_value());
    // One side of a pair already linked, the other not.
    const std::string occurrence = query_text(
        db, "SELECT recurring_occurrence_id FROM transactions WHERE id = '" + linked + "'");
    // Linking just the outflow lets the case name the inflow row, whose own link is empty, so the
    // refusal has to come from looking at the other side of the pair.
    exec("UPDATE transactions SET recurring_occurrence_id = '" + occurrence + "' WHERE id = '" +
         half_linked.outflow_transaction.id + "'");
    // A row that a loan-interest posting owns (its loan settings are not needed to refuse).
    const std::string interest = add_row("2024-01-31", -700, "Interest");
    exec("PRAGMA foreign_keys = OFF");
    exec(
        "INSERT INTO loan_interest_postings (id, account_id, ledger_id, year, month, "
        "period_start, period_end, opening_balance_minor, interest_amount_minor, "
        "calculation_json, calculation_version, transaction_id, created_at, updated_at) VALUES "
        "('posting', 'checking', 'L', 2024, 1, '2024-01-01', '2024-01-31', 0, 700, '{}', 1, '" +
        interest + "', '2024-01-31T00:00:00Z', '2024-01-31T00:00:00Z')");
    exec("PRAGMA foreign_keys = ON");
    // Taken after the setup, which itself creates a rule and changes rows, so that the final
    // comparison covers just the refused calls.
    const int64_t rules_before = count("SELECT COUNT(*) FROM recurring_transactions");
    const std::string before =
        query_text(db, "SELECT group_concat(id || date || amount_minor) FROM transactions");

    // Names the right two accounts in the wrong direction: the pair's outflow is on checking,
    // while this input claims savings as the source.
    auto swapped = transfer("2024-02-01");
    swapped.source_account_id = "savings";
    swapped.destination_account_id = "checking";
    auto no_destination = transfer("2024-02-01");
    no_destination.destination_account_id.reset();
    auto smallest = transfer("2024-02-01");
    // Dropping the sign of this value would overflow, since its positive counterpart is one more
    // than int64_t can hold. It must be refused before any negation.
    smallest.amount_minor = std::numeric_limits<int64_t>::min();
    struct Case {
        const char* name;
        CreateRecurringRuleInput input;
        ErrorKind kind;
        std::string message;
    };
    // The last case has a row that could be adopted but an interval of 1000, which shows that
    // adoption applies the same field checks as a plain creation.
    const Case cases[] = {
        {"missing row", adopting(regular("2024-01-15"), "nope"), ErrorKind::NotFound,
         "Transaction not found: nope"},
        {"row of another ledger", adopting(regular("2024-01-15"), foreign), ErrorKind::Validation,
         "Transaction must belong to the recurring transaction ledger"},
        {"row already linked", adopting(regular("2024-01-15"), linked), ErrorKind::Conflict,
         "Transaction is already part of a recurring schedule"},
        {"opening row", adopting(regular("2024-01-15"), opening), ErrorKind::Validation,
         "Starting Balance cannot be made recurring"},
        {"regular row, transfer rule", adopting(transfer("2024-01-15"), row), ErrorKind::Validation,
         "Save transaction type changes before enabling recurring"},
        {"transfer, regular rule", adopting(regular("2024-02-01"), pair.outflow_transaction.id),
         ErrorKind::Validation, "Save transaction type changes before enabling recurring"},
        {"transfer whose other side is linked",
         adopting(transfer("2024-02-02"), half_linked.inflow_transaction.id), ErrorKind::Conflict,
         "Transfer is already part of a recurring schedule"},
        {"transfer without destination", adopting(no_destination, pair.inflow_transaction.id),
         ErrorKind::Validation, "Recurring transfer requires a destination account"},
        {"transfer accounts changed", adopting(swapped, pair.inflow_transaction.id),
         ErrorKind::Validation, "Save transfer account changes before enabling recurring"},
        {"smallest amount", adopting(smallest, pair.outflow_transaction.id), ErrorKind::Validation,
         "Transfer amount is out of range"},
        {"loan interest row", adopting(regular("2024-01-31"), interest), ErrorKind::Validation,
         "Automatically generated loan transactions cannot be made recurring"},
        {"row fails the rule checks", adopting(regular("2024-01-15", 1000), row),
         ErrorKind::Validation, "Recurring interval cannot be more than 999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(create_rule(db, "L", c.input, day("2024-03-01")), IsError(c.kind, c.message));
    }
    // The counts and row contents are compared once after all cases, so a partial write by any of
    // them would show up here.
    EXPECT_EQ(count("SELECT COUNT(*) FROM recurring_transactions"), rules_before);
    EXPECT_EQ(query_text(db, "SELECT group_concat(id || date || amount_minor) FROM transactions"),
              before);
}

TEST_F(RecurringLifecycleTest, EditsContinueFromTheNewStartUnderTheRevision) {
    auto created = create_rule(db, "L", regular("2024-01-10"), day("2024-03-10"));
    ASSERT_TRUE(created.has_value()) << created.error().message;
    // Copied out so that every case below edits from the same state, whatever later calls return.
    const RecurringRuleDto rule = created->recurring_transaction;
    ASSERT_EQ(rule.revision, 4);  // three occurrences generated

    // The kind of a rule is fixed at creation, so adding a destination does not turn it into a
    // transfer and is refused as a fault in a regular rule.
    auto with_destination = edit(rule, "2024-03-11", 4);
    with_destination.destination_account_id = "savings";
    struct Case {
        const char* name;
        const char* ledger;
        UpdateRecurringRuleInput input;
        ErrorKind kind;
        const char* message;
    };
    // Each case has one fault and is otherwise valid. The start must lie beyond the last generated
    // date, 10 March, so the 10th is refused and the 11th accepted. A date needs its leading zeros
    // to be accepted.
    const Case cases[] = {
        {"opened before the generation", "L", edit(rule, "2024-03-11", 1), ErrorKind::Conflict,
         "Recurring transaction changed since it was opened"},
        {"start on the last occurrence", "L", edit(rule, "2024-03-10", 4), ErrorKind::Validation,
         "The next recurring date must be after all generated occurrences"},
        {"start not canonical", "L", edit(rule, "2024-3-11", 4), ErrorKind::Validation,
         "Invalid date: '2024-3-11'"},
        {"kind cannot switch", "L", with_destination, ErrorKind::Validation,
         "Regular recurring transactions cannot have a destination account"},
        {"other ledger", "M", edit(rule, "2024-03-11", 4), ErrorKind::Validation,
         "Recurring transaction must belong to this ledger"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(update_rule(db, c.ledger, rule.id, c.input, day("2024-04-20")),
                    IsError(c.kind, c.message));
    }

    // Revision 4 is still current, which shows that none of the refused edits raised it.
    auto edited = update_rule(db, "L", rule.id, edit(rule, "2024-03-11", 4), day("2024-04-20"));
    ASSERT_TRUE(edited.has_value()) << edited.error().message;
    // The new start is itself due, so the edit generates 11 March and 11 April at once and leaves
    // the rule at 11 May.
    EXPECT_EQ(edited->materialization, (RecurringMaterializationResultDto{2, 2, {}, {}, false}));
    EXPECT_EQ(edited->recurring_transaction.next_date, "2024-05-11");
    // 4, plus one for the edit and one for each of the two generated occurrences.
    EXPECT_EQ(edited->recurring_transaction.revision, 7);
    EXPECT_EQ(edited->recurring_transaction.payee, "New Shop");
    // Rows generated before the edit keep their amounts.
    EXPECT_EQ(linked_rows(rule.id),
              "2024-01-10:checking:-1500:2024-01-10 2024-02-10:checking:-1500:2024-02-10 "
              "2024-03-10:checking:-1500:2024-03-10 2024-03-11:checking:-2000:2024-03-11 "
              "2024-04-11:checking:-2000:2024-04-11");
    expect_balances_consistent();
}

TEST_F(RecurringLifecycleTest, StoppingEndsTheScheduleAndKeepsWhatItGenerated) {
    auto created = create_rule(db, "L", regular("2024-01-10"), day("2024-02-10"));
    ASSERT_TRUE(created.has_value()) << created.error().message;
    // Two occurrences, 10 January and 10 February, put the rule at revision 3.
    const RecurringRuleDto rule = created->recurring_transaction;

    EXPECT_THAT(stop_rule(db, "M", rule.id, rule.revision),
                IsError(ErrorKind::Validation, "Recurring transaction must belong to this ledger"));
    // Revision 2 was current before the second occurrence was generated, so the caller's view is
    // out of date and the stop is refused.
    EXPECT_THAT(stop_rule(db, "L", rule.id, rule.revision - 1),
                IsError(ErrorKind::Conflict, "Recurring transaction changed since it was opened"));
    auto stopped = stop_rule(db, "L", rule.id, rule.revision);
    ASSERT_TRUE(stopped.has_value()) << stopped.error().message;
    EXPECT_TRUE(stopped->stopped_at.has_value());
    // Stopping counts as a change of its own and takes the revision from 3 to 4.
    EXPECT_EQ(stopped->revision, rule.revision + 1);
    // The revision passed here is current, yet a second stop is refused with the same conflict
    // message as a stale one.
    EXPECT_THAT(stop_rule(db, "L", rule.id, stopped->revision),
                IsError(ErrorKind::Conflict, "Recurring transaction changed since it was opened"));
    // Uses the revision from after the stop, so the refusal comes from the stopped state and not
    // from an outdated revision.
    EXPECT_THAT(update_rule(db, "L", rule.id, edit(rule, "2024-03-01", stopped->revision),
                            day("2024-03-01")),
                IsError(ErrorKind::Conflict, "Stopped recurring transactions cannot be edited"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions"), 2);
    // Monthly dates from March to December would be due by this day. A stopped rule is left out
    // entirely, so it is not reported as blocked or failed either.
    auto due = materialize_due(db, "L", day("2024-12-31"));
    ASSERT_TRUE(due.has_value());
    EXPECT_EQ(*due, RecurringMaterializationResultDto{});
    EXPECT_TRUE(rules_repo::list_active(db, "L")->empty());
}

}  // namespace
}  // namespace qm::domain::recurring
