/*
 * Checks how CSV text is cut into numbered records, and how the characters of an amount are
 * reduced to a plain decimal string. The reader tests go through read_all, which drains a reader
 * into a list of steps with records and errors mixed in reading order, so one expected list pins
 * fields, numbering, error text and recovery together. The outcome depends on the options: the
 * bank ones hold each record to the width of the first and skip a byte order mark, while the ynab
 * ones take a separator and do neither.
 */
#include "domain/imports/csv_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "domain/imports/amount_text.h"

namespace qm::domain::imports {
namespace {

using Fields = std::vector<std::string>;

// Each record as its number, its line and its fields, or "error: …" for an unreadable one.
struct Step {
    uint64_t number = 0;
    uint64_t line = 0;
    Fields fields;
    std::string error;
};

// An error does not end the loop; only a successful read that yields false does. This relies on
// next() moving past the bad record, since a reader that stayed on it would keep this loop running
// and the list growing.
std::vector<Step> read_all(std::string_view text, CsvOptions options) {
    CsvReader reader(text, options);
    std::vector<Step> steps;
    CsvRecord record;
    for (;;) {
        auto more = reader.next(record);
        if (!more) {
            steps.push_back({more.error().record, more.error().line, {}, more.error().message});
            continue;
        }
        if (!*more) break;
        steps.push_back({record.number, record.line, record.fields, {}});
    }
    return steps;
}

// The error must be empty too, so an unreadable record cannot pass as a good one. The numbers
// arrive as plain ints from the call and are cast to compare without a signedness mismatch.
MATCHER_P3(RecordIs, number, line, fields, "") {
    return arg.error.empty() && arg.number == uint64_t(number) && arg.line == uint64_t(line) &&
           arg.fields == Fields(fields);
}
MATCHER_P(ErrorIs, message, "") {
    return arg.error == std::string(message);
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Step;
// elsewhere a failed match would print raw bytes.
void PrintTo(const Step& s, std::ostream* os) {
    *os << "#" << s.number << " line " << s.line;
    if (!s.error.empty()) *os << " error \"" << s.error << "\"";
    for (const auto& f : s.fields) *os << " [" << f << "]";
}

using ::testing::ElementsAre;

TEST(CsvReader, QuotingKeepsDelimitersQuotesAndLineBreaksInsideFields) {
    const auto steps = read_all(
        "a,b,c\n"
        "\"x, y\",\"say \"\"hi\"\"\",\"\"\n"
        "\"two\nlines\",\"cr\rlf\r\n\",plain\n",
        bank_csv_options());
    EXPECT_THAT(steps, ElementsAre(RecordIs(1, 1, Fields{"a", "b", "c"}),
                                   RecordIs(2, 2, Fields{"x, y", "say \"hi\"", ""}),
                                   RecordIs(3, 3, Fields{"two\nlines", "cr\rlf\r\n", "plain"})));
}

TEST(CsvReader, LineEndsOfEveryKindAndEmptyLinesAreNotRecords) {
    struct Case {
        const char* name;
        std::string_view text;
    };
    const Case cases[] = {
        {"LF", "h1,h2\n\n1,2\n\n\n3,4\n"},
        {"CRLF", "h1,h2\r\n\r\n1,2\r\n\r\n\r\n3,4\r\n"},
        {"CR", "h1,h2\r\r1,2\r\r\r3,4\r"},
        {"no final line end", "h1,h2\n\n1,2\n\n\n3,4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(
            read_all(c.text, bank_csv_options()),
            ElementsAre(RecordIs(1, 1, Fields{"h1", "h2"}), RecordIs(2, 3, Fields{"1", "2"}),
                        RecordIs(3, 6, Fields{"3", "4"})));
    }
}

TEST(CsvReader, FieldsAreNeitherTrimmedNorDroppedWhenEmpty) {
    // An all-empty record is a record: the import counts it as a blank row, not the reader.
    EXPECT_THAT(
        read_all(" a , b ,\n,,\n  ,\t, \n", bank_csv_options()),
        ElementsAre(RecordIs(1, 1, Fields{" a ", " b ", ""}), RecordIs(2, 2, Fields{"", "", ""}),
                    RecordIs(3, 3, Fields{"  ", "\t", " "})));
}

// A quote opens quoting only at the start of a field. Text after the closing quote is appended, so
// "closed"after gives closedafter, and later quotes in that field are plain characters.
TEST(CsvReader, MalformedQuotingIsReadLiterally) {
    EXPECT_THAT(
        read_all("a,b\nsay \"hi\",5\" tall\n\"closed\"after,\"x\" \"y\"\n", bank_csv_options()),
        ElementsAre(RecordIs(1, 1, Fields{"a", "b"}),
                    RecordIs(2, 2, Fields{"say \"hi\"", "5\" tall"}),
                    RecordIs(3, 3, Fields{"closedafter", "x \"y\""})));
}

// The mark and the word are separate literals because a hex escape takes as many hex digits as
// follow, and the D and a of Date are hex digits.
TEST(CsvReader, ByteOrderMarkIsSkippedOnlyWhereAsked) {
    EXPECT_THAT(read_all("\xEF\xBB\xBF"
                         "Date,Payee\n",
                         bank_csv_options()),
                ElementsAre(RecordIs(1, 1, Fields{"Date", "Payee"})));
    EXPECT_THAT(read_all("\xEF\xBB\xBF"
                         "Date;Payee\n",
                         ynab_csv_options(';')),
                ElementsAre(RecordIs(1, 1,
                                     Fields{"\xEF\xBB\xBF"
                                            "Date",
                                            "Payee"})));
}

TEST(CsvReader, UnreadableRecordsNameTheirNumberAndLineAndReadingGoesOn) {
    // Bank mode: wrong widths and bad UTF-8 are errors; the record after them still reads.
    EXPECT_THAT(read_all("a,b,c\n1,2\n\n\"multi\nline\",2,3,4\n1,\xC3\x28,3\nok,\xE2\x82\xAC,3\n",
                         bank_csv_options()),
                ElementsAre(RecordIs(1, 1, Fields{"a", "b", "c"}),
                            ErrorIs("record 2 (line 2) has 2 fields, but the header row has 3"),
                            ErrorIs("record 3 (line 4) has 4 fields, but the header row has 3"),
                            ErrorIs("record 4 (line 6): field 2 is not valid UTF-8"),
                            RecordIs(5, 7, Fields{"ok", "\xE2\x82\xAC", "3"})));

    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    for (std::string_view bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"}) {
        // The last sequence is a three-byte form cut short by the line end. PrintToString escapes
        // the bytes, which keeps the trace readable.
        SCOPED_TRACE(::testing::PrintToString(bad));
        EXPECT_THAT(read_all(std::string("h\n") + std::string(bad) + "\n", bank_csv_options()),
                    ElementsAre(RecordIs(1, 1, Fields{"h"}),
                                ErrorIs("record 2 (line 2): field 1 is not valid UTF-8")));
    }
}

TEST(CsvReader, AQuoteLeftOpenAtTheEndIsAnError) {
    EXPECT_THAT(read_all("a,b\n1,2\n\"open,\nstill open\n", bank_csv_options()),
                ElementsAre(RecordIs(1, 1, Fields{"a", "b"}), RecordIs(2, 2, Fields{"1", "2"}),
                            ErrorIs("record 3 (line 3): a quoted field is not closed at the end "
                                    "of the text")));
}

// Widths of two and four fields pass under a three-field header. With a semicolon as separator a
// comma is ordinary data, so 1,5 stays one field.
TEST(CsvReader, YnabModeTakesItsSeparatorAndAnyWidth) {
    EXPECT_THAT(
        read_all("a\tb\tc\n1\t\"x\ty\"\n1\t2\t3\t4\n", ynab_csv_options('\t')),
        ElementsAre(RecordIs(1, 1, Fields{"a", "b", "c"}), RecordIs(2, 2, Fields{"1", "x\ty"}),
                    RecordIs(3, 3, Fields{"1", "2", "3", "4"})));
    EXPECT_THAT(read_all("a;b\n1,5;2\n", ynab_csv_options(';')),
                ElementsAre(RecordIs(1, 1, Fields{"a", "b"}), RecordIs(2, 2, Fields{"1,5", "2"})));
    // UTF-8 is still checked, and the bad record is skipped.
    EXPECT_THAT(read_all("a;b\n\xFF;1\nx;y\n", ynab_csv_options(';')),
                ElementsAre(RecordIs(1, 1, Fields{"a", "b"}),
                            ErrorIs("record 2 (line 2): field 1 is not valid UTF-8"),
                            RecordIs(3, 3, Fields{"x", "y"})));
}

// Neither line ends alone nor a lone byte order mark make a record, not even one with a single
// empty field.
TEST(CsvReader, EmptyTextHasNoRecords) {
    for (std::string_view text : {"", "\n\r\n\r", "\xEF\xBB\xBF"}) {
        EXPECT_TRUE(read_all(text, bank_csv_options()).empty());
    }
}

// The caller says which separator is the decimal one by its byte index, and the others are
// dropped. In "1.234,56" with index 5 the point at index 1 goes and the comma becomes a point,
// giving "1234.56". The function does not judge the grouping: "1,234" with index 1 becomes
// "1.234".
TEST(NormalizeAmountChars, KeepsDigitsALeadingMinusAndTheLastSeparatorAsPoint) {
    struct Case {
        std::string_view kept;
        std::optional<size_t> last;
        std::string_view want;
    };
    const Case cases[] = {
        {"1,234.56", 5, "1234.56"},
        {"1.234,56", 5, "1234.56"},
        {"1,234", 1, "1.234"},
        {"-12.50", 3, "-12.50"},
        {"12", std::nullopt, "12"},
        {"1.2.3", 3, "12.3"},
        {",5", 0, ".5"},
        {"-", std::nullopt, "-"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalize_amount_chars(c.kept, c.last), c.want) << c.kept;
    }
}

}  // namespace
}  // namespace qm::domain::imports
