/*
 * Checks the commands that read transactions: the paged and filtered list, the single row, the
 * payee suggestions and the last category used for a payee. Rows are inserted through the
 * repository and not through commands, which lets a test choose dates, creation times and links
 * freely. The tests then compare the JSON replies, mostly from tables of cases that run against
 * one set of rows. Ledger M exists to show which reads stay within the ledger they are given. The
 * last test poisons the state's lock and expects the same error from each read.
 */
#include "commands/transactions/reads.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "db/repositories/transactions.h"
#include "support/command_test.h"
#include "support/matchers.h"
#include "support/seed.h"

namespace qm::commands::transactions {
namespace {

using qm::testing::IsOk;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using json = nlohmann::json;

constexpr int64_t max_i64 = std::numeric_limits<int64_t>::max();

// Holds the fields that matter to the reads, with defaults so that a test names only what it
// needs. Designated initializers must follow the order of declaration, so moving a field here
// breaks the calls that name it. Rows that leave both times at their defaults tie in the sort
// order.
struct ReadRow {
    std::string id;
    std::string account_id = "A";
    std::string payee = "Shop";
    std::string date = "2024-01-01";
    std::string created_at = "2024-01-01T00:00:00.000Z";
    std::optional<std::string> category_id;
    std::optional<std::string> transfer_pair_id;
    std::optional<std::string> recurring_occurrence_id;
};

// Ledger L with accounts A (cash) and B (cash) and category C; ledger M with account X.
class TransactionReadsTest : public qm::testing::CommandTest {
  protected:
    void SetUp() override {
        qm::testing::seed_ledger(db(), "L");
        qm::testing::seed_group(db(), "L", "G", "Bills");
        qm::testing::seed_category(db(), "L", "G", "C", "Groceries");
        qm::testing::seed_account(db(), "L", "A", "Checking");
        qm::testing::seed_account(db(), "L", "B", "Savings");
        qm::testing::seed_ledger(db(), "M", "Other");
        qm::testing::seed_account(db(), "M", "X", "Wallet");
    }

    // The ledger follows from the account, so a row on X always belongs to M. The insert goes
    // straight to the repository, and the transfer pair id is stored as given, without a second
    // row having to exist.
    void add(const ReadRow& r) {
        types::dto::TransactionDto txn;
        txn.id = r.id;
        txn.ledger_id = r.account_id == "X" ? "M" : "L";
        txn.account_id = r.account_id;
        txn.category_id = r.category_id;
        txn.payee = r.payee;
        txn.amount_minor = -100;
        txn.date = r.date;
        txn.transfer_pair_id = r.transfer_pair_id;
        txn.recurring_occurrence_id = r.recurring_occurrence_id;
        txn.created_at = r.created_at;
        txn.updated_at = r.created_at;
        ASSERT_THAT(db::repositories::transactions::insert(db(), txn), IsOk());
    }

    // A recurring occurrence that rows may name.
    void add_occurrence(const std::string& id) {
        // The rule "R" is shared: OR IGNORE lets a further call with another occurrence id reuse
        // it. The occurrence itself is inserted without that clause, so repeating an id is
        // reported as a failure.
        ASSERT_THAT(db().execute_batch(fmt::format(R"sql(
INSERT OR IGNORE INTO recurring_transactions (id, ledger_id, rule_kind, source_account_id, payee,
    amount_minor, start_date, next_date, interval_count, interval_unit, anchor_day,
    anchor_is_month_end, created_at, updated_at)
VALUES ('R', 'L', 'regular', 'A', 'Gym', -100, '2024-01-01', '2024-02-01', 1, 'month', 1, 0,
    'x', 'x');
INSERT INTO recurring_occurrences (id, ledger_id, recurring_transaction_id, scheduled_date,
    created_at) VALUES ('{0}', 'L', 'R', '2024-01-01', 'x');)sql",
                                                   id)),
                    IsOk());
    }

    // Keeps the order of the reply, so that callers can compare the sorting as well as the
    // content.
    static std::vector<std::string> ids(const json& rows) {
        std::vector<std::string> out;
        for (const json& row : rows) out.push_back(row.at("id").get<std::string>());
        return out;
    }
};

// 120 rows of L, one a day from 2024-01-01 (ids r000 … r119), and one row of M.
class TransactionListPagingTest : public TransactionReadsTest {
  protected:
    // The base class must run first, as the rows need its ledgers and accounts. Counting 28 days
    // to a month keeps each date valid, February included: i = 27 gives 2024-01-28, i = 28 gives
    // 2024-02-01 and i = 119 gives 2024-05-08. A higher number therefore means a later date, and
    // r119 is the newest row.
    void SetUp() override {
        TransactionReadsTest::SetUp();
        for (int i = 0; i < 120; ++i) {
            add({.id = fmt::format("r{:03}", i),
                 .date = fmt::format("2024-{:02}-{:02}", 1 + i / 28, 1 + i % 28)});
        }
        add({.id = "other", .account_id = "X"});
    }
};

TEST_F(TransactionListPagingTest, PageAndPageSizeRules) {
    // The paging text is spliced into the argument object, so it starts with a comma or is empty.
    // A null first_id marks a case that expects no rows.
    struct Case {
        const char* name;
        const char* paging;
        size_t rows;
        const char* first_id;
        json pagination;
    };
    // The total count stays at 120 even for a page past the end, and it leaves out the row of
    // ledger M.
    auto p = [](int64_t current, int64_t total_pages, int64_t per_page) {
        return json{{"current_page", current},
                    {"total_pages", total_pages},
                    {"total_count", 120},
                    {"per_page", per_page}};
    };
    // Without a usable page size the whole list is one page, and per_page reports the row count.
    // With 50 to a page, 120 rows need three pages: page 2 skips 50 and starts at r069, page 3
    // skips 100 and holds the last 20. A page beyond the end is answered with its own number and
    // no rows, not pulled back to the last one. For the largest page number, (page - 1) * 50 does
    // not fit into 64 bits, so the offset has to stop at the maximum instead of wrapping round.
    const Case cases[] = {
        {"no page size: every row", "", 120, "r119", p(1, 1, 120)},
        {"page without page size is ignored", R"(,"page":5)", 120, "r119", p(1, 1, 120)},
        {"nulls are absent", R"(,"page":null,"perPage":null)", 120, "r119", p(1, 1, 120)},
        {"page size 0 is absent", R"(,"page":2,"perPage":0)", 120, "r119", p(1, 1, 120)},
        {"negative page size is absent", R"(,"page":2,"perPage":-5)", 120, "r119", p(1, 1, 120)},
        {"first page", R"(,"perPage":50)", 50, "r119", p(1, 3, 50)},
        {"page 0 is page 1", R"(,"page":0,"perPage":50)", 50, "r119", p(1, 3, 50)},
        {"negative page is page 1", R"(,"page":-3,"perPage":50)", 50, "r119", p(1, 3, 50)},
        {"second page", R"(,"page":2,"perPage":50)", 50, "r069", p(2, 3, 50)},
        {"last, partial page", R"(,"page":3,"perPage":50)", 20, "r019", p(3, 3, 50)},
        {"past the last page", R"(,"page":4,"perPage":50)", 0, nullptr, p(4, 3, 50)},
        {"page size equal to the count", R"(,"perPage":120)", 120, "r119", p(1, 1, 120)},
        {"page size one below the count", R"(,"perPage":119)", 119, "r119", p(1, 2, 119)},
        {"largest page: offset saturates", R"(,"page":9223372036854775807,"perPage":50)", 0,
         nullptr, p(max_i64, 3, 50)},
        {"largest page size on page 2", R"(,"page":2,"perPage":9223372036854775807)", 0, nullptr,
         p(2, 1, max_i64)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json page = ok("transaction_list", fmt::format(R"({{"ledgerId":"L"{}}})", c.paging));
        // Fatal on purpose: reading element 0 below makes sense only once the size is known to be
        // right.
        ASSERT_EQ(page.at("transactions").size(), c.rows);
        if (c.first_id) {
            EXPECT_EQ(page["transactions"][0]["id"], c.first_id);
        }
        EXPECT_EQ(page.at("pagination"), c.pagination);
    }
    // Reading must not announce anything, whichever paging was asked for.
    EXPECT_TRUE(sink.events().empty());
}

// An empty ledger still reports one page and a page size of 1, although the page size otherwise
// equals the row count, which is 0 here.
TEST_F(TransactionReadsTest, ListOrdersNewestFirstAndCountsAnEmptyLedger) {
    EXPECT_EQ(ok("transaction_list", R"({"ledgerId":"L"})"),
              json::parse(R"({"transactions":[],"pagination":{"current_page":1,)"
                          R"("total_pages":1,"total_count":0,"per_page":1}})"));

    // The four rows separate the sort keys. "b" was created first but has the latest date, so the
    // date decides before the creation time. "c" and "d" beat "a" by creation time, and as they
    // tie on both, the one with the later id, also inserted later, comes first.
    add({.id = "a", .date = "2024-02-01", .created_at = "2024-02-01T00:00:00.000Z"});
    add({.id = "b", .date = "2024-03-01", .created_at = "2024-01-01T00:00:00.000Z"});
    add({.id = "c", .date = "2024-02-01", .created_at = "2024-02-05T00:00:00.000Z"});
    add({.id = "d", .date = "2024-02-01", .created_at = "2024-02-05T00:00:00.000Z"});
    json page = ok("transaction_list", R"({"ledgerId":"L"})");
    EXPECT_THAT(ids(page["transactions"]), ElementsAre("b", "d", "c", "a"));
    EXPECT_EQ(page["transactions"][0]["account_name"], "Checking");
}

// The rows share one date and one creation time, so the expected order rests on the tie-break
// alone.
TEST_F(TransactionReadsTest, ListFilters) {
    add({.id = "shop", .payee = "Corner Shop", .category_id = "C"});
    add({.id = "spaced", .account_id = "B", .payee = "Big  Market"});
    add({.id = "wild", .account_id = "B", .payee = "50% off"});
    add({.id = "other", .account_id = "X", .payee = "Corner Shop"});
    struct Case {
        const char* name;
        const char* args;
        std::vector<std::string> ids;
    };
    // An empty account id is taken as a real filter, while an empty search is no filter at all. A
    // search is not trimmed: two spaces find only "Big  Market", which holds them side by side.
    // "0%f" does not occur literally in "50% off", so the match shows that the percent sign acts
    // as a wildcard.
    const Case cases[] = {
        {"ledger only", R"({"ledgerId":"L"})", {"wild", "spaced", "shop"}},
        {"account", R"({"ledgerId":"L","accountId":"B"})", {"wild", "spaced"}},
        {"category", R"({"ledgerId":"L","categoryId":"C"})", {"shop"}},
        {"empty account id matches nothing", R"({"ledgerId":"L","accountId":""})", {}},
        {"unknown ledger", R"({"ledgerId":"nope"})", {}},
        {"payee, ASCII case ignored", R"({"ledgerId":"L","search":"corner"})", {"shop"}},
        {"spaces are searched", R"({"ledgerId":"L","search":"  "})", {"spaced"}},
        {"empty search filters nothing",
         R"({"ledgerId":"L","search":""})",
         {"wild", "spaced", "shop"}},
        {"percent is a wildcard", R"({"ledgerId":"L","search":"0%f"})", {"wild"}},
        {"filters combine", R"({"ledgerId":"L","accountId":"B","search":"market"})", {"spaced"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json page = ok("transaction_list", c.args);
        EXPECT_THAT(ids(page["transactions"]), ElementsAreArray(c.ids));
        // The total has to count the rows that pass the filters, not the rows of the ledger.
        EXPECT_EQ(page["pagination"]["total_count"], c.ids.size());
    }
}

// These errors are bare strings, not objects with a code, because they arise while the arguments
// are decoded. A fraction or a quoted number is refused instead of being rounded or converted.
TEST_F(TransactionReadsTest, NumbersOfAnotherKindAreRefusedBeforeTheCommandRuns) {
    EXPECT_EQ(error("transaction_list", R"({"ledgerId":"L","page":1.5})"),
              "invalid args `page` for command `transaction_list`: invalid type: floating point "
              "`1.5`, expected i64");
    EXPECT_EQ(error("transaction_list", R"({"ledgerId":"L","perPage":"10"})"),
              "invalid args `perPage` for command `transaction_list`: invalid type: string "
              "\"10\", expected i64");
    EXPECT_EQ(error("transaction_payee_suggestions", R"({"ledgerId":"L","limit":2.5})"),
              "invalid args `limit` for command `transaction_payee_suggestions`: invalid type: "
              "floating point `2.5`, expected i64");
}

// SQLite refuses a LIKE pattern beyond 50,000 bytes; a search that long is the caller's error,
// told as such, and one up to the limit is answered.
TEST_F(TransactionReadsTest, SearchTextsBeyondTheLimitAreRefusedAsTooLong) {
    // This payee is as long as the longest accepted search, so that the final check can find a row
    // with it.
    add({.id = "t1", .payee = std::string(1000, 's')});
    // Needed because std::string can repeat only a single char, and "é" takes two bytes in UTF-8.
    auto repeat = [](std::string_view text, size_t count) {
        std::string out;
        for (size_t i = 0; i < count; ++i) out += text;
        return out;
    };
    const json too_long = {{"code", "validation"}, {"message", "Search text is too long"}};
    // The limit counts characters, not bytes: 1000 times "é" is 2000 bytes and passes, while 1001
    // plain letters are refused. The last case is longer than SQLite would take, and must give the
    // same message as the others, not a storage error.
    const struct {
        const char* name;
        std::string search;
        bool accepted;
    } cases[] = {
        {"at the limit", std::string(1000, 's'), true},
        {"at the limit in two-byte characters", repeat("é", 1000), true},
        {"one beyond", std::string(1001, 's'), false},
        {"beyond what SQLite takes as a pattern", std::string(60000, '%'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json list = {{"ledgerId", "L"}, {"search", c.search}};
        const json suggest = {{"ledgerId", "L"}, {"search", c.search}};
        if (c.accepted) {
            ok("transaction_list", list.dump());
            ok("transaction_payee_suggestions", suggest.dump());
        } else {
            EXPECT_EQ(error("transaction_list", list.dump()), too_long);
            EXPECT_EQ(error("transaction_payee_suggestions", suggest.dump()), too_long);
        }
    }
    // Shows that a search at the limit is really carried out and not just accepted.
    EXPECT_EQ(ok("transaction_list", json{{"ledgerId", "L"}, {"search", std::string(1000, 's')}}
                                         .dump())["pagination"]["total_count"],
              1);
}

// The command takes an id and no ledger, so a row of M is found just as one of L would be. An
// unknown id is an error and not a null reply.
TEST_F(TransactionReadsTest, GetReadsARowOfAnyLedger) {
    add({.id = "other", .account_id = "X", .payee = "Kiosk"});
    json row = ok("transaction_get", R"({"id":"other"})");
    EXPECT_EQ(row["ledger_id"], "M");
    EXPECT_EQ(row["display_payee"], "Kiosk");
    EXPECT_EQ(error("transaction_get", R"({"id":"missing"})"),
              json::parse(R"({"code":"not_found","message":"Transaction not found: missing"})"));
}

TEST_F(TransactionReadsTest, PayeeSuggestionsGroupAndLeaveTransferPayeesOut) {
    // Rows 1 and 2 form one group, since case and outer spaces are ignored. The group is shown
    // with the trimmed spelling of its newer row, "Coffee Bar", and the date of that row.
    add({.id = "1",
         .payee = "coffee bar",
         .date = "2024-01-02",
         .created_at = "2024-01-02T00:00:00.000Z"});
    add({.id = "2",
         .payee = "  Coffee Bar ",
         .date = "2024-01-05",
         .created_at = "2024-01-05T00:00:00.000Z"});
    // Rows 3 to 6 must not be suggested. Row 4 has no pair id and a space before the colon, so it
    // has to be recognised by its text. Row 7 shows that a colon after a word is not enough to
    // leave a payee out, and row 8 would raise the count to 3 if other ledgers were included.
    add({.id = "3", .payee = "Payment: Car Loan", .transfer_pair_id = "P"});
    add({.id = "4", .payee = "Transfer : Savings"});
    add({.id = "5", .payee = "Starting Balance"});
    add({.id = "6", .payee = "   "});
    add({.id = "7", .payee = "Refund: Shop", .created_at = "2023-12-01T00:00:00.000Z"});
    add({.id = "8", .account_id = "X", .payee = "Coffee Bar"});
    EXPECT_EQ(ok("transaction_payee_suggestions", R"({"ledgerId":"L"})"),
              json::parse(R"([{"payee":"Coffee Bar","last_used_on":"2024-01-05",)"
                          R"("transaction_count":2},)"
                          R"({"payee":"Refund: Shop","last_used_on":"2024-01-01",)"
                          R"("transaction_count":1}])"));
}

TEST_F(TransactionReadsTest, PayeeSuggestionsOrderByRecencyOrWithASearchByUse) {
    // The occurrence must exist before the row "rent" refers to it.
    add_occurrence("O1");
    // Rent: entered long ago, but its latest row came from a recurring rule (not counted as
    // entered); Tea Room: entered last; Green Tea: used most.
    add({.id = "rent",
         .payee = "Rent",
         .date = "2024-06-01",
         .created_at = "2024-06-30T00:00:00.000Z",
         .recurring_occurrence_id = "O1"});
    add({.id = "rent0",
         .payee = "Rent",
         .date = "2024-01-01",
         .created_at = "2024-01-01T00:00:00.000Z"});
    add({.id = "tea",
         .payee = "Tea Room",
         .date = "2024-02-01",
         .created_at = "2024-05-01T00:00:00.000Z"});
    // Created on 1, 2 and 3 March: three uses, but all of them older than the entry of "Tea Room".
    // This makes the order by use differ from the order by recency.
    for (int i = 0; i < 3; ++i) {
        add({.id = fmt::format("green{}", i),
             .payee = "Green Tea",
             .date = "2024-03-01",
             .created_at = fmt::format("2024-03-0{}T00:00:00.000Z", i + 1)});
    }
    add({.id = "steam", .payee = "Steamboat", .created_at = "2024-04-01T00:00:00.000Z"});

    auto payees = [&](const std::string& args) {
        std::vector<std::string> out;
        for (const json& s : ok("transaction_payee_suggestions", args)) out.push_back(s["payee"]);
        return out;
    };
    // Recency means the creation time, not the transaction date. The times that count are 1 May, 1
    // April, 3 March and, for Rent, 1 January; if the recurring row of 30 June counted, Rent would
    // come first.
    EXPECT_THAT(payees(R"({"ledgerId":"L"})"),
                ElementsAre("Tea Room", "Steamboat", "Green Tea", "Rent"));
    // Begins with the search, or has it right after a space; "Steamboat" holds "tea" inside a
    // word and is left out.
    EXPECT_THAT(payees(R"({"ledgerId":"L","search":" TEA "})"),
                ElementsAre("Green Tea", "Tea Room"));
    // Here a search of spaces is trimmed to nothing and gives the unfiltered list in order of
    // recency, unlike transaction_list, which looks for the spaces.
    EXPECT_THAT(payees(R"({"ledgerId":"L","search":"  "})"),
                ElementsAre("Tea Room", "Steamboat", "Green Tea", "Rent"));
}

TEST_F(TransactionReadsTest, PayeeSuggestionLimits) {
    // Makes 120 different payees, more than the largest reply allowed, so that a count of 100 can
    // only come from the upper bound.
    for (int i = 0; i < 120; ++i)
        add({.id = fmt::format("p{}", i), .payee = fmt::format("P{}", i)});
    struct Case {
        const char* limit;
        size_t count;
    };
    // A missing or null limit means 12. Other values are brought into the range 1 to 100 without
    // an error, so 0 and -4 both give 1, and 1000 gives 100.
    const Case cases[] = {{"", 12},
                          {R"(,"limit":null)", 12},
                          {R"(,"limit":0)", 1},
                          {R"(,"limit":-4)", 1},
                          {R"(,"limit":30)", 30},
                          {R"(,"limit":1000)", 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        EXPECT_EQ(
            ok("transaction_payee_suggestions", fmt::format(R"({{"ledgerId":"L"{}}})", c.limit))
                .size(),
            c.count);
    }
}

// The answer comes from the most recently created matching row that has a category. For "Shop"
// that is "new": "plain" is newer but has none, and "old" is older.
TEST_F(TransactionReadsTest, PayeeLastCategory) {
    add({.id = "old",
         .payee = "Shop",
         .created_at = "2024-01-01T00:00:00.000Z",
         .category_id = "L-inflow"});
    add({.id = "new",
         .payee = " shop ",
         .created_at = "2024-02-01T00:00:00.000Z",
         .category_id = "C"});
    add({.id = "plain", .payee = "Shop", .created_at = "2024-03-01T00:00:00.000Z"});
    add({.id = "t", .payee = "Bank", .category_id = "C", .transfer_pair_id = "P"});
    add({.id = "s", .payee = "Starting Balance", .category_id = "C"});
    add({.id = "u", .payee = "Kiosk"});
    struct Case {
        const char* payee;
        json expected;
    };
    // "Bank" and "Starting Balance" do have a row with category C, yet give null, because a
    // transfer side and an opening row do not count. A blank or unknown payee is answered with
    // null as well, not with an error.
    const Case cases[] = {{"SHOP  ", "C"},    {"Bank", nullptr}, {"Starting Balance", nullptr},
                          {"Kiosk", nullptr}, {"   ", nullptr},  {"Nobody", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payee);
        EXPECT_EQ(ok("transaction_payee_last_category",
                     json{{"ledgerId", "L"}, {"payee", c.payee}}.dump()),
                  c.expected);
    }
    // Leaving the key out is different from a blank payee: the call is refused before the command
    // runs.
    EXPECT_EQ(error("transaction_payee_last_category", R"({"ledgerId":"L"})"),
              "invalid args `payee` for command `transaction_payee_last_category`: command "
              "transaction_payee_last_category missing required key payee");
}

TEST_F(TransactionReadsTest, PoisonedLockFailsEveryRead) {
    // Throwing while the lock is held poisons it for the rest of the test, as the exception
    // unwinds past the live lock object.
    try {
        auto lock = state.lock();
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    const json poisoned =
        json::parse(R"({"code":"internal","message":"poisoned lock: another task failed inside"})");
    // With a working lock these arguments would lead to different replies, such as "not found" for
    // the id "x" and an empty list for L. The one shared error shows that each read stops at the
    // lock.
    for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
             {"transaction_get", R"({"id":"x"})"},
             {"transaction_list", R"({"ledgerId":"L"})"},
             {"transaction_payee_suggestions", R"({"ledgerId":"L"})"},
             {"transaction_payee_last_category", R"({"ledgerId":"L","payee":"Shop"})"}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(error(name, args), poisoned);
    }
}

}  // namespace
}  // namespace qm::commands::transactions
