/*
 * Checks the CSV import from single cells up to whole files. The first tests call column
 * detection, date and amount parsing and the summary wording directly, mostly from tables of
 * inputs. The later ones use a fixture that seeds ledgers and writes real files; they run the
 * import or the preview and then query the database for rows, balances, the record of the run and
 * links to generated recurring rows. The fixture pins today's date, because a row with an
 * unreadable date is stored under it. Tests that run several files replace the database and call
 * SetUp again, so ids and counts start afresh.
 */
#include "domain/imports/csv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <set>

#include <fmt/format.h>

#include "db/repositories/transactions.h"
#include "domain/recurring/recurrence.h"
#include "support/matchers.h"
#include "support/seed.h"
#include "support/test_db.h"
#include "types/timestamps.h"

namespace qm::domain::imports::csv {
namespace {

using qm::testing::IsError;
using qm::testing::query_int;
using qm::testing::query_text;
using Kind = AmountOutcome::Kind;

// Roles are found by header keywords, ignoring case and outer blanks, and fall back to a position
// when no keyword fits: column 0 for the date, column 1 for the payee. One column may therefore
// hold two roles, as Withdrawal does in the last case, being both payee and outflow.
TEST(CsvColumnDetection, FollowsRoleOrderKeywordsAndFallbacks) {
    struct Case {
        std::vector<std::string> headers;
        ColumnMapping want;
    };
    using O = std::optional<uint64_t>;
    const O none;
    // The wanted values run date, payee, amount, inflow, outflow, memo, valid. A mapping is valid
    // with a date, a payee and either an amount or the inflow and outflow pair; in the second case
    // Credit at index 4 is the inflow and Debit at index 3 the outflow.
    const Case cases[] = {
        {{"Date", "Description", "Amount"}, {0, 1, 2, none, none, none, true}},
        {{"Transaction Date", "Posted Date", "Payee", "Debit", "Credit"},
         {0, 2, none, 4, 3, none, true}},
        // The payee falls back to column 1 even though it is the date column.
        {{"Account", "Date", "Amount"}, {1, 1, 2, none, none, none, true}},
        {{"Amount"}, {0, none, 0, none, none, none, false}},
        {{}, {none, none, none, none, none, none, false}},
        // "Credit Amount" is the amount column when none came before; "Update Time" is a date.
        {{" UPDATE TIME ", "Merchant", "Credit Amount", "Note", "Reference"},
         {0, 1, 2, none, none, 3, true}},
        {{"Posted", "Who", "Memo"}, {0, 1, none, none, none, 2, false}},
        {{"When", "Withdrawal", "Deposit"}, {0, 1, none, 2, 1, none, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.headers));
        EXPECT_EQ(detect_columns(c.headers), c.want);
    }
}

// The format decides which reading is tried first, not which is allowed: 15/01/2024 under MDY
// still parses as day first, because 15 cannot be a month. Two-digit years are read month first
// even under DMY, so 05/06/24 gives 6 May, and only an impossible month such as 13 leads to the
// day-first reading. The year 69 becomes 2069 and 99 becomes 1999. A cell must match as a whole,
// so a trailing time or a leading plus makes it unreadable.
TEST(CsvDates, PatternListsOfEachFormat) {
    // Parsing a cell does not need the pinned date; today_str at the end does. The pin lasts as
    // long as this object, so it must stay in scope until then.
    types::timestamps::ScopedToday today(std::chrono::year{2025} / 3 / 9);
    struct Case {
        std::string_view cell;
        std::string_view format;
        std::optional<std::string_view> want;
    };
    const Case cases[] = {
        {"01/15/2024", "MDY", "2024-01-15"},
        {"15/01/2024", "MDY", "2024-01-15"},
        {"2024/01/15", "MDY", "2024-01-15"},
        {"2024-1-5", "MDY", "2024-01-05"},
        {" 01-15-2024 ", "MDY", "2024-01-15"},
        {"01/15/24", "MDY", "2024-01-15"},
        {"1/2/99", "MDY", "1999-01-02"},
        {"1/2/69", "MDY", "2069-01-02"},
        {"15.01.2024", "MDY", std::nullopt},
        {"Jan 15 2024", "MDY", std::nullopt},
        {"01/15/024", "MDY", std::nullopt},
        {"02/30/2024", "MDY", std::nullopt},
        {"2024-01-15 10:00", "MDY", std::nullopt},
        {"+2024-01-15", "MDY", std::nullopt},
        {"", "MDY", std::nullopt},
        {"05/06/2024", "DMY", "2024-06-05"},
        {"05/06/24", "DMY", "2024-05-06"},
        {"13/06/24", "DMY", "2024-06-13"},
        {"05-06-2024", "DMY", "2024-06-05"},
        {"05/06/2024", "mdy", "2024-05-06"},
        {"05/06/2024", "YMD", "2024-05-06"},
        {"2024/05/06", "YMD", "2024-05-06"},
        {"05/06/2024", "ISO", "2024-05-06"},
        {"13/06/2024", "ISO", "2024-06-13"},
        {"05-06-2024", "ISO", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.cell, c.format));
        const auto got = parse_date(c.cell, c.format);
        if (c.want) {
            EXPECT_EQ(got, std::optional<std::string>(*c.want));
        } else {
            EXPECT_EQ(got, std::nullopt);
        }
    }
    EXPECT_EQ(today_str(), "2025-03-09");
}

// The last separator is taken as the decimal point, and more decimals than the currency has make
// the cell unreadable instead of being rounded. So "1,234" is unreadable with two digits, but with
// three it is 1.234, or 1234 minor units. Fewer decimals are padded: "1.234,5" with three digits
// gives 1234500.
TEST(CsvAmounts, CellsInCurrenciesOfZeroTwoAndThreeDigits) {
    struct Case {
        std::optional<std::string_view> cell;
        uint32_t digits;
        AmountOutcome want;
    };
    // Parentheses and a leading minus both mean negative and do not cancel out, so "(-12.50)" is
    // -1250, while a trailing minus is ignored. A blank or missing cell is nothing, but a cell
    // with text and no number is unreadable; callers need that difference, since an empty inflow
    // beside a filled outflow is normal.
    const Case cases[] = {
        {"$1,234.56", 2, AmountOutcome::of(123456)},
        {"1.234,56", 2, AmountOutcome::of(123456)},
        {"(45.00)", 2, AmountOutcome::of(-4500)},
        {"(-12.50)", 2, AmountOutcome::of(-1250)},
        {" ( 7 ) ", 2, AmountOutcome::of(-700)},
        {"-5", 2, AmountOutcome::of(-500)},
        {"5-", 2, AmountOutcome::of(500)},
        {"$-5.00", 2, AmountOutcome::of(-500)},
        {"+3", 2, AmountOutcome::of(300)},
        {"12", 2, AmountOutcome::of(1200)},
        {"1,234", 2, AmountOutcome::unreadable()},
        {"1,234", 0, AmountOutcome::unreadable()},
        {"1,234", 3, AmountOutcome::of(1234)},
        {"1.234,5", 3, AmountOutcome::of(1234500)},
        {"1,5", 0, AmountOutcome::unreadable()},
        {"¥1500", 0, AmountOutcome::of(1500)},
        {"()", 2, AmountOutcome::unreadable()},
        {"(", 2, AmountOutcome::unreadable()},
        {"abc", 2, AmountOutcome::unreadable()},
        {"-", 2, AmountOutcome::unreadable()},
        {"$", 2, AmountOutcome::unreadable()},
        {"", 2, AmountOutcome::nothing()},
        {"   ", 2, AmountOutcome::nothing()},
        {std::nullopt, 2, AmountOutcome::nothing()},
        // The 64-bit edge.
        {"92233720368547758.07", 2, AmountOutcome::of(INT64_MAX)},
        {"-92233720368547758.07", 2, AmountOutcome::of(-INT64_MAX)},
        {"(92233720368547758.07)", 2, AmountOutcome::of(-INT64_MAX)},
        {"92233720368547758.08", 2, AmountOutcome::unreadable()},
        {"9223372036854775807", 0, AmountOutcome::of(INT64_MAX)},
        {"9223372036854775808", 0, AmountOutcome::unreadable()},
    };
    for (const Case& c : cases) {
        // A missing cell has no text to print, so the trace shows a placeholder for it.
        SCOPED_TRACE(fmt::format("{} ({} digits)", c.cell.value_or("<missing>"), c.digits));
        EXPECT_EQ(parse_amount_field(c.cell, c.digits), c.want);
    }
}

// Without an amount column the amount is inflow minus outflow, and an empty side counts as zero:
// 10.00 in and 2.50 out give 1000 - 250 = 750. Only two empty sides give nothing, while one
// unreadable side spoils the row.
TEST(CsvAmounts, RowAmountFromAmountOrInflowMinusOutflow) {
    // Here the inflow is field 2 and the outflow field 3, with no amount column. The mapping below
    // has its amount in field 2 and an outflow in field 4.
    ColumnMapping split{0, 1, std::nullopt, 2, 3, std::nullopt, true};
    ColumnMapping single{0, 1, 2, std::nullopt, 4, std::nullopt, true};
    struct Case {
        std::vector<std::string> record;
        const ColumnMapping* mapping;
        AmountOutcome want;
    };
    // At the 64-bit edge the subtraction itself is tested. The largest amount minus -1 is one too
    // many, and the negated largest minus 2 is one too few, but minus 1 lands exactly on INT64_MIN
    // and is accepted, although a single cell in the table above reaches no lower than -INT64_MAX.
    const Case cases[] = {
        {{"d", "p", "100.00", ""}, &split, AmountOutcome::of(10000)},
        {{"d", "p", "", "25.00"}, &split, AmountOutcome::of(-2500)},
        {{"d", "p", "", "-25.00"}, &split, AmountOutcome::of(2500)},
        {{"d", "p", "10.00", "2.50"}, &split, AmountOutcome::of(750)},
        {{"d", "p", "", ""}, &split, AmountOutcome::nothing()},
        {{"d", "p", "n/a", "2.00"}, &split, AmountOutcome::unreadable()},
        // A short record: the outflow index lies beyond its fields.
        {{"d", "p", "3"}, &split, AmountOutcome::of(300)},
        // Inflow minus outflow outside 64 bits is unreadable, never wrapped.
        {{"d", "p", "92233720368547758.07", "-0.01"}, &split, AmountOutcome::unreadable()},
        {{"d", "p", "-92233720368547758.07", "0.02"}, &split, AmountOutcome::unreadable()},
        {{"d", "p", "-92233720368547758.07", "0.01"}, &split, AmountOutcome::of(INT64_MIN)},
        // With an amount column the outflow is not read at all.
        {{"d", "p", "", "x", "5"}, &single, AmountOutcome::nothing()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.record));
        EXPECT_EQ(resolve_amount_minor(c.record, *c.mapping, 2), c.want);
    }
}

// The sentences do not follow the order of the fields: the first counter is for dates, yet the
// payee sentence comes before it. A count of one takes the singular, and zero counters add no
// sentence.
TEST(CsvCorrectionSummary, OneSentencePerNonZeroCounterInOrder) {
    EXPECT_THAT(build_correction_summary({1, 0, 0, 3}),
                ::testing::ElementsAre("1 transaction corrected with today's date",
                                       "3 empty rows skipped"));
    EXPECT_THAT(
        build_correction_summary({2, 1, 1, 1}),
        ::testing::ElementsAre("1 transaction corrected with payee 'Unknown'",
                               "2 transactions corrected with today's date",
                               "1 transaction corrected with 0 amount", "1 empty row skipped"));
    EXPECT_TRUE(build_correction_summary({}).empty());
}

class CsvImportTest : public qm::testing::DbTest {
  protected:
    // The random-file and failure tests also call this by hand after replacing db, so it must work
    // on a fresh database and may not depend on anything left from an earlier one. The second
    // ledger exists to own an account that does not belong to l1.
    void SetUp() override {
        qm::testing::seed_ledger(db, "l1");
        qm::testing::seed_ledger(db, "l2", "Other");
        qm::testing::seed_account(db, "l1", "chk", "Checking");
        qm::testing::seed_account(db, "l2", "foreign", "Elsewhere");
        // The recurring rule that the generated rows below refer to. Its rows have to name an
        // existing rule, so it is seeded for each test.
        ASSERT_TRUE(db.execute_batch(
            "INSERT INTO recurring_transactions (id, ledger_id, rule_kind, source_account_id, "
            "payee, amount_minor, start_date, next_date, interval_count, interval_unit, "
            "anchor_day, anchor_is_month_end, created_at, updated_at) VALUES ('r1', 'l1', "
            "'regular', 'chk', 'Rent', -1000, '2024-01-01', '2024-06-01', 1, 'month', 1, 0, "
            "'t', 't')"));
    }

    // Binary mode keeps CR, LF and a byte order mark as given on every platform. The stream is a
    // temporary, closed and flushed at the end of its statement, so the file is complete before
    // the path is handed out.
    std::string write(const std::string& name, const std::string& content) {
        const auto path = temp.path() / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    // A generated row of the recurring rule, as the schedule would have created it.
    void generated(const std::string& id, const std::string& date, int64_t amount,
                   const std::string& extra_columns = "", const std::string& extra_values = "") {
        // The occurrence goes in first because the transaction names it. Both extra arguments must
        // start with a comma, as they are appended to the column list and the value list. The
        // timestamps 'c' and 'u' are markers: a later check on updated_at still finding 'u' proves
        // the row was not touched.
        ASSERT_TRUE(db.execute_batch(fmt::format(
            "INSERT INTO recurring_occurrences (id, ledger_id, recurring_transaction_id, "
            "scheduled_date, created_at) VALUES ('occ-{0}', 'l1', 'r1', '{1}', 't');"
            "INSERT INTO transactions (id, ledger_id, account_id, payee, memo, amount_minor, "
            "date, budget_impact, recurring_occurrence_id, created_at, updated_at{3}) VALUES "
            "('{0}', 'l1', 'chk', 'Rent', 'monthly', {2}, '{1}', 1, 'occ-{0}', 'c', 'u'{4})",
            id, date, amount, extra_columns, extra_values)));
    }

    // The column may be any SQL expression, which lets a test join several columns into one
    // string. It is pasted in unescaped.
    std::string import_row(const std::string& column, const std::string& id) {
        return query_text(db, fmt::format("SELECT {} FROM imports WHERE id = '{}'", column, id));
    }

    // The directory lives as long as the fixture, so written files survive a change of database
    // within a test.
    qm::testing::TempDir temp;
    types::timestamps::ScopedToday today{std::chrono::year{2025} / 3 / 9};
};

// Covers a byte order mark, a quoted comma, a grouped amount, a blank row and two rows that need a
// date, a payee and an amount filled in.
TEST_F(CsvImportTest, StoresRepairedRowsWithMarkersAndRecordsTheRun) {
    const std::string path = write("bank.csv",
                                   "\xEF\xBB\xBF"
                                   "Date,Description,Amount,Memo\n"
                                   "01/15/2024,Grocer,-12.34,Lunch\n"
                                   " , , , \n"
                                   "bad date,,abc,Lunch\n"
                                   ",,,Rent\n"
                                   "\"02/01/2024\",\"Acme, Inc.\",\"1,000.00\",\n");
    QM_ASSERT_OK_AND_ASSIGN(CsvImportResult result,
                            execute_csv_import(db, "l1", "chk", path, "MDY"));
    // Five data rows are read. The one holding only blanks is skipped, although its fields are not
    // empty, and four are stored. The two repaired rows need three repairs each, which makes six
    // corrections; the blank row has its own counter and is not part of the six. March 2025 is
    // affected because repaired rows are stored under today's date.
    EXPECT_EQ(result.imported_count, 4u);
    EXPECT_EQ(result.skipped_count, 1u);
    EXPECT_EQ(result.corrected_count, 6u);
    EXPECT_EQ(result.corrections, (CsvCorrections{2, 2, 2, 1}));
    EXPECT_THAT(result.affected_months,
                ::testing::UnorderedElementsAre(AffectedMonth{2024, 1}, AffectedMonth{2024, 2},
                                                AffectedMonth{2025, 3}));

    // In SQLite joining with NULL gives NULL, which group_concat would silently leave out, hence
    // the ifnull around nullable columns. The two repaired rows share a date, so the memo decides
    // their order. Balances run -1234, then -1234 + 100000 = 98766, and the zero amounts leave
    // that unchanged.
    EXPECT_EQ(query_text(db,
                         "SELECT group_concat(date || '|' || payee || '|' || amount_minor || '|' "
                         "|| ifnull(memo, '-') || '|' || running_balance_minor || '|' || "
                         "budget_impact || '|' || ifnull(category_id, '-'), ';') FROM (SELECT * "
                         "FROM transactions WHERE import_id = '" +
                             result.import_id + "' ORDER BY date, memo)"),
              "2024-01-15|Grocer|-1234|Lunch|-1234|1|-;"
              "2024-02-01|Acme, Inc.|100000|-|98766|1|-;"
              "2025-03-09|Unknown|0|Lunch [Auto: date] [Auto: payee] [Auto: amount]|98766|1|-;"
              "2025-03-09|Unknown|0|Rent [Auto: date] [Auto: payee] [Auto: amount]|98766|1|-");
    // The last part compares the timestamps and yields 1 when they are in order, so the real clock
    // does not enter the expected text.
    EXPECT_EQ(import_row("filename || '|' || status || '|' || total_rows || '|' || "
                         "imported_count || '|' || skipped_count || '|' || corrected_count || "
                         "'|' || correction_details || '|' || ifnull(error_message, '-') || '|' "
                         "|| (created_at <= updated_at)",
                         result.import_id),
              "bank.csv|success|5|4|1|6|{\"invalid_dates\":2,\"invalid_amounts\":2,\"empty_"
              "payees\":2,\"empty_rows\":1}|-|1");
}

// A file row attaches to a generated row of equal amount, dated at most three days away, not
// cleared and not yet tagged by an import, and only if exactly one such row exists. The payee
// plays no part: the file says Landlord and the generated rows say Rent. Apart from the repeated
// March row, each case has its own month so that the windows cannot overlap.
TEST_F(CsvImportTest, AttachesOnlyToTheOneFittingGeneratedRow) {
    generated("g-fit", "2024-03-08", -1000);
    generated("g-edge", "2024-05-13", -1000);
    generated("g-far", "2024-07-06", -1000);
    generated("g-cleared", "2024-08-10", -1000, ", cleared_at", ", 'x'");
    generated("g-tagged", "2024-09-10", -1000, ", import_id", ", 'older'");
    // One minor unit off, on the very day of the file row: amounts must be equal, not close.
    generated("g-amount", "2024-10-10", -999);
    // Both this row and the next lie one day from the file row of 10 November. With two candidates
    // neither is chosen, and the file row is inserted as new.
    generated("g-two-a", "2024-11-09", -1000);
    generated("g-two-b", "2024-11-11", -1000);
    const std::string path = write("rows.csv",
                                   "Date,Payee,Amount\n"
                                   "2024-03-10,Landlord,-10.00\n"  // two days after g-fit
                                   "2024-03-10,Landlord,-10.00\n"  // g-fit is taken by now
                                   "2024-05-10,Landlord,-10.00\n"  // exactly three days
                                   "2024-07-10,Landlord,-10.00\n"  // four days
                                   "2024-08-10,Landlord,-10.00\n"
                                   "2024-09-10,Landlord,-10.00\n"
                                   "2024-10-10,Landlord,-10.00\n"
                                   "2024-11-10,Landlord,-10.00\n");
    QM_ASSERT_OK_AND_ASSIGN(CsvImportResult result,
                            execute_csv_import(db, "l1", "chk", path, "MDY"));
    // Attached rows count as imported too: two attach and six are inserted.
    EXPECT_EQ(result.imported_count, 8u);

    const std::string id = result.import_id;
    EXPECT_EQ(query_text(db,
                         "SELECT group_concat(id, ',') FROM (SELECT id FROM transactions "
                         "WHERE import_id = '" +
                             id +
                             "' AND recurring_occurrence_id IS NOT "
                             "NULL ORDER BY id)"),
              "g-edge,g-fit");
    // Attached rows keep their own date, payee and memo; only the tag and updated_at change.
    EXPECT_EQ(query_text(db,
                         "SELECT date || payee || memo || created_at || (updated_at <> 'u') "
                         "FROM transactions WHERE id = 'g-fit'"),
              "2024-03-08Rentmonthlyc1");
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM transactions WHERE import_id = '" + id +
                                "' AND recurring_occurrence_id IS NULL"),
              6);
    // These rows must be left exactly as seeded: tag unchanged, g-tagged still with its older one,
    // and updated_at still 'u'.
    EXPECT_EQ(query_text(db,
                         "SELECT group_concat(id || ':' || ifnull(import_id, '-') || ':' || "
                         "updated_at, ',') FROM (SELECT * FROM transactions WHERE id IN "
                         "('g-far', 'g-cleared', 'g-tagged', 'g-amount', 'g-two-a', "
                         "'g-two-b') ORDER BY id)"),
              "g-amount:-:u,g-cleared:-:u,g-far:-:u,g-tagged:older:u,g-two-a:-:u,g-two-b:-:u");
    // One walk from the earliest row gives every balance of the account.
    EXPECT_EQ(query_int(db,
                        "SELECT running_balance_minor FROM transactions ORDER BY date DESC, "
                        "created_at DESC, id DESC LIMIT 1"),
              query_int(db, "SELECT sum(amount_minor) FROM transactions"));
}

// Seeded random files against the search the import once made row by row (one candidate query
// per row, an attachment written before the next row asks): the same generated rows attach, the
// other rows are inserted, and the writes come in the file's order (rows inserted in batches, an
// attachment between them). The files cross the import's batch sizes and crowd into a few
// weeks, where every window meets many rows.
TEST_F(CsvImportTest, AttachesAsTheRowByRowSearchOnRandomFiles) {
    // The fixed seed repeats the same engine output on each run. The distribution's algorithm is
    // not fixed by the standard, so another standard library may build different files; the
    // expectations are therefore computed from the data and not written down.
    std::mt19937_64 rng(20241217);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    // Counts 28 days to a month so that every offset gives a real date: 149 becomes month 1 + 5
    // and day 1 + 9, or 2024-06-10.
    auto day = [](int offset) {
        return fmt::format("2024-{:02}-{:02}", 1 + offset / 28, 1 + offset % 28);
    };
    for (int file = 0; file < 3; ++file) {
        SCOPED_TRACE(file);
        // The ids and memos repeat from file to file, so each file needs an empty database. The
        // framework ran SetUp only for the first one.
        db = qm::testing::fresh_db();
        SetUp();
        const int days = file == 0 ? 21 : 150;
        // Generated rows, some cleared or already claimed; several a day (each occurrence of
        // its own schedule date, which the rule allows once).
        const int generated_rows = file == 0 ? 30 : 300;
        for (int g = 0; g < generated_rows; ++g) {
            // Of eight equally likely kinds, 0 makes the row cleared and 1 makes it already
            // claimed, so about a quarter of the generated rows can never be matched.
            const int kind = pick(8);
            // The row's id also stands in as the scheduled date, which keeps that date unique
            // while the transaction's own date may repeat.
            ASSERT_TRUE(db.execute_batch(fmt::format(
                "INSERT INTO recurring_occurrences (id, ledger_id, recurring_transaction_id, "
                "scheduled_date, created_at) VALUES ('occ-{0}', 'l1', 'r1', '{0}', 't');"
                "INSERT INTO transactions (id, ledger_id, account_id, payee, amount_minor, date, "
                "budget_impact, recurring_occurrence_id, cleared_at, import_id, created_at, "
                "updated_at) VALUES ('{0}', 'l1', 'chk', 'Rent', {1}, '{2}', 1, 'occ-{0}', {3}, "
                "{4}, 'c', 'u')",
                fmt::format("g{:03}", g), -100 * (1 + pick(6)), day(pick(days)),
                kind == 0 ? "'x'" : "NULL", kind == 1 ? "'older'" : "NULL")));
        }
        struct Row {
            std::string date;
            int64_t amount = 0;
        };
        std::vector<Row> rows(static_cast<size_t>(1100 + pick(400)));
        std::string content = "Date,Payee,Amount,Memo\n";
        for (size_t i = 0; i < rows.size(); ++i) {
            // File amounts reach -700 but generated ones stop at -600, so rows drawn at -700 have
            // no candidate and must be inserted.
            rows[i] = {day(pick(days)), -100 * (1 + pick(7))};
            // Whole units carry the sign and the cents are negated to print positive: -300 becomes
            // -3.00. This works because the amounts are multiples of 100; a value between -100 and
            // 0 would lose its minus. The memo holds the row's index, by which the later queries
            // find it.
            content += fmt::format("{},Shop,{}.{:02},ref {}\n", rows[i].date, rows[i].amount / 100,
                                   -rows[i].amount % 100, i);
        }

        // The search row by row, in a transaction that is rolled back.
        std::vector<std::optional<std::string>> want(rows.size());
        {
            // The search has to write its matches to get the right answer for later rows, but the
            // import must start from untouched data, hence a transaction that is undone.
            QM_ASSERT_OK_AND_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
            for (size_t i = 0; i < rows.size(); ++i) {
                auto date = recurring::parse_date(rows[i].date);
                ASSERT_TRUE(date.has_value());
                auto moved = [&](int d) {
                    return recurring::format_date(std::chrono::year_month_day{
                        std::chrono::sys_days{*date} + std::chrono::days{d}});
                };
                QM_ASSERT_OK_AND_ASSIGN(
                    auto found, db::repositories::transactions::find_import_match_candidates(
                                    db, "l1", "chk", rows[i].amount, moved(-3), moved(3)));
                // No candidate and several candidates are treated alike: want stays empty, which
                // below means a newly inserted row.
                if (found.size() != 1) continue;
                want[i] = found.front().id;
                // Tagging the match takes it out of the following searches, as a real attachment
                // would. Without this, two file rows could claim the same generated row.
                ASSERT_TRUE(db.execute("UPDATE transactions SET import_id = 'probe' WHERE id = ?1",
                                       *want[i]));
            }
            // Must come before the import runs; otherwise the matched rows would still carry the
            // tag and no longer be candidates.
            ASSERT_TRUE(tx.rollback());
        }

        // Marks where the change log stands after seeding, so that the query below sees just the
        // writes of the import.
        const int64_t before = query_int(db, "SELECT seq FROM transaction_change_log");
        QM_ASSERT_OK_AND_ASSIGN(
            CsvImportResult result,
            execute_csv_import(db, "l1", "chk", write("f.csv", content), "MDY"));
        EXPECT_EQ(result.imported_count, rows.size());
        // Per file row the row it wrote: the generated row it attached to, or the new row that
        // carries its memo; in the order the change log recorded the writes.
        std::vector<std::string> expected;
        // A set, so its size would fall short of the number of attached rows in the database if
        // one generated row had been expected twice.
        std::set<std::string> attached;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (want[i]) {
                expected.push_back(*want[i]);
                attached.insert(*want[i]);
            } else {
                // A new row's id is not known beforehand, so it is looked up by its memo after the
                // import.
                expected.push_back(query_text(
                    db, fmt::format("SELECT id FROM transactions WHERE memo = 'ref {}'", i)));
            }
        }
        // Sorted by sequence number, the log gives the order in which rows were written. A batch
        // of inserts flushed too late, after an attachment that follows it in the file, would show
        // up here as a swap.
        auto stmt = db.prepare(
            "SELECT transaction_id FROM transaction_changes WHERE seq > ?1 AND kind = 'row' "
            "ORDER BY seq");
        ASSERT_TRUE(stmt.has_value());
        stmt->bind(1, before);
        std::vector<std::string> logged;
        while (stmt->step().value_or(false)) logged.push_back(stmt->text(0).value_or(""));
        EXPECT_EQ(logged, expected);
        // Guards against a run that proves nothing: if hardly any row attached, the comparison
        // above would mostly test plain inserts.
        EXPECT_GT(attached.size(), file == 0 ? 5u : 20u);
        EXPECT_EQ(query_int(db, "SELECT count(*) FROM transactions WHERE import_id = '" +
                                    result.import_id + "' AND recurring_occurrence_id IS NOT NULL"),
                  static_cast<int64_t>(attached.size()));
        // The rows were inserted in the file's order, and every stored balance is the running sum
        // of the account's rows.
        EXPECT_EQ(query_int(db,
                            "SELECT count(*) FROM (SELECT memo, lag(rowid) OVER (ORDER BY "
                            "CAST(substr(memo, 5) AS INTEGER)) AS previous, rowid FROM "
                            "transactions WHERE memo LIKE 'ref %') WHERE previous > rowid"),
                  0);
        // The window sorts by date, created_at and id, which must be the order the stored balances
        // follow. The id makes the order total; with ties the window would give tied rows one
        // common sum.
        EXPECT_EQ(query_int(db,
                            "SELECT count(*) FROM (SELECT running_balance_minor, "
                            "sum(amount_minor) OVER (ORDER BY date, created_at, id) AS sum "
                            "FROM transactions WHERE account_id = 'chk') WHERE "
                            "running_balance_minor <> sum"),
                  0);
    }
}

// Each case fails at a different stage, from the ledger lookup to the final balances. In each, no
// transaction may remain, while one imports row marked failed must outlast the undone work and
// carry the same message the caller gets.
TEST_F(CsvImportTest, FailuresLeaveAFailedRunAndNoRows) {
    const std::string good = write("good.csv", "Date,Payee,Amount\n2024-01-01,A,1\n");
    struct Case {
        const char* name;
        std::string ledger;
        std::string account;
        std::string path;
        std::string setup;
        ErrorKind kind;
        std::string message;
    };
    // In the last three cases the first problem comes after the header or after a readable row, so
    // they show that one bad record rejects the whole file. In the balance case each amount fits
    // by itself, but INT64_MAX + 100 does not.
    const Case cases[] = {
        {"ledger currency unreadable", "l1", "chk", good,
         "UPDATE ledgers SET currency = X'555344' WHERE id = 'l1'", ErrorKind::NotFound,
         "Ledger not found: l1"},
        {"currency not in the table", "l1", "chk", good,
         "UPDATE ledgers SET currency = 'XYZ' WHERE id = 'l1'", ErrorKind::Validation,
         "Invalid currency: XYZ"},
        {"account missing", "l1", "nope", good, "", ErrorKind::NotFound, "Account not found: nope"},
        {"account of another ledger", "l1", "foreign", good, "", ErrorKind::Validation,
         "Account does not belong to this ledger"},
        {"file missing", "l1", "chk", (temp.path() / "absent.csv").string(), "",
         ErrorKind::ImportError, "Cannot open CSV file: No such file or directory"},
        {"header unreadable", "l1", "chk", write("h.csv", "Date,\xFF\n"), "",
         ErrorKind::ImportError,
         "Cannot read CSV headers: record 1 (line 1): field 2 is not valid UTF-8"},
        {"empty file", "l1", "chk", write("e.csv", "\n\n"), "", ErrorKind::ImportError,
         "CSV file appears to be empty or invalid"},
        {"header only", "l1", "chk", write("o.csv", "Date,Payee,Amount\n"), "",
         ErrorKind::ImportError, "CSV file appears to be empty or invalid"},
        {"blank rows only", "l1", "chk", write("b.csv", "Date,Payee,Amount\n,,\n , ,\n"), "",
         ErrorKind::ImportError, "CSV file appears to be empty or invalid"},
        {"single column", "l1", "chk", write("s.csv", "Date\n2024-01-01\n"), "",
         ErrorKind::ImportError, "Cannot detect required columns (date, payee, amount) in CSV"},
        {"no amount column", "l1", "chk", write("n.csv", "Date,Payee,Memo\n2024-01-01,A,m\n"), "",
         ErrorKind::ImportError, "Cannot detect required columns (date, payee, amount) in CSV"},
        {"short record", "l1", "chk",
         write("r.csv", "Date,Payee,Amount\n2024-01-01,A,1\n2024-01-02,B\n"), "",
         ErrorKind::ImportError,
         "Invalid CSV format: record 3 (line 3) has 2 fields, but the header row has 3"},
        {"unterminated quote", "l1", "chk",
         write("q.csv", "Date,Payee,Amount\n2024-01-01,\"A,1\n2024-01-02,B,2\n"), "",
         ErrorKind::ImportError,
         "Invalid CSV format: record 2 (line 2): a quoted field is not closed at the end of the "
         "text"},
        {"balance out of range", "l1", "chk",
         write("big.csv",
               "Date,Payee,Amount\n2024-01-01,A,92233720368547758.07\n"
               "2024-01-02,B,1\n"),
         "", ErrorKind::Validation, "Running balance is out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the database is replaced. The files were written while the table was built and stay
        // in the fixture's directory.
        db = qm::testing::fresh_db();
        SetUp();
        if (!c.setup.empty()) {
            ASSERT_TRUE(db.execute_batch("PRAGMA foreign_keys = OFF;" + c.setup +
                                         ";PRAGMA foreign_keys = ON"));
        }
        auto result = execute_csv_import(db, c.ledger, c.account, c.path, "MDY");
        ASSERT_THAT(result, IsError(c.kind, c.message));
        EXPECT_EQ(query_int(db, "SELECT count(*) FROM transactions"), 0);
        // No WHERE clause is needed, because each case has a fresh database with a single run in
        // it. A failed run keeps zero total rows and no correction details, hence the ending 0-.
        EXPECT_EQ(query_text(db,
                             "SELECT status || '|' || error_message || '|' || total_rows || "
                             "ifnull(correction_details, '-') FROM imports"),
                  "failed|" + result.error().display() + "|0-");
    }

    // Without a ledger the run cannot even be recorded.
    EXPECT_THAT(execute_csv_import(db, "missing", "chk", good, "MDY"),
                IsError(ErrorKind::StorageError, "FOREIGN KEY constraint failed"));
    // The caller gets the constraint's error and not one about a ledger that was not found, and no
    // half-recorded run stays behind.
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM imports WHERE ledger_id = 'missing'"), 0);
}

// The row limit bounds what is shown, not what is read: the one row needing repairs is the last of
// the file, far beyond the first hundred, and still appears in the counters.
TEST_F(CsvImportTest, PreviewShowsTheFirstRowsAndCountsTheWholeFile) {
    std::string content = "Date,Payee,Amount,Memo\n";
    for (int i = 0; i < 250; ++i) {
        // Row 7 is blank and leaves 249 rows; the bad row added after the loop brings the total to
        // 250. The blank one appears only in the counter for empty rows.
        content += i == 7 ? ",,,\n" : fmt::format("2024-01-{:02},P{},{},Rent\n", i % 28 + 1, i, i);
    }
    content += "x,,y,Rent\n";
    const std::string path = write("many.csv", content);
    QM_ASSERT_OK_AND_ASSIGN(CsvPreviewResult preview, preview_csv(path, "MDY", 100, 2));
    ASSERT_EQ(preview.transactions.size(), 100u);
    EXPECT_EQ(preview.total_count, 250u);
    EXPECT_EQ(preview.corrections, (CsvCorrections{1, 1, 1, 1}));
    EXPECT_EQ(preview.transactions[0], (CsvPreviewRow{"2024-01-01", "P0", "Rent", 0}));
    // Index 99 shows P100 and not P99, because the blank row takes no place in the list. Its day
    // is 100 % 28 + 1 = 17, and 100 with two digits is 10000 minor units.
    EXPECT_EQ(preview.transactions[99], (CsvPreviewRow{"2024-01-17", "P100", "Rent", 10000}));
    // Columns that were not found appear as null and are not left out, so a reader of this JSON
    // can count on the same keys each time.
    EXPECT_EQ(
        json::to_json_text(preview.column_mapping),
        R"({"date":0,"payee":1,"amount":2,"inflow":null,"outflow":null,"memo":3,"valid":true})");
    // The preview reads in the currency's digits: three here.
    QM_ASSERT_OK_AND_ASSIGN(CsvPreviewResult fils, preview_csv(path, "MDY", 2, 3));
    // Row P1 has the amount 1, which is 1000 minor units with three digits.
    EXPECT_EQ(fils.transactions[1].amount_minor, 1000);
    // A preview leaves no trace: unlike an import it does not record a run.
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM imports"), 0);
}

}  // namespace
}  // namespace qm::domain::imports::csv
