/*
 * Pins down the exact text the JSON writer emits and what the strict parser accepts, marks or
 * refuses. Writer cases build a document through calls in order and compare the whole string, so
 * spacing and number format count too. Parser cases check the result before reading it, because
 * the value and the error message exclude each other. The last case parses with nlohmann::json
 * directly, so it exercises the wording of found values apart from the strict parser.
 */
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"

namespace qm::json {
namespace {

TEST(Writer, EscapesOnlyWhatJsonRequires) {
    Writer w;
    // The space after each \x escape ends it, since a hex escape takes in every hex digit that
    // follows. DEL, the slash and non-ASCII letters must come out unchanged.
    w.string("q\" b\\ n\n t\t \x01 \x1f \x7f / é €");
    EXPECT_EQ(w.text(), "\"q\\\" b\\\\ n\\n t\\t \\u0001 \\u001f \x7f / é €\"");
}

TEST(Writer, ReplacesIllFormedUtf8) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // The first literal is split because "\xffb" would be read as one escape. EF BF BD is U+FFFD
    // in UTF-8.
    const Case cases[] = {
        {"a\xff"
         "b",
         "\"a\xEF\xBF\xBD"
         "b\""},
        {"\xe2\x82", "\"\xEF\xBF\xBD\""},              // truncated sequence: one replacement
        {"\xc0\xaf", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // overlong: each byte replaced
        {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
    };
    for (const auto& c : cases) {
        Writer w;
        w.string(c.input);
        EXPECT_EQ(w.text(), c.expected);
    }
}

TEST(Writer, NestsContainersWithCommas) {
    Writer w;
    w.begin_object();
    w.key("a");
    w.begin_array();
    // The two extremes need separate calls: neither fits the other's 64-bit type.
    w.integer(INT64_MIN);
    w.unsigned_integer(UINT64_MAX);
    w.begin_object();
    w.end_object();
    w.end_array();
    w.key("b");
    w.null();
    w.key("c");
    // A whole-valued double keeps its ".0", so a reader still sees a floating point number.
    w.number(2.0);
    w.end_object();
    EXPECT_EQ(w.text(), R"({"a":[-9223372036854775808,18446744073709551615,{}],"b":null,"c":2.0})");
}

TEST(ParseStrict, MarksRepeatedKeysPerObjectAndKeepsTheFirstValue) {
    auto parsed = parse_strict(R"({"a":1,"b":{"a":2,"a":3},"a":4,"c":[{"x":1,"x":2}]})");
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ((*parsed)["a"], 1);
    // The comparison is exact: the outer list names only "a", while the repeats inside "b" and "c"
    // are recorded in their own objects.
    EXPECT_EQ((*parsed)[duplicate_keys_member], nlohmann::json::array({"a"}));
    EXPECT_EQ((*parsed)["b"]["a"], 2);
    EXPECT_EQ((*parsed)["b"][duplicate_keys_member], nlohmann::json::array({"a"}));
    EXPECT_EQ((*parsed)["c"][0][duplicate_keys_member], nlohmann::json::array({"x"}));

    // "b" occurs at two depths and in sibling objects, yet no single object repeats it, so no
    // marker may appear.
    auto clean = parse_strict(R"({"a":{"b":1},"b":{"b":2}})");
    ASSERT_TRUE(clean.has_value());
    EXPECT_FALSE(clean->contains(duplicate_keys_member));
    EXPECT_FALSE((*clean)["a"].contains(duplicate_keys_member));
}

TEST(ParseStrict, RepeatedKeyWithNestedValueIsDroppedCleanly) {
    // The dropped object repeats "k" itself; that must not reach the outer list or alter the kept
    // value.
    auto parsed = parse_strict(R"({"a":{"k":1},"a":{"k":2,"k":3},"b":true})");
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ((*parsed)["a"]["k"], 1);
    EXPECT_EQ((*parsed)["b"], true);
    EXPECT_EQ((*parsed)[duplicate_keys_member], nlohmann::json::array({"a"}));
}

TEST(ParseStrict, BadTextBecomesAMessage) {
    for (const char* text : {"", "{", "{\"a\":}", "[1,]", "\"\xff\"", "nul", "{} extra"}) {
        SCOPED_TRACE(text);
        auto parsed = parse_strict(text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_FALSE(parsed.error().empty());
        // The library starts its exception texts with this prefix, so passing one through unedited
        // would fail here.
        EXPECT_FALSE(parsed.error().starts_with("[json.exception"));
    }
}

TEST(ParseStrict, RefusesNestingBeyondTheLimitWithOneMessage) {
    // Wraps a 0 in `depth` copies of the pair: "[", "]" and 2 give "[[0]]". A pair that opens two
    // levels nests twice as deep, so 50000 copies make 100,000.
    auto nested = [](const std::string& open, const std::string& close, size_t depth) {
        std::string text;
        for (size_t i = 0; i < depth; ++i) text += open;
        text += "0";
        for (size_t i = 0; i < depth; ++i) text += close;
        return text;
    };
    const struct {
        const char* name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"arrays at the limit", nested("[", "]", 512), true},
        {"objects at the limit", nested("{\"k\":", "}", 512), true},
        {"arrays one beyond", nested("[", "]", 513), false},
        {"objects one beyond", nested("{\"k\":", "}", 513), false},
        {"mixed, 100,000 deep", nested("[{\"k\":", "}]", 50000), false},
        {"100,000 deep and unclosed", std::string(100000, '['), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_strict(c.text);
        if (c.accepted) {
            EXPECT_TRUE(parsed.has_value()) << parsed.error();
        } else {
            ASSERT_FALSE(parsed.has_value());
            // The unclosed text is also incomplete, but the depth message has to win, so the limit
            // must act before the end of input is reached.
            EXPECT_EQ(parsed.error(), "nesting deeper than 512 levels");
        }
    }
}

TEST(FoundPart, NamesEachKind) {
    struct Case {
        const char* text;
        const char* found;
    };
    const Case cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"-5", "integer `-5`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"12.5", "floating point `12.5`"},
        {"100.0", "floating point `100.0`"},
        {"1e3", "floating point `1000.0`"},
        {R"("a\"b")", R"(string "a\"b")"},
        {"[]", "sequence"},
        {"{}", "map"},
    };
    // Scalars are quoted from the parsed value, not the source text, hence 1e3 reads `1000.0`;
    // containers give only their kind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(found_part(nlohmann::json::parse(c.text)), c.found);
    }
}

}  // namespace
}  // namespace qm::json
