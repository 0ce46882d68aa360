/*
 * Pins down how YNAB export text is read, starting with the small readers for delimiter, amount,
 * date and month and going on to the register and plan parsers built on them. Most tests are
 * tables of a cell and its expected value, traced by case so that a failure names its input. The
 * parser tests separate a missing column, which fails the whole file, from a faulty row, which is
 * reported or dropped while the others are kept. The last test covers the JSON form of the parsed
 * records and the exact error texts of reading them.
 */
#include "domain/imports/ynab/parse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "support/matchers.h"

namespace qm::domain::imports::ynab {
namespace {

using qm::testing::IsError;

TEST(YnabDelimiter, TheMostFrequentOfTheFirstLineWithTiesToTheLaterOne) {
    struct Case {
        const char* name;
        std::string content;
        char expected;
    };
    // A tab loses a tie against either of the other two, and a comma is the answer when the first
    // line has no delimiter at all. In "one semicolon" the second line has three commas, yet the
    // first line decides.
    const Case cases[] = {
        {"empty text", "", ','},
        {"empty first line", "\na;b;c", ','},
        {"none of the three", "abc", ','},
        {"two tabs and two commas", "a\tb\tc,d,e\n", ','},
        {"one semicolon", "a;b\nc,d,e,f", ';'},
        {"tabs outnumber commas", "a\tb\tc,d\r\n", '\t'},
        {"semicolon beats tab on a tie", "a;b\tc", ';'},
        {"only the first line counts", "a;b;c\n,,,,,", ';'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detect_delimiter(c.content), c.expected);
    }
}

// Amounts come back in minor units, and a cell that cannot be read gives 0 instead of an error, as
// does one too large for the integer type.
TEST(YnabAmount, LenientReadingWithTwoDigits) {
    struct Case {
        const char* cell;
        int64_t expected;
    };
    // A minus counts before the number, on either side of the currency sign, but not after it, and
    // parentheses do not negate: "(12.00)" is 1200. With both separators present the later one is
    // the decimal mark, so "1.234,56 €" and "1,234.56" are both 123456.
    const Case cases[] = {
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {"(12.00)", 1200},
        {"-$5.00", -500},
        {"$-5.00", -500},
        {"12.00-", 1200},
        {"1.234,56 €", 123456},
        {"1,234", 0},
        {"12.5", 1250},
        {" $12.34 ", 1234},
        {"1,234.56", 123456},
        {"+7", 700},
        {"99999999999999999999", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell);
        EXPECT_EQ(parse_currency_amount(c.cell, 2), c.expected);
    }
    // A lone comma is taken as the decimal mark. With three digits "1,234" is 1.234, or 1234 minor
    // units; with two digits it has a decimal too many and gives 0 in the table above.
    EXPECT_EQ(parse_currency_amount("1,234", 3), 1234);
    // With no decimal digits the number is not scaled.
    EXPECT_EQ(parse_currency_amount("12", 0), 12);
}

TEST(YnabDate, PatternsByTheExactFormatText) {
    struct Case {
        const char* format;
        const char* cell;
        const char* expected;  // nullptr: unreadable
    };
    // The short names accept several layouts, so "MDY" also reads 2024-12-31 and 12-31-2024, while
    // the spelled-out "MM/DD/YYYY" refuses the ISO form. The day must exist in the calendar: 02/29
    // passes for 2024 and fails for 2023.
    const Case cases[] = {
        {"DMY", "31.12.2024", "2024-12-31"},
        {"DMY", "12/31/2024", nullptr},
        {"DMY", "5/1/2024", "2024-01-05"},
        {"MDY", "12/31/2024", "2024-12-31"},
        {"MDY", "1/5/2024", "2024-01-05"},
        {"MDY", "2024-12-31", "2024-12-31"},
        {"MDY", "12-31-2024", "2024-12-31"},
        {"MDY", "31.12.2024", nullptr},
        {"YMD", "2024/1/5", "2024-01-05"},
        {"MDY", "02/30/2024", nullptr},
        {"DMY", "30/02/2024", nullptr},
        {"YMD", "2024-02-30", nullptr},
        {"MDY", "02/29/2024", "2024-02-29"},
        {"MDY", "02/29/2023", nullptr},
        {"MM/DD/YYYY", "2024-12-31", nullptr},
        {"MM/DD/YYYY", "12/31/2024", "2024-12-31"},
        {"DD/MM/YYYY", "31/12/2024", "2024-12-31"},
        {"YYYY-MM-DD", "12/31/2024", nullptr},
        // Any other text, a lower-case 'mdy' included, tries the US, ISO and European forms.
        {"mdy", "31/12/2024", "2024-12-31"},
        {"mdy", "31.12.2024", nullptr},
        // The whole cell must be read, and a year has exactly four digits.
        {"MDY", "12/31/2024 10:00", nullptr},
        {"MDY", "12/31/24", nullptr},
        {"MDY", "12/31/20245", nullptr},
        {"YMD", "02024-01-05", nullptr},
        {"MDY", "123/1/2024", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.cell);
        auto date = parse_register_date(c.cell, c.format);
        if (c.expected == nullptr) {
            // The streamed value is evaluated only if the expectation fails, that is, when there
            // is a date, so the dereference never meets an empty optional.
            EXPECT_FALSE(date.has_value()) << *date;
        } else {
            EXPECT_EQ(date, std::optional<std::string>(c.expected));
        }
    }
}

TEST(YnabPlanMonth, AbbreviatedOrFullEnglishNamesInAnyCase) {
    struct Case {
        const char* cell;
        std::optional<AffectedMonth> expected;
    };
    // A name must be the three-letter form or the full one. "Sept" and "Janu" lie in between and
    // are refused, and so is a two-digit year.
    const Case cases[] = {
        {"Jan 2024", AffectedMonth{2024, 1}},
        {"jan 2024", AffectedMonth{2024, 1}},
        {"January 2024", AffectedMonth{2024, 1}},
        {"SEPTEMBER 2023", AffectedMonth{2023, 9}},
        {"Mar 2024", AffectedMonth{2024, 3}},
        {"March 2024", AffectedMonth{2024, 3}},
        {"2024-01", std::nullopt},
        {"Sept 2024", std::nullopt},
        {"Jan 24", std::nullopt},
        {"Janu 2024", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell);
        EXPECT_EQ(parse_plan_month(c.cell), c.expected);
    }
}

TEST(YnabRegister, HeadersAreTrimmedLowerCasedAndRequiredInOrder) {
    // The three bytes are the UTF-8 byte order mark, which must not become part of the first
    // header name. The literal is split after them because a hex escape takes in all hex digits
    // that follow, and "Acc" would be read as more of them.
    const std::string good =
        "\xEF\xBB\xBF"
        "Account, DATE ,Payee,Outflow,Inflow\nCash,1/2/2024,Shop,1.00,\n";
    QM_ASSERT_OK_AND_ASSIGN(auto parsed, parse_register(good, "MDY", 2));
    ASSERT_EQ(parsed.transactions.size(), 1u);
    EXPECT_EQ(parsed.transactions[0].account, "Cash");
    // The outflow cell 1.00 with an empty inflow gives -100.
    EXPECT_EQ(parsed.transactions[0].amount_minor, -100);

    struct Case {
        const char* name;
        std::string content;
        const char* missing;
    };
    // Only the first missing column is named, by the parser's own order and not by the order in
    // the file: "Memo,Payee" lacks several and reports account.
    const Case cases[] = {
        {"no inflow",
         "\xEF\xBB\xBF"
         "Account,Date,Payee,Outflow\n",
         "inflow"},
        {"empty file", "", "account"},
        {"first missing is named", "Memo,Payee\n", "account"},
        {"outflow before inflow", "Account,Date,Payee\n", "outflow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(parse_register(c.content, "MDY", 2),
                    IsError(ErrorKind::ImportError,
                            fmt::format("Missing required column: '{}'", c.missing)));
    }
    // The plan parser reports in the same way, beginning with month. Once month, category group
    // and category are found, assigned is the next one it needs.
    EXPECT_THAT(parse_plan("", 2),
                IsError(ErrorKind::ImportError, "Missing required column: 'month'"));
    EXPECT_THAT(parse_plan("Month,Category Group,Category\n", 2),
                IsError(ErrorKind::ImportError, "Missing required column: 'assigned'"));

    // A file with headers and no rows is valid and gives empty results, unlike the empty file
    // above.
    QM_ASSERT_OK_AND_ASSIGN(auto header_only,
                            parse_register("Account,Date,Payee,Outflow,Inflow\r\n", "MDY", 2));
    EXPECT_TRUE(header_only.transactions.empty());
    EXPECT_EQ(header_only.stats, RegisterStats{});
}

TEST(YnabRegister, RowsAreClassifiedAndFaultyOnesReportedByNumber) {
    // The trailing numbers are the row numbers used in messages; the header is row 1, so data
    // starts at 2. Several rows differ from a special form by a detail: row 7 has a small b in
    // "Starting balance", and row 8 has no space before the colon and a lower-case "inflow".
    // Neither gets the special treatment.
    const std::string content =
        "Account\tDate\tPayee\tCategory Group\tCategory\tMemo\tOutflow\tInflow\n"
        "Checking\t01/05/2024\tTransfer : Savings\t\t\t\t$12.34\t\n"                  // 2
        "\t01/05/2024\tShop\t\t\t\t1.00\t\n"                                          // 3
        "Checking\t2024-01-06 10:00\tShop\t\t\t\t1.00\t\n"                            // 4
        "Savings\t01/07/2024\tTransfer : Transfer : Checking\t\t\t\t\t12.34\n"        // 5
        "Checking\t01/08/2024\tStarting Balance\tInflow\tReady to Assign\t\t\t100\n"  // 6
        "Checking\t01/09/2024\tStarting balance\tBills\tRent\t note \t10.00\t2.50\n"  // 7
        "Checking\t01/10/2024\tTransfer: Savings\tinflow\tx\t\t1\n"                   // 8
        "Checking\t01/11/2024\n";                                                     // 9
    QM_ASSERT_OK_AND_ASSIGN(auto parsed, parse_register(content, "MDY", 2));
    EXPECT_EQ(parsed.errors, (std::vector<std::string>{
                                 "Row 3: Empty account name",
                                 "Row 4: Invalid date '2024-01-06 10:00' for format 'MDY'"}));
    EXPECT_EQ(parsed.accounts, (std::vector<std::string>{"Checking", "Savings"}));
    // The eight rows split into six parsed and two skipped. The transfers are rows 2 and 5, and
    // the only starting balance is row 6.
    EXPECT_EQ(parsed.stats, (RegisterStats{.total_rows = 8,
                                           .parsed_rows = 6,
                                           .skipped_rows = 2,
                                           .transfer_count = 2,
                                           .starting_balance_count = 1,
                                           .account_count = 2}));
    ASSERT_EQ(parsed.transactions.size(), 6u);
    const auto& out = parsed.transactions[0];
    EXPECT_EQ(out.row_number, 2u);
    EXPECT_TRUE(out.is_transfer);
    EXPECT_EQ(out.transfer_to_account, "Savings");
    EXPECT_EQ(out.amount_minor, -1234);
    // An empty optional cell is stored as no value, not as an empty string.
    EXPECT_EQ(out.category_group, std::nullopt);
    EXPECT_EQ(out.memo, std::nullopt);
    // Index 1 is row 5, since the faulty rows 3 and 4 leave no transaction. The repeated prefix is
    // removed completely for the target account, while the payee keeps the original text.
    EXPECT_EQ(parsed.transactions[1].transfer_to_account, "Checking");
    EXPECT_EQ(parsed.transactions[1].payee, "Transfer : Transfer : Checking");
    const auto& opening = parsed.transactions[2];
    EXPECT_TRUE(opening.is_starting_balance);
    EXPECT_TRUE(opening.is_inflow);
    EXPECT_EQ(opening.amount_minor, 10000);
    const auto& netted = parsed.transactions[3];
    EXPECT_FALSE(netted.is_starting_balance);
    EXPECT_FALSE(netted.is_inflow);
    EXPECT_EQ(netted.memo, "note");
    EXPECT_EQ(netted.category, "Rent");
    // Outflow and inflow in one row are netted: 250 - 1000 = -750.
    EXPECT_EQ(netted.amount_minor, -750);
    const auto& plain = parsed.transactions[4];
    EXPECT_FALSE(plain.is_transfer);
    EXPECT_FALSE(plain.is_inflow);
    EXPECT_EQ(plain.transfer_to_account, std::nullopt);
    // A short row reads its missing cells as empty.
    EXPECT_EQ(parsed.transactions[5].payee, "");
    // A row without any amount is kept with 0 and is not an error.
    EXPECT_EQ(parsed.transactions[5].amount_minor, 0);
}

TEST(YnabRegister, AnUnreadableRecordIsARowMessageAndAFileWithoutCategoryGroupIsNeverInflow) {
    // The word Inflow stands in the payee here, and with no category group column nothing can mark
    // the row as inflow. In the last row the quote is never closed, so the record cannot be read.
    const std::string content =
        "Account,Date,Payee,Outflow,Inflow\n"
        "Cash,1/2/2024,Inflow,,1\n"
        "Cash,1/3/2024,\"open,,\n";
    QM_ASSERT_OK_AND_ASSIGN(auto parsed, parse_register(content, "MDY", 2));
    ASSERT_EQ(parsed.transactions.size(), 1u);
    EXPECT_FALSE(parsed.transactions[0].is_inflow);
    ASSERT_EQ(parsed.errors.size(), 1u);
    // The text after the prefix is the CSV reader's own, so it is left open here.
    EXPECT_THAT(parsed.errors[0], ::testing::StartsWith("Row 3: CSV parse error: "));
    // The unreadable record still counts in the total, and as skipped.
    EXPECT_EQ(parsed.stats.total_rows, 2u);
    EXPECT_EQ(parsed.stats.skipped_rows, 1u);
}

TEST(YnabPlan, SilentDropsMonthsAndCategoryCounts) {
    // Semicolons outnumber the other delimiters in the header, which leaves the comma free as the
    // decimal mark in "1.000,00".
    const std::string content =
        "Month;Category Group/Category;Category Group;Category;Assigned;Activity\n"
        "Jan 2024;x;Bills;Rent;1.000,00;0\n"                       // 2
        "February 2024;x;Bills;Rent;1000;0\n"                      // 3
        "jan 2024;x;Fun;Rent;5;0\n"                                // 4
        "Jan 2024;x;Credit Card Payments;Visa;5;0\n"               // 5 dropped
        "Jan 2024;x;Inflow;Inflow: Ready to Assign;5;0\n"          // 6 dropped
        "Jan 2024;x;Internal Master Category;Uncategorized;5;0\n"  // 7 dropped
        "Jan 2024;x;;Rent;5;0\n"                                   // 8 dropped
        "Jan 2024;x;Bills;;5;0\n"                                  // 9 dropped
        "2024-01;x;Bills;Power;5;0\n"                              // 10
        "Jan 2024;x;credit card payments;Visa;abc;0\n";            // 11 kept: case matters
    QM_ASSERT_OK_AND_ASSIGN(auto parsed, parse_plan(content, 2));
    // Of the six skipped rows just the one with a bad month leaves a message; rows 5 to 9 are
    // dropped without a word.
    EXPECT_EQ(parsed.errors, (std::vector<std::string>{"Row 10: Invalid month format '2024-01'"}));
    EXPECT_EQ(parsed.category_groups,
              (std::vector<std::string>{"Bills", "Fun", "credit card payments"}));
    // Rent is budgeted in two months under Bills but listed once. The Rent under Fun is a separate
    // category, so the category count is 3: two Rents and one Visa.
    EXPECT_EQ(parsed.categories.at("Bills"), (std::vector<std::string>{"Rent"}));
    EXPECT_EQ(parsed.categories.at("Fun"), (std::vector<std::string>{"Rent"}));
    EXPECT_EQ(parsed.stats, (PlanStats{.total_rows = 10,
                                       .parsed_rows = 4,
                                       .skipped_rows = 6,
                                       .group_count = 3,
                                       .category_count = 3,
                                       .budget_entry_count = 4}));
    // "1.000,00" in row 2 and "1000" in row 3 are the same amount, 100000.
    EXPECT_EQ(parsed.budgets[0], (YnabBudgetEntry{"Bills", "Rent", 2024, 1, 100000}));
    EXPECT_EQ(parsed.budgets[1], (YnabBudgetEntry{"Bills", "Rent", 2024, 2, 100000}));
    // The entry of row 11: its cell "abc" cannot be read as an amount, so the row is kept with 0.
    EXPECT_EQ(parsed.budgets[3].budgeted_minor, 0);
}

TEST(YnabRecords, TransactionsAndEntriesReadAsObjectsOrArrays) {
    // The unknown key "x" is ignored, and the optional fields left out read as no value, just like
    // the explicit null memo.
    auto from_object = json::read_record_text<YnabTransaction>(
        R"({"row_number":2,"account":"A","date":"2024-01-02","payee":"P","amount_minor":-5,)"
        R"("is_transfer":false,"is_starting_balance":false,"is_inflow":false,"memo":null,"x":1})");
    ASSERT_TRUE(from_object.has_value()) << from_object.error();
    EXPECT_EQ(from_object->memo, std::nullopt);
    EXPECT_EQ(from_object->amount_minor, -5);
    // The array form goes by position, so the nullable fields have to be written out as null. Both
    // forms must give equal records.
    auto from_array = json::read_record_text<YnabTransaction>(
        R"([2,"A","2024-01-02","P",null,null,null,-5,false,false,false,null])");
    ASSERT_TRUE(from_array.has_value()) << from_array.error();
    EXPECT_EQ(*from_array, *from_object);

    struct Case {
        const char* text;
        const char* error;
    };
    // Reading stops at the first fault: a negative row_number is reported although later fields
    // are missing too. An array of 11 elements fails even though the absent last one could have
    // been null.
    const Case transaction_cases[] = {
        {R"({"row_number":2})", "missing field `account`"},
        {R"({"row_number":-1,"account":"A"})", "invalid value: integer `-1`, expected u64"},
        {R"({"row_number":2,"row_number":3})", "duplicate field `row_number`"},
        {R"("text")", "invalid type: string \"text\", expected struct YnabTransaction"},
        {R"([2,"A","2024-01-02","P",null,null,null,-5,false,false,false])",
         "invalid length 11, expected struct YnabTransaction with 12 elements"},
        {R"([2,"A","2024-01-02","P",null,null,null,1.5,false,false,false,null])",
         "invalid type: floating point `1.5`, expected i64"},
    };
    for (const Case& c : transaction_cases) {
        SCOPED_TRACE(c.text);
        auto read = json::read_record_text<YnabTransaction>(c.text);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), c.error);
    }
    // The positions are group, category, year, month and budgeted amount.
    auto entry = json::read_record_text<YnabBudgetEntry>(R"(["G","C",2024,3,500])");
    ASSERT_TRUE(entry.has_value()) << entry.error();
    EXPECT_EQ(*entry, (YnabBudgetEntry{"G", "C", 2024, 3, 500}));
    auto short_entry = json::read_record_text<YnabBudgetEntry>(R"({"category_group":"G"})");
    ASSERT_FALSE(short_entry.has_value());
    EXPECT_EQ(short_entry.error(), "missing field `category`");
    auto not_entry = json::read_record_text<YnabBudgetEntry>("7");
    ASSERT_FALSE(not_entry.has_value());
    EXPECT_EQ(not_entry.error(), "invalid type: integer `7`, expected struct YnabBudgetEntry");
}

}  // namespace
}  // namespace qm::domain::imports::ynab
