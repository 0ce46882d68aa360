/*
 * Compares the CSV and zip exports of a ledger with their exact expected text. Archives are read
 * back through the unzip command, so entry names, order, attributes and contents are judged by a
 * separate program. The first tests cover money formatting and a ledger with no rows of its own;
 * the rest share a fixture that stores rows out of their export order, so that the expected text
 * also proves the sorting. The CSV text is checked first and then serves as the reference for the
 * single file and the archive entry.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>

#include "domain/app/backup/backup.h"
#include "support/matchers.h"
#include "support/seed.h"
#include "support/shell.h"
#include "support/test_db.h"

namespace qm::domain::app::backup {
namespace {

namespace fs = std::filesystem;
using qm::testing::IsError;
using qm::testing::shell_output;
using qm::testing::shell_quote;
using qm::testing::TempDir;

// In the order the archive must hold them. The manifest comes first and has no CSV header, so
// entry i pairs with headers[i - 1]: entry_names[6], the postings, goes with headers[5].
const std::vector<std::string> entry_names = {"manifest.json",
                                              "accounts.csv",
                                              "categories.csv",
                                              "transactions.csv",
                                              "loan_interest_settings.csv",
                                              "loan_interest_rates.csv",
                                              "loan_interest_postings.csv",
                                              "budget_rows.csv"};

// One header line for each CSV entry, in the order of entry_names without the manifest. A new CSV
// needs its place in both lists, or every later pair shifts.
const std::vector<std::string> headers = {
    "id,name,account_type,closed_at,balance\n",
    "id,group_name,name,sort_order,is_hidden\n",
    "id,date,account_name,payee,category_name,amount,memo\n",
    "account_id,method,accrual_start_date,payee,enabled,created_at,updated_at\n",
    "account_id,effective_date,annual_rate_micropct,created_at,updated_at\n",
    "id,account_id,year,month,period_start,period_end,opening_balance_minor,"
    "interest_amount_minor,calculation_version,transaction_id,calculation_json,created_at,"
    "updated_at\n",
    "year,month,category_name,budgeted,activity,available\n"};

// The ASSERT returns from this helper alone: the calling test is marked as failed but carries on
// with its next line.
void run(db::Connection& db, const std::string& sql) {
    ASSERT_TRUE(db.execute_batch(sql)) << sql;
}

// Gives the bare contents of one entry, as -p prints no names or progress. Only the archive path
// is quoted for the shell, so an entry name must hold no spaces or special characters.
std::string entry(const fs::path& archive, const std::string& name) {
    return shell_output("unzip -p " + shell_quote(archive) + " " + name);
}

TEST(ExportMoney, MinorUnitsAsDecimalText) {
    struct Case {
        int64_t amount;
        uint32_t digits;
        const char* text;
    };
    // With -5 and two digits, whole-number division by 100 gives 0 and loses the sign, so "-0.05"
    // needs the sign written separately. The smallest int64 has no positive counterpart, so a
    // plain negation would overflow. Zero digits means no decimal point at all.
    for (const Case& c : {
             Case{123456, 2, "1234.56"},
             Case{-5, 2, "-0.05"},
             Case{0, 2, "0.00"},
             Case{-100, 2, "-1.00"},
             Case{-1, 2, "-0.01"},
             Case{-5, 0, "-5"},
             Case{0, 0, "0"},
             Case{1005, 3, "1.005"},
             Case{7, 3, "0.007"},
             Case{std::numeric_limits<int64_t>::min(), 2, "-92233720368547758.08"},
             Case{std::numeric_limits<int64_t>::min(), 0, "-9223372036854775808"},
             Case{std::numeric_limits<int64_t>::max(), 3, "9223372036854775.807"},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(format_minor_units(c.amount, c.digits), c.text);
    }
}

TEST(ExportArchive, EmptyLedgerGivesEveryEntryWithItsHeaderAlone) {
    TempDir temp;
    db::Connection db = qm::testing::fresh_db();
    // A bare ledger row, since the ledger seeded for ExportContent also lists four Account
    // Activity categories, which would put rows below the header. The quotes in the name test the
    // escaping in the manifest's JSON.
    run(db,
        "INSERT INTO ledgers (id, name, created_at, updated_at) VALUES ('e', 'Empty \"one\"', "
        "'t', 't')");
    // Neither "out" nor "deep" exists yet, so the export has to create the whole chain of folders.
    QM_ASSERT_OK_AND_ASSIGN(std::string path, export_data(db, "e", temp.path() / "out" / "deep"));
    EXPECT_THAT(fs::path(path).filename().string(),
                ::testing::MatchesRegex(R"(quillmarsh_export_20[0-9]{6}_[0-9]{6}\.zip)"));

    // -Z1 prints one name a line in the archive's own order, so the comparison catches a missing,
    // extra or misplaced entry.
    std::string names = shell_output("unzip -Z1 " + shell_quote(path));
    std::string expected_names;
    for (const std::string& name : entry_names) expected_names += name + "\n";
    EXPECT_EQ(names, expected_names);
    std::string listing = shell_output("unzip -Z " + shell_quote(path));
    // Two heading lines, eight entries and one line of totals make 11.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 11) << listing;
    for (const std::string& name : entry_names) {
        // Each entry is a deflated regular file with mode 0644, dated 1980-01-01, the earliest
        // date a zip can hold, so its time does not depend on when the export ran.
        EXPECT_THAT(listing, ::testing::ContainsRegex("-rw-r--r-- .* defN 80-Jan-01 00:00 " + name))
            << name;
    }

    // The whole text must match, including the order of the keys and the indentation. The version
    // is written out here, so this pattern has to change along with the app's version.
    EXPECT_THAT(entry(path, "manifest.json"), ::testing::MatchesRegex(
                                                  R"(\{
  "app_version": "0\.3\.3",
  "exported_at": "20[-0-9]{8}T[:0-9]{8}(\.[0-9]+)?\+00:00",
  "ledger_name": "Empty \\"one\\""
\})"));
    for (size_t i = 1; i < entry_names.size(); ++i) {
        EXPECT_EQ(entry(path, entry_names[i]), headers[i - 1]) << entry_names[i];
    }
}

class ExportContent : public ::testing::Test {
  protected:
    void SetUp() override {
        qm::testing::seed_ledger(db, "us", "Home");
        // Bills is seeded before First but has the higher sort order, and Rent before Odd
        // likewise, so an export in insertion order would fail.
        qm::testing::seed_group(db, "us", "g1", "Bills", 1);
        qm::testing::seed_group(db, "us", "g0", "First", 0);
        qm::testing::seed_category(db, "us", "g1", "c-rent", "Rent", 2);
        qm::testing::seed_category(db, "us", "g1", "c-odd", "Odd, \"one\"", 1);
        qm::testing::seed_category(db, "us", "g0", "c-food", "Food", 5);
        run(db, "UPDATE categories SET is_hidden = 1 WHERE id = 'c-odd'");
        qm::testing::seed_account(db, "us", "a-check", "Checking");
        qm::testing::seed_account(db, "us", "a-none", "Alpha empty");
        qm::testing::seed_account(db, "us", "a-loan", "Zed loan", "loan");
        run(db, "UPDATE accounts SET closed_at = '2024-06-01T00:00:00.000Z' WHERE id = 'a-loan'");
        // The ledger is taken from the account's row, so the two cannot disagree; an unknown
        // account id would insert nothing and still report success. A null category or memo is
        // stored as NULL, and `created` fills both timestamps.
        auto row = [&](const char* id, const char* account, const char* category, const char* payee,
                       int64_t amount, const char* date, const char* created, int64_t balance,
                       const char* memo) {
            auto stmt = db.prepare(
                "INSERT INTO transactions (id, ledger_id, account_id, category_id, payee, memo, "
                "amount_minor, date, running_balance_minor, created_at, updated_at) SELECT ?1, "
                "ledger_id, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9 FROM accounts WHERE id = ?2");
            ASSERT_TRUE(stmt.has_value());
            stmt->bind_all(
                id, account,
                category ? std::optional<std::string>(category) : std::optional<std::string>(),
                payee, memo ? std::optional<std::string>(memo) : std::optional<std::string>(),
                amount, date, balance, created);
            ASSERT_TRUE(stmt->run());
        };
        // The balance follows from t1: 5 - 100000 = -99995, shown as -999.95 in the accounts file.
        row("t3", "a-check", "c-rent", "Landlord", -100000, "2024-02-01",
            "2024-02-01T00:00:00.000Z", -99995, nullptr);
        row("t1", "a-check", nullptr, "Shop, \"Big\"\r\nLine two", 5, "2024-01-05",
            "2024-01-05T00:00:00.000Z", 5, "memo\nwith break");
        // Same date as t1 but created a day earlier, so t2 must come first in the export, although
        // it is inserted later and has the higher id. Its empty memo and the NULL memo of t3 both
        // export as an empty field.
        row("t2", "a-loan", "c-food", "Bank", -1, "2024-01-05", "2024-01-04T00:00:00.000Z", -1, "");
        // The later rate, posting and budget month are each inserted first, so the export has to
        // sort them by date.
        run(db, R"sql(
INSERT INTO loan_interest_settings (account_id, ledger_id, accrual_start_date, payee, enabled,
    created_at, updated_at) VALUES ('a-loan', 'us', '2024-01-01', 'Bank, Inc', 0, 'c1', 'u1');
INSERT INTO loan_interest_rates VALUES ('a-loan', '2024-03-01', 4500000, 'c3', 'u3');
INSERT INTO loan_interest_rates VALUES ('a-loan', '2024-01-01', 5000000, 'c2', 'u2');
INSERT INTO loan_interest_postings (id, account_id, ledger_id, year, month, period_start,
    period_end, opening_balance_minor, interest_amount_minor, calculation_json,
    calculation_version, transaction_id, created_at, updated_at) VALUES
    ('p2', 'a-loan', 'us', 2024, 2, '2024-02-01', '2024-02-29', -1, -7, '{"a":1,"b":"x"}', 1, NULL, 'c', 'u'),
    ('p1', 'a-loan', 'us', 2024, 1, '2024-01-01', '2024-01-31', -100, -1, '{}', 1, 't2', 'c', 'u');
INSERT INTO budgets (id, ledger_id, category_id, year, month, budgeted_minor, activity_minor,
    available_minor, created_at, updated_at) VALUES
    ('b3', 'us', 'c-rent', 2024, 2, 100000, -100000, 0, 't', 't'),
    ('b2', 'us', 'c-rent', 2024, 1, 100000, 0, 100000, 't', 't'),
    ('b1', 'us', 'c-food', 2024, 1, 0, -1, -1, 't', 't');
)sql");
        // Rows of another ledger never appear.
        qm::testing::seed_ledger(db, "other", "Other");
        qm::testing::seed_account(db, "other", "o-acc", "Other account");
        row("o1", "o-acc", nullptr, "Elsewhere", 1, "2024-01-01", "2024-01-01T00:00:00.000Z", 1,
            nullptr);
    }

    // Built anew for each test before SetUp runs, so the updates one test makes never reach
    // another.
    db::Connection db = qm::testing::fresh_db();
};

TEST_F(ExportContent, EachFileInItsOrderWithQuotingAndMoney) {
    // The export returns a value or an error, and an error never equals the text, so a failed
    // export fails here too.
    EXPECT_EQ(export_accounts_csv(db, "us"),
              "id,name,account_type,closed_at,balance\n"
              "a-none,Alpha empty,cash,,0.00\n"
              "a-check,Checking,cash,,-999.95\n"
              "a-loan,Zed loan,loan,2024-06-01T00:00:00.000Z,-0.01\n");
    EXPECT_EQ(export_categories_csv(db, "us"),
              "id,group_name,name,sort_order,is_hidden\n"
              "us-inflow,Account Activity,Available to Budget,0,false\n"
              "us-transfer,Account Activity,Transfer,1,false\n"
              "us-asset-adjustment,Account Activity,Asset Adjustment,2,false\n"
              "us-loan-interest,Account Activity,Loan Interest & Fees,3,false\n"
              "c-food,First,Food,5,false\n"
              "c-odd,Bills,\"Odd, \"\"one\"\"\",1,true\n"
              "c-rent,Bills,Rent,2,false\n");
    const std::string transactions =
        "id,date,account_name,payee,category_name,amount,memo\n"
        "t2,2024-01-05,Zed loan,Bank,Food,-0.01,\n"
        "t1,2024-01-05,Checking,\"Shop, \"\"Big\"\"\r\nLine two\",,0.05,\"memo\nwith break\"\n"
        "t3,2024-02-01,Checking,Landlord,Rent,-1000.00,\n";
    EXPECT_EQ(export_transactions_csv(db, "us"), transactions);
    EXPECT_EQ(export_loan_interest_settings_csv(db, "us"),
              "account_id,method,accrual_start_date,payee,enabled,created_at,updated_at\n"
              "a-loan,monthly_opening_actual_365,2024-01-01,\"Bank, Inc\",false,c1,u1\n");
    EXPECT_EQ(export_loan_interest_rates_csv(db, "us"),
              "account_id,effective_date,annual_rate_micropct,created_at,updated_at\n"
              "a-loan,2024-01-01,5000000,c2,u2\n"
              "a-loan,2024-03-01,4500000,c3,u3\n");
    // Postings keep their amounts as whole minor units, -100 and not -1.00, unlike the other
    // files' money columns. The JSON {} stays bare, while the one with commas and quotes is quoted
    // and its quotes doubled.
    EXPECT_EQ(export_loan_interest_postings_csv(db, "us"),
              headers[5] +
                  "p1,a-loan,2024,1,2024-01-01,2024-01-31,-100,-1,1,t2,{},c,u\n"
                  "p2,a-loan,2024,2,2024-02-01,2024-02-29,-1,-7,1,,\"{\"\"a\"\":1,\"\"b\"\":"
                  "\"\"x\"\"}\",c,u\n");
    EXPECT_EQ(export_budget_rows_csv(db, "us"),
              "year,month,category_name,budgeted,activity,available\n"
              "2024,1,Food,0.00,-0.01,-0.01\n"
              "2024,1,Rent,1000.00,0.00,1000.00\n"
              "2024,2,Rent,1000.00,-1000.00,0.00\n");

    // The single file and the archive's entry are the same text.
    TempDir temp;
    QM_ASSERT_OK_AND_ASSIGN(std::string csv_path,
                            export_transactions_csv_file(db, "us", temp.path() / "csv"));
    EXPECT_THAT(fs::path(csv_path).filename().string(),
                ::testing::MatchesRegex(R"(quillmarsh_transactions_20[0-9]{6}_[0-9]{6}\.csv)"));
    // Binary mode keeps the CRLF inside t1's payee as written on every platform.
    std::ifstream in(csv_path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), transactions);
    QM_ASSERT_OK_AND_ASSIGN(std::string archive, export_data(db, "us", temp.path() / "zip"));
    EXPECT_EQ(entry(archive, "transactions.csv"), transactions);
    EXPECT_EQ(entry(archive, "accounts.csv"), export_accounts_csv(db, "us").value());
}

TEST_F(ExportContent, CurrencyDigitsDecideTheMoneyColumns) {
    struct Case {
        const char* currency;
        const char* balance;
    };
    // Written as a subtraction because 9223372036854775808 itself is outside the int64 range. Only
    // the currency changes between the cases, so the stored amount stays the same and just the
    // decimal point moves.
    run(db, "UPDATE transactions SET amount_minor = -9223372036854775807 - 1 WHERE id = 't3'");
    for (const Case& c : {Case{"JPY", "-9223372036854775808"}, Case{"USD", "-92233720368547758.08"},
                          Case{"BHD", "-9223372036854775.808"}}) {
        SCOPED_TRACE(c.currency);
        run(db, fmt::format("UPDATE ledgers SET currency = '{}' WHERE id = 'us'", c.currency));
        auto text = export_transactions_csv(db, "us");
        ASSERT_TRUE(text.has_value());
        // t3 has the latest date and so is the last row; its NULL memo leaves the comma right
        // before the line end.
        EXPECT_THAT(*text, ::testing::EndsWith(fmt::format(",Rent,{},\n", c.balance)));
    }
}

TEST_F(ExportContent, UnknownLedgerIsNotFoundAndWritesNoFile) {
    TempDir temp;
    const fs::path folder = temp.path() / "out";
    EXPECT_THAT(export_data(db, "nope", folder),
                IsError(ErrorKind::NotFound, "Ledger not found: nope"));
    EXPECT_THAT(export_transactions_csv_file(db, "nope", folder),
                IsError(ErrorKind::NotFound, "Ledger not found: nope"));
    EXPECT_THAT(export_transactions_csv(db, "nope"),
                IsError(ErrorKind::NotFound, "Ledger not found: nope"));
    // is_empty throws for a missing folder, so this expects the failed exports to have created the
    // folder and left nothing in it.
    EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace qm::domain::app::backup
