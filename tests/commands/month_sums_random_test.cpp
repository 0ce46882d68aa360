// Thousands of mixed writes through the page's commands on one ledger. After every write the
// budget adds up (in a sample of months after each write, in every month of the rows' years and
// the year after at the end of each batch): Available to Budget plus the categories' balances
// is the money the budget holds, and the money of the cash and credit accounts that a category
// or Available to Budget holds (transfers with the loan and tracking accounts in both
// directions counted once, on the budget's side), each category's available is the carry-over
// rule's, and every stored budget row holds its month's activity and available by that rule. After
// every batch the month summaries read from the stored month sums must also equal the summaries
// summed from the rows themselves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/repositories/transactions.h"
#include "domain/budgets/budgets.h"
#include "domain/budgets/monthly_summary.h"
#include "support/budget_rule.h"
#include "support/command_test.h"
#include "support/seed.h"
#include "support/test_db.h"
#include "types/timestamps.h"

namespace qm::domain::budgets::monthly_summary {
namespace {

using nlohmann::json;
using namespace std::chrono;

class MonthSumsRandomized : public qm::testing::CommandTest {
  protected:
    void SetUp() override {
        qm::testing::seed_ledger(db(), "L");
        for (int g = 0; g < 3; ++g) {
            json group = ok("category_group_create",
                            json{{"ledgerId", "L"}, {"name", fmt::format("Group {}", g)}}.dump());
            groups_.push_back(group["id"]);
            for (int c = 0; c < 3; ++c) add_category();
        }
        // Transfers with the tracking and loan accounts affect the budget; between two of them
        // they do not.
        for (const char* type : {"cash", "cash", "credit", "tracking", "tracking", "loan", "loan"})
            add_account(type);
        ASSERT_EQ(accounts_.size(), 7u);
    }

    void add_account(const std::string& type) {
        json input = {{"name", fmt::format("Account {}", ++serial_)}, {"account_type", type}};
        if (type == "tracking" || type == "loan") {
            input["transfer_category_id"] = categories_[pick(categories_.size())];
        }
        if (pick(2) == 0) input["opening_balance_minor"] = amount();
        auto reply = call_json("account_create", {{"ledgerId", "L"}, {"input", input}});
        if (reply) accounts_.push_back((*reply)["id"]);
    }

    void add_category() {
        auto reply = call_json("category_create", {{"ledgerId", "L"},
                                                   {"groupId", groups_[pick(groups_.size())]},
                                                   {"name", fmt::format("Cat {}", ++serial_)}});
        if (reply) categories_.push_back((*reply)["id"]);
    }

    // The reply's value, or none when the command refused (refusals are part of the mix).
    std::optional<json> call_json(const std::string& name, const json& args) {
        commands::Reply reply = call(name, args.dump());
        if (!reply.ok) return std::nullopt;
        ++succeeded_[name];
        return json::parse(reply.json);
    }

    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

    int64_t amount() {
        if (pick(50) == 0) return 0;
        const int64_t size = std::uniform_int_distribution<int64_t>(1, 50000)(rng_);
        return pick(4) == 0 ? size : -size;
    }

    // Mostly two years around the month asked for most; now and then the last months a date
    // can have.
    std::string date() {
        if (pick(40) == 0) return fmt::format("9999-{:02}-{:02}", 11 + pick(2), 1 + pick(30));
        return fmt::format("{}-{:02}-{:02}", 2023 + pick(2), 1 + pick(12), 1 + pick(28));
    }

    std::pair<int32_t, int32_t> month() {
        if (pick(30) == 0) return {9999, static_cast<int32_t>(11 + pick(2))};
        return {static_cast<int32_t>(2023 + pick(2)), static_cast<int32_t>(1 + pick(12))};
    }

    // A user category or one of the system categories that take rows (inflow, asset
    // adjustment).
    std::string any_category() {
        const size_t i = pick(categories_.size() + system_categories_.size());
        return i < categories_.size() ? categories_[i] : system_categories_[i - categories_.size()];
    }

    json category() {
        if (pick(6) == 0) return nullptr;
        return any_category();
    }

    std::string account() { return accounts_[pick(accounts_.size())]; }

    std::vector<std::string> rows(bool transfers, size_t count) {
        auto stmt = db().prepare(transfers ? "SELECT id FROM transactions WHERE transfer_pair_id "
                                             "IS NOT NULL ORDER BY random() LIMIT ?1"
                                           : "SELECT id FROM transactions WHERE transfer_pair_id "
                                             "IS NULL ORDER BY random() LIMIT ?1");
        std::vector<std::string> ids;
        if (!stmt) return ids;
        stmt->bind(1, static_cast<int64_t>(count));
        while (stmt->step().value_or(false)) ids.push_back(stmt->text(0).value_or(""));
        return ids;
    }

    // One write of a random kind; refused ones change nothing.
    void write() {
        const std::vector<std::string> one = rows(false, 1);
        const std::vector<std::string> transfer = rows(true, 1);
        switch (pick(21)) {
            case 0:
            case 1:
            case 2:
            case 3:
            case 4:
                call_json("transaction_create_regular", {{"ledgerId", "L"},
                                                         {"input",
                                                          {{"account_id", account()},
                                                           {"category_id", category()},
                                                           {"payee", "Shop"},
                                                           {"memo", nullptr},
                                                           {"amount_minor", amount()},
                                                           {"date", date()}}}});
                break;
            case 5:
            case 6: {
                if (one.empty()) break;
                json input = json::object();
                switch (pick(4)) {
                    case 0:
                        input["amount_minor"] = amount();
                        break;
                    case 1:
                        input["date"] = date();
                        break;
                    case 2:
                        input["category_id"] = category();
                        break;
                    default:
                        input["account_id"] = account();
                }
                call_json("transaction_update_regular",
                          {{"ledgerId", "L"}, {"id", one[0]}, {"input", input}});
                break;
            }
            case 7:
                if (!one.empty())
                    call_json("transaction_delete", {{"ledgerId", "L"}, {"id", one[0]}});
                break;
            case 8:
                call_json("transaction_create_transfer", {{"ledgerId", "L"},
                                                          {"input",
                                                           {{"from_account_id", account()},
                                                            {"to_account_id", account()},
                                                            {"amount_minor", -amount()},
                                                            {"date", date()},
                                                            {"memo", nullptr}}}});
                break;
            case 9: {
                if (transfer.empty()) break;
                json input =
                    pick(2) == 0 ? json{{"amount_minor", amount()}} : json{{"date", date()}};
                call_json("transaction_update_transfer",
                          {{"ledgerId", "L"}, {"id", transfer[0]}, {"input", input}});
                break;
            }
            case 10:
                if (!transfer.empty() && pick(2) == 0) {
                    call_json("transaction_delete", {{"ledgerId", "L"}, {"id", transfer[0]}});
                } else if (!transfer.empty()) {
                    call_json("transaction_convert_to_regular",
                              {{"ledgerId", "L"},
                               {"id", transfer[0]},
                               {"input", {{"category_id", category()}, {"date", date()}}}});
                }
                break;
            case 11:
                if (one.empty()) break;
                call_json("transaction_convert_to_transfer", {{"ledgerId", "L"},
                                                              {"id", one[0]},
                                                              {"input",
                                                               {{"from_account_id", account()},
                                                                {"to_account_id", account()},
                                                                {"amount_minor", -amount()},
                                                                {"date", date()},
                                                                {"memo", nullptr}}}});
                break;
            case 12: {
                const std::vector<std::string> some = rows(pick(3) == 0, 1 + pick(6));
                if (pick(2) == 0) {
                    call_json("transaction_bulk_delete",
                              {{"ledgerId", "L"}, {"transactionIds", some}});
                } else {
                    json input = {{"transaction_ids", some}};
                    if (pick(2) == 0) {
                        input["category_id"] = any_category();
                    } else {
                        input["account_id"] = account();
                    }
                    call_json("transaction_bulk_update", {{"ledgerId", "L"}, {"input", input}});
                }
                break;
            }
            case 13:
                if (!one.empty()) {
                    call_json(
                        "transaction_bulk_make_transfer",
                        {{"ledgerId", "L"}, {"transactionIds", one}, {"toAccountId", account()}});
                }
                break;
            case 14:
            case 15: {
                const auto [year, month_number] = month();
                call_json("budget_update_amount", {{"ledgerId", "L"},
                                                   {"categoryId", any_category()},
                                                   {"year", year},
                                                   {"month", month_number},
                                                   {"budgetedMinor", -amount()}});
                break;
            }
            case 16: {
                const auto [year, month_number] = month();
                if (pick(2) == 0) {
                    call_json("budget_copy_from_previous",
                              {{"ledgerId", "L"}, {"year", year}, {"month", month_number}});
                } else {
                    const char* types[] = {"avg_spent_3m", "cover_spending", "reset_to_zero",
                                           "budgeted_last_month"};
                    call_json("budget_bulk_calculate_historical",
                              {{"ledgerId", "L"},
                               {"calculationType", types[pick(4)]},
                               {"year", year},
                               {"month", month_number}});
                }
                break;
            }
            case 17:
                // The writers beside the page's row commands, now and then.
                switch (pick(12)) {
                    case 0:
                        import_bank_file();
                        break;
                    case 1:
                        add_recurring_rule();
                        break;
                    case 2:
                        post_loan_interest();
                        break;
                    case 3:
                        restore_a_backup();
                        break;
                    case 4:
                        // A hidden category keeps its money.
                        call_json("category_set_hidden",
                                  {{"id", categories_[pick(categories_.size())]},
                                   {"isHidden", pick(2) == 0}});
                        break;
                    default:
                        break;
                }
                break;
            default:
                // Deletions of whole accounts and categories, and new ones to take their place.
                if (pick(24) != 0) {
                    call_json(
                        "transaction_set_cleared",
                        {{"ledgerId", "L"}, {"id", one.empty() ? "" : one[0]}, {"cleared", true}});
                } else if (pick(2) == 0 && accounts_.size() > 3) {
                    const size_t i = pick(accounts_.size());
                    if (!call_json("account_delete", {{"id", accounts_[i]}})) break;
                    accounts_.erase(accounts_.begin() + static_cast<std::ptrdiff_t>(i));
                    const char* types[] = {"cash", "credit", "tracking", "loan"};
                    add_account(types[pick(4)]);
                } else if (categories_.size() > 4) {
                    const size_t i = pick(categories_.size());
                    const size_t into = (i + 1 + pick(categories_.size() - 1)) % categories_.size();
                    if (!call_json("category_delete",
                                   {{"id", categories_[i]},
                                    {"reassignToCategoryId", categories_[into]}})) {
                        break;
                    }
                    categories_.erase(categories_.begin() + static_cast<std::ptrdiff_t>(i));
                    add_category();
                }
        }
    }

    void import_bank_file() {
        std::string file = "Date,Payee,Amount\n";
        for (size_t i = 0, rows = 1 + pick(6); i < rows; ++i) {
            const int64_t cents = amount();
            file += fmt::format("{:02}/{:02}/{},Bank {},{}{}.{:02}\n", 1 + pick(12), 1 + pick(28),
                                2023 + pick(2), pick(4), cents < 0 ? "-" : "",
                                std::abs(cents) / 100, std::abs(cents) % 100);
        }
        const auto path = temp_.path() / fmt::format("bank-{}.csv", ++serial_);
        std::ofstream(path, std::ios::binary) << file;
        call_json("import_csv_execute", {{"ledgerId", "L"},
                                         {"accountId", account()},
                                         {"filePath", path.string()},
                                         {"dateFormat", "MDY"}});
    }

    // A monthly rule from a day in the rows' years; it enters its occurrences up to today as it
    // is made.
    void add_recurring_rule() {
        json input = {{"rule_kind", "regular"},        {"source_account_id", account()},
                      {"category_id", any_category()}, {"payee", "Standing order"},
                      {"amount_minor", amount()},      {"start_date", date()},
                      {"interval_count", 1},           {"interval_unit", "month"}};
        if (pick(3) == 0) {
            input.erase("category_id");
            input["rule_kind"] = "transfer";
            input["destination_account_id"] = account();
            input["amount_minor"] = 1 + pick(50000);
        }
        call_json("recurring_transaction_create", {{"ledgerId", "L"}, {"input", input}});
    }

    void post_loan_interest() {
        for (const std::string& id : accounts_) {
            call_json("loan_interest_configure", {{"ledgerId", "L"},
                                                  {"input",
                                                   {{"account_id", id},
                                                    {"accrual_start_date", "2023-01-01"},
                                                    {"payee", "Lender"},
                                                    {"initial_rate_micropct", 6500000}}}});
        }
        call_json("loan_interest_materialize_due", {{"ledgerId", "L"}, {"asOf", "2024-12-31"}});
    }

    // A backup whose budget rows hold figures of no rule at all: the restore computes them
    // anew.
    void restore_a_backup() {
        ASSERT_TRUE(db().execute("UPDATE budgets SET available_minor = 7, activity_minor = 7"));
        auto backup = call_json("app_backup_now", json::object());
        ASSERT_TRUE(backup.has_value());
        ASSERT_TRUE(call_json("app_restore_from_backup", {{"backupPath", (*backup)["path"]}}));
    }

    // Every month of the rows' years and the year after, and one before them.
    static std::vector<qm::testing::BudgetRule::Month> months_adding_up() {
        std::vector<qm::testing::BudgetRule::Month> out = {{2022, 12}};
        for (int64_t year = 2023; year <= 2025; ++year) {
            for (int64_t month = 1; month <= 12; ++month) out.push_back({year, month});
        }
        return out;
    }

    // After a write, every budget row and a sample of the months: the ends of the rows' years
    // and a few at random (a month summary is the costly part); after a batch, every month.
    int check_budget_adds_up(bool every_month) {
        const qm::testing::BudgetRule rule(db(), "L");
        std::vector<qm::testing::BudgetRule::Month> months = {{2022, 12}, {2025, 12}};
        if (every_month) {
            months = months_adding_up();
            months.insert(months.end(), {{9999, 11}, {9999, 12}, {10000, 1}});
        } else {
            for (int i = 0; i < 2; ++i) {
                const auto [year, month_number] = month();
                months.push_back({year, month_number});
            }
        }
        return rule.budget_rows_off_rule(db()) + rule.months_not_adding_up(db(), months) +
               rule.months_off_the_accounts(db(), months);
    }

    // The months compared after a batch: a few at random, the ends of the rows' years, one
    // before every row and the last months a date can have.
    std::vector<std::pair<int32_t, int32_t>> months_to_compare() {
        std::vector<std::pair<int32_t, int32_t>> out = {
            {2022, 12}, {2023, 1}, {2024, 12}, {9999, 12}, {10000, 1}};
        for (int i = 0; i < 4; ++i) out.push_back(month());
        return out;
    }

    // "kind: message" of an error, or the summary's JSON text.
    static std::string outcome(const Result<MonthSummary>& summary) {
        if (!summary) return summary.error().display();
        return qm::json::to_json_text(*summary);
    }

    int compare_summaries() {
        int differences = 0;
        for (const auto& [year, month_number] : months_to_compare()) {
            const std::string stored = outcome(get_month_summary(db(), "L", year, month_number));
            const std::string defined =
                outcome(get_month_summary_from_rows(db(), "L", year, month_number));
            if (stored != defined) {
                ++differences;
                ADD_FAILURE() << year << "-" << month_number << "\nstored:  " << stored
                              << "\ndefined: " << defined;
            }
        }
        return differences;
    }

    qm::testing::TempDir temp_;
    qm::testing::ScopedEnv mode_{"QUILLMARSH_SERVICE_MODE", "codex-test"};
    qm::testing::ScopedEnv dir_{"QUILLMARSH_TEST_DATA_DIR", (temp_.path() / "data").string()};
    types::timestamps::ScopedToday today_{2024y / December / 31d};
    std::mt19937_64 rng_{20240619};
    std::vector<std::string> accounts_;
    std::vector<std::string> groups_;
    // User categories only; the system ones are never deleted.
    std::vector<std::string> categories_;
    const std::vector<std::string> system_categories_ = {"L-inflow", "L-asset-adjustment"};
    int serial_ = 0;
    // Per command, how many of its calls went through.
    std::map<std::string, int> succeeded_;
};

TEST_F(MonthSumsRandomized, TheBudgetAddsUpAfterEveryWrite) {
    constexpr int batches = 40;
    constexpr int writes_per_batch = 60;
    int differences = 0;
    for (int batch = 0; batch < batches; ++batch) {
        SCOPED_TRACE(batch);
        for (int i = 0; i < writes_per_batch && differences == 0; ++i) {
            write();
            differences += check_budget_adds_up(false);
        }
        differences += check_budget_adds_up(true);
        differences += compare_summaries();
        if (differences > 0) break;
    }
    EXPECT_EQ(differences, 0);
    // The mix did reach the months compared. The ids are random, so the rows the deletions pick
    // (and the count left at the end, about 120 to 200) vary from run to run.
    EXPECT_GT(qm::testing::query_int(db(), "SELECT COUNT(*) FROM transactions"), 60);
    EXPECT_GT(qm::testing::query_int(db(), "SELECT COUNT(*) FROM budgets"), 50);
    // Every kind of write went through now and then: a kind that the commands always refused
    // would leave its path unchecked.
    for (const char* name : {"transaction_create_regular",
                             "transaction_update_regular",
                             "transaction_delete",
                             "transaction_create_transfer",
                             "transaction_update_transfer",
                             "transaction_convert_to_regular",
                             "transaction_convert_to_transfer",
                             "transaction_bulk_delete",
                             "transaction_bulk_update",
                             "transaction_bulk_make_transfer",
                             "budget_update_amount",
                             "budget_copy_from_previous",
                             "budget_bulk_calculate_historical",
                             "account_delete",
                             "category_delete",
                             "category_set_hidden",
                             "import_csv_execute",
                             "recurring_transaction_create",
                             "loan_interest_materialize_due",
                             "app_restore_from_backup"}) {
        // At least once: with random ids a rare kind (a category deletion) may pass only once.
        EXPECT_GE(succeeded_[name], 1) << name;
    }
    // The summaries were read from the sums, not from their fallback: no sum of these amounts
    // leaves 64 bits.
    EXPECT_GT(qm::testing::query_int(db(), "SELECT COUNT(*) FROM category_month_sums"), 100);
    EXPECT_EQ(qm::testing::query_int(db(),
                                     "SELECT COUNT(*) FROM category_month_sums WHERE "
                                     "activity_minor IS NULL OR activity_through_minor IS "
                                     "NULL OR budgeted_through_minor IS NULL OR available_minor IS "
                                     "NULL OR overspent_through_minor IS NULL"),
              0);
}

}  // namespace
}  // namespace qm::domain::budgets::monthly_summary
