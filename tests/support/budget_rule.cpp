/*
 * Works out a ledger's budget figures from its transaction and budget rows and counts where stored
 * rows and month summaries differ from them. The constructor sums activity and budgeted amounts
 * into a sorted map per category and month, available() walks that map, and the checks compare the
 * results with the database or with get_month_summary. The sums are a snapshot, so a check made
 * after the ledger has changed needs a new object. A check whose query cannot be prepared returns
 * 1, so it does not pass as free of differences.
 */
#include "support/budget_rule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>

#include "domain/budgets/monthly_summary.h"
#include "types/months.h"

namespace qm::testing {
namespace {

// Failures reported per check; the count goes on.
constexpr int reported = 3;

}  // namespace

// Both queries add into the same map, where operator[] starts a new month at zero. A month with
// only transactions therefore has a budgeted amount of 0, and one with only a budget row has an
// activity of 0.
BudgetRule::BudgetRule(db::Connection& db, const std::string& ledger_id) : ledger_id_(ledger_id) {
    auto rows = db.prepare(
        "SELECT category_id, date, amount_minor FROM transactions"
        " WHERE ledger_id = ?1 AND budget_impact = 1 AND category_id IS NOT NULL");
    EXPECT_TRUE(rows.has_value());
    if (!rows) return;
    rows->bind(1, ledger_id);
    while (rows->step().value_or(false)) {
        const std::optional<types::months::Month> month =
            types::months::month_of(rows->text(1).value_or(""));
        // A row whose date gives no month belongs to no entry and is left out.
        if (!month) continue;
        months_[rows->text(0).value_or("")][{month->year, month->month}].activity +=
            rows->i64(2).value_or(0);
    }
    auto budgets = db.prepare(
        "SELECT category_id, year, month, budgeted_minor FROM budgets WHERE ledger_id = ?1");
    EXPECT_TRUE(budgets.has_value());
    if (!budgets) return;
    budgets->bind(1, ledger_id);
    while (budgets->step().value_or(false)) {
        months_[budgets->text(0).value_or("")]
               [{budgets->i64(1).value_or(0), budgets->i64(2).value_or(0)}]
                   .budgeted += budgets->i64(3).value_or(0);
    }
}

// Carries a running figure through the category's months up to the one asked for. With 100
// budgeted and -130 activity in January, January gives -30; February with 50 budgeted starts again
// from 0 and gives 50. Months without an entry need no step of their own, since they would only
// carry the same positive amount on.
int64_t BudgetRule::available(const std::string& category_id, Month month) const {
    auto found = months_.find(category_id);
    if (found == months_.end()) return 0;
    int64_t available = 0;
    bool in_month = false;
    for (const auto& [m, figures] : found->second) {
        // Pairs compare by year and then month and the map is sorted by them, so no later entry
        // can matter.
        if (m > month) break;
        available = std::max<int64_t>(available, 0) + figures.budgeted + figures.activity;
        in_month = m == month;
    }
    // A month without figures of its own shows only what it carried in: after January's -30, an
    // empty February gives 0, not -30.
    return in_month ? available : std::max<int64_t>(available, 0);
}

int BudgetRule::budget_rows_off_rule(db::Connection& db) const {
    auto stmt = db.prepare(
        "SELECT category_id, year, month, activity_minor, available_minor FROM budgets"
        " WHERE ledger_id = ?1");
    EXPECT_TRUE(stmt.has_value());
    if (!stmt) return 1;
    stmt->bind(1, ledger_id_);
    int off = 0;
    while (stmt->step().value_or(false)) {
        const std::string category = stmt->text(0).value_or("");
        const Month month{stmt->i64(1).value_or(0), stmt->i64(2).value_or(0)};
        // Stays 0 when the snapshot has no entry for the row's category and month.
        int64_t activity = 0;
        if (auto found = months_.find(category); found != months_.end()) {
            if (auto m = found->second.find(month); m != found->second.end()) {
                activity = m->second.activity;
            }
        }
        const int64_t available = this->available(category, month);
        // The fallback of -1 keeps a null column from passing as a correct 0.
        if (stmt->i64(3).value_or(-1) != activity || stmt->i64(4).value_or(-1) != available) {
            if (++off <= reported) {
                ADD_FAILURE() << "budget row " << category << " " << month.first << "-"
                              << month.second << ": stored " << stmt->i64(3).value_or(-1) << "/"
                              << stmt->i64(4).value_or(-1) << ", by the rule " << activity << "/"
                              << available;
            }
        }
    }
    return off;
}

int BudgetRule::months_not_adding_up(db::Connection& db, const std::vector<Month>& months) const {
    std::set<std::string> counted;
    std::set<std::string> listed;
    {
        auto stmt = db.prepare(
            "SELECT c.id, c.system_key IS 'inflow', c.is_system_category = 0"
            " AND g.is_system_category_group = 0"
            " FROM categories c JOIN category_groups g ON g.id = c.group_id"
            " WHERE c.ledger_id = ?1");
        EXPECT_TRUE(stmt.has_value());
        if (!stmt) return 1;
        stmt->bind(1, ledger_id_);
        while (stmt->step().value_or(false)) {
            const std::string id = stmt->text(0).value_or("");
            // This insert has to come before the next line, which looks the id up in listed:
            // counted then holds the listed categories and the inflow.
            if (stmt->i64(2).value_or(0) != 0) listed.insert(id);
            if (stmt->i64(1).value_or(0) != 0 || listed.contains(id)) counted.insert(id);
        }
    }
    int off = 0;
    for (const Month& month : months) {
        auto summary = domain::budgets::monthly_summary::get_month_summary(
            db, ledger_id_, static_cast<int32_t>(month.first), static_cast<int32_t>(month.second));
        if (!summary) {
            // A month without a summary counts as off, and the remaining months are still checked.
            if (++off <= reported) ADD_FAILURE() << summary.error().display();
            continue;
        }
        int64_t money = 0;
        for (const auto& [category, by_month] : months_) {
            for (const auto& [m, figures] : by_month) {
                if (m > month) break;
                if (counted.contains(category)) money += figures.activity;
                // Budgets to unlisted categories count only from the following month on: 50
                // budgeted in January leaves January's money alone and lowers February's by 50.
                if (!listed.contains(category) && m < month) money -= figures.budgeted;
            }
        }
        const int64_t held = summary->available_to_budget_minor + summary->total_balance_minor;
        bool adds_up = held == money;
        // The totals can agree while two categories are off by opposite amounts, so each category
        // is compared as well.
        for (const auto& group : summary->groups) {
            for (const auto& category : group.categories) {
                if (category.available_minor != available(category.category_id, month)) {
                    adds_up = false;
                }
            }
        }
        // The short circuit raises off only for a month that fails, once per month however many of
        // its categories differ.
        if (!adds_up && ++off <= reported) {
            ADD_FAILURE() << month.first << "-" << month.second << ": Available to Budget "
                          << summary->available_to_budget_minor << " + balances "
                          << summary->total_balance_minor << " = " << held << ", money " << money;
        }
    }
    return off;
}

int BudgetRule::months_off_the_accounts(db::Connection& db,
                                        const std::vector<Month>& months) const {
    std::set<std::string> user_categories;
    {
        auto stmt =
            db.prepare("SELECT id FROM categories WHERE ledger_id = ?1 AND is_system_category = 0");
        EXPECT_TRUE(stmt.has_value());
        if (!stmt) return 1;
        stmt->bind(1, ledger_id_);
        while (stmt->step().value_or(false)) user_categories.insert(stmt->text(0).value_or(""));
    }
    // The budget accounts' rows that a category or Available to Budget holds, by month.
    std::map<Month, int64_t> held_rows;
    {
        auto stmt = db.prepare(
            "SELECT t.date, t.amount_minor FROM transactions t"
            " JOIN accounts a ON a.id = t.account_id JOIN categories c ON c.id = t.category_id"
            " WHERE t.ledger_id = ?1 AND a.account_type IN ('cash', 'credit')"
            " AND (c.is_system_category = 0 OR c.system_key IS 'inflow')");
        EXPECT_TRUE(stmt.has_value());
        if (!stmt) return 1;
        stmt->bind(1, ledger_id_);
        while (stmt->step().value_or(false)) {
            const std::optional<types::months::Month> month =
                types::months::month_of(stmt->text(0).value_or(""));
            if (!month) continue;
            held_rows[{month->year, month->month}] += stmt->i64(1).value_or(0);
        }
    }
    int off = 0;
    for (const Month& month : months) {
        auto summary = domain::budgets::monthly_summary::get_month_summary(
            db, ledger_id_, static_cast<int32_t>(month.first), static_cast<int32_t>(month.second));
        if (!summary) {
            if (++off <= reported) ADD_FAILURE() << summary.error().display();
            continue;
        }
        int64_t budget = summary->available_to_budget_minor;
        // A user category without any rows adds 0 here, and an overspent one adds its negative
        // amount.
        for (const std::string& category : user_categories) budget += available(category, month);
        // What earlier months budgeted to other categories is added back on this side. If 40 went
        // to a system category in January, February's budget gets those 40 back before it is
        // compared with the accounts.
        for (const auto& [category, by_month] : months_) {
            if (user_categories.contains(category)) continue;
            for (const auto& [m, figures] : by_month) {
                if (m < month) budget += figures.budgeted;
            }
        }
        int64_t accounts = 0;
        for (const auto& [m, amount] : held_rows) {
            // Rows of the month itself are included; the sorted map lets the sum stop at the first
            // later month.
            if (m > month) break;
            accounts += amount;
        }
        if (budget != accounts && ++off <= reported) {
            ADD_FAILURE() << month.first << "-" << month.second
                          << ": Available to Budget and the categories hold " << budget
                          << ", the budget accounts " << accounts;
        }
    }
    return off;
}

}  // namespace qm::testing
