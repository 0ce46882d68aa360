/*
 * Checks the generated sample ledger and the random generator type in types::chacha. Seeding goes
 * through create_sample_ledger, with "today" pinned so that the generated dates are known. Two
 * ledgers made on the same day are compared as text, after which fixed counts, dates and amounts
 * are checked with SQL. The last test swaps the loan interest step for a failing one and expects
 * all the tables it looks at to be empty.
 */
#include "domain/ledgers/sample_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/ledgers/ledgers.h"
#include "domain/loan_interest/loan_interest.h"
#include "support/matchers.h"
#include "support/test_db.h"
#include "types/chacha.h"
#include "types/timestamps.h"

namespace qm::domain::ledgers::sample_data {
namespace {

using namespace std::chrono_literals;
using qm::testing::IsError;
using qm::testing::query_int;
using qm::testing::query_text;

// The state consists of little-endian words, so key bytes 00 01 02 03 read as 0x03020100 and nonce
// bytes 00 00 00 09 as 0x09000000. Comparing the whole block catches a slip in any rotation or in
// the final addition. The 20 is the number of rounds.
TEST(ChaCha, TheBlockFunctionMatchesTheCipherTestVector) {
    // Key 00..1f, block counter 1, nonce 00:00:00:09:00:00:00:4a:00:00:00:00.
    const types::chacha::Block input = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574,
                                        0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c,
                                        0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c,
                                        0x00000001, 0x09000000, 0x4a000000, 0x00000000};
    const types::chacha::Block expected = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3,
                                           0xc7f4d1c7, 0x0368c033, 0x9aaa2204, 0x4e6cd4c3,
                                           0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                                           0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
    EXPECT_EQ(types::chacha::block(input, 20), expected);
}

TEST(ChaCha, DrawsStayInRangeAndReachBothEnds) {
    types::chacha::Rng rng(std::array<uint8_t, 32>{});
    std::vector<int> seen(3, 0);
    for (int i = 0; i < 3000; ++i) {
        const int64_t value = rng.uniform(-1, 1);
        ASSERT_GE(value, -1);
        ASSERT_LE(value, 1);
        // Adding 1 maps the values -1, 0 and 1 to the indexes 0, 1 and 2. With 3000 draws about
        // 1000 fall on each, so the bound of 800 leaves ample room while still exposing a range
        // that misses one of its ends.
        ++seen[static_cast<size_t>(value + 1)];
    }
    for (int count : seen) EXPECT_GT(count, 800);
    // A single-value range consumes nothing observable and always answers that value.
    EXPECT_EQ(rng.uniform(7, 7), 7);
}

class SampleSeeding : public qm::testing::DbTest {
  protected:
    // Takes the seeder as a parameter so that the real seeding and the one with an injected
    // failure go through the same creation path.
    Result<types::dto::LedgerDto> create(const Seeder& seeder) {
        return ledgers::create_sample_ledger(db,
                                             {.name = "Demo",
                                              .description = std::nullopt,
                                              .currency = "usd",
                                              .date_format = std::nullopt,
                                              .number_format = std::nullopt},
                                             seeder);
    }

    // The default condition "1" is true for each row. The table needs a ledger_id column of its
    // own, which is why the interest rates are counted through a join with accounts instead.
    int64_t count(const std::string& ledger_id, const std::string& table,
                  const std::string& where = "1") {
        return query_int(db, "SELECT COUNT(*) FROM " + table + " WHERE ledger_id = '" + ledger_id +
                                 "' AND " + where);
    }

    // Every row of the ledger, ids replaced by the names they stand for and timestamps left out.
    // Running balances are left out too: rows of one account and day are ordered by creation time
    // and then by their random ids, so their running balances may come out in another order.
    std::vector<std::string> dump(const std::string& ledger_id) {
        // Each query yields one text column and takes the ledger id as ?1, so a single loop can
        // run them all. Nullable columns are wrapped in COALESCE, since one NULL would blank the
        // whole line.
        const std::vector<std::string> queries = {
            "SELECT a.name || '|' || COALESCE(c.name, '-') || '|' || t.payee || '|' || "
            "COALESCE(t.memo, '-') || '|' || t.amount_minor || '|' || t.date || '|' || "
            "COALESCE(t.transfer_type, '-') || '|' || COALESCE(ta.name, '-') || '|' || "
            "t.budget_impact || '|' || "
            "(t.cleared_at IS NOT NULL) || (t.reconciled_at IS NOT NULL) "
            "FROM transactions t JOIN accounts a ON a.id = t.account_id "
            "LEFT JOIN categories c ON c.id = t.category_id "
            "LEFT JOIN accounts ta ON ta.id = t.transfer_account_id WHERE t.ledger_id = ?1",
            "SELECT c.name || '|' || b.year || '-' || b.month || '|' || b.budgeted_minor || '|' || "
            "b.activity_minor || '|' || b.available_minor FROM budgets b "
            "JOIN categories c ON c.id = b.category_id WHERE b.ledger_id = ?1",
            "SELECT a.name || '|' || COALESCE(r.payee, '') || '|' || r.amount_minor || '|' || "
            "r.start_date || '|' || r.next_date || '|' || r.interval_count || r.interval_unit "
            "FROM recurring_transactions r JOIN accounts a ON a.id = r.source_account_id "
            "WHERE r.ledger_id = ?1",
            "SELECT p.year || '-' || p.month || '|' || p.opening_balance_minor || '|' || "
            "p.interest_amount_minor FROM loan_interest_postings p WHERE p.ledger_id = ?1",
        };
        std::vector<std::string> lines;
        for (const std::string& sql : queries) {
            auto stmt = db.prepare(sql);
            // ASSERT_ macros need a void function, so this uses EXPECT_TRUE and returns early by
            // hand.
            EXPECT_TRUE(stmt.has_value());
            if (!stmt) return lines;
            stmt->bind(1, ledger_id);
            while (*stmt->step()) lines.push_back(*stmt->text(0));
        }
        // The queries have no ORDER BY and ids differ between ledgers, so sorting is what makes
        // two dumps comparable. Duplicate lines are kept, so a row written twice would still be
        // noticed.
        std::sort(lines.begin(), lines.end());
        return lines;
    }
};

TEST_F(SampleSeeding, TheSameDateGivesTheSameLedgerAndTheTablesOfTheSampleYear) {
    // Replaces the current date while this object lives. It has to come before both calls to
    // create, as the sample year is derived from it: with August 2024 as the current month it
    // starts in September 2023.
    types::timestamps::ScopedToday today(2024y / 8 / 20);
    QM_ASSERT_OK_AND_ASSIGN(auto first, create(seed_ledger));
    QM_ASSERT_OK_AND_ASSIGN(auto second, create(seed_ledger));
    ASSERT_NE(first.id, second.id);
    EXPECT_TRUE(first.demo);
    EXPECT_EQ(dump(first.id), dump(second.id));

    const std::string& id = first.id;
    EXPECT_EQ(count(id, "category_groups", "is_system_category_group = 0"), 5);
    EXPECT_EQ(count(id, "categories", "is_system_category = 0"), 19);
    EXPECT_EQ(count(id, "accounts"), 8);
    // Fourteen months, August 2023 to September 2024, for nineteen categories.
    EXPECT_EQ(count(id, "budgets"), 14 * 19);
    EXPECT_EQ(count(id, "budgets", "year = 2023 AND month = 8"), 19);
    EXPECT_EQ(count(id, "budgets", "year = 2024 AND month = 9"), 19);
    EXPECT_EQ(count(id, "recurring_transactions"), 5);
    EXPECT_EQ(count(id, "recurring_occurrences"), 0);
    EXPECT_EQ(query_int(db,
                        "SELECT COUNT(*) FROM loan_interest_rates r JOIN accounts a ON "
                        "a.id = r.account_id WHERE a.ledger_id = '" +
                            id + "'"),
              2);
    EXPECT_EQ(query_text(db,
                         "SELECT group_concat(effective_date || ':' || annual_rate_micropct) "
                         "FROM (SELECT * FROM loan_interest_rates r JOIN accounts a ON a.id = "
                         "r.account_id WHERE a.ledger_id = '" +
                             id + "' ORDER BY effective_date)"),
              "2024-02-01:6900000,2024-05-15:5900000");
    // One posting for each month from February, when the first rate takes effect, to July. August
    // is still running on the pinned day and has none.
    EXPECT_EQ(count(id, "loan_interest_postings"), 6);
    EXPECT_EQ(query_text(db,
                         "SELECT MIN(year * 100 + month) || '-' || MAX(year * 100 + month) "
                         "FROM loan_interest_postings WHERE ledger_id = '" +
                             id + "'"),
              "202402-202407");

    // Every opening balance lies on the first day of the sample year.
    EXPECT_EQ(count(id, "transactions", "payee = 'Starting Balance' AND date = '2023-09-01'"), 8);
    EXPECT_EQ(count(id, "transactions", "date < '2023-09-01'"), 0);
    // 46 to 63 rows a month, plus the interest rows of the car loan.
    for (int month = 0; month < 12; ++month) {
        // Month 0 is September 2023: (8 + 0) % 12 + 1 = 9. Month 4 gives 12 % 12 + 1 = 1, January,
        // which is where the year changes, and month 11 gives August 2024.
        const int year = month < 4 ? 2023 : 2024;
        const int m = (8 + month) % 12 + 1;
        const std::string prefix = fmt::format("{:04}-{:02}-", year, m);
        const int64_t rows =
            count(id, "transactions",
                  "date LIKE '" + prefix +
                      "%' AND payee NOT IN ('Starting Balance', 'Car Loan Interest')");
        EXPECT_GE(rows, 46) << prefix;
        EXPECT_LE(rows, 63) << prefix;
    }
    EXPECT_EQ(count(id, "transactions", "payee = 'Hilton Hotels' AND date = '2024-07-14'"), 1);
    EXPECT_EQ(count(id, "transactions", "memo = 'Holiday shopping' AND date LIKE '2023-12-%'"), 3);
    EXPECT_EQ(count(id, "transactions", "payee = 'Market Appreciation'"), 4);
    // The credit-card payment grows by 2000 a month: 35000 in September, 57000 in August.
    EXPECT_EQ(
        count(id, "transactions",
              "memo = 'Sarah''s CC payment' AND amount_minor = -35000 AND date = '2023-09-10'"),
        1);
    EXPECT_EQ(
        count(id, "transactions",
              "memo = 'Sarah''s CC payment' AND amount_minor = -57000 AND date = '2024-08-10'"),
        1);

    // Cleared and reconciled before August, cleared only up to three days before today, and
    // nothing on the loan and tracking accounts.
    const std::string cash_and_credit =
        "account_id IN (SELECT id FROM accounts WHERE account_type IN ('cash', 'credit'))";
    // The three queries split the rows by date: reconciled before 1 August, cleared but not
    // reconciled from 1 to 16 August, and neither from the 17th on, which is the 20th less three
    // days.
    EXPECT_EQ(count(id, "transactions",
                    cash_and_credit + " AND date < '2024-08-01' AND reconciled_at IS NULL"),
              0);
    EXPECT_EQ(count(id, "transactions",
                    cash_and_credit + " AND date >= '2024-08-01' AND reconciled_at IS NOT NULL"),
              0);
    EXPECT_EQ(count(id, "transactions",
                    cash_and_credit + " AND date >= '2024-08-01' AND date < '2024-08-17' AND "
                                      "cleared_at IS NULL"),
              0);
    EXPECT_EQ(count(id, "transactions", "date >= '2024-08-17' AND cleared_at IS NOT NULL"), 0);
    // The current month is filled to beyond today. Such rows must exist, or the check above would
    // say nothing about future dates.
    EXPECT_GT(count(id, "transactions", "date > '2024-08-20'"), 0);
    EXPECT_EQ(count(id, "transactions", "NOT (" + cash_and_credit + ") AND cleared_at IS NOT NULL"),
              0);
    // The pinned day is past the August salary, so the next one is due in September. The ledger id
    // is needed because the second ledger has the same recurring entry.
    EXPECT_EQ(query_text(db,
                         "SELECT next_date FROM recurring_transactions WHERE memo = 'Salary' "
                         "AND ledger_id = '" +
                             id + "'"),
              "2024-09-01");
}

// Three days before 2 March is 27 February, which lies in the previous month. Nothing in March may
// be cleared, yet all cash and credit rows of February must be reconciled, so the start of the
// month decides that and not the three-day margin.
TEST_F(SampleSeeding, SeedingEarlyInTheMonthClearsNothingOfIt) {
    types::timestamps::ScopedToday today(2025y / 3 / 2);
    QM_ASSERT_OK_AND_ASSIGN(auto ledger, create(seed_ledger));
    EXPECT_EQ(count(ledger.id, "transactions", "date >= '2025-03-01' AND cleared_at IS NOT NULL"),
              0);
    EXPECT_EQ(count(ledger.id, "transactions",
                    "date < '2025-03-01' AND reconciled_at IS NULL AND account_id IN (SELECT id "
                    "FROM accounts WHERE account_type IN ('cash', 'credit'))"),
              0);
}

TEST_F(SampleSeeding, AFailureAtTheLoanStepLeavesNoTraceOfTheLedger) {
    types::timestamps::ScopedToday today(2024y / 8 / 20);
    // Has the signature of the real interest step, so seed_ledger_with can run it in that place
    // after the earlier steps have written their rows.
    const LoanInterestStep failing = [](db::Connection& conn, const types::dto::AccountDto& loan,
                                        std::chrono::year_month current,
                                        std::chrono::year_month_day day) -> Result<void> {
        // The settings are written before the failure, as a real failed materialisation leaves
        // them.
        QM_TRY(configure_sample_loan_interest(conn, loan, current, day));
        return fail(ErrorKind::Internal, "Sample loan interest failed: injected");
    };
    // The lambda adds the failing step to a call that otherwise matches the Seeder signature.
    EXPECT_THAT(create([&](db::Connection& conn, std::string_view ledger_id) {
                    return seed_ledger_with(conn, ledger_id, failing);
                }),
                IsError(ErrorKind::Internal, "Sample loan interest failed: injected"));
    // The fixture holds no other ledger, so whole tables can be counted. The list includes the
    // interest tables, whose settings were written just before the failure, and the monthly sums
    // kept alongside the transactions.
    for (const char* table :
         {"ledgers", "accounts", "category_groups", "categories", "transactions", "budgets",
          "recurring_transactions", "loan_interest_settings", "loan_interest_rates",
          "loan_interest_postings", "category_month_sums"}) {
        EXPECT_EQ(query_int(db, std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    }
}

}  // namespace
}  // namespace qm::domain::ledgers::sample_data
