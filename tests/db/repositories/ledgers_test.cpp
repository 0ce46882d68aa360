/*
 * Checks the ledger repository against the database that the DbTest fixture supplies as db.
 * Ledgers go in through insert, while raw SQL fills the other tables and damages stored columns.
 * They come back through reading functions that also fill in the currency details the inserted
 * records left blank. The tests keep three failures apart: a missing ledger, a ledger with an
 * unknown setting, and a column of the wrong type. Listing tolerates the second but fails on the
 * third.
 */
#include "db/repositories/ledgers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/matchers.h"
#include "support/test_db.h"

namespace qm::db::repositories::ledgers {
namespace {

using qm::testing::IsError;
using qm::testing::IsOk;
using qm::testing::query_text;
using ::testing::ElementsAre;
using ::testing::Field;
using types::dto::LedgerDto;
using types::dto::LedgerStatsDto;

// Default creation time of the sample ledgers. The update test compares the stored value with it
// after trying to replace it with a date in 2030.
constexpr const char* stamp = "2024-01-01T00:00:00.000Z";

// Leaves the currency name, symbol and minor unit blank, so a filled value in a result must have
// come from the repository. created_at and updated_at differ by a day, which makes a swap of the
// two columns visible in a whole-record comparison. The name is built from the id, "L1" giving
// "Home L1", and the refusal messages below quote it.
LedgerDto sample_ledger(const std::string& id, const std::string& currency,
                        const std::string& created_at = stamp) {
    return LedgerDto{.id = id,
                     .name = "Home " + id,
                     .description = std::nullopt,
                     .currency = currency,
                     .currency_name = {},
                     .currency_symbol = {},
                     .currency_minor_unit = 0,
                     .demo = true,
                     .date_format = "DMY",
                     .number_format = "dot_comma",
                     .setup_status = "ynab_import_pending",
                     .created_at = created_at,
                     .updated_at = "2024-01-02T00:00:00.000Z"};
}

class LedgersRepo : public qm::testing::DbTest {};

TEST_F(LedgersRepo, InsertedLedgerReadsBackWithItsCurrencyDetails) {
    // The code has a leading space and small letters: get must turn " jpy" into "JPY" to find the
    // yen.
    ASSERT_THAT(insert(db, sample_ledger("L1", " jpy")), IsOk());

    QM_ASSERT_OK_AND_ASSIGN(LedgerDto ledger, get(db, "L1"));
    LedgerDto expected = sample_ledger("L1", "JPY");
    expected.currency_name = "Japanese Yen";
    expected.currency_symbol = "¥";
    // The yen has no minor unit, so 0 is both the input and the right answer here. The list test
    // covers 3 and 2, which cannot come from the input.
    expected.currency_minor_unit = 0;
    EXPECT_EQ(ledger, expected);
    // Normalising happens on reading, not on writing, so the raw column still holds the text
    // exactly as it was inserted.
    EXPECT_EQ(query_text(db, "SELECT currency FROM ledgers"), " jpy");
}

TEST_F(LedgersRepo, UnknownIdIsNotFound) {
    EXPECT_THAT(get(db, "nope"), IsError(ErrorKind::NotFound, "Ledger not found: nope"));
    // An update that matches no row must report NotFound, with the same text as get, and not pass
    // as a success that changed nothing.
    EXPECT_THAT(update(db, sample_ledger("nope", "USD")),
                IsError(ErrorKind::NotFound, "Ledger not found: nope"));
}

// One ledger that cannot be opened never hides the others: the list is the way to them.
TEST_F(LedgersRepo, ALedgerOfUnknownCurrencyOrFormatIsListedAndRefusedByName) {
    // The four ledgers share one creation time, so the list has to break ties. Index 1 below is
    // "currency", the second one inserted; sorted by id it would be "date".
    ASSERT_THAT(insert(db, sample_ledger("good", "EUR")), IsOk());
    ASSERT_THAT(insert(db, sample_ledger("currency", "xyz ")), IsOk());
    LedgerDto date_format = sample_ledger("date", "EUR");
    date_format.date_format = "DDD";
    ASSERT_THAT(insert(db, date_format), IsOk());
    LedgerDto number_format = sample_ledger("number", "EUR");
    number_format.number_format = "";
    ASSERT_THAT(insert(db, number_format), IsOk());

    QM_ASSERT_OK_AND_ASSIGN(std::vector<LedgerDto> listed, list(db));
    ASSERT_EQ(listed.size(), 4U);
    EXPECT_EQ(listed[1].id, "currency");
    // An unknown code comes back as stored, trailing space included, whereas a known one such as
    // "eur" is listed as "EUR".
    EXPECT_EQ(listed[1].currency, "xyz ");
    EXPECT_EQ(listed[1].currency_name, "");
    struct Case {
        const char* id;
        std::string message;
    };
    const Case cases[] = {
        {"currency",
         "The ledger \"Home currency\" has a currency that Quillmarsh does not know (\"xyz \"); "
         "choose another in its settings, or delete the ledger"},
        {"date",
         "The ledger \"Home date\" has a date format that Quillmarsh does not know (\"DDD\"); "
         "choose another in its settings, or delete the ledger"},
        {"number",
         "The ledger \"Home number\" has a number format that Quillmarsh does not know (\"\"); "
         "choose another in its settings, or delete the ledger"},
    };
    // get refuses the same ledgers that list has just returned. Each message quotes the ledger's
    // name and the stored text, so a change to sample_ledger's naming must be repeated in the
    // cases above.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_THAT(get(db, c.id), IsError(ErrorKind::Validation, c.message));
    }
    // get_stored reads the row without the refusal that get makes, so a ledger with an unknown
    // setting can still be loaded.
    QM_ASSERT_OK_AND_ASSIGN(LedgerDto stored, get_stored(db, "currency"));
    EXPECT_EQ(stored.currency, "xyz ");
}

TEST_F(LedgersRepo, ListIsOldestFirstAndHydratesEveryLedger) {
    // A database without ledgers gives an empty list, not an error.
    QM_ASSERT_OK_AND_ASSIGN(auto empty, list(db));
    EXPECT_TRUE(empty.empty());

    // The newer ledger is inserted first, so a list in insertion order would fail the check below.
    ASSERT_THAT(insert(db, sample_ledger("new", "eur", "2024-03-01T00:00:00.000Z")), IsOk());
    ASSERT_THAT(insert(db, sample_ledger("old", "BHD", "2024-01-01T00:00:00.000Z")), IsOk());

    QM_ASSERT_OK_AND_ASSIGN(auto ledgers, list(db));
    ASSERT_THAT(ledgers, ElementsAre(Field(&LedgerDto::id, "old"), Field(&LedgerDto::id, "new")));
    // The dinar has three decimal places and the euro two. Both differ from the 0 that was
    // inserted, which proves the lookup runs for each row of the list and not just in get.
    EXPECT_EQ(ledgers[0].currency_minor_unit, 3u);
    EXPECT_EQ(ledgers[1].currency, "EUR");
    EXPECT_EQ(ledgers[1].currency_name, "Euro");
    EXPECT_EQ(ledgers[1].currency_symbol, "€");
    EXPECT_EQ(ledgers[1].currency_minor_unit, 2u);
}

TEST_F(LedgersRepo, DuplicateIdIsAStorageError) {
    ASSERT_THAT(insert(db, sample_ledger("L1", "USD")), IsOk());
    // The repository passes on SQLite's own constraint text, so renaming the table or the column
    // changes this message.
    EXPECT_THAT(insert(db, sample_ledger("L1", "USD")),
                IsError(ErrorKind::StorageError, "UNIQUE constraint failed: ledgers.id"));
}

TEST_F(LedgersRepo, UpdateKeepsSetupStatusAndCreationTime) {
    ASSERT_THAT(insert(db, sample_ledger("L1", "USD")), IsOk());
    // Apart from the id and the blank currency details, every field differs from the sample. A
    // column that update forgets, or one that it should leave alone, therefore shows up in the
    // checks below.
    LedgerDto changed{.id = "L1",
                      .name = "Renamed",
                      .description = "shared",
                      .currency = "EUR",
                      .currency_name = {},
                      .currency_symbol = {},
                      .currency_minor_unit = 0,
                      .demo = false,
                      .date_format = "YMD",
                      .number_format = "comma_dot",
                      .setup_status = "ready",
                      .created_at = "2030-01-01T00:00:00.000Z",
                      .updated_at = "2024-06-01T00:00:00.000Z"};
    ASSERT_THAT(update(db, changed), IsOk());

    QM_ASSERT_OK_AND_ASSIGN(LedgerDto ledger, get(db, "L1"));
    EXPECT_EQ(ledger.name, "Renamed");
    EXPECT_EQ(ledger.description, "shared");
    EXPECT_EQ(ledger.currency, "EUR");
    EXPECT_FALSE(ledger.demo);
    EXPECT_EQ(ledger.date_format, "YMD");
    EXPECT_EQ(ledger.number_format, "comma_dot");
    EXPECT_EQ(ledger.updated_at, "2024-06-01T00:00:00.000Z");
    // These two were sent as "ready" and a 2030 date but keep their inserted values: update cannot
    // move a ledger through its setup or change its age.
    EXPECT_EQ(ledger.setup_status, "ynab_import_pending");
    EXPECT_EQ(ledger.created_at, stamp);
}

TEST_F(LedgersRepo, StatsCountEachLedgersRows) {
    ASSERT_THAT(insert(db, sample_ledger("busy", "USD", "2024-01-01T00:00:00.000Z")), IsOk());
    ASSERT_THAT(insert(db, sample_ledger("empty", "USD", "2024-02-01T00:00:00.000Z")), IsOk());
    // Parents come before the rows that refer to them. "busy" holds one case for each counting
    // rule: a system category, a hidden one, a closed account and both halves of a transfer.
    // "empty" holds nothing but a system category.
    ASSERT_THAT(db.execute_batch(R"sql(
        INSERT INTO category_groups (id, ledger_id, name, created_at, updated_at)
            VALUES ('G', 'busy', 'G', 'x', 'x'), ('GE', 'empty', 'System', 'x', 'x');
        INSERT INTO categories (id, ledger_id, group_id, name, is_hidden, is_system_category,
                                system_key, created_at, updated_at) VALUES
            ('sys', 'busy', 'G', 'Transfer', 0, 1, 'transfer', 'x', 'x'),
            ('hidden', 'busy', 'G', 'Old', 1, 0, NULL, 'x', 'x'),
            ('user', 'busy', 'G', 'Food', 0, 0, NULL, 'x', 'x'),
            ('esys', 'empty', 'GE', 'Inflow', 0, 1, 'inflow', 'x', 'x');
        INSERT INTO accounts (id, ledger_id, name, account_type, closed_at, created_at, updated_at)
            VALUES ('A', 'busy', 'A', 'cash', NULL, 'x', 'x'),
                   ('B', 'busy', 'B', 'cash', 'x', 'x', 'x');
        INSERT INTO transactions (id, ledger_id, account_id, amount_minor, date,
                                  transfer_pair_id, created_at, updated_at) VALUES
            ('t1', 'busy', 'A', -5, '2024-03-01', 'P', 'x', 'x'),
            ('t2', 'busy', 'B', 5, '2024-03-01', 'P', 'x', 'x'),
            ('t3', 'busy', 'A', 9, '2031-07-04', NULL, 'x', 'x'),
            ('t4', 'busy', 'A', 1, '2024-12-31', NULL, 'x', 'x');
    )sql"),
                IsOk());

    QM_ASSERT_OK_AND_ASSIGN(auto stats, stats_list(db));
    // Of the three categories in "busy" the system one is left out and the hidden one counts,
    // giving 2. The closed account counts, and so do both transfer halves, giving 2 and 4. The
    // last date is the maximum, 2031-07-04, although t4 was inserted later with an earlier date.
    // With no transactions the date is null.
    EXPECT_THAT(stats, ElementsAre(LedgerStatsDto{.ledger_id = "busy",
                                                  .account_count = 2,
                                                  .transaction_count = 4,
                                                  .category_count = 2,
                                                  .last_transaction_date = "2031-07-04"},
                                   LedgerStatsDto{.ledger_id = "empty",
                                                  .account_count = 0,
                                                  .transaction_count = 0,
                                                  .category_count = 0,
                                                  .last_transaction_date = std::nullopt}));
}

TEST_F(LedgersRepo, UnreadableColumnsAreStorageErrors) {
    ASSERT_THAT(insert(db, sample_ledger("L1", "USD")), IsOk());
    // SQLite keeps text that is not a number as text even in a numeric column, so the bad value is
    // stored and the fault appears on reading.
    ASSERT_THAT(db.execute("UPDATE ledgers SET demo = 'yes'"), IsOk());
    EXPECT_THAT(get(db, "L1"), IsError(ErrorKind::StorageError,
                                       "Invalid column type Text at index: 4, name: demo"));
    // Unlike an unknown currency, a column of the wrong type fails the whole list. The index in
    // the message is the column's position in the query, so reordering the selected columns
    // changes it.
    EXPECT_THAT(list(db), IsError(ErrorKind::StorageError,
                                  "Invalid column type Text at index: 4, name: demo"));
}

}  // namespace
}  // namespace qm::db::repositories::ledgers
