/*
 * Pins the JSON text of the record types byte for byte and checks that TransactionDto can be read
 * back from it. Two sample transactions, one with its optional fields unset and one with them
 * filled, feed the writing, round-trip and refusal tests. The refusal cases are made by damaging
 * the expected text of the unset sample, so a change to the fields of TransactionDto must be
 * carried into the samples, that text and the field counts together. The other records are only
 * written, not read.
 */
#include "types/dto.h"

#include <gtest/gtest.h>

namespace qm::types::dto {
namespace {

// Leaves the optional fields unset so that they come out as null. category_has_value is not
// assigned either, so the expected false relies on the default in the struct. The two 64-bit
// extremes show that amounts stay exact integers, which a double could not hold for INT64_MAX.
TransactionDto bare_transaction() {
    TransactionDto t;
    t.id = "t1";
    t.ledger_id = "l1";
    t.account_id = "a1";
    t.payee = "";
    t.amount_minor = INT64_MIN;
    t.date = "2024-01-31";
    t.budget_impact = true;
    t.running_balance_minor = INT64_MAX;
    t.created_at = "2024-01-31T00:00:00.000Z";
    t.updated_at = "2024-02-01T00:00:00.000Z";
    return t;
}

// Holds all 27 keys in the order the writer emits them, which is not alphabetical. The refusal
// test also parses and edits this text, so it must stay valid JSON that starts with the opening
// brace.
const char* const bare_transaction_text =
    R"({"id":"t1","ledger_id":"l1","account_id":"a1","category_id":null,)"
    R"("category_has_value":false,"payee":"","memo":null,"amount_minor":-9223372036854775808,)"
    R"("date":"2024-01-31","transfer_pair_id":null,"transfer_account_id":null,)"
    R"("transfer_type":null,"budget_impact":true,"running_balance_minor":9223372036854775807,)"
    R"("import_id":null,"recurring_occurrence_id":null,"cleared_at":null,"reconciled_at":null,)"
    R"("account_name":null,"category_display":null,"display_payee":null,)"
    R"("account_is_closed":null,"transfer_account_name":null,)"
    R"("transfer_account_is_closed":null,"loan_interest_posting_id":null,)"
    R"("created_at":"2024-01-31T00:00:00.000Z","updated_at":"2024-02-01T00:00:00.000Z"})";

// Starts from the bare sample and fills each optional field. The quotes in the payee and the line
// break in the memo make escaping part of the round trip, and account_is_closed holds false rather
// than nothing, so a reader that mixes up false and null is caught.
TransactionDto full_transaction() {
    TransactionDto t = bare_transaction();
    t.category_id = "c1";
    t.category_has_value = true;
    t.payee = "Transfer: Savings \"main\"";
    t.memo = "line\nbreak";
    t.amount_minor = -1250;
    t.transfer_pair_id = "p1";
    t.transfer_account_id = "a2";
    t.transfer_type = "regular_transfer";
    t.import_id = "i1";
    t.recurring_occurrence_id = "o1";
    t.cleared_at = "2024-02-02T00:00:00.000Z";
    t.reconciled_at = "2024-02-03T00:00:00.000Z";
    t.account_name = "Checking";
    t.category_display = "Groceries";
    // Copies the payee, so it has to follow the assignment above or it would pick up the empty
    // payee of the bare sample.
    t.display_payee = t.payee;
    t.account_is_closed = false;
    t.transfer_account_name = "Savings";
    t.transfer_account_is_closed = true;
    t.loan_interest_posting_id = "lp1";
    return t;
}

TEST(TransactionDto, WritesEveryKeyInOrderWithNulls) {
    EXPECT_EQ(json::to_json_text(bare_transaction()), bare_transaction_text);
}

TEST(TransactionDto, GenericFormSortsKeys) {
    // nlohmann::json keeps object members sorted by key, so the declared order is lost here:
    // account_id comes first and updated_at last, whereas the direct text starts with id.
    nlohmann::json generic = json::to_generic(bare_transaction());
    ASSERT_EQ(generic.size(), 27U);
    std::string text = json::dump(generic);
    EXPECT_TRUE(text.starts_with(R"({"account_id":"a1","account_is_closed":null,"account_name")"));
    EXPECT_TRUE(text.ends_with(R"("transfer_type":null,"updated_at":"2024-02-01T00:00:00.000Z"})"));
    EXPECT_EQ(generic["amount_minor"].get<int64_t>(), INT64_MIN);
}

TEST(TransactionDto, ReadsBackWhatItWrites) {
    for (const TransactionDto& original : {bare_transaction(), full_transaction()}) {
        auto read = TransactionDto::deserialize(json::to_json_text(original));
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(*read, original);
    }
}

TEST(TransactionDto, ReadsTheArrayFormAndAnyKeyOrder) {
    nlohmann::json object = nlohmann::json::parse(json::to_json_text(full_transaction()));
    nlohmann::json array = nlohmann::json::array();
    // Pushes the values in the order for_each_field visits the fields, because the array form has
    // no keys and is matched by position alone. Taking them from the sorted object directly would
    // put them in the wrong places.
    json::for_each_field<TransactionDto>(
        [&](auto, const auto& f) { array.push_back(object[std::string(f.key)]); });
    auto from_array = TransactionDto::deserialize(array.dump());
    ASSERT_TRUE(from_array.has_value()) << from_array.error();
    EXPECT_EQ(*from_array, full_transaction());

    // An unknown member, even a nested one, is ignored, and an absent optional field reads as
    // empty. The dumped object has sorted keys, so this also shows that the reader does not depend
    // on the declared order.
    object["extra"] = {{"nested", {1, 2, 3}}};
    object.erase("memo");
    auto from_object = TransactionDto::deserialize(object.dump());
    ASSERT_TRUE(from_object.has_value()) << from_object.error();
    EXPECT_EQ(from_object->memo, std::nullopt);
}

TEST(TransactionDto, RefusesBadSnapshots) {
    nlohmann::json good = nlohmann::json::parse(bare_transaction_text);
    // Both helpers edit a copy, which leaves the good record intact so that each case differs from
    // it in a single field.
    auto without = [&](const char* key) {
        nlohmann::json copy = good;
        copy.erase(key);
        return copy.dump();
    };
    auto with = [&](const char* key, nlohmann::json value) {
        nlohmann::json copy = good;
        copy[key] = std::move(value);
        return copy.dump();
    };
    std::string repeated = std::string(bare_transaction_text);
    // A json object cannot hold the same key twice, so the repeat is spliced into the text.
    // Position 1 is just after the opening brace, which puts payee "first" ahead of the regular
    // payee.
    repeated.insert(1, R"("payee":"first",)");
    nlohmann::json long_array = nlohmann::json::array();
    json::for_each_field<TransactionDto>(
        [&](auto, const auto& f) { long_array.push_back(good[std::string(f.key)]); });
    // Copied while the array still has exactly 27 values. Dropping the last gives the 26 of the
    // short case, and the push below gives the 28 of the long one.
    nlohmann::json short_array = long_array;
    short_array.erase(short_array.size() - 1);
    long_array.push_back(1);

    struct Case {
        std::string text;
        std::string message;
    };
    // Wrong kinds are refused rather than converted: "5" is not a number and 1 is not a boolean. A
    // whole number out of range gets a different message, "invalid value" instead of "invalid
    // type", as with 9223372036854775808, which is INT64_MAX plus one.
    const Case cases[] = {
        {without("payee"), "missing field `payee`"},
        {without("id"), "missing field `id`"},
        {repeated, "duplicate field `payee`"},
        {with("amount_minor", 1.5), "invalid type: floating point `1.5`, expected i64"},
        {with("amount_minor", "5"), "invalid type: string \"5\", expected i64"},
        {with("budget_impact", 1), "invalid type: integer `1`, expected a boolean"},
        {with("amount_minor", 9223372036854775808ULL),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {short_array.dump(), "invalid length 26, expected struct TransactionDto with 27 elements"},
        {long_array.dump(), "invalid length 28, expected fewer elements in array"},
        {"42", "invalid type: integer `42`, expected struct TransactionDto"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto read = TransactionDto::deserialize(c.text);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), c.message);
    }
    // Text that is not JSON at all must fail too, but the wording of that error is left open.
    EXPECT_FALSE(TransactionDto::deserialize("{not json").has_value());
}

TEST(Records, OptionalsAndListsAreAlwaysWritten) {
    // The values are matched to members by position, so reordering the struct's fields changes
    // what this sets as well as the order of the written keys.
    LedgerDto ledger{"l1",    "Home", std::nullopt, "USD", "United States Dollar",
                     "$",     2,      false,        "MDY", "comma_dot",
                     "ready", "c",    "u"};
    EXPECT_EQ(json::to_json_text(ledger),
              R"({"id":"l1","name":"Home","description":null,"currency":"USD",)"
              R"("currency_name":"United States Dollar","currency_symbol":"$",)"
              R"("currency_minor_unit":2,"demo":false,"date_format":"MDY",)"
              R"("number_format":"comma_dot","setup_status":"ready","created_at":"c",)"
              R"("updated_at":"u"})");

    CategoryGroupDto group{"g1", "l1", "Bills", 3, false, true, std::nullopt, "c", "u"};
    EXPECT_EQ(
        json::to_json_text(group),
        R"({"id":"g1","ledger_id":"l1","name":"Bills","sort_order":3,"is_hidden":false,)"
        R"("is_system_category_group":true,"categories":null,"created_at":"c","updated_at":"u"})");
    // An optional list has two distinct empty forms: unset is written as null, as above, while a
    // list that is present but has no entries is written as [].
    group.categories = std::vector<CategoryDto>{};
    EXPECT_NE(json::to_json_text(group).find(R"("categories":[],)"), std::string::npos);

    RecurringMaterializationResultDto run{};
    EXPECT_EQ(json::to_json_text(run),
              R"({"generated_occurrence_count":0,"created_transaction_count":0,)"
              R"("blocked_rules":[],"failed_rules":[],"has_more_due":false})");
    run.blocked_rules.push_back({"r1", {"a1", "a2"}});
    // The closing bracket right after the entry is part of the searched text, so a second entry
    // would make the search fail.
    EXPECT_NE(
        json::to_json_text(run).find(
            R"("blocked_rules":[{"recurring_transaction_id":"r1","account_ids":["a1","a2"]}])"),
        std::string::npos);

    EXPECT_EQ(json::to_json_text(std::vector<CurrencyDto>{{"JPY", "Japanese Yen", "¥", 0}}),
              R"([{"code":"JPY","name":"Japanese Yen","symbol":"¥","minor_unit":0}])");
}

TEST(Records, RecalculationItemWritesTheMutableKey) {
    LoanInterestRecalculationItemDto item{2024,         5,     std::nullopt, -120,
                                          std::nullopt, -5000, true,         std::nullopt};
    // "mutable" is a C++ keyword and cannot name a member, so the written key has to differ from
    // the member's name. This text guards that mapping.
    EXPECT_EQ(json::to_json_text(item),
              R"({"year":2024,"month":5,"old_interest_amount_minor":null,)"
              R"("new_interest_amount_minor":-120,"old_opening_balance_minor":null,)"
              R"("new_opening_balance_minor":-5000,"mutable":true,"blocked_reason":null})");
}

TEST(Records, BreakdownNestsSegments) {
    LoanInterestCalculationBreakdownDto breakdown{2024,
                                                  2,
                                                  "2024-02-01",
                                                  "2024-02-29",
                                                  -100000,
                                                  100000,
                                                  29,
                                                  397,
                                                  1,
                                                  {{"2024-02-01", "2024-02-29", 29, 5000000}}};
    // The breakdown is written whole under "calculation". The figures are passed through as given,
    // so 397 appears twice because both records were given it, not because anything is computed
    // here.
    LoanInterestProjectionDto projection{"a1", 2024, 2, -100000, 397, breakdown};
    EXPECT_EQ(json::to_json_text(projection),
              R"({"account_id":"a1","year":2024,"month":2,"opening_balance_minor":-100000,)"
              R"("interest_amount_minor":397,"calculation":{"year":2024,"month":2,)"
              R"("period_start":"2024-02-01","period_end":"2024-02-29",)"
              R"("opening_balance_minor":-100000,"debt_magnitude_minor":100000,)"
              R"("days_in_period":29,"interest_amount_minor":397,"calculation_version":1,)"
              R"("segments":[{"period_start":"2024-02-01","period_end":"2024-02-29","days":29,)"
              R"("annual_rate_micropct":5000000}]}})");
}

}  // namespace
}  // namespace qm::types::dto
