// The register's compact list and its delta read, checked the way the page uses them: a compact
// reply decodes to exactly the plain reply's records, and an earlier full list patched with the
// changes since its sequence equals a fresh full list, for every kind of write.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "db/connection.h"
#include "json/reader.h"
#include "mcp/tools/write.h"
#include "state.h"
#include "support/recording_sink.h"
#include "support/test_db.h"

namespace qm::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qm::testing::query_int;
using qm::testing::ScopedEnv;
using qm::testing::TempDir;

// The records of a compact reply, as the plain reply writes them.
std::vector<json> decode(const json& reply) {
    // A row is an array matched to "columns" by position. In a column that has a dictionary, the
    // cell is an index into that column's list of texts; elsewhere it is the value itself. With
    // columns ["id", "payee"] and a payee dictionary ["Bank", "Market"], the row ["t1", 1] becomes
    // {"id": "t1", "payee": "Market"}.
    const json& columns = reply.at("columns");
    const json& dictionaries = reply.at("dictionaries");
    std::vector<json> records;
    for (const json& row : reply.at("rows")) {
        // A row of the wrong length is reported here, and the loop's double bound then keeps the
        // decoding within both arrays.
        EXPECT_EQ(row.size(), columns.size());
        json record = json::object();
        for (size_t i = 0; i < columns.size() && i < row.size(); ++i) {
            const std::string column = columns[i];
            const json& value = row[i];
            // Null stands for itself even in a dictionary column, so it must be sorted out before
            // the cell is taken as an index.
            if (dictionaries.contains(column) && !value.is_null()) {
                EXPECT_TRUE(value.is_number_unsigned()) << column;
                // The checked at() throws when the index is past the end of the dictionary, so a
                // bad index fails the test.
                record[column] = dictionaries[column].at(value.get<size_t>());
            } else {
                record[column] = value;
            }
        }
        records.push_back(std::move(record));
    }
    return records;
}

// What the page does with a delta: drop the removed ids, put the rows in by id, set the balances
// of the rows it holds, and sort as the register does.
std::vector<json> patch(const std::vector<json>& before, const json& delta) {
    // Keyed by id, so a delta row replaces the record held under that id or adds a new one; the
    // order is rebuilt at the end.
    std::map<std::string, json> by_id;
    for (const json& record : before) by_id[record["id"]] = record;
    // Erasing an id that is not held does nothing. Because removals run before the rows go in, an
    // id named in both lists would end up present.
    for (const json& id : delta.at("removed")) by_id.erase(id.get<std::string>());
    for (json& record : decode(delta)) {
        // Copied out first, because the record that holds the id is moved from on the next line.
        const std::string id = record["id"];
        by_id[id] = std::move(record);
    }
    // Each entry is a pair of id and new running balance. It goes on after the rows, so it also
    // reaches records that were just put in, and ids not held are skipped.
    for (const json& balance : delta.at("balances")) {
        auto it = by_id.find(balance.at(0).get<std::string>());
        if (it != by_id.end()) it->second["running_balance_minor"] = balance.at(1);
    }
    std::vector<json> rows;
    for (auto& [id, record] : by_id) rows.push_back(std::move(record));
    // The map left the records in id order. The register runs newest first: by date, then
    // created_at, then id, all descending. The dates are year-first text, so comparing strings
    // compares days: 2024-03-01 comes before 2024-02-15. Ids are unique here, so no two records
    // tie.
    std::sort(rows.begin(), rows.end(), [](const json& a, const json& b) {
        auto key = [](const json& r) {
            return std::make_tuple(r["date"].get<std::string>(), r["created_at"].get<std::string>(),
                                   r["id"].get<std::string>());
        };
        return key(a) > key(b);
    });
    return rows;
}

// A ledger with checking, savings, a card, a closed account, a loan with posted interest, and
// rows of every shape: categorized, uncategorized with a memo, transfers (one to the closed
// account), a payee that needs escaping, and loan-interest rows.
struct Book {
    std::string ledger;
    // The group that holds cat_a; cat_b may belong to another.
    std::string group;
    // The first category of the ledger that is not a system one. It doubles as the loan's transfer
    // category.
    std::string cat_a;
    std::string cat_b;
    std::string checking;
    std::string savings;
    std::string card;
    // Closed by the time make_book returns, with one transfer from checking on it.
    std::string old;
    std::string loan;
    // r1, r2 and r3 are checking rows in date order: January with cat_a, February with no category
    // but a memo, and March with cat_b.
    std::string r1;
    std::string r2;
    std::string r3;
    // The id of the outflow leg, the one on checking, of the transfer to savings.
    std::string transfer;
};

class TransactionChangesTest : public ::testing::Test {
  protected:
    // A failed or unknown command is recorded as a test failure but does not stop the test; the
    // caller gets a null JSON value instead of a reply.
    json call(std::string_view name, const json& args) {
        auto reply = invoke(context, name, args);
        EXPECT_TRUE(reply && reply->ok) << name << ": " << (reply ? reply->json : "unknown");
        return reply && reply->ok ? json::parse(reply->json) : json();
    }

    std::string id_of(std::string_view name, const json& args) {
        // value() throws on the null that a failed call returns, so a failed create ends the test
        // here instead of passing on an empty id.
        return call(name, args).value("id", "");
    }

    // A missing category or memo is sent as an explicit null, not left out of the input. Amounts
    // are signed minor units, so -2500 is money leaving the account.
    std::string add(const Book& b, const std::string& account, std::optional<std::string> category,
                    const std::string& payee, int64_t amount, const std::string& date,
                    std::optional<std::string> memo = std::nullopt) {
        return id_of("transaction_create_regular",
                     {{"ledgerId", b.ledger},
                      {"input",
                       {{"account_id", account},
                        {"category_id", category ? json(*category) : json()},
                        {"payee", payee},
                        {"memo", memo ? json(*memo) : json()},
                        {"amount_minor", amount},
                        {"date", date}}}});
    }

    // The extra fields come by value, so adding the name and type leaves the caller's object
    // alone.
    std::string account(const std::string& ledger, const std::string& name, const std::string& type,
                        json more = json::object()) {
        more["name"] = name;
        more["account_type"] = type;
        return id_of("account_create", {{"ledgerId", ledger}, {"input", more}});
    }

    Book make_book(const std::string& name) {
        Book b;
        b.ledger =
            id_of("ledger_create", {{"input", {{"name", name}}}, {"setupMethod", "template"}});
        // No category is created by hand: the template setup supplies them, and the first two
        // ordinary ones are taken. System categories are passed over because later cases rename
        // and delete the chosen ones.
        for (const json& c : call("category_list", {{"ledgerId", b.ledger}})) {
            if (c["is_system_category"].get<bool>()) continue;
            if (b.cat_a.empty()) {
                b.cat_a = c["id"];
                b.group = c["group_id"];
            } else if (b.cat_b.empty()) {
                b.cat_b = c["id"];
            }
        }
        b.checking = account(b.ledger, "Checking", "cash", {{"opening_balance_minor", 100000}});
        b.savings = account(b.ledger, "Savings", "cash", {{"opening_balance_minor", 5000}});
        b.card = account(b.ledger, "Card", "credit");
        b.old = account(b.ledger, "Old", "cash");
        // Needs cat_a, so the accounts are made after the categories have been picked.
        b.loan = account(b.ledger, "Mortgage", "loan", {{"transfer_category_id", b.cat_a}});
        // Dated before the accrual start of 2024-01-01 configured below, so the loan already has a
        // balance when interest begins to run.
        add(b, b.loan, std::nullopt, "Loan taken", -500000, "2023-12-15");
        b.r1 = add(b, b.checking, b.cat_a, "Market", -2500, "2024-01-05");
        b.r2 = add(b, b.checking, std::nullopt, "Cash out", -1000, "2024-02-10", "atm");
        // An accented letter and quote marks, so the text has to survive JSON escaping in both
        // forms of the reply.
        b.r3 = add(b, b.checking, b.cat_b, "Caf\u00e9 \"Zo\"", -4000, "2024-03-01");
        add(b, b.card, b.cat_a, "Market", -1200, "2024-02-11");
        b.transfer =
            call("transaction_create_transfer", {{"ledgerId", b.ledger},
                                                 {"input",
                                                  {{"from_account_id", b.checking},
                                                   {"to_account_id", b.savings},
                                                   {"amount_minor", 700},
                                                   {"date", "2024-02-15"}}}})["outflow_transaction"]
                .value("id", "");
        // Must come before the account is closed. It leaves a row on checking whose counterpart
        // account is closed, and a row on the closed account itself.
        call("transaction_create_transfer", {{"ledgerId", b.ledger},
                                             {"input",
                                              {{"from_account_id", b.checking},
                                               {"to_account_id", b.old},
                                               {"amount_minor", 300},
                                               {"date", "2024-01-20"}}}});
        call("account_close", {{"id", b.old}});
        call("loan_interest_configure", {{"ledgerId", b.ledger},
                                         {"input",
                                          {{"account_id", b.loan},
                                           {"accrual_start_date", "2024-01-01"},
                                           {"payee", "Bank"},
                                           {"initial_rate_micropct", 5000000}}}});
        // The fixed date leaves later months unposted, which a case below then posts with a later
        // date.
        call("loan_interest_materialize_due", {{"ledgerId", b.ledger}, {"asOf", "2024-04-15"}});
        return b;
    }

    // Without an account the key is left out altogether, which asks for the whole ledger.
    json list_args(const Book& b, const std::optional<std::string>& account) {
        json args = {{"ledgerId", b.ledger}};
        if (account) args["accountId"] = *account;
        return args;
    }

    // The reference answer for the tests. It yields no records when the call failed, as call() has
    // then already reported it.
    std::vector<json> plain(json args) {
        json page = call("transaction_list", args);
        return page.is_object() ? page["transactions"].get<std::vector<json>>()
                                : std::vector<json>{};
    }

    json compact(json args) {
        args["compact"] = true;
        return call("transaction_list", args);
    }

    // The sequence and log id are passed on as JSON, just as an earlier reply gave them. The
    // account must be the one that list was read with, since a delta patches only a list of the
    // same scope.
    json changes(const Book& b, const std::optional<std::string>& account, const json& since,
                 const json& log_id) {
        json args = list_args(b, account);
        args["since"] = since;
        args["logId"] = log_id;
        return call("transaction_changes", args);
    }

    // Members are built in this order and destroyed in reverse: the directory exists before the
    // variable that names it is set, and both variables are set before the state opens the default
    // connection. Moving the state up would open it without them.
    TempDir temp;
    ScopedEnv mode{"QUILLMARSH_SERVICE_MODE", "codex-test"};
    ScopedEnv dir{"QUILLMARSH_TEST_DATA_DIR", (temp.path() / "data").string()};
    state::AppState state{db::connection::open_default_connection().value()};
    qm::testing::RecordingSink sink;
    // Refers to the state and the sink, so it has to be declared after both.
    Context context{.state = state, .events = sink};

    db::Connection& db() { return state.lock()->db(); }
};

TEST_F(TransactionChangesTest, CompactListDecodesToThePlainRecords) {
    const Book b = make_book("Home");
    // A second ledger with the same kinds of rows, so a list that ignored its ledger filter would
    // show foreign records.
    const Book other = make_book("Other");
    struct Case {
        const char* name;
        json args;
    };
    // Each case is read twice, plain and compact, with the same arguments. Pages past the end and
    // unknown ids belong here because they must succeed in both forms and agree as well.
    const Case cases[] = {
        {"ledger", {{"ledgerId", b.ledger}}},
        {"account", {{"ledgerId", b.ledger}, {"accountId", b.checking}}},
        {"loan account", {{"ledgerId", b.ledger}, {"accountId", b.loan}}},
        {"second page", {{"ledgerId", b.ledger}, {"page", 2}, {"perPage", 3}}},
        {"account page",
         {{"ledgerId", b.ledger}, {"accountId", b.checking}, {"page", 1}, {"perPage", 2}}},
        {"beyond the last page", {{"ledgerId", b.ledger}, {"page", 99}, {"perPage", 5}}},
        {"category", {{"ledgerId", b.ledger}, {"categoryId", b.cat_a}}},
        {"search", {{"ledgerId", b.ledger}, {"search", "ark"}}},
        {"search, paged", {{"ledgerId", b.ledger}, {"search", "a"}, {"perPage", 2}, {"page", 2}}},
        {"no such account", {{"ledgerId", b.ledger}, {"accountId", "nope"}}},
        {"no such ledger", {{"ledgerId", "nope"}}},
        {"compact false is the plain reply", {{"ledgerId", b.ledger}, {"compact", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto plain_reply = invoke(context, "transaction_list", c.args);
        ASSERT_TRUE(plain_reply && plain_reply->ok);
        json plain_page = json::parse(plain_reply->json);
        // The one case that sets the flag itself has nothing to decode; it only has to come back
        // in the plain shape.
        if (c.args.contains("compact")) {
            EXPECT_TRUE(plain_page.contains("transactions"));
            continue;
        }
        json args = c.args;
        args["compact"] = true;
        json reply = call("transaction_list", args);
        // Compares the records with their values and nulls. This JSON type sorts its keys, so the
        // order of columns does not count here and gets its own check after the loop.
        EXPECT_EQ(decode(reply), plain_page["transactions"].get<std::vector<json>>());
        // A missing key reads as null on both sides, so this also holds for lists without paging
        // as long as the two forms agree.
        EXPECT_EQ(reply["pagination"], plain_page["pagination"]);
        EXPECT_TRUE(reply["sequence"].is_number_integer());
        EXPECT_TRUE(reply["log_id"].is_string());
        // Every dictionary column is named, each a column, even when it has no text.
        EXPECT_EQ(reply["dictionaries"].size(), 17u);
    }

    // The columns are the record's keys in the plain reply's order.
    auto plain_reply = invoke(context, "transaction_list", {{"ledgerId", b.ledger}});
    ASSERT_TRUE(plain_reply && plain_reply->ok);
    // The ordered type keeps the keys as the reply wrote them, where the default type would sort
    // them.
    const auto ordered = nlohmann::ordered_json::parse(plain_reply->json);
    std::vector<std::string> keys;
    for (const auto& [key, value] : ordered["transactions"][0].items()) keys.push_back(key);
    EXPECT_EQ(compact({{"ledgerId", b.ledger}})["columns"].get<std::vector<std::string>>(), keys);

    // The fixture holds what the decoding must get right.
    const std::vector<json> rows = plain({{"ledgerId", b.ledger}});
    // Without these checks the comparisons above could pass on a book that had lost the awkward
    // rows.
    auto any = [&](auto&& test) { return std::any_of(rows.begin(), rows.end(), test); };
    EXPECT_TRUE(any([](const json& r) { return r["category_id"].is_null(); }));
    // Found on checking's leg of the transfer to "Old"; the closed account's own leg satisfies the
    // next check.
    EXPECT_TRUE(any([](const json& r) { return r["transfer_account_is_closed"] == true; }));
    EXPECT_TRUE(any([](const json& r) { return r["account_is_closed"] == true; }));
    EXPECT_TRUE(any([](const json& r) { return r["loan_interest_posting_id"].is_string(); }));
    EXPECT_TRUE(any([](const json& r) { return r["payee"] == "Caf\u00e9 \"Zo\""; }));
    EXPECT_FALSE(any([&](const json& r) { return r["ledger_id"] == other.ledger; }));
}

// One write the page can make (or the assistant, through the same domain operations), with what
// it must leave behind before the lists are read.
struct WriteCase {
    const char* name;
    // Runs before the baseline lists are read, so its changes are already in them and stay out of
    // the delta. Null when make_book is enough.
    std::function<void(const Book&)> prepare;
    std::function<void(const Book&)> write;
    // At most this many rows in the checking account's delta; the rest of a list is not resent.
    size_t most_checking_rows = SIZE_MAX;
    // Whether the checking delta must carry balances alone (a back-dated change).
    bool checking_balances = false;
};

// Each case gets a book of its own, then goes through the same steps: prepare, read the compact
// list of four scopes, write, fetch the changes for each scope, patch the old list and compare it
// with a fresh plain one. Equality catches a change that was left out; the row limits catch a
// delta that resends too much.
TEST_F(TransactionChangesTest, PatchingTheLastListWithTheChangesGivesTheFreshList) {
    TempDir files;
    const std::string bank_csv = (files.path() / "bank.csv").string();
    if (std::FILE* f = std::fopen(bank_csv.c_str(), "wb")) {
        std::fputs("Date,Description,Amount\n2024-02-02,Coffee,-3.50\n2024-03-20,Refund,12.00\n",
                   f);
        std::fclose(f);
    }
    // Handed to the import and revert operations, which keep their snapshots next to the CSV file
    // instead of in the data directory.
    auto snapshot_dir = [&]() -> Result<fs::path> { return files.path(); };
    // Carries the import id from the prepare step of the revert case to its write step. Each
    // import overwrites it.
    json last_import;
    // The assertions inside return from this lambda only, so the main loop looks for a fatal
    // failure after each step.
    auto import_rows = [&](const Book& b) {
        // One row falls before the dated checking rows of the book and has no category; the other
        // falls after them and has one.
        json rows = {{{"date", "2024-01-03"}, {"payee", "Imported A"}, {"amount_minor", -111}},
                     {{"date", "2024-03-03"},
                      {"payee", "Imported B"},
                      {"amount_minor", -222},
                      {"category_id", b.cat_b}}};
        // The operation takes a document from the project's own strict reader, so the JSON is
        // written out as text and parsed again.
        auto parsed = qm::json::parse_strict(json({{"ledger_id", b.ledger},
                                                   {"account_id", b.checking},
                                                   {"dry_run", false},
                                                   {"rows", rows}})
                                                 .dump());
        ASSERT_TRUE(parsed.has_value());
        auto outcome = mcp::tools::write::run_import_transactions(db(), *parsed, snapshot_dir);
        ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
        last_import = outcome->first;
    };

    // The trailing values are the row limit and whether balances must be sent for checking. The
    // back-dated create uses both: its row of 2023-06-01 precedes the book's dated rows, so one
    // full row is sent, while the later rows differ only in running balance and come as balances.
    const WriteCase cases[] = {
        {"create", nullptr,
         [&](const Book& b) { add(b, b.checking, b.cat_a, "New", -10, "2024-12-31"); }, 1},
        {"create back-dated", nullptr,
         [&](const Book& b) { add(b, b.checking, b.cat_a, "Early", -10, "2023-06-01"); }, 1, true},
        {"edit amount and payee", nullptr,
         [&](const Book& b) {
             // The amount goes from -2500 to -2600, so the running balance of the later checking
             // rows drops by 100. Only the edited row may be resent; the others come as balances.
             call("transaction_update_regular",
                  {{"ledgerId", b.ledger},
                   {"id", b.r1},
                   {"input", {{"amount_minor", -2600}, {"payee", "Market Hall"}}}});
         },
         1, true},
        {"move to another account", nullptr,
         [&](const Book& b) {
             // For checking the row is gone, so the delta may carry no rows at all and has to name
             // it as removed. For savings the same write is a new row.
             call("transaction_update_regular",
                  {{"ledgerId", b.ledger}, {"id", b.r3}, {"input", {{"account_id", b.savings}}}});
         },
         0},
        {"delete", nullptr,
         [&](const Book& b) {
             call("transaction_delete", {{"ledgerId", b.ledger}, {"id", b.r3}});
         },
         0},
        {"transfer create", nullptr,
         [&](const Book& b) {
             // One write that touches two accounts. The leg on checking is dated 2024-01-02, ahead
             // of r1, so the balances after it move too.
             call("transaction_create_transfer", {{"ledgerId", b.ledger},
                                                  {"input",
                                                   {{"from_account_id", b.savings},
                                                    {"to_account_id", b.checking},
                                                    {"amount_minor", 50},
                                                    {"date", "2024-01-02"}}}});
         },
         1, true},
        {"convert to transfer", nullptr,
         [&](const Book& b) {
             // The new counterpart lies on the card, which has no scope of its own; the ledger
             // scope checks it.
             call("transaction_convert_to_transfer", {{"ledgerId", b.ledger},
                                                      {"id", b.r2},
                                                      {"input",
                                                       {{"from_account_id", b.checking},
                                                        {"to_account_id", b.card},
                                                        {"amount_minor", 1000},
                                                        {"date", "2024-02-10"}}}});
         }},
        {"convert to regular", nullptr,
         [&](const Book& b) {
             // Starts from the outflow leg on checking; the savings scope checks what becomes of
             // the other leg.
             call("transaction_convert_to_regular", {{"ledgerId", b.ledger},
                                                     {"id", b.transfer},
                                                     {"input", {{"category_id", b.cat_b}}}});
         }},
        {"bulk update", nullptr,
         [&](const Book& b) {
             // A memo changes no balance, so the two edited rows are the most that checking may
             // receive.
             call("transaction_bulk_update",
                  {{"ledgerId", b.ledger},
                   {"input", {{"transaction_ids", {b.r1, b.r2}}, {"memo", "bulk"}}}});
         },
         2},
        {"bulk move", nullptr,
         [&](const Book& b) {
             // The ledger scope keeps both rows under another account, while the checking scope
             // has to lose them.
             call("transaction_bulk_update",
                  {{"ledgerId", b.ledger},
                   {"input", {{"transaction_ids", {b.r1, b.r2}}, {"account_id", b.card}}}});
         }},
        {"bulk delete", nullptr,
         [&](const Book& b) {
             call("transaction_bulk_delete",
                  {{"ledgerId", b.ledger}, {"transactionIds", {b.r1, b.r2}}});
         },
         0},
        {"cleared and reconciled", nullptr,
         [&](const Book& b) {
             // Two writes hit the same rows, yet the limit stays at 2: the delta describes the
             // state reached, not each step on the way.
             call("transaction_bulk_set_cleared",
                  {{"ledgerId", b.ledger}, {"transactionIds", {b.r1, b.r2}}});
             call("transaction_reconcile_cleared",
                  {{"ledgerId", b.ledger}, {"accountId", b.checking}});
         },
         2},
        {"account rename", nullptr,
         [&](const Book& b) {
             // The records carry the account's name, so one change to the account alters each of
             // its rows. That is why no row limit is set.
             call("account_update", {{"id", b.checking}, {"input", {{"name", "Main"}}}});
         }},
        {"transfer account rename and close", nullptr,
         [&](const Book& b) {
             // Seen from checking, this alters the transfer row whose counterpart is savings,
             // though no transaction was edited.
             call("account_update", {{"id", b.savings}, {"input", {{"name", "Reserve"}}}});
             call("account_close", {{"id", b.savings}});
         }},
        {"account reopen", nullptr,
         [&](const Book& b) {
             call("account_reopen", {{"id", b.old}});
         }},
        {"account delete", nullptr,
         [&](const Book& b) {
             // The savings scope is still read afterwards with the deleted account's id, and must
             // give a complete delta that leads to the same list as a fresh read.
             call("account_delete", {{"id", b.savings}});
         }},
        {"category rename", nullptr,
         [&](const Book& b) {
             call("category_update", {{"id", b.cat_a}, {"input", {{"name", "Food"}}}});
         }},
        {"category delete with reassignment", nullptr,
         [&](const Book& b) {
             // r3 is in cat_b, so it has to show up in the delta under cat_a although only a
             // category was deleted.
             call("category_delete", {{"id", b.cat_b}, {"reassignToCategoryId", b.cat_a}});
         }},
        {"category group rename", nullptr,
         [&](const Book& b) {
             // A limit of 0 together with an equal list holds only while the records say nothing
             // of the group's name. If that were added to them, this limit would have to change.
             call("category_group_update", {{"id", b.group}, {"input", {{"name", "Bills"}}}});
         },
         0},
        {"bank import", nullptr,
         [&](const Book& b) {
             call("import_csv_execute", {{"ledgerId", b.ledger},
                                         {"accountId", b.checking},
                                         {"filePath", bank_csv},
                                         {"dateFormat", "YMD"}});
         }},
        {"statement import", nullptr, [&](const Book& b) { import_rows(b); }},
        {"statement import reverted", [&](const Book& b) { import_rows(b); },
         [&](const Book& b) {
             // Relies on the prepare step having filled last_import. The imported rows are then
             // part of the baseline and must come out of it.
             auto parsed =
                 qm::json::parse_strict(json({{"ledger_id", b.ledger},
                                              {"import_id", last_import.value("import_id", "")},
                                              {"dry_run", false}})
                                            .dump());
             ASSERT_TRUE(parsed.has_value());
             auto outcome = mcp::tools::write::run_revert_import(db(), *parsed, snapshot_dir);
             ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
         }},
        {"recurring catch-up",
         [&](const Book& b) {
             // The start lies far ahead so that nothing is due when the rule is created. The SQL
             // then moves it back, still before the baseline is read, so the missed occurrences
             // are created by the write step. The update has no WHERE clause, which works because
             // no other case creates a rule.
             call("recurring_transaction_create", {{"ledgerId", b.ledger},
                                                   {"input",
                                                    {{"rule_kind", "regular"},
                                                     {"source_account_id", b.checking},
                                                     {"category_id", b.cat_a},
                                                     {"payee", "Rent"},
                                                     {"amount_minor", -900},
                                                     {"start_date", "2099-01-01"},
                                                     {"interval_count", 1},
                                                     {"interval_unit", "month"}}}});
             // Due from 2024 on: as if the program had not run for a while.
             ASSERT_TRUE(db().execute("UPDATE recurring_transactions SET start_date = "
                                      "'2024-01-15', next_date = '2024-01-15', anchor_day = 15")
                             .has_value());
         },
         [&](const Book& b) {
             // Takes no date, unlike the loan calls, so the case sets no limit on how many rows
             // appear.
             call("recurring_transaction_materialize_due", {{"ledgerId", b.ledger}});
         }},
        {"loan interest posted", nullptr,
         [&](const Book& b) {
             // make_book posted interest as of 2024-04-15, so this later date adds postings to
             // those in the baseline.
             call("loan_interest_materialize_due",
                  {{"ledgerId", b.ledger}, {"asOf", "2024-08-15"}});
         }},
        {"loan payment back-dated and interest recalculated", nullptr,
         [&](const Book& b) {
             // The payment falls inside a period whose interest is already posted, so the
             // recalculation has posted rows to correct. Its date matches the one make_book used,
             // which keeps later months out of it.
             call("transaction_create_transfer", {{"ledgerId", b.ledger},
                                                  {"input",
                                                   {{"from_account_id", b.checking},
                                                    {"to_account_id", b.loan},
                                                    {"amount_minor", 20000},
                                                    {"date", "2024-01-10"}}}});
             call("loan_interest_recalculate_apply",
                  {{"accountId", b.loan}, {"asOf", "2024-04-15"}});
         }},
    };

    int n = 0;
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Book b = make_book(fmt::format("Book {}", ++n));
        if (c.prepare) c.prepare(b);
        // A failed assertion in a lambda ends only that lambda. Without this check the case would
        // carry on with a half-made book.
        if (::testing::Test::HasFatalFailure()) return;

        struct Scope {
            const char* name;
            std::optional<std::string> account;
            std::vector<json> rows;
            json sequence;
            json log_id;
        };
        // The card and the closed account are covered through the ledger scope. The remaining
        // fields are filled by the loop below.
        std::vector<Scope> scopes = {{"ledger", std::nullopt},
                                     {"checking", b.checking},
                                     {"savings", b.savings},
                                     {"loan", b.loan}};
        for (Scope& scope : scopes) {
            // Read between prepare and write, with rows, sequence and log id from a single reply,
            // so the delta covers just the write.
            json full = compact(list_args(b, scope.account));
            scope.rows = decode(full);
            scope.sequence = full["sequence"];
            scope.log_id = full["log_id"];
        }

        c.write(b);
        if (::testing::Test::HasFatalFailure()) return;

        for (const Scope& scope : scopes) {
            SCOPED_TRACE(scope.name);
            json delta = changes(b, scope.account, scope.sequence, scope.log_id);
            // Fatal, because an incomplete reply has no rows, removals or balances to patch with.
            ASSERT_EQ(delta["complete"], true);
            EXPECT_EQ(patch(scope.rows, delta), plain(list_args(b, scope.account)));
            if (scope.account == b.checking) {
                EXPECT_LE(delta["rows"].size(), c.most_checking_rows);
                if (c.checking_balances) {
                    EXPECT_FALSE(delta["balances"].empty());
                }
            }
            // Asking again from the new sequence finds nothing.
            json again = changes(b, scope.account, delta["sequence"], delta["log_id"]);
            // A missing key would read as null, which is not equal to an empty array, so this also
            // shows that all three lists are present.
            EXPECT_EQ(again["rows"], json::array());
            EXPECT_EQ(again["removed"], json::array());
            EXPECT_EQ(again["balances"], json::array());
        }
    }
}

TEST_F(TransactionChangesTest, TheLogSaysWhenItCannotAnswer) {
    const Book b = make_book("Home");
    json full = compact(list_args(b, b.checking));
    const int64_t sequence = full["sequence"];
    const std::string log_id = full["log_id"];
    add(b, b.checking, b.cat_a, "Later", -10, "2024-06-01");
    // A lower bound: the write above moved the sequence on by at least one.
    const int64_t now = sequence + 1;

    // Compares the whole object, so a refusal may hold these three keys and nothing else. The
    // sequence is taken from the reply itself and so fits by definition; its real check is the
    // bound below, which the -1 of a missing key fails.
    auto incomplete = [&](const json& reply, const std::string& expected_log) {
        EXPECT_EQ(reply, json({{"complete", false},
                               {"sequence", reply.value("sequence", int64_t{-1})},
                               {"log_id", expected_log}}));
        EXPECT_GE(reply.value("sequence", int64_t{-1}), now);
    };
    {
        SCOPED_TRACE("another log's id");
        incomplete(changes(b, b.checking, sequence, "0123456789abcdef"), log_id);
    }
    {
        SCOPED_TRACE("a sequence beyond the current one");
        json current = changes(b, b.checking, sequence, log_id);
        // One past the sequence just reported, which the log has not reached yet.
        incomplete(changes(b, b.checking, current["sequence"].get<int64_t>() + 1, log_id), log_id);
    }
    {
        SCOPED_TRACE("a sequence below the floor");
        // With a log that starts at sequence + 1, asking from sequence is one too early, while
        // asking from the floor itself is still answered.
        ASSERT_TRUE(
            db().execute("UPDATE transaction_change_log SET floor = ?1", sequence + 1).has_value());
        incomplete(changes(b, b.checking, sequence, log_id), log_id);
        EXPECT_EQ(changes(b, b.checking, sequence + 1, log_id)["complete"], true);
        // Put back because the next block asks from the original sequence again.
        ASSERT_TRUE(db().execute("UPDATE transaction_change_log SET floor = 0").has_value());
    }
    {
        SCOPED_TRACE("more rows than the caller takes, counting those an account's rename rewrites");
        json args = list_args(b, b.checking);
        args["since"] = sequence;
        args["logId"] = log_id;
        // One row has changed so far. That is over a limit of 0 but within a limit of 1, so the
        // limit is inclusive.
        args["maxRows"] = 0;
        incomplete(call("transaction_changes", args), log_id);
        args["maxRows"] = 1;
        EXPECT_EQ(call("transaction_changes", args)["rows"].size(), 1u);
        // Now the account's other rows count as changed too, so the limit of 1 that was enough a
        // moment ago is exceeded, while 100 still fits.
        call("account_update", {{"id", b.checking}, {"input", {{"name", "Everyday"}}}});
        incomplete(call("transaction_changes", args), log_id);
        args["maxRows"] = 100;
        EXPECT_GT(call("transaction_changes", args)["rows"].size(), 3u);
    }
    {
        SCOPED_TRACE("a deleted ledger");
        const Book gone = make_book("Gone");
        json before = compact(list_args(gone, std::nullopt));
        call("ledger_delete", {{"id", gone.ledger}});
        // The id expected here was read from another ledger's list: the log id belongs to the
        // database, not to a ledger.
        incomplete(changes(gone, std::nullopt, before["sequence"], before["log_id"]), log_id);
        EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM transaction_changes WHERE ledger_id = '" +
                                      gone.ledger + "'"),
                  0);
    }
    {
        SCOPED_TRACE("restored from a backup of this very database");
        const std::string backup = call("app_backup_now", json::object())["path"];
        // Restored straight after the backup, so the rows are the same and only the identity of
        // the log differs. The old id must be refused even with a current sequence, and the new
        // one accepted.
        call("app_restore_from_backup", {{"backupPath", backup}});
        json restored = compact(list_args(b, b.checking));
        EXPECT_NE(restored["log_id"], log_id);
        incomplete(changes(b, b.checking, restored["sequence"], log_id), restored["log_id"]);
        EXPECT_EQ(changes(b, b.checking, restored["sequence"], restored["log_id"])["complete"],
                  true);
    }
    {
        SCOPED_TRACE("local data reset");
        // An unknown ledger is enough here, since its empty list still carries the log id.
        json before = compact({{"ledgerId", "any"}});
        call("app_reset_local_data", json::object());
        json after = compact({{"ledgerId", "any"}});
        EXPECT_NE(after["log_id"], before["log_id"]);
    }
}

}  // namespace
}  // namespace qm::commands
