/*
 * Pins how JSON input is turned into typed records: which texts are accepted and the exact message
 * for each refusal. Most tests are tables of text and expected outcome, run through one helper
 * that parses the text and then reads the record, so parsing faults and reading faults stay apart.
 * Reading covers the shape and kind of values, not their meaning: a date of "d" passes. The last
 * test moves on to the enum parsers and the payee texts built from a transfer type.
 */
#include "types/inputs.h"

#include <gtest/gtest.h>

#include "support/matchers.h"
#include "types/enums.h"

namespace qm::types::dto {
namespace {

// Reduces the outcome to one string so that a table can compare successes and failures alike. The
// "unparsable: " prefix marks failures of the parser; an expected message without it therefore
// proves that the text parsed and that read_record itself refused it, which holds for repeated
// keys too.
template <class T>
std::string refusal(const std::string& text) {
    auto parsed = json::parse_strict(text);
    if (!parsed) return "unparsable: " + parsed.error();
    auto read = json::read_record<T>(*parsed);
    return read ? std::string("accepted") : read.error();
}

TEST(InputReaders, EmptyObjects) {
    EXPECT_EQ(refusal<UpdateTransactionInput>("{}"), "accepted");
    EXPECT_EQ(refusal<UpdateCategoryInput>("{}"), "accepted");
    EXPECT_EQ(refusal<UpdateCategoryGroupInput>("{}"), "accepted");
    EXPECT_EQ(refusal<UpdateAccountInput>("{}"), "accepted");
    EXPECT_EQ(refusal<UpdateLedgerPreferencesInput>("{}"), "accepted");
    EXPECT_EQ(refusal<UpdateLoanInterestSettingsInput>("{}"), "accepted");
    EXPECT_EQ(refusal<CreateTransactionInput>("{}"), "missing field `account_id`");
    // An update record is not always made of optional fields: this one has required fields, and
    // the reader names source_account_id when nothing is given.
    EXPECT_EQ(refusal<UpdateRecurringRuleInput>("{}"), "missing field `source_account_id`");
    EXPECT_EQ(refusal<MonthRangeInput>("{}"), "missing field `start_year`");
}

TEST(InputReaders, CreateTransactionRefusals) {
    // Carries the other required fields without braces or a leading comma, so each case can put
    // its own account_id variant in front.
    const std::string rest = R"("payee":"P","amount_minor":5,"date":"2024-01-01")";
    struct Case {
        std::string text;
        std::string expected;
    };
    // Numbers are judged by how they parse, not by their value: 100.0 and 1e2 are floating point
    // and refused although they are whole. 9223372036854775808 still fits an unsigned 64-bit
    // integer, so it is an "invalid value" for i64, whereas 99999999999999999999 does not and
    // turns into the floating point 1e+20. In the array form elements are read before the length
    // is judged, so in the three-element case the 5 standing in the payee's place is reported
    // rather than the short length.
    const Case cases[] = {
        {R"({"account_id":"a",)" + rest + "}", "accepted"},
        {R"({"accountId":"a",)" + rest + "}", "missing field `account_id`"},
        {R"({"account_id":"a","extra":{"x":[1,{"y":null}]},)" + rest + "}", "accepted"},
        {R"({"account_id":"a","category_id":null,"memo":null,)" + rest + "}", "accepted"},
        {R"({"account_id":null,)" + rest + "}", "invalid type: null, expected a string"},
        {R"({"account_id":"a","payee":"P","amount_minor":12.5,"date":"d"})",
         "invalid type: floating point `12.5`, expected i64"},
        {R"({"account_id":"a","payee":"P","amount_minor":100.0,"date":"d"})",
         "invalid type: floating point `100.0`, expected i64"},
        {R"({"account_id":"a","payee":"P","amount_minor":1e2,"date":"d"})",
         "invalid type: floating point `100.0`, expected i64"},
        {R"({"account_id":"a","payee":"P","amount_minor":9223372036854775808,"date":"d"})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"account_id":"a","payee":"P","amount_minor":-9223372036854775808,"date":"d"})",
         "accepted"},
        {R"({"account_id":"a","payee":"P","amount_minor":9223372036854775807,"date":"d"})",
         "accepted"},
        {R"({"account_id":"a","payee":"P","amount_minor":99999999999999999999,"date":"d"})",
         "invalid type: floating point `1e+20`, expected i64"},
        // Members are read in byte order of their keys: account_id before amount_minor
        // whatever the order in the text, and a bad member before any missing field.
        {R"({"amount_minor":"x","account_id":5})", "invalid type: integer `5`, expected a string"},
        {R"({"amount_minor":"x"})", "invalid type: string \"x\", expected i64"},
        {R"({"account_id":"a","account_id":"b",)" + rest + "}", "duplicate field `account_id`"},
        {R"({"account_id":7,"account_id":"b",)" + rest + "}",
         "invalid type: integer `7`, expected a string"},
        {R"({"zzz":1,"zzz":2,"account_id":"a",)" + rest + "}", "accepted"},
        {R"(["a",null,"P",null,5,"d"])", "accepted"},
        {R"(["a",null,"P",null,5])",
         "invalid length 5, expected struct CreateTransactionInput with 6 elements"},
        {R"(["a",null,"P",null,5,"d",1])", "invalid length 7, expected fewer elements in array"},
        {R"(["a",null,5])", "invalid type: integer `5`, expected a string"},
        {"\"text\"", "invalid type: string \"text\", expected struct CreateTransactionInput"},
        {"12", "invalid type: integer `12`, expected struct CreateTransactionInput"},
        {"null", "invalid type: null, expected struct CreateTransactionInput"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(refusal<CreateTransactionInput>(c.text), c.expected);
    }
}

TEST(InputReaders, ArrayFormReadsLikeTheObjectForm) {
    auto from_array = json::read_record<CreateTransactionInput>(
        nlohmann::json::parse(R"(["a",null,"  P ",null,-5,"2024-01-01"])"));
    ASSERT_TRUE(from_array.has_value());
    EXPECT_EQ(from_array->account_id, "a");
    EXPECT_EQ(from_array->payee, "  P ");  // texts are never trimmed
    EXPECT_EQ(from_array->amount_minor, -5);
    // A null in an optional position fills that place and reads as empty, so the values after it
    // keep their positions.
    EXPECT_FALSE(from_array->category_id.has_value());
}

TEST(InputReaders, KindsOfOtherRecords) {
    struct Case {
        // A plain function pointer lets one table mix record types, because each instance of the
        // helper has the same signature.
        std::string (*read)(const std::string&);
        std::string text;
        std::string expected;
    };
    // The i32 limits are tested on both sides: -2147483648 is accepted, and one step further down,
    // or 2147483648 at the top, is refused. An empty transaction_ids list passes, so code that
    // needs at least one id must check for that itself. UpdateAccountInput has a single optional
    // field, which is why "[null]" is enough while "[]" fails on length.
    const Case cases[] = {
        {refusal<UpdateCategoryInput>, R"({"sort_order":2147483648})",
         "invalid value: integer `2147483648`, expected i32"},
        {refusal<UpdateCategoryInput>, R"({"sort_order":-2147483649})",
         "invalid value: integer `-2147483649`, expected i32"},
        {refusal<UpdateCategoryInput>, R"({"sort_order":-2147483648})", "accepted"},
        {refusal<UpdateCategoryInput>, R"({"is_hidden":"true"})",
         "invalid type: string \"true\", expected a boolean"},
        {refusal<UpdateCategoryInput>, R"({"is_hidden":1})",
         "invalid type: integer `1`, expected a boolean"},
        {refusal<UpdateLoanInterestSettingsInput>, R"({"enabled":0})",
         "invalid type: integer `0`, expected a boolean"},
        {refusal<BulkTransactionUpdateInput>, R"({"transaction_ids":"t1"})",
         "invalid type: string \"t1\", expected a sequence"},
        {refusal<BulkTransactionUpdateInput>, R"({"transaction_ids":[]})", "accepted"},
        {refusal<BulkTransactionUpdateInput>, R"({"transaction_ids":["t1",2]})",
         "invalid type: integer `2`, expected a string"},
        {refusal<UpdateAccountInput>, "[]",
         "invalid length 0, expected struct UpdateAccountInput with 1 element"},
        {refusal<UpdateAccountInput>, "[null]", "accepted"},
        {refusal<CreateLoanInterestSettingsInput>,
         R"({"account_id":"a","accrual_start_date":"d","payee":"p"})",
         "missing field `initial_rate_micropct`"},
        {refusal<MonthRangeInput>, R"([2024,1,2024])",
         "invalid length 3, expected struct MonthRangeInput with 4 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.read(c.text), c.expected);
    }
}

TEST(InputReaders, VisibilityChangeList) {
    auto list = json::read_record_list<VisibilityChange>(nlohmann::json::parse(
        R"([{"id":"c1","type":"category","is_hidden":true},{"id":"g1","type":"group","is_hidden":false}])"));
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2U);
    EXPECT_EQ((*list)[1].type, "group");

    auto empty = json::read_record_list<VisibilityChange>(nlohmann::json::array());
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());

    // One bad element refuses the whole list. Its message comes through unchanged and without an
    // index, so the caller cannot tell which element failed. The second element lacks both type
    // and is_hidden, and type is the one reported.
    auto bad_element = json::read_record_list<VisibilityChange>(
        nlohmann::json::parse(R"([{"id":"c1","type":"category","is_hidden":true},{"id":"c2"}])"));
    EXPECT_EQ(bad_element.error(), "missing field `type`");
    auto not_list = json::read_record_list<VisibilityChange>(nlohmann::json::object());
    EXPECT_EQ(not_list.error(), "invalid type: map, expected a sequence");
}

TEST(LedgerSetupMethodReader, FormsAndRefusals) {
    // A case with a method expects success and its refusal text is not looked at; a case without
    // one expects exactly that refusal.
    struct Case {
        std::string text;
        std::optional<LedgerSetupMethod> method;
        std::string refusal;
    };
    // A variant may be a bare string or a map with one key whose value is null. Names are
    // case-sensitive, so "Template" is unknown. A map with no keys or with two gets the same
    // message, even when both keys are valid variants.
    const Case cases[] = {
        {R"("template")", LedgerSetupMethod::Template, ""},
        {R"("ynab")", LedgerSetupMethod::Ynab, ""},
        {R"({"ynab":null})", LedgerSetupMethod::Ynab, ""},
        {R"("Template")", std::nullopt,
         "unknown variant `Template`, expected `template` or `ynab`"},
        {R"({"csv":null})", std::nullopt, "unknown variant `csv`, expected `template` or `ynab`"},
        {R"({"ynab":1})", std::nullopt, "invalid type: integer `1`, expected unit"},
        {R"({})", std::nullopt, "invalid value: map, expected map with a single key"},
        {R"({"ynab":null,"template":null})", std::nullopt,
         "invalid value: map, expected map with a single key"},
        {"3", std::nullopt, "invalid type: integer `3`, expected string or map"},
        {"null", std::nullopt, "invalid type: null, expected string or map"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The parse result is dereferenced without a check, so each text in the table must be
        // well-formed JSON; malformed text belongs in another test.
        auto read = read_ledger_setup_method(*json::parse_strict(c.text));
        if (c.method) {
            ASSERT_TRUE(read.has_value()) << read.error();
            EXPECT_EQ(*read, *c.method);
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), c.refusal);
        }
    }
}

TEST(Enums, ParseIsExactAndPayeesNameTheOtherAccount) {
    using namespace types::enums;
    using qm::testing::IsError;
    EXPECT_EQ(parse_account_type("tracking").value(), AccountType::Tracking);
    EXPECT_THAT(
        parse_account_type("Cash"),
        IsError(ErrorKind::Validation,
                "Invalid account type: 'Cash'. Must be one of: cash, credit, loan, tracking"));
    // Surrounding spaces are not trimmed, and the message quotes the text as it was given, leading
    // space included.
    EXPECT_THAT(
        parse_account_type(" cash"),
        IsError(ErrorKind::Validation,
                "Invalid account type: ' cash'. Must be one of: cash, credit, loan, tracking"));
    EXPECT_THAT(parse_recurrence_interval_unit("months"),
                IsError(ErrorKind::Validation, "Invalid recurrence interval unit: 'months'"));
    EXPECT_THAT(parse_transfer_type("x"),
                IsError(ErrorKind::Validation, "Invalid transfer type: 'x'"));
    EXPECT_THAT(parse_recurring_rule_kind("Regular"),
                IsError(ErrorKind::Validation, "Invalid recurring rule kind: 'Regular'"));
    // Writing and parsing must be inverse for the listed types. The list is kept by hand, so a new
    // enumerator is not covered until it is added here.
    for (auto type :
         {TransferType::RegularTransfer, TransferType::LoanPayment, TransferType::LoanDraw,
          TransferType::LoanToLoan, TransferType::TrackingDeposit, TransferType::TrackingWithdrawal,
          TransferType::TrackingToTracking}) {
        EXPECT_EQ(parse_transfer_type(to_text(type)).value(), type);
    }

    struct Case {
        TransferType type;
        const char* source_payee;
        const char* destination_payee;
    };
    const Case cases[] = {
        {TransferType::LoanPayment, "Payment: Car Loan", "Payment: Checking"},
        {TransferType::LoanToLoan, "Transfer: Car Loan", "Transfer: Checking"},
        {TransferType::TrackingWithdrawal, "Withdrawal: Car Loan", "Withdrawal: Checking"},
        {TransferType::TrackingDeposit, "Deposit: Car Loan", "Deposit: Checking"},
        {TransferType::LoanDraw, "Draw: Car Loan", "Draw: Checking"},
    };
    for (const auto& c : cases) {
        // Each side is labelled with the other account. For a loan payment from Checking to Car
        // Loan, the source entry reads "Payment: Car Loan" and the destination entry "Payment:
        // Checking". Swapping the two names in the call would swap both texts.
        auto [source, destination] = payee_format(c.type, "Checking", "Car Loan");
        EXPECT_EQ(source, c.source_payee);
        EXPECT_EQ(destination, c.destination_payee);
    }
}

}  // namespace
}  // namespace qm::types::dto
