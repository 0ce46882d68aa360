/*
 * Checks the text protocol between the page and the program, from the message a page posts to the
 * reply it gets back. An incoming message must carry the frame key before its JSON call is read
 * into a command and arguments, and the dialog and link readers then check those arguments.
 * Refusals travel as replies whose JSON is a plain string, and each outcome is encoded as one
 * text. Further tests cover which addresses count as the program's own, which links may open, and
 * how large payloads are shortened, parked and fetched again by number and key.
 */
#include "shell/page_protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "json/reader.h"

namespace qm::shell {
namespace {

using ::testing::ElementsAre;

// The refusal text a not-ok reply carries as a JSON string.
std::string refusal_text(const commands::Reply& reply) {
    // A reply that is wrongly ok is recorded as a failure here, yet the function still returns
    // text. Parsing runs with exceptions off, so broken JSON gives a discarded value, which is not
    // a string and ends up in the marker text with the raw reply.
    EXPECT_FALSE(reply.ok);
    auto value = nlohmann::json::parse(reply.json, nullptr, false);
    if (!value.is_string()) return "<not a string: " + reply.json + ">";
    return value.get<std::string>();
}

TEST(PageProtocolTest, AppUriAcceptsOnlyTheProgramsOwnOrigin) {
    struct Case {
        const char* uri;
        bool expected;
    };
    const Case cases[] = {
        {"quillmarsh://localhost/", true},
        {"quillmarsh://localhost", true},
        {"quillmarsh://localhost/budgets/2024?x=1#top", true},
        {"quillmarsh://localhost?x", true},
        {"quillmarsh://localhost#y", true},
        {"quillmarsh://localhost.example.com/", false},
        {"quillmarsh://localhost@example.com/", false},
        {"quillmarsh://localhost:8080/", false},
        {"quillmarsh://user@localhost/", false},
        {"quillmarsh://other/", false},
        {"https://localhost/", false},
        {"about:blank", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(is_app_uri(c.uri), c.expected);
    }
}

TEST(PageProtocolTest, LinksOpenOnlyWithinTheScopes) {
    const std::vector<std::string> scopes = {"mailto:*", "tel:*", "http://*", "https://*"};
    struct Case {
        const char* url;
        bool expected;
    };
    const Case cases[] = {
        {"https://example.com/help?q=1", true},
        {"http://example.com", true},
        {"HTTPS://example.com/", true},
        {"mailto:someone@example.com", true},
        {"Tel:+1555123", true},
        {"https:example.com", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com", false},
        {"quillmarsh://localhost/", false},
        {"httpss://example.com", false},
        {"example.com", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(is_link_allowed(scopes, c.url), c.expected);
    }
    // With no scopes nothing may open, not even a link the list above would allow.
    EXPECT_FALSE(is_link_allowed({}, "https://example.com"));
}

TEST(PageProtocolTest, SchemeAnswersNameTheirTypeAndForbidSniffing) {
    using Header = std::pair<std::string, std::string>;
    // ElementsAre also fixes the number and order of the headers.
    EXPECT_THAT(scheme_response_headers("text/javascript"),
                ElementsAre(Header{"Content-Type", "text/javascript"},
                            Header{"Content-Security-Policy", content_security_policy},
                            Header{"X-Content-Type-Options", "nosniff"}));
}

TEST(PageProtocolTest, PageCallReadsCommandAndArguments) {
    auto call = parse_page_call(R"({"cmd":"account_create","args":{"ledgerId":"l1"}})");
    ASSERT_TRUE(call.has_value()) << call.error();
    EXPECT_EQ(call->cmd, "account_create");
    EXPECT_EQ(call->args, nlohmann::json({{"ledgerId", "l1"}}));

    // Missing and null arguments both become an empty object, so the command's readers get an
    // object in either case.
    for (const char* message :
         {R"({"cmd":"app_get_info"})", R"({"cmd":"app_get_info","args":null})"}) {
        SCOPED_TRACE(message);
        auto bare = parse_page_call(message);
        ASSERT_TRUE(bare.has_value()) << bare.error();
        EXPECT_EQ(bare->args, nlohmann::json::object());
    }
}

TEST(PageProtocolTest, PageCallKeepsRepeatedArgumentKeysVisibleToTheReaders) {
    auto call = parse_page_call(R"({"cmd":"x","args":{"input":{"name":"a","name":"b"}}})");
    ASSERT_TRUE(call.has_value()) << call.error();
    // A JSON object keeps one value per key, so the repeated `name` would otherwise vanish
    // unnoticed. The marker member sits in the very object that had the repeat, here `input`, not
    // at the top of the arguments.
    EXPECT_TRUE(call->args["input"].contains(json::duplicate_keys_member));
}

TEST(PageProtocolTest, MalformedPageCallsAreRefused) {
    struct Case {
        std::string message;
        const char* error;
    };
    // A repeated `cmd` is refused as a wrong shape instead of one value winning. The last case is
    // both too deep and wrongly closed, and the expected text shows that the depth limit is
    // reported first.
    const Case cases[] = {
        {R"(["app_get_info"])", "Invalid command call: expected {cmd, args}"},
        {R"({"cmd":"a","cmd":"b"})", "Invalid command call: expected {cmd, args}"},
        {R"({"args":{}})", "Invalid command call: `cmd` must be a string"},
        {R"({"cmd":5})", "Invalid command call: `cmd` must be a string"},
        {R"({"cmd":"x","args":[1]})", "Invalid command call: `args` must be an object"},
        {R"({"cmd":"x","args":{"a":)" + std::string(100000, '[') + "}}",
         "Invalid command call: nesting deeper than 512 levels"},
    };
    for (const Case& c : cases) {
        // Only the start is traced, since one message holds 100000 brackets.
        SCOPED_TRACE(c.message.substr(0, 40));
        auto call = parse_page_call(c.message);
        ASSERT_FALSE(call.has_value());
        EXPECT_EQ(call.error(), c.error);
    }
    auto broken = parse_page_call("{not json");
    ASSERT_FALSE(broken.has_value());
    // The rest of the text describes the syntax error, so only the fixed beginning is compared.
    EXPECT_THAT(broken.error(), ::testing::StartsWith("Invalid command call: "));
}

TEST(PageProtocolTest, OnlyMessagesCarryingTheTopFramesKeyAreRead) {
    const std::string key = "0123456789abcdef";
    const std::string call = R"({"cmd":"app_get_info","args":{}})";
    // A message is read only if it starts with the whole key and then a line break. The
    // eight-character prefix fails although its line break is in place, and the full key fails
    // without one.
    const struct {
        const char* name;
        std::string message;
        bool read;
    } cases[] = {
        {"the bridge's message", key + "\n" + call, true},
        {"a bare call, as a child frame posts it", call, false},
        {"another key", "fedcba9876543210\n" + call, false},
        {"the key's prefix", key.substr(0, 8) + "\n" + call, false},
        {"the key without its line break", key + call, false},
        {"an empty key", "\n" + call, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_page_message(c.message, key);
        if (c.read) {
            ASSERT_TRUE(read.has_value()) << read.error();
            EXPECT_EQ(read->cmd, "app_get_info");
        } else {
            ASSERT_FALSE(read.has_value());
            // Every mismatch gives the same refusal, so the answer does not tell which part was
            // wrong.
            EXPECT_EQ(read.error(), foreign_page_refusal);
        }
    }
    // A view whose key was never made reads nothing.
    EXPECT_FALSE(read_page_message("\n" + call, "").has_value());
}

TEST(PageProtocolTest, ReplyTextCarriesOutcomeThenValue) {
    // The first character is 1 for ok and 0 for refused, and the JSON follows unchanged, so the
    // receiver can cut off one character and parse the rest.
    EXPECT_EQ(encode_reply({true, R"({"version":"0.3.3"})"}), R"(1{"version":"0.3.3"})");
    EXPECT_EQ(encode_reply({true, "null"}), "1null");
    EXPECT_EQ(encode_reply({false, R"({"code":"internal","message":"x"})"}),
              R"(0{"code":"internal","message":"x"})");
    // The quote inside the command name must come out escaped, or the reply would not be valid
    // JSON.
    EXPECT_EQ(encode_reply(not_found_reply("no_such\"cmd")),
              R"(0"Command no_such\"cmd not found")");
}

TEST(PageProtocolTest, ChosenPathsReplyAsTextListOrNull) {
    // No chosen path gives null in both modes, not an empty list, so the page has one value to
    // test for.
    EXPECT_EQ(paths_reply({}, false), (commands::Reply{true, "null"}));
    EXPECT_EQ(paths_reply({}, true), (commands::Reply{true, "null"}));
    // Without `multiple` the reply is a single string holding the first path, and later paths are
    // dropped.
    EXPECT_EQ(paths_reply({"/tmp/a.csv", "/tmp/b.csv"}, false),
              (commands::Reply{true, R"("/tmp/a.csv")"}));
    EXPECT_EQ(paths_reply({"/tmp/a.csv", "/tmp/b.csv"}, true),
              (commands::Reply{true, R"(["/tmp/a.csv","/tmp/b.csv"])"}));
}

TEST(PageProtocolTest, ExtensionPatternsCoverBothCases) {
    struct Case {
        const char* extension;
        std::vector<std::string> patterns;
    };
    // A leading dot is dropped, then come the lower-case pattern, the upper-case one, and the
    // given spelling if it differs from both. So `Tsv` gives three patterns, `.CSV` two, and
    // `123`, which has no letters, just one. An empty extension matches everything, as `*` does.
    const Case cases[] = {
        {"csv", {"*.csv", "*.CSV"}},
        {".CSV", {"*.csv", "*.CSV"}},
        {"Tsv", {"*.tsv", "*.TSV", "*.Tsv"}},
        {"7z", {"*.7z", "*.7Z"}},
        {"123", {"*.123"}},
        {"*", {"*"}},
        {"", {"*"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(extension_patterns(c.extension), c.patterns);
    }
}

TEST(PageProtocolTest, OpenDialogOptionsAreRead) {
    // The null `directory` stands for a member that was left out and is read as false.
    auto options = read_open_dialog_options(nlohmann::json::parse(R"({
        "title": "Import", "multiple": true, "directory": null, "defaultPath": "/home/u",
        "filters": [{"name": "CSV", "extensions": ["csv"]}, {"name": "All", "extensions": ["*"]}]
    })"));
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->title, "Import");
    EXPECT_TRUE(options->multiple);
    EXPECT_FALSE(options->directory);
    EXPECT_EQ(options->default_path, "/home/u");
    // The size is asserted because the lines below index into the filters.
    ASSERT_EQ(options->filters.size(), 2U);
    EXPECT_EQ(options->filters[0].name, "CSV");
    EXPECT_THAT(options->filters[0].patterns, ElementsAre("*.csv", "*.CSV"));
    EXPECT_THAT(options->filters[1].patterns, ElementsAre("*"));

    auto defaults = read_open_dialog_options(nlohmann::json::object());
    ASSERT_TRUE(defaults.has_value());
    EXPECT_FALSE(defaults->title.has_value());
    EXPECT_FALSE(defaults->multiple);
    EXPECT_TRUE(defaults->filters.empty());
}

TEST(PageProtocolTest, BadDialogOptionsAreRefusedWithPlainText) {
    struct Case {
        const char* name;
        commands::Reply reply;
        const char* error;
    };
    // These helpers turn both outcomes into a Reply so that one table can hold them. If bad
    // options are accepted, the ok flag makes refusal_text record a failure, and the text
    // `accepted` matches no expected error.
    auto open = [](const char* text) {
        auto options = read_open_dialog_options(nlohmann::json::parse(text));
        return options ? commands::Reply{true, "accepted"} : options.error();
    };
    auto save = [](const char* text) {
        auto options = read_save_dialog_options(nlohmann::json::parse(text));
        return options ? commands::Reply{true, "accepted"} : options.error();
    };
    auto message = [](const char* text) {
        auto options = read_message_dialog_options(nlohmann::json::parse(text));
        return options ? commands::Reply{true, "accepted"} : options.error();
    };
    auto url = [](const char* text) {
        auto options = read_open_url(nlohmann::json::parse(text));
        return options ? commands::Reply{true, "accepted"} : options.error();
    };
    // The wording depends on what is wrong. A present but unusable member is named together with
    // its command, and a missing `extensions` inside a filter is reported under the outer member
    // `filters`. A required member that is absent altogether gets the shorter `missing required
    // key` text.
    const Case cases[] = {
        {"open multiple", open(R"({"multiple":"yes"})"),
         "invalid args `multiple` for command `shell:dialog_open`: invalid type: string "
         "\"yes\", expected a boolean"},
        {"open filter", open(R"({"filters":[{"name":"CSV"}]})"),
         "invalid args `filters` for command `shell:dialog_open`: missing field `extensions`"},
        {"save path", save(R"({"defaultPath":5})"),
         "invalid args `defaultPath` for command `shell:dialog_save`: invalid type: integer "
         "`5`, expected a string"},
        {"message kind", message(R"({"message":"m","kind":"fatal"})"),
         "invalid args `kind` for command `shell:dialog_message`: unknown variant `fatal`, "
         "expected one of `info`, `warning`, `error`"},
        {"message buttons", message(R"({"message":"m","buttons":"cancel"})"),
         "invalid args `buttons` for command `shell:dialog_message`: unknown variant `cancel`, "
         "expected one of `ok`, `ok_cancel`, `yes_no`"},
        {"message missing", message(R"({"title":"t"})"),
         "command shell:dialog_message missing required key message"},
        {"url missing", url("{}"), "command shell:open_url missing required key url"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal_text(c.reply), c.error);
    }
}

TEST(PageProtocolTest, MessageDialogOptionsTakeTheirDefaults) {
    // Only `message` is required; the other members fall back to an information dialog with a
    // single ok button.
    auto options = read_message_dialog_options(nlohmann::json::parse(R"({"message":"Delete?"})"));
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->message, "Delete?");
    EXPECT_EQ(options->kind, MessageKind::info);
    EXPECT_EQ(options->buttons, MessageButtons::ok);

    auto chosen = read_message_dialog_options(
        nlohmann::json::parse(R"({"message":"m","kind":"warning","buttons":"yes_no"})"));
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->kind, MessageKind::warning);
    EXPECT_EQ(chosen->buttons, MessageButtons::yes_no);
}

TEST(PageProtocolTest, LargePayloadsKeepOnlyTheirLeadingPlainMembers) {
    struct Case {
        const char* name;
        std::string payload;
        std::optional<std::string> head;
    };
    // Members are collected until the first list or object, and everything from there on is
    // dropped, so `after` is lost although it is plain. The kept members come out sorted by key.
    // An empty object means a nested member came first, while no value means there was nothing to
    // cut: no nested member was reached, or the payload is not an object.
    const Case cases[] = {
        {"the balances of an account",
         R"({"account_id":"a-1","transactions":[{"id":"t","running_balance_minor":5}]})",
         R"({"account_id":"a-1"})"},
        {"plain members of every kind first",
         R"( {"s":"x\"y","i":-3,"u":7,"f":1.5,"t":true,"n":null,"list":[1],"after":2})",
         R"({"f":1.5,"i":-3,"n":null,"s":"x\"y","t":true,"u":7})"},
        {"a nested member first", R"({"rows":{"a":1},"id":"x"})", "{}"},
        {"plain members alone", R"({"account_id":"a-1"})", std::nullopt},
        {"a list", R"([{"id":"t"}])", std::nullopt},
        {"text that is not JSON", "not json", std::nullopt},
        {"cut short before any nested member", R"({"account_id":"a-)", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(leading_plain_members(c.payload), c.head);
    }
}

TEST(PageProtocolTest, ParkedPayloadsAreReadBackWithTheFrameKeyWhileKept) {
    ParkedPayloads parked;
    // Four of these fill the room exactly, so the sizes below decide which payloads are dropped.
    const std::string quarter(ParkedPayloads::kept_bytes / 4, 'x');
    const int64_t first = parked.park("first");
    const int64_t second = parked.park(quarter);
    ASSERT_NE(parked.find(first), nullptr);
    EXPECT_EQ(*parked.find(first), "first");
    int64_t last = second;
    // With `second` this makes four quarters. Together with the five bytes of `first` they exceed
    // the limit by five, so the oldest payload goes and the four quarters stay.
    for (int i = 0; i < 3; ++i) last = parked.park(quarter);
    EXPECT_EQ(parked.find(first), nullptr) << "made room for later ones";
    EXPECT_NE(parked.find(second), nullptr) << "the newest fill the room exactly";
    ASSERT_NE(parked.find(last), nullptr);
    // A number that has not been handed out finds nothing.
    EXPECT_EQ(parked.find(last + 1), nullptr);
    // One byte over the limit by itself, this payload pushes out all the earlier ones but is still
    // kept, so the page can fetch what was parked last.
    const int64_t huge = parked.park(std::string(ParkedPayloads::kept_bytes + 1, 'y'));
    EXPECT_NE(parked.find(huge), nullptr) << "the newest stays whatever its size";
    EXPECT_EQ(parked.find(last), nullptr);

    EXPECT_EQ(parked_payload_request("quillmarsh://localhost/__qm/event/12?key=abc", "abc"), 12);
    // The key must match in full, neither changed nor longer, and the number must be present, made
    // of digits and not negative. The host is checked too, so a longer host name with the same
    // path is refused.
    for (const char* uri :
         {"quillmarsh://localhost/__qm/event/12?key=abd",
          "quillmarsh://localhost/__qm/event/12?key=abcd", "quillmarsh://localhost/__qm/event/12",
          "quillmarsh://localhost/__qm/event/?key=abc",
          "quillmarsh://localhost/__qm/event/-1?key=abc",
          "quillmarsh://localhost/__qm/event/x?key=abc",
          "quillmarsh://localhost.evil/__qm/event/12?key=abc",
          "quillmarsh://localhost/assets/app.js"}) {
        SCOPED_TRACE(uri);
        EXPECT_EQ(parked_payload_request(uri, "abc"), std::nullopt);
    }
    // An empty expected key matches no request, even one whose own key is empty.
    EXPECT_EQ(parked_payload_request("quillmarsh://localhost/__qm/event/12?key=", ""),
              std::nullopt);
    EXPECT_THAT(bridge_script("abc"), ::testing::Not(::testing::HasSubstr("@")));
}

}  // namespace
}  // namespace qm::shell
