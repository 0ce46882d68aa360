/*
 * Checks how loan interest settings, rates and postings are stored, read, ordered and refused. The
 * fixture supplies ledgers, accounts and transactions, and each test adds settings for an account
 * before it adds that account's rates or postings. Settings are kept one per account, rates one
 * per account and date, and postings one per account and month, where a second write replaces the
 * first. The last two tests damage columns to see the read errors, and inspect SQLite's query plan
 * over 10,000 postings.
 */
#include "db/repositories/loan_interest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/matchers.h"
#include "support/query_plan.h"
#include "support/test_db.h"

namespace qm::db::repositories::loan_interest {
namespace {

using qm::testing::IsError;
using qm::testing::IsOk;
using qm::testing::query_int;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Ledger L1 with the loan accounts loan-a, loan-b and loan-c and two transactions on loan-a;
// ledger L2 with loan-x.
class LoanInterestTest : public qm::testing::DbTest {
  protected:
    // Uses raw SQL, so these tests do not depend on the other repositories. The order matters:
    // ledgers, then accounts, then transactions, each row referring to earlier ones. The two
    // transactions give the upsert test two different links to switch between.
    void SetUp() override {
        ASSERT_THAT(
            db.execute_batch(
                "INSERT INTO ledgers (id, name, created_at, updated_at) VALUES "
                "('L1', 'Home', 't0', 't0'), ('L2', 'Work', 't0', 't0');"
                "INSERT INTO accounts (id, ledger_id, name, account_type, created_at, updated_at) "
                "VALUES ('loan-a', 'L1', 'Car', 'loan', 't0', 't0'),"
                "('loan-b', 'L1', 'House', 'loan', 't0', 't0'),"
                "('loan-c', 'L1', 'Boat', 'loan', 't0', 't0'),"
                "('loan-x', 'L2', 'Other', 'loan', 't0', 't0');"
                "INSERT INTO transactions (id, ledger_id, account_id, date, created_at, "
                "updated_at) VALUES ('tx-1', 'L1', 'loan-a', '2024-01-31', 't0', 't0'),"
                "('tx-2', 'L1', 'loan-a', '2024-01-31', 't0', 't0');"),
            IsOk());
    }

    // The three arguments are what the tests vary; the rest is fixed, so two calls with the same
    // arguments compare equal. The ledger must be the account's own: "L2" goes with loan-x and
    // "L1" with the others.
    static LoanInterestSettingsDto settings(std::string account_id, std::string ledger_id,
                                            bool enabled) {
        return LoanInterestSettingsDto{
            .account_id = std::move(account_id),
            .ledger_id = std::move(ledger_id),
            .method = "monthly_opening_actual_365",
            .accrual_start_date = "2024-01-01",
            .payee = "Bank interest",
            .enabled = enabled,
            .created_at = "2024-01-01T00:00:00.000Z",
            .updated_at = "2024-01-01T00:00:00.000Z",
        };
    }

    // Builds a posting of ledger L1, so it does not suit loan-x. The period runs from the 1st to
    // the 28th whatever the month: 2024 and 1 give "2024-01-01" to "2024-01-28". The end is a
    // plain fixture value, not the real end of the month. No transaction is linked unless a test
    // sets one.
    static LoanInterestPostingDto posting(std::string id, std::string account_id, int32_t year,
                                          int32_t month) {
        return LoanInterestPostingDto{
            .id = std::move(id),
            .account_id = std::move(account_id),
            .ledger_id = "L1",
            .year = year,
            .month = month,
            .period_start = fmt::format("{}-{:02}-01", year, month),
            .period_end = fmt::format("{}-{:02}-28", year, month),
            .opening_balance_minor = -1000000,
            .interest_amount_minor = -4110,
            .calculation_json = R"({"year":2024,"segments":[]})",
            .calculation_version = 1,
            .transaction_id = std::nullopt,
            .created_at = "2024-02-01T00:00:00.000Z",
            .updated_at = "2024-02-01T00:00:00.000Z",
        };
    }

    // A failed ASSERT leaves this helper but not the test that called it, so the test runs on and
    // may report further failures. The first one is the one to read.
    void add_settings(const LoanInterestSettingsDto& s) {
        ASSERT_THAT(insert_settings(db, s), IsOk());
    }
};

TEST_F(LoanInterestTest, SettingsRoundTripAndRefusals) {
    LoanInterestSettingsDto stored = settings("loan-a", "L1", true);
    add_settings(stored);
    // The whole record is compared, so a column that is missed or swapped on writing or reading
    // fails here.
    EXPECT_EQ(get_settings(db, "loan-a").value(), stored);

    EXPECT_THAT(get_settings(db, "loan-b"),
                IsError(ErrorKind::NotFound, "Loan interest settings not found: loan-b"));
    // The account id alone is the key, so an account can have one settings row and insert does not
    // overwrite it.
    EXPECT_THAT(insert_settings(db, stored),
                IsError(ErrorKind::StorageError,
                        "UNIQUE constraint failed: loan_interest_settings.account_id"));
}

TEST_F(LoanInterestTest, UpdateSettingsKeepsCreatedAtAndRefusesMissingRow) {
    add_settings(settings("loan-a", "L1", true));
    LoanInterestSettingsDto edit = settings("loan-a", "L1", false);
    edit.accrual_start_date = "2024-03-01";
    edit.payee = "Lender";
    // A marker value: if update wrote the creation time, this text would come back in the
    // comparison below.
    edit.created_at = "not stored";
    edit.updated_at = "2024-03-02T00:00:00.000Z";
    ASSERT_THAT(update_settings(db, edit), IsOk());

    // Everything edited is expected back except the creation time, which stays as inserted.
    LoanInterestSettingsDto want = edit;
    want.created_at = "2024-01-01T00:00:00.000Z";
    EXPECT_EQ(get_settings(db, "loan-a").value(), want);

    EXPECT_THAT(update_settings(db, settings("loan-b", "L1", true)),
                IsError(ErrorKind::NotFound, "Loan interest settings not found: loan-b"));
    // The refused update for loan-b did not create a row in its place: loan-a's is still the only
    // one.
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM loan_interest_settings"), 1);
}

TEST_F(LoanInterestTest, ListSettingsHoldsDisabledOnesInAccountOrder) {
    // Inserted as c, a, b, so neither insertion order nor its reverse gives the expected a, b, c.
    // loan-x belongs to L2 and shows that the ledger filter works.
    add_settings(settings("loan-c", "L1", true));
    add_settings(settings("loan-a", "L1", false));
    add_settings(settings("loan-b", "L1", true));
    add_settings(settings("loan-x", "L2", true));

    QM_ASSERT_OK_AND_ASSIGN(auto listed, list_settings(db, "L1"));
    std::vector<std::string> accounts;
    for (const auto& s : listed) accounts.push_back(s.account_id);
    EXPECT_THAT(accounts, ElementsAre("loan-a", "loan-b", "loan-c"));
    // The first entry is loan-a, the one inserted as disabled. Callers that need active settings
    // have to check the flag themselves.
    EXPECT_FALSE(listed[0].enabled);
    // An unknown ledger reads as one without settings, not as an error.
    EXPECT_THAT(list_settings(db, "no-such-ledger").value(), IsEmpty());
}

TEST_F(LoanInterestTest, RatesListByEffectiveDateAndRefuseDuplicates) {
    add_settings(settings("loan-a", "L1", true));
    add_settings(settings("loan-b", "L1", true));
    // Builds both the rows to insert and the rows to expect. The two timestamps differ so that a
    // swap of them would be noticed.
    auto rate = [](std::string account, std::string date, int64_t micropct) {
        return LoanInterestRateDto{.account_id = std::move(account),
                                   .effective_date = std::move(date),
                                   .annual_rate_micropct = micropct,
                                   .created_at = "t1",
                                   .updated_at = "t2"};
    };
    // The later date goes in first, so the ascending order below has to come from the query. The
    // rate of loan-b is older than both and would head the list if the account filter were
    // missing.
    ASSERT_THAT(insert_rate(db, rate("loan-a", "2024-06-01", 5500000)), IsOk());
    ASSERT_THAT(insert_rate(db, rate("loan-a", "2024-01-01", 4250000)), IsOk());
    ASSERT_THAT(insert_rate(db, rate("loan-b", "2023-01-01", 1)), IsOk());

    EXPECT_THAT(
        list_rates(db, "loan-a").value(),
        ElementsAre(rate("loan-a", "2024-01-01", 4250000), rate("loan-a", "2024-06-01", 5500000)));

    // The key is the pair of account and date. A different rate for a date that is already taken
    // is refused, not treated as a correction.
    EXPECT_THAT(insert_rate(db, rate("loan-a", "2024-01-01", 3000000)),
                IsError(ErrorKind::StorageError,
                        "UNIQUE constraint failed: loan_interest_rates.account_id, "
                        "loan_interest_rates.effective_date"));
    // The date is free this time, so the refusal comes from the sign alone. The check constraint
    // allows zero.
    EXPECT_THAT(
        insert_rate(db, rate("loan-a", "2024-09-01", -1)),
        IsError(ErrorKind::StorageError, "CHECK constraint failed: annual_rate_micropct >= 0"));
    // Neither refused insert left a row behind.
    EXPECT_EQ(list_rates(db, "loan-a").value().size(), 2u);
}

TEST_F(LoanInterestTest, PostingReadsByIdPeriodAndAccount) {
    add_settings(settings("loan-a", "L1", true));
    add_settings(settings("loan-b", "L1", true));
    LoanInterestPostingDto jan = posting("p-jan", "loan-a", 2024, 1);
    jan.transaction_id = "tx-1";
    // Inserted as February, January, December. The expected order sorts by year and then month: by
    // month alone, December 2023 would come last instead of first.
    ASSERT_THAT(upsert_posting(db, posting("p-feb", "loan-a", 2024, 2)), IsOk());
    ASSERT_THAT(upsert_posting(db, jan), IsOk());
    ASSERT_THAT(upsert_posting(db, posting("p-dec", "loan-a", 2023, 12)), IsOk());
    // The same month as p-jan but for another account. It is stored beside it, since a period is
    // unique within an account and not across accounts.
    ASSERT_THAT(upsert_posting(db, posting("p-other", "loan-b", 2024, 1)), IsOk());

    EXPECT_EQ(get_posting(db, "p-jan").value(), jan);
    EXPECT_THAT(get_posting(db, "nope"),
                IsError(ErrorKind::NotFound, "Loan interest posting not found: nope"));
    EXPECT_EQ(get_posting_for_period(db, "loan-a", 2024, 1).value(), jan);
    // The two lookups treat absence differently. An unknown id is a NotFound error, while a month
    // without a posting is a success holding no value, so callers must test the optional.
    EXPECT_EQ(get_posting_for_period(db, "loan-a", 2024, 3).value(), std::nullopt);

    QM_ASSERT_OK_AND_ASSIGN(auto listed, list_postings(db, "loan-a"));
    std::vector<std::string> ids;
    for (const auto& p : listed) ids.push_back(p.id);
    EXPECT_THAT(ids, ElementsAre("p-dec", "p-jan", "p-feb"));
}

TEST_F(LoanInterestTest, UpsertReplacesThePeriodsRowInPlace) {
    add_settings(settings("loan-a", "L1", true));
    LoanInterestPostingDto first = posting("p-first", "loan-a", 2024, 1);
    first.transaction_id = "tx-1";
    ASSERT_THAT(upsert_posting(db, first), IsOk());

    // Same account, year and month as the first posting but a new id. Those three fields decide
    // which row is replaced, not the id; nearly everything else is changed so that a column left
    // out of the replacement shows up.
    LoanInterestPostingDto second = posting("p-second", "loan-a", 2024, 1);
    second.period_start = "2024-01-02";
    second.period_end = "2024-01-31";
    second.opening_balance_minor = -2000000;
    second.interest_amount_minor = -8220;
    second.calculation_json = R"({"year":2024,"segments":[1]})";
    second.calculation_version = 2;
    second.transaction_id = "tx-2";
    second.created_at = "2024-03-01T00:00:00.000Z";
    second.updated_at = "2024-03-01T00:00:00.000Z";
    ASSERT_THAT(upsert_posting(db, second), IsOk());

    // The surviving row keeps the first id and creation time and takes the rest from the second
    // posting. The id that a caller passes to upsert_posting is therefore not always the id under
    // which the posting can be read.
    LoanInterestPostingDto want = second;
    want.id = "p-first";
    want.created_at = first.created_at;
    EXPECT_THAT(list_postings(db, "loan-a").value(), ElementsAre(want));
    EXPECT_THAT(get_posting(db, "p-second"),
                IsError(ErrorKind::NotFound, "Loan interest posting not found: p-second"));

    // A posting whose transaction is gone replaces the link with null.
    LoanInterestPostingDto unlinked = second;
    unlinked.transaction_id = std::nullopt;
    unlinked.updated_at = "2024-04-01T00:00:00.000Z";
    // This record still carries the id "p-second", yet it lands on p-first again because the
    // period matches.
    ASSERT_THAT(upsert_posting(db, unlinked), IsOk());
    QM_ASSERT_OK_AND_ASSIGN(auto replaced, get_posting(db, "p-first"));
    EXPECT_EQ(replaced.transaction_id, std::nullopt);
    EXPECT_EQ(replaced.updated_at, "2024-04-01T00:00:00.000Z");
}

TEST_F(LoanInterestTest, UnreadableStoredColumnsAreStorageErrors) {
    add_settings(settings("loan-a", "L1", true));
    // p1 stays readable and the posting cases damage p2, which shows that one bad row fails the
    // whole list instead of being dropped from it.
    ASSERT_THAT(upsert_posting(db, posting("p1", "loan-a", 2024, 1)), IsOk());
    ASSERT_THAT(upsert_posting(db, posting("p2", "loan-a", 2024, 2)), IsOk());
    ASSERT_THAT(insert_rate(db, {.account_id = "loan-a",
                                 .effective_date = "2024-01-01",
                                 .annual_rate_micropct = 1,
                                 .created_at = "t",
                                 .updated_at = "t"}),
                IsOk());

    struct Case {
        const char* name;
        const char* plant;
        std::function<Result<void>()> read;
        const char* message;
    };
    // Drops the list and keeps the error, so that reads with different result types fit the one
    // function type in Case.
    auto posting_list = [&]() -> Result<void> {
        QM_TRY(list_postings(db, "loan-a"));
        return {};
    };
    // The year 3000000000 fits SQLite's 64-bit integers but exceeds the 32-bit maximum of
    // 2147483647, so the read must refuse it rather than wrap. The fractions 1.5 and 4.5 stay real
    // numbers, since SQLite does not round them to fit an integer column. A blob is refused for
    // its type, whatever its bytes.
    std::vector<Case> cases = {
        {"year outside 32 bits",
         "UPDATE loan_interest_postings SET year = 3000000000 WHERE id = 'p2'", posting_list,
         "Integer 3000000000 out of range at index 3"},
        {"real opening balance",
         "UPDATE loan_interest_postings SET opening_balance_minor = 1.5 WHERE id = 'p2'",
         posting_list, "Invalid column type Real at index: 7, name: opening_balance_minor"},
        {"blob calculation",
         "UPDATE loan_interest_postings SET calculation_json = X'7B7D' WHERE id = 'p2'",
         posting_list, "Invalid column type Blob at index: 9, name: calculation_json"},
        {"real rate", "UPDATE loan_interest_rates SET annual_rate_micropct = 4.5",
         [&]() -> Result<void> {
             QM_TRY(list_rates(db, "loan-a"));
             return {};
         },
         "Invalid column type Real at index: 2, name: annual_rate_micropct"},
        {"blob payee", "UPDATE loan_interest_settings SET payee = X'00'",
         [&]() -> Result<void> {
             QM_TRY(get_settings(db, "loan-a"));
             return {};
         },
         "Invalid column type Blob at index: 4, name: payee"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages the data inside its own savepoint, so the next one starts from
        // readable rows.
        ASSERT_THAT(db.execute_batch("SAVEPOINT plant; " + std::string(c.plant)), IsOk());
        // EXPECT, not ASSERT, so that a failed case still reaches the rollback below.
        EXPECT_THAT(c.read(), IsError(ErrorKind::StorageError, c.message));
        // ROLLBACK TO undoes the damage but leaves the savepoint open. Without RELEASE the
        // savepoints would nest from case to case and the transaction around them would never end.
        ASSERT_THAT(db.execute_batch("ROLLBACK TO plant; RELEASE plant"), IsOk());
    }
}

TEST_F(LoanInterestTest, AccountPostingsAreReadAlongTheAccountIndex) {
    {
        // One transaction covers the bulk insert; otherwise SQLite would commit each of the 10,000
        // rows separately, which is slow.
        auto txn = Transaction::begin(db);
        ASSERT_TRUE(txn.has_value());
        for (int a = 0; a < 10; ++a) {
            ASSERT_THAT(
                db.execute("INSERT INTO accounts (id, ledger_id, name, account_type, "
                           "created_at, updated_at) VALUES (?1, 'L1', ?1, 'loan', 't', 't')",
                           fmt::format("bulk-{}", a)),
                IsOk());
            add_settings(settings(fmt::format("bulk-{}", a), "L1", true));
        }
        auto stmt = db.prepare(
            "INSERT INTO loan_interest_postings (id, account_id, ledger_id, year, month, "
            "period_start, period_end, opening_balance_minor, interest_amount_minor, "
            "calculation_json, calculation_version, created_at, updated_at) "
            "VALUES (?1, ?2, 'L1', ?3, ?4, 'd', 'd', 0, 0, '{}', 1, 't', 't')");
        ASSERT_TRUE(stmt.has_value());
        // The last digit of i picks the account and i / 10 the month, so each of the ten accounts
        // gets 1,000 different periods and no row breaks the rule of one per month. For i = 123
        // that is bulk-3 with i / 10 = 12, hence year 2001, month 1.
        for (int i = 0; i < 10000; ++i) {
            // SQLite refuses new bindings on a statement that has run and not been reset, so this
            // comes before bind_all.
            stmt->reset();
            stmt->bind_all(fmt::format("post-{:05}", i), fmt::format("bulk-{}", i % 10),
                           2000 + (i / 10) / 12, 1 + (i / 10) % 12);
            ASSERT_THAT(stmt->run(), IsOk());
        }
        ASSERT_THAT(txn->commit(), IsOk());
    }

    // Exactly one statement must run: a query per posting would show up here, and the plan below
    // would then describe more than the list itself.
    auto statements = qm::testing::traced_statements(
        db, [&] { EXPECT_THAT(list_postings(db, "bulk-3"), IsOk()); });
    ASSERT_EQ(statements.size(), 1U);
    ASSERT_THAT(statements[0], HasSubstr("FROM loan_interest_postings p"));
    std::string plan = qm::testing::plan_text(db, [&] { (void)list_postings(db, "bulk-3"); });
    EXPECT_THAT(plan, HasSubstr("SEARCH p USING INDEX"));
    // The search uses the account as its one condition, which narrows 10,000 rows to 1,000. A SCAN
    // of p would mean that the whole table is read for each account.
    EXPECT_THAT(plan, HasSubstr("(account_id=?)"));
    EXPECT_THAT(plan, Not(HasSubstr("SCAN p")));
}

}  // namespace
}  // namespace qm::db::repositories::loan_interest
