/*
 * Exercises loan interest against a database: writing monthly postings with their ledger
 * transactions, previewing them, changing rates, configuring and deleting settings, and matching a
 * statement balance. The fixture seeds one loan; tests add further rows through SQL, call the
 * operations with an as-of date or a fixed today, and read the tables back. A month opens on the
 * ledger rows before it, including interest already written for earlier months, so a change in one
 * month carries into later ones. Each processed month gets a posting, but a transaction only when
 * its interest is not zero.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "domain/loan_interest/loan_interest.h"
#include "support/matchers.h"
#include "support/seed.h"
#include "support/test_db.h"
#include "types/timestamps.h"

namespace qm::domain::loan_interest {
namespace {

using qm::testing::IsError;
using qm::testing::query_int;
using qm::testing::query_text;
using types::dto::LoanInterestMaterializationResultDto;

// Assembles a date from plain numbers, because the chrono calendar types do not convert from
// integers implicitly.
Date day(int y, unsigned m, unsigned d) {
    return Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

// 12 % on a loan of 1,000,000 opened on 2024-01-01, repaid by 100,000 on 2024-02-01. With
// interest compounding month over month: January 10,192 on 1,000,000; February 9,631 on
// 1,010,192 (the payment on the 1st belongs to February itself); March 9,375 on 919,823.
class LoanMaterialization : public qm::testing::DbTest {
  protected:
    // The ledger comes first, then the account, then the rows that refer to the account. The rate
    // starts on the accrual date itself, so January 2024 and the months after it are covered from
    // their first day.
    void SetUp() override {
        qm::testing::seed_ledger(db, "L");
        qm::testing::seed_account(db, "L", "loan", "Car loan", "loan");
        add_settings("loan", "2024-01-01");
        seed_rate("loan", "2024-01-01", 12'000'000);
        add_row("opening", "loan", "2024-01-01", -1'000'000, "Starting Balance");
        add_row("payment", "loan", "2024-02-01", 100'000, "Payment");
    }

    // The fatal assertion leaves only this helper, not the calling test, so after a failed
    // statement the test goes on with the data as it is.
    void sql(const std::string& text) {
        auto done = db.execute_batch(text);
        ASSERT_TRUE(done.has_value()) << done.error().message;
    }
    void add_settings(const std::string& account, const std::string& start, int enabled = 1) {
        sql("INSERT INTO loan_interest_settings (account_id, ledger_id, accrual_start_date, "
            "payee, enabled, created_at, updated_at) VALUES ('" +
            account + "', 'L', '" + start + "', 'Bank', " + std::to_string(enabled) +
            ", 't', 't');");
    }
    // Writes the table directly and so skips the checks of add_rate, such as the one on dates
    // before the accrual start. The insert names no columns, so the values must follow the table's
    // column order.
    void seed_rate(const std::string& account, const std::string& date, int64_t rate) {
        sql("INSERT INTO loan_interest_rates VALUES ('" + account + "', '" + date + "', " +
            std::to_string(rate) + ", 't', 't');");
    }
    // Amounts are signed: debt and draws are negative, payments positive. running_balance_minor is
    // left out, so stored balances mean something only after an operation has recomputed them. The
    // payee matters, since a "Starting Balance" row on the first of a month is treated differently
    // from other rows. The created_at of 't' sorts as text after a timestamp that begins with a
    // digit, which decides the order of rows on a shared date.
    void add_row(const std::string& id, const std::string& account, const std::string& date,
                 int64_t amount, const std::string& payee) {
        sql("INSERT INTO transactions (id, ledger_id, account_id, payee, amount_minor, date, "
            "budget_impact, created_at, updated_at) VALUES ('" +
            id + "', 'L', '" + account + "', '" + payee + "', " + std::to_string(amount) + ", '" +
            date + "', 0, 't', 't');");
    }

    // "opening/interest/has transaction" of every posting of the account, oldest first.
    std::string postings(const std::string& account = "loan") {
        // group_concat over no rows is NULL; COALESCE turns that into an empty string, which is
        // how the tests assert that there are no postings.
        return query_text(db,
                          "SELECT COALESCE(group_concat(x, ' '), '') FROM (SELECT year || '-' || "
                          "month || ':' || opening_balance_minor || '/' || interest_amount_minor "
                          "|| '/' || (transaction_id IS NOT NULL) AS x FROM loan_interest_postings "
                          "WHERE account_id = '" +
                              account + "' ORDER BY year, month)");
    }
    // Every row of the account with what a balance walk and an edit would look at.
    std::string rows(const std::string& account = "loan") {
        // updated_at is part of each line, so a rewrite with identical values still shows when two
        // snapshots are compared.
        return query_text(
            db,
            "SELECT COALESCE(group_concat(x, '\n'), '') FROM (SELECT id || '|' || date || '|' "
            "|| amount_minor || '|' || payee || '|' || COALESCE(memo, '') || '|' || "
            "COALESCE(category_id, '') || '|' || budget_impact || '|' || "
            "running_balance_minor || '|' || updated_at AS x FROM transactions WHERE "
            "account_id = '" +
                account + "' ORDER BY date, created_at, id)");
    }
    // The descending order by date, creation time and id picks the last row of the balance walk,
    // whose running balance is the final balance of the account once recomputed.
    int64_t stored_balance_of_last_row() {
        return query_int(db,
                         "SELECT running_balance_minor FROM transactions WHERE account_id = "
                         "'loan' ORDER BY date DESC, created_at DESC, id DESC LIMIT 1");
    }

    // As of this date January, February and March 2024 are complete and April is still running,
    // which is why three months recur in the expectations.
    const Date april_15 = day(2024, 4, 15);
};

// March's opening already contains February's interest: -1,010,192 - 9,631 + 100,000 = -919,823.
// Its own interest then brings the closing balance to -929,198. A second run with the same as-of
// date must neither create nor update, though it still returns the three postings.
TEST_F(LoanMaterialization, CompletedMonthsCompoundAndASecondRunChangesNothing) {
    QM_ASSERT_OK_AND_ASSIGN(LoanInterestMaterializationResultDto first,
                            materialize_account(db, "loan", april_15));
    // Counts postings, while created_count counts the ledger transactions written for them. Both
    // are 3 here because no month has zero interest.
    EXPECT_EQ(first.created_posting_count, 3);
    EXPECT_EQ(first.created_count, 3);
    EXPECT_EQ(first.updated_count, 0);
    EXPECT_FALSE(first.failed);
    ASSERT_EQ(first.postings.size(), 3U);
    EXPECT_EQ(postings(), "2024-1:-1000000/10192/1 2024-2:-1010192/9631/1 2024-3:-919823/9375/1");
    EXPECT_EQ(stored_balance_of_last_row(), -929'198);
    EXPECT_EQ(query_text(db,
                         "SELECT payee || '|' || memo || '|' || category_id || '|' || "
                         "budget_impact || '|' || date FROM transactions t JOIN "
                         "loan_interest_postings p ON p.transaction_id = t.id WHERE p.month = 3"),
              "Bank|Automatically calculated interest for 2024-03|L-loan-interest|0|2024-03-31");
    EXPECT_EQ(
        first.postings[1].calculation_json.substr(0, 80),
        R"({"year":2024,"month":2,"period_start":"2024-02-01","period_end":"2024-02-29","op)");

    // Taken between the two runs. The ids and creation times of the postings are compared too,
    // because deleting and recreating the postings would leave their figures the same.
    const std::string before = rows();
    const std::string posting_ids =
        query_text(db, "SELECT group_concat(id || created_at, ',') FROM loan_interest_postings");
    QM_ASSERT_OK_AND_ASSIGN(LoanInterestMaterializationResultDto second,
                            materialize_account(db, "loan", april_15));
    EXPECT_EQ(second.created_posting_count + second.created_count + second.updated_count, 0);
    EXPECT_EQ(second.postings.size(), 3U);
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(query_text(db,
                         "SELECT group_concat(id || created_at, ',') FROM "
                         "loan_interest_postings"),
              posting_ids);
}

// A month is due only once the as-of date lies in a later month. On 1 March, February counts; on
// 31 January, January does not, although that is its last day.
TEST_F(LoanMaterialization, DueMonthsEndBeforeTheAsOfMonth) {
    struct Case {
        const char* name;
        Date as_of;
        size_t months;
    };
    const Case cases[] = {{"mid-March", day(2024, 3, 15), 2},
                          {"the 1st of March", day(2024, 3, 1), 2},
                          {"the end of January", day(2024, 1, 31), 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QM_ASSERT_OK_AND_ASSIGN(auto preview, recalculation_preview(db, "loan", c.as_of));
        EXPECT_EQ(preview.items.size(), c.months);
    }
}

// The earlier of the as-of date and today decides the last due month, so a future as-of date
// cannot produce interest for months that have not ended. has_more_due stays false for the same
// reason: the months after March are not due yet, rather than left over.
TEST_F(LoanMaterialization, NoMonthAfterTheLastOneCompletedTodayWhateverTheAsOfDate) {
    // Fixes today at 15 April while this object lives, so the expectations do not move with the
    // real clock.
    types::timestamps::ScopedToday today(april_15);
    struct Case {
        const char* name;
        Date as_of;
        size_t months;
    };
    const Case cases[] = {{"a year ahead", day(2025, 3, 15), 3},
                          {"the 1st of next month", day(2024, 5, 1), 3},
                          {"today", april_15, 3},
                          {"earlier than today", day(2024, 3, 15), 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QM_ASSERT_OK_AND_ASSIGN(auto preview, recalculation_preview(db, "loan", c.as_of));
        EXPECT_EQ(preview.items.size(), c.months);
    }

    // April has not ended: a run as of next year posts January to March, as one as of today.
    QM_ASSERT_OK_AND_ASSIGN(auto results, materialize_all(db, "L", day(2025, 3, 15)));
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0].created_posting_count, 3);
    EXPECT_FALSE(results[0].has_more_due);
    EXPECT_EQ(postings(), "2024-1:-1000000/10192/1 2024-2:-1010192/9631/1 2024-3:-919823/9375/1");
    // Looks at the ledger itself, since the list of postings does not show transaction dates.
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM transactions WHERE date > '2024-04-15'"), 0);
}

// The opening of a month sums the rows dated before its first day plus a starting balance dated on
// that day. For 1 February that is -1,000,000 - 50,000, with the payment of the same day left out;
// for 1 March it is -1,000,000 - 50,000 + 100,000, with the draw left out.
TEST_F(LoanMaterialization, AStartingBalanceOnTheFirstCountsButOtherRowsThereDoNot) {
    add_row("late-start", "loan", "2024-02-01", -50'000, "Starting Balance");
    add_row("drawn", "loan", "2024-03-01", -7'000, "Draw");
    QM_ASSERT_OK_AND_ASSIGN(int64_t february, opening_balance(db, "loan", "2024-02-01"));
    // The earlier interest is not written yet: the opening is what the rows say.
    EXPECT_EQ(february, -1'050'000);
    QM_ASSERT_OK_AND_ASSIGN(int64_t march, opening_balance(db, "loan", "2024-03-01"));
    EXPECT_EQ(march, -950'000);
}

// A deposit dated before the accrual start turns all three openings positive. The postings stay,
// with interest 0, and their transactions go: the three rows left are the opening, the payment and
// the windfall. March opens 100,000 higher than February because the payment of 1 February counts
// from then on.
TEST_F(LoanMaterialization, AMonthWhoseInterestBecomesZeroLosesItsTransaction) {
    ASSERT_THAT(materialize_account(db, "loan", april_15), qm::testing::IsOk());
    add_row("windfall", "loan", "2023-12-15", 5'000'000, "Windfall");
    QM_ASSERT_OK_AND_ASSIGN(LoanInterestMaterializationResultDto result,
                            materialize_account(db, "loan", april_15));
    // A month that loses its transaction is counted as updated.
    EXPECT_EQ(result.updated_count, 3);
    EXPECT_EQ(result.created_count, 0);
    EXPECT_EQ(postings(), "2024-1:4000000/0/0 2024-2:4000000/0/0 2024-3:4100000/0/0");
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM transactions WHERE account_id = 'loan'"), 3);
    EXPECT_EQ(stored_balance_of_last_row(), 4'100'000);
}

// Reconciling the interest transaction locks its month. The zero rate from 15 February would lower
// February's interest, but the posting keeps 9,631 and the transaction its old payee. March is
// recalculated on top of the frozen figure and opens at -1,010,192 - 9,631 + 100,000 = -919,823.
TEST_F(LoanMaterialization, AReconciledMonthIsFrozenAndLaterMonthsBuildOnIt) {
    ASSERT_THAT(materialize_account(db, "loan", april_15), qm::testing::IsOk());
    sql("UPDATE transactions SET reconciled_at = 'r' WHERE id = (SELECT transaction_id FROM "
        "loan_interest_postings WHERE month = 2)");
    const std::string february_before = query_text(
        db, "SELECT calculation_json || updated_at FROM loan_interest_postings WHERE month = 2");
    // From the 15th of February on, no interest.
    seed_rate("loan", "2024-02-15", 0);
    sql("UPDATE loan_interest_settings SET payee = 'Lender'");

    QM_ASSERT_OK_AND_ASSIGN(LoanInterestMaterializationResultDto result,
                            materialize_account(db, "loan", april_15));
    EXPECT_EQ(result.skipped_count, 1);
    // January's payee changed; March's interest fell to 0.
    EXPECT_EQ(result.updated_count, 2);
    // A skipped month is still returned with its stored figures, so the list keeps one entry for
    // each month and index 1 is February.
    ASSERT_EQ(result.postings.size(), 3U);
    EXPECT_EQ(result.postings[1].interest_amount_minor, 9'631);
    EXPECT_EQ(postings(), "2024-1:-1000000/10192/1 2024-2:-1010192/9631/1 2024-3:-919823/0/0");
    EXPECT_EQ(query_text(db,
                         "SELECT calculation_json || updated_at FROM loan_interest_postings "
                         "WHERE month = 2"),
              february_before);
    // Two names for three months: March has lost its transaction and drops out of the join.
    // January's name is rewritten, the locked February's is not.
    EXPECT_EQ(query_text(db,
                         "SELECT group_concat(payee, ',') FROM (SELECT t.payee FROM "
                         "transactions t JOIN loan_interest_postings p ON p.transaction_id = "
                         "t.id ORDER BY p.month)"),
              "Lender,Bank");
}

// January and February open at 0 and need no rate, so they succeed; March opens at -1,000 while
// the only rate starts on the 15th. The failure comes back as text in an otherwise successful
// result, and the two earlier postings are undone with it, so callers have to look at failed.
TEST_F(LoanMaterialization, ACalculationFailureRollsTheAccountBack) {
    // No rate covers March, when the account first carries debt.
    qm::testing::seed_account(db, "L", "gap", "Gap loan", "loan");
    add_settings("gap", "2024-01-01");
    seed_rate("gap", "2024-03-15", 5'000'000);
    add_row("gap-open", "gap", "2024-02-10", -1'000, "Starting Balance");

    QM_ASSERT_OK_AND_ASSIGN(LoanInterestMaterializationResultDto result,
                            materialize_account(db, "gap", april_15));
    EXPECT_EQ(result.failed,
              "Validation error: Loan interest calculation failed: interest rate coverage is "
              "missing for 2024-03-01 through 2024-03-31");
    EXPECT_EQ(result.created_posting_count + result.created_count + result.updated_count, 0);
    EXPECT_TRUE(result.postings.empty());
    EXPECT_EQ(postings("gap"), "");

    // Inside a caller's transaction the figures gathered before the failing month come back.
    {
        // The transaction is not committed, so its end at the closing brace discards what was
        // written; the check after the block confirms it. The count of 2 stands beside a set
        // failed, so the count alone does not mean success.
        QM_ASSERT_OK_AND_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
        QM_ASSERT_OK_AND_ASSIGN(LoanInterestMaterializationResultDto inside,
                                materialize_account_in_transaction(db, "gap", april_15));
        EXPECT_EQ(inside.created_posting_count, 2);
        EXPECT_TRUE(inside.failed.has_value());
    }
    EXPECT_EQ(postings("gap"), "");
}

// enabled gates writing only. With it off, materialize_account returns a result with nothing but
// the account id filled in, while recalculation_preview still reports the three due months.
// Missing settings are a different case and give NotFound.
TEST_F(LoanMaterialization, SwitchedOffOrNotYetDueDoesNothing) {
    sql("UPDATE loan_interest_settings SET enabled = 0");
    QM_ASSERT_OK_AND_ASSIGN(auto off, materialize_account(db, "loan", april_15));
    EXPECT_EQ(off, LoanInterestMaterializationResultDto{.account_id = "loan"});
    EXPECT_EQ(postings(), "");
    // Previews and projections still compute.
    QM_ASSERT_OK_AND_ASSIGN(auto preview, recalculation_preview(db, "loan", april_15));
    EXPECT_EQ(preview.items.size(), 3U);
    EXPECT_THAT(materialize_account(db, "nope", april_15),
                IsError(ErrorKind::NotFound, "Loan interest settings not found: nope"));
}

// January 1900 to December 1999 is 100 × 12 = 1200 months, which uses up one run; has_more_due
// signals the rest up to March 2024. The loan's first row is dated 2024, so these months open at 0
// and get postings without transactions, which is why postings are counted.
TEST_F(LoanMaterialization, AtMostTwelveHundredMonthsARun) {
    // The rate date moves along with the accrual start, so the rate history still reaches back to
    // the first month.
    sql("UPDATE loan_interest_settings SET accrual_start_date = '1900-01-01';"
        "UPDATE loan_interest_rates SET effective_date = '1900-01-01'");
    QM_ASSERT_OK_AND_ASSIGN(auto result, materialize_account(db, "loan", day(2024, 4, 15)));
    EXPECT_TRUE(result.has_more_due);
    EXPECT_EQ(result.created_posting_count, 1200);
    EXPECT_EQ(query_text(db, "SELECT MAX(period_end) FROM loan_interest_postings"), "1999-12-31");
}

// Compares the preview with what a run then stores, so both must compound in the same way. The fee
// falls after January's opening and leaves January alone. February opens at -1,050,192 and is
// charged (12 % × 14 + 3 % × 15) / 365 of that, which is 6,129; March then opens at -1,050,192 -
// 6,129 + 100,000 = -956,321.
TEST_F(LoanMaterialization, ThePreviewAfterARateChangePredictsTheNextRun) {
    ASSERT_THAT(materialize_account(db, "loan", april_15), qm::testing::IsOk());
    seed_rate("loan", "2024-02-15", 3'000'000);
    add_row("extra", "loan", "2024-01-20", -40'000, "Fee");

    QM_ASSERT_OK_AND_ASSIGN(auto preview, recalculation_preview(db, "loan", april_15));
    EXPECT_TRUE(preview.has_changes);
    QM_ASSERT_OK_AND_ASSIGN(auto applied, materialize_account(db, "loan", april_15));
    // Must hold before the loop, which indexes both lists by the same position.
    ASSERT_EQ(preview.items.size(), applied.postings.size());
    for (size_t i = 0; i < applied.postings.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(preview.items[i].is_mutable);
        EXPECT_EQ(preview.items[i].new_interest_amount_minor,
                  applied.postings[i].interest_amount_minor);
        EXPECT_EQ(preview.items[i].new_opening_balance_minor,
                  applied.postings[i].opening_balance_minor);
    }
    // January's interest is unchanged but its successors open lower.
    EXPECT_EQ(preview.items[0].old_interest_amount_minor,
              preview.items[0].new_interest_amount_minor);
    // These are February and March; January keeps both its opening and its interest.
    EXPECT_EQ(count_updated_postings(preview), 2);

    // Once the run has applied the changes, a new preview finds nothing left to do.
    QM_ASSERT_OK_AND_ASSIGN(auto settled, recalculation_preview(db, "loan", april_15));
    EXPECT_FALSE(settled.has_changes);
}

// Storing the rate and refreshing the postings succeed or fail together. A rate from 1 April
// cannot cover March, so the refresh fails and the new rate goes with it, leaving the seeded one.
// Unlike materialize_account, which reports such a failure inside its result, this call returns it
// as an error.
TEST_F(LoanMaterialization, AddingARateWhoseRefreshFailsKeepsNoRate) {
    // add_rate_and_refresh takes no as-of date, so today has to be fixed for the number of due
    // months to be known.
    types::timestamps::ScopedToday today(april_15);
    qm::testing::seed_account(db, "L", "gap", "Gap loan", "loan");
    add_settings("gap", "2024-01-01");
    seed_rate("gap", "2024-03-15", 5'000'000);
    add_row("gap-open", "gap", "2024-02-10", -1'000, "Starting Balance");

    EXPECT_THAT(
        add_rate_and_refresh(
            db, {.account_id = "gap", .effective_date = "2024-04-01", .annual_rate_micropct = 1}),
        IsError(ErrorKind::Validation,
                "Validation error: Loan interest calculation failed: interest rate "
                "coverage is missing for 2024-03-01 through 2024-03-31"));
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM loan_interest_rates WHERE account_id = 'gap'"),
              1);
    EXPECT_EQ(postings("gap"), "");

    QM_ASSERT_OK_AND_ASSIGN(
        auto refreshed,
        add_rate_and_refresh(
            db, {.account_id = "loan", .effective_date = "2024-03-01", .annual_rate_micropct = 0}));
    // The loan has no postings yet, so the refresh creates all three months and not just March,
    // where the new rate begins. That is also why nothing counts as updated.
    EXPECT_EQ(refreshed.created_posting_count, 3);
    ASSERT_EQ(refreshed.affected_periods.size(), 3U);
    EXPECT_EQ(refreshed.affected_periods[2].interest_amount_minor, 0);
    EXPECT_EQ(refreshed.updated_posting_count, 0);
}

// Each input goes to both add_rate and rate_change_preview. They agree on the kind of error, but
// the preview has one general message for a date before the accrual start and for a negative rate,
// hence the two expected texts.
TEST_F(LoanMaterialization, RateRefusals) {
    struct Case {
        const char* name;
        types::dto::AddLoanInterestRateInput input;
        ErrorKind kind;
        std::string message;
        std::string preview_message;
    };
    const Case cases[] = {
        {"unknown account",
         {"nope", "2024-02-01", 1},
         ErrorKind::NotFound,
         "Loan interest settings not found: nope",
         "Loan interest settings not found: nope"},
        {"not the stored date form",
         {"loan", "2024-2-01", 1},
         ErrorKind::Validation,
         "Invalid date: 2024-2-01",
         "Invalid date: 2024-2-01"},
        {"before the accrual start",
         {"loan", "2023-12-31", 1},
         ErrorKind::Validation,
         "Rate effective date cannot precede accrual start",
         "Invalid loan interest rate change"},
        {"negative",
         {"loan", "2024-02-01", -1},
         ErrorKind::Validation,
         "Interest rate cannot be negative",
         "Invalid loan interest rate change"},
        {"same date as a stored rate",
         {"loan", "2024-01-01", 1},
         ErrorKind::Conflict,
         "An interest rate already exists for 2024-01-01",
         "An interest rate already exists for 2024-01-01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(add_rate(db, c.input), IsError(c.kind, c.message));
        EXPECT_THAT(rate_change_preview(db, c.input, april_15), IsError(c.kind, c.preview_message));
    }
    // Only the fixture's rate is left, so no refused input was stored.
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM loan_interest_rates"), 1);
}

// The affected periods begin with the month that contains the new date, here February for the
// 15th, and end with the last completed month. The locked February is still listed and is counted
// as reconciled. The running month is kept apart in current_projection.
TEST_F(LoanMaterialization, RateChangePreviewReachesTheMonthsFromItsDate) {
    ASSERT_THAT(materialize_account(db, "loan", april_15), qm::testing::IsOk());
    sql("UPDATE transactions SET reconciled_at = 'r' WHERE id = (SELECT transaction_id FROM "
        "loan_interest_postings WHERE month = 2)");
    QM_ASSERT_OK_AND_ASSIGN(auto preview,
                            rate_change_preview(db, {"loan", "2024-02-15", 0}, april_15));
    ASSERT_EQ(preview.affected_periods.size(), 2U);
    EXPECT_EQ(preview.affected_periods[0].month, 2);
    EXPECT_EQ(preview.reconciled_period_count, 1);
    EXPECT_EQ(preview.recalculates_through, "2024-03-31");
    // February is locked, so March opens on the stored balance and earns nothing at 0 %.
    EXPECT_EQ(preview.affected_periods[1].opening_balance_minor, -919'823);
    EXPECT_EQ(preview.affected_periods[1].interest_amount_minor, 0);
    ASSERT_TRUE(preview.current_projection.has_value());
    EXPECT_EQ(preview.current_projection->month, 4);

    // A date after the running month touches no completed period, so recalculates_through is
    // empty. April's projection has a single segment, because a rate from 10 May does not reach
    // into it.
    QM_ASSERT_OK_AND_ASSIGN(auto later,
                            rate_change_preview(db, {"loan", "2024-05-10", 0}, april_15));
    EXPECT_TRUE(later.affected_periods.empty());
    EXPECT_FALSE(later.recalculates_through.has_value());
    EXPECT_EQ(later.current_projection->calculation.segments.size(), 1U);
}

// The account has no settings or postings, so the preview must carry each month's interest forward
// itself: February opens at -1,010,192 although no interest row exists. The completed months total
// 29,198; the fourth projection is the running April and is left out of that total.
TEST_F(LoanMaterialization, ConfigurationPreviewCompoundsTheCompletedMonths) {
    types::timestamps::ScopedToday today(day(2024, 4, 15));
    qm::testing::seed_account(db, "L", "new", "New loan", "loan");
    add_row("new-open", "new", "2024-01-01", -1'000'000, "Starting Balance");
    add_row("new-pay", "new", "2024-02-01", 100'000, "Payment");
    QM_ASSERT_OK_AND_ASSIGN(auto preview,
                            configuration_preview(db, "L",
                                                  {.account_id = "new",
                                                   .accrual_start_date = "2024-01-01",
                                                   .payee = "Bank",
                                                   .enabled = std::nullopt,
                                                   .initial_rate_micropct = 12'000'000}));
    ASSERT_EQ(preview.projections.size(), 4U);
    EXPECT_EQ(preview.completed_month_count, 3);
    EXPECT_EQ(preview.total_completed_interest_minor, 10'192 + 9'631 + 9'375);
    EXPECT_EQ(preview.projections[1].opening_balance_minor, -1'010'192);
    EXPECT_EQ(preview.first_opening_balance_minor, -1'000'000);
    EXPECT_EQ(preview.current_projection, preview.projections[3]);
    EXPECT_EQ(preview.method, "monthly_opening_actual_365");

    // The positional values are account, start date, payee, enabled and initial rate; the empty
    // braces leave enabled unset.
    EXPECT_THAT(configuration_preview(db, "other", {"new", "2024-01-01", "Bank", {}, 1}),
                IsError(ErrorKind::Validation, "Loan account does not belong to this ledger"));
    EXPECT_THAT(
        configuration_preview(db, "L", {"new", "2024-05-01", "Bank", {}, 1}),
        IsError(ErrorKind::Validation, "Accrual start date cannot be after the current month"));
}

// The refusals run first, several of them on the account that is configured afterwards. That later
// success shows they left no settings behind, since configuring an account twice is a Conflict.
TEST_F(LoanMaterialization, ConfigureAndDelete) {
    qm::testing::seed_account(db, "L", "new", "New loan", "loan");
    qm::testing::seed_account(db, "L", "cash", "Wallet", "cash");
    struct Case {
        const char* name;
        types::dto::CreateLoanInterestSettingsInput input;
        ErrorKind kind;
        std::string message;
    };
    const Case cases[] = {
        {"no account",
         {"nope", "2024-01-01", "Bank", {}, 1},
         ErrorKind::NotFound,
         "Account not found: nope"},
        {"not a loan",
         {"cash", "2024-01-01", "Bank", {}, 1},
         ErrorKind::Validation,
         "Automated interest is only available for loan accounts"},
        {"a one-digit month",
         {"new", "2024-3-01", "Bank", {}, 1},
         ErrorKind::Validation,
         "Invalid date: 2024-3-01"},
        {"mid-month",
         {"new", "2024-03-15", "Bank", {}, 1},
         ErrorKind::Validation,
         "Accrual start date must be the first day of a month"},
        {"blank payee",
         {"new", "2024-03-01", "  ", {}, 1},
         ErrorKind::Validation,
         "Interest payee is required"},
        {"negative rate",
         {"new", "2024-03-01", "Bank", {}, -1},
         ErrorKind::Validation,
         "Interest rate cannot be negative"},
        {"configured already",
         {"loan", "2024-03-01", "Bank", {}, 1},
         ErrorKind::Conflict,
         "Loan interest is already configured for this account"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(configure(db, c.input), IsError(c.kind, c.message));
    }
    // The initial rate becomes the first rate row, effective on the accrual start date, so
    // coverage begins with the first month. The payee is trimmed, and an explicit false for
    // enabled is kept.
    QM_ASSERT_OK_AND_ASSIGN(auto settings,
                            configure(db, {"new", "2024-03-01", " Bank ", false, 7}));
    EXPECT_EQ(settings.payee, "Bank");
    EXPECT_FALSE(settings.enabled);
    EXPECT_EQ(query_text(db,
                         "SELECT effective_date || '/' || annual_rate_micropct FROM "
                         "loan_interest_rates WHERE account_id = 'new'"),
              "2024-03-01/7");

    // Deleting takes the rates along with the settings, and a second delete reports NotFound
    // instead of succeeding quietly.
    EXPECT_THAT(delete_settings(db, "new"), qm::testing::IsOk());
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM loan_interest_rates WHERE account_id = 'new'"),
              0);
    EXPECT_THAT(delete_settings(db, "new"),
                IsError(ErrorKind::NotFound, "Loan interest settings not found: new"));
    // Creates the postings that turn the following delete into a refusal.
    ASSERT_THAT(materialize_account(db, "loan", april_15), qm::testing::IsOk());
    EXPECT_THAT(
        delete_settings(db, "loan"),
        IsError(ErrorKind::Validation, "Loan interest with generated history cannot be deleted"));
}

// Projecting one month does not add the interest of unwritten months before it: April opens at
// -1,000,000 + 100,000, whereas a materialised history would make it -929,198. The month must not
// lie before the accrual start and must be a real month number.
TEST_F(LoanMaterialization, ProjectionAndDetails) {
    QM_ASSERT_OK_AND_ASSIGN(auto april, project(db, "loan", 2024, 4));
    // Nothing is materialised, so April opens on the rows alone.
    EXPECT_EQ(april.opening_balance_minor, -900'000);
    EXPECT_EQ(april.calculation.days_in_period, 30);
    EXPECT_THAT(project(db, "loan", 2023, 12),
                IsError(ErrorKind::Validation, "Requested month precedes loan interest start"));
    EXPECT_THAT(project(db, "loan", 2024, 13),
                IsError(ErrorKind::Validation, "Invalid month: 2024-13"));
    // The second hyphen in the message is the minus sign of the month.
    EXPECT_THAT(project(db, "loan", 2024, -1),
                IsError(ErrorKind::Validation, "Invalid month: 2024--1"));

    qm::testing::seed_account(db, "L", "bare", "Bare loan", "loan");
    // A loan without settings is a normal state and gives empty details; an account that is not a
    // loan is an error.
    QM_ASSERT_OK_AND_ASSIGN(auto bare, details(db, "bare"));
    EXPECT_FALSE(bare.settings.has_value());
    EXPECT_TRUE(bare.rates.empty());
    qm::testing::seed_account(db, "L", "cash", "Wallet", "cash");
    EXPECT_THAT(
        details(db, "cash"),
        IsError(ErrorKind::Validation, "Automated interest is only available for loan accounts"));
}

// The adjustment is the target minus the balance on the statement date, with rows of that day
// included, unlike a month's opening. On 15 January the balance is -1,000,000, so a target of
// -990,000 needs +10,000. When the two agree, no transaction is written.
TEST_F(LoanMaterialization, MatchingAStatement) {
    // The balance on 2024-02-01 is -900,000.
    QM_ASSERT_OK_AND_ASSIGN(auto equal, match_statement(db, {"loan", "2024-02-01", -900'000}));
    EXPECT_FALSE(equal.transaction.has_value());
    EXPECT_EQ(equal.adjustment_amount_minor, 0);
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM transactions"), 2);

    QM_ASSERT_OK_AND_ASSIGN(auto adjusted, match_statement(db, {"loan", "2024-01-15", -990'000}));
    ASSERT_TRUE(adjusted.transaction.has_value());
    EXPECT_EQ(adjusted.adjustment_amount_minor, 10'000);
    // The returned transaction carries 0 here, while the stored row reads -990,000; read the table
    // when the running balance matters.
    EXPECT_EQ(adjusted.transaction->running_balance_minor, 0);
    EXPECT_EQ(query_text(db,
                         "SELECT payee || '|' || memo || '|' || category_id || '|' || "
                         "budget_impact || '|' || amount_minor || '|' || running_balance_minor "
                         "FROM transactions WHERE id = '" +
                             adjusted.transaction->id + "'"),
              "Statement balance adjustment|Balance matched to statement on 2024-01-15|"
              "L-loan-interest|0|10000|-990000");
    // The payment after the adjustment moves too: -990,000 + 100,000.
    EXPECT_EQ(stored_balance_of_last_row(), -890'000);

    // The balance there is -890,000: the largest target is out of reach.
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    EXPECT_THAT(match_statement(db, {"loan", "2024-03-01", max}),
                IsError(ErrorKind::Validation, "Loan balance adjustment overflow"));
    EXPECT_THAT(match_statement(db, {"loan", "2024-02-30", 0}),
                IsError(ErrorKind::Validation, "Invalid date: 2024-02-30"));
}

// Two rows of the largest 64-bit amount cannot be summed. Materialization returns this as an
// error, not as text in failed as it does for missing rate coverage, and leaves no postings.
// Matching a statement reports the same condition with its own message.
TEST_F(LoanMaterialization, SumsBeyondSixtyFourBitsAreAmountOverflows) {
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    add_row("huge-1", "loan", "2023-01-01", max, "Gift");
    add_row("huge-2", "loan", "2023-02-01", max, "Gift");
    EXPECT_THAT(opening_balance(db, "loan", "2024-01-01"),
                IsError(ErrorKind::Validation, "Loan interest balance overflow"));
    EXPECT_THAT(materialize_account(db, "loan", april_15),
                IsError(ErrorKind::Validation, "Loan interest balance overflow"));
    EXPECT_THAT(match_statement(db, {"loan", "2024-01-01", 0}),
                IsError(ErrorKind::Validation, "Loan balance adjustment overflow"));
    EXPECT_EQ(postings(), "");
}

}  // namespace
}  // namespace qm::domain::loan_interest
