// qm_bench_generate: writes a large ledger for the benchmarks.
//
//   qm_bench_generate --rows 100000 --seed 1 --out path.sqlite
//
// The same seed and row count give the same ledger: the same accounts, categories, payees,
// amounts, dates and marks. Only the random ids and the creation times differ, and with them the
// order of the rows within one day. The ledger, its accounts and categories are made by the
// page's own commands; the rows are inserted by the engine's own insert operations in one
// transaction, and the running balances and budget rows are then recomputed by the engine's own
// recalculations, so every stored derived value is what the engine itself would store.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_support.h"
#include "db/change_log.h"
#include "db/connection.h"
#include "db/migrations.h"
#include "domain/budgets/budgets.h"
#include "domain/transactions/running_balances.h"
#include "domain/transactions/transactions.h"
#include "domain/transactions/transfers.h"
#include "state.h"
#include "types/ids.h"
#include "types/inputs.h"
#include "types/timestamps.h"

namespace qm::bench {
namespace {

// Day 0 is 1 January of this year. Together with the ten years below it spans 2015-01-01 to
// 2024-12-31, and the day indexes, month numbers and budget years are all counted from here.
constexpr int first_year = 2015;
constexpr int years = 10;
constexpr int months = years * 12;

// rows is a scale for the Plan, not an exact count: rounding and the opening rows make the ledger
// differ a little from it.
struct Options {
    int64_t rows = 100000;
    uint64_t seed = 1;
    std::string out;
};

struct Account {
    std::string name;
    std::string type;
    // In minor units, negative for debts. Zero means that no opening balance is sent at all.
    int64_t opening = 0;
    // Empty until create_accounts stores the id from the command's reply.
    std::string id;
};

// Sizes for 100,000 rows; other row counts scale them.
struct Plan {
    // Regular rows add up to 86,000 (31,700 + 10,800 + 3 x 5,600 + 20,700 + 4,800 + 1,200) and
    // transfers to 7,000. Counting each transfer as two rows, one per account, gives 100,000, so
    // raising one count means lowering another.
    int64_t checking_spending = 31700;
    int64_t card_a_spending = 10800;
    int64_t card_other_spending = 5600;  // each of the three other cards
    // Shared by the seven other cash accounts, not a count for each.
    int64_t other_cash_spending = 20700;
    int64_t checking_income = 4800;
    int64_t other_income = 1200;
    int64_t card_a_payments = 1200;
    int64_t card_other_payments = 300;       // each, from checking
    int64_t card_other_side_payments = 100;  // each, from the other cash accounts
    int64_t loan_payments = 120;             // each loan: one a month
    int64_t checking_savings_moves = 1160;
    int64_t other_moves = 3200;
    // Out of 1000 draws about 38 go to groceries, which is 3.8 % of the spending rows.
    int64_t groceries_share_permille = 38;
};

// Multiplies before dividing so that small counts keep their precision: 120 at 50,000 rows gives
// 60. The floor of 1 keeps each kind of row present.
int64_t scaled(int64_t count, int64_t rows) {
    return std::max<int64_t>(1, count * rows / 100000);
}

// Day 0 gives 2015-01-01 and day 59 gives 2015-03-01. The zero padding makes text order equal date
// order, which the ORDER BY in mark_cleared_and_reconciled relies on.
std::string day_text(int day_index) {
    using namespace std::chrono;
    const sys_days day = sys_days{year{first_year} / January / 1} + days{day_index};
    const year_month_day ymd{day};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

// 3653: ten years of 365 days plus the leap days of 2016, 2020 and 2024. Valid day indexes end one
// below it.
int total_days() {
    using namespace std::chrono;
    return static_cast<int>((sys_days{year{first_year + years} / January / 1} -
                             sys_days{year{first_year} / January / 1})
                                .count());
}

// First day of month `m` (0-based from January 2015) as a day index.
int month_start(int m) {
    using namespace std::chrono;
    // m = 13 gives year 2016 and month 2, which is day 396 (365 + 31).
    const year_month first{year{first_year + m / 12}, month{static_cast<unsigned>(m % 12 + 1)}};
    return static_cast<int>(
        (sys_days{first / 1} - sys_days{year{first_year} / January / 1}).count());
}

// Builds 50 x 40 = 2000 names. Their order matters, because the position in the list is the rank
// that ZipfPicker draws: the 40 names starting with the first word are the most frequent payees.
std::vector<std::string> payee_names() {
    static constexpr std::array<std::string_view, 50> first{
        "Maple",   "Cedar",  "Harbor",      "Summit", "River",    "Golden",  "Silver",    "Blue",
        "Green",   "Red",    "North",       "South",  "East",     "West",    "Valley",    "Prairie",
        "Coastal", "Urban",  "Village",     "Royal",  "Liberty",  "Pioneer", "Eagle",     "Falcon",
        "Oak",     "Pine",   "Willow",      "Birch",  "Stone",    "Iron",    "Copper",    "Crystal",
        "Sunny",   "Lucky",  "Happy",       "Bright", "Metro",    "Central", "Union",     "Grand",
        "Little",  "Corner", "Main Street", "Market", "Lakeside", "Hilltop", "Riverside", "Parkway",
        "Orchard", "Meadow"};
    static constexpr std::array<std::string_view, 40> second{
        "Grocers",     "Market",     "Cafe",    "Bakery",    "Pharmacy",  "Hardware",  "Books",
        "Diner",       "Pizza",      "Fuel",    "Garage",    "Cinema",    "Florist",   "Outfitters",
        "Electronics", "Pet Supply", "Dental",  "Clinic",    "Gym",       "Salon",     "Tailors",
        "Deli",        "Brewery",    "Kitchen", "Sushi",     "Tacos",     "Burgers",   "Noodles",
        "Music",       "Toys",       "Sports",  "Furniture", "Insurance", "Utilities", "Telecom",
        "Travel",      "Hotel",      "Parking", "Laundry",   "Wine Shop"};
    std::vector<std::string> names;
    for (std::string_view a : first) {
        for (std::string_view b : second) names.push_back(fmt::format("{} {}", a, b));
    }
    return names;
}

// Draws ranks 0..n-1 with weight 1/(rank+1).
class ZipfPicker {
  public:
    // Stores running sums of the weights: for n = 3 they are 1, 1.5 and 1.83. n must be at least
    // 1, since pick reads the last sum.
    explicit ZipfPicker(size_t n) {
        double sum = 0;
        for (size_t i = 0; i < n; ++i) {
            sum += 1.0 / static_cast<double>(i + 1);
            cumulative_.push_back(sum);
        }
    }
    size_t pick(std::mt19937_64& rng) const {
        std::uniform_real_distribution<double> u(0, cumulative_.back());
        // The first sum not below the draw gives the rank: with sums 1, 1.5 and 1.83 a draw of 1.2
        // lands on 1.5, so rank 1. With 2000 payees the total is about 8.18, so rank 0 takes about
        // 12 % of the draws.
        auto it = std::lower_bound(cumulative_.begin(), cumulative_.end(), u(rng));
        // The clamp keeps the index in range even if a rounded draw lands above the last sum.
        return static_cast<size_t>(std::min<ptrdiff_t>(
            it - cumulative_.begin(), static_cast<ptrdiff_t>(cumulative_.size()) - 1));
    }

  private:
    std::vector<double> cumulative_;
};

// Takes the whole Result so that it can wrap a call directly: an error from the command passes
// through unchanged, and only a good reply is searched for its id.
Result<std::string> id_of(const Result<nlohmann::json>& value) {
    if (!value) return std::unexpected(value.error());
    // The order of the tests matters: reading a missing key of a const JSON object is undefined,
    // so presence is checked before the type.
    if (!value->is_object() || !value->contains("id") || !(*value)["id"].is_string())
        return fail(ErrorKind::Internal, "reply without id");
    return (*value)["id"].get<std::string>();
}

// Holds references to the context and the connection, which must outlive it. All random choices
// come from one engine, so adding, removing or reordering a draw changes the rows that follow it,
// even with the same seed.
class Generator {
  public:
    Generator(commands::Context& context, db::Connection& db, const Options& options)
        : context_(context), db_(db), rows_(options.rows), rng_(options.seed) {}

    // The steps build on each other. Accounts need the loan and investment categories, rows need
    // the account ids and the spending list, and recompute reads the budget rows to learn which
    // categories to work through. The first error ends the run.
    Result<void> run() {
        QM_TRY(create_ledger());
        QM_TRY(create_categories());
        QM_TRY(create_accounts());
        QM_TRY(insert_rows());
        QM_TRY(write_budgets());
        QM_TRY(recompute());
        QM_TRY(mark_cleared_and_reconciled());
        return {};
    }

  private:
    int64_t n(int64_t count) const { return scaled(count, rows_); }

    // The distribution includes both of its bounds, hence the minus one.
    int random_day() { return std::uniform_int_distribution<int>(0, total_days() - 1)(rng_); }
    int random_day_in_month(int m) {
        const int start = month_start(m);
        // end is exclusive: month 1 runs from day 31 to day 58. The last month has no successor in
        // the range, so it ends with the whole period.
        const int end = m + 1 < months ? month_start(m + 1) : total_days();
        return std::uniform_int_distribution<int>(start, end - 1)(rng_);
    }
    // Log-uniform amounts feel like spending: many small ones, a few large.
    int64_t amount_between(int64_t low, int64_t high) {
        // Draws evenly between the logarithms, so half of the results lie below the geometric
        // mean: for 300 to 25000 that is about 2739. Both bounds must be above zero, and the cast
        // drops the fraction.
        std::uniform_real_distribution<double> u(std::log(static_cast<double>(low)),
                                                 std::log(static_cast<double>(high)));
        return static_cast<int64_t>(std::exp(u(rng_)));
    }

    Result<void> create_ledger() {
        // The template setup brings the categories that create_categories then looks up by name.
        QM_TRY_ASSIGN(ledger_id_,
                      id_of(call(context_, "ledger_create",
                                 {{"input", {{"name", "Benchmark Household"}, {"currency", "USD"}}},
                                  {"setupMethod", "template"}})));
        // Income rows are booked to this category. It is found by its system key, so its display
        // name does not matter.
        QM_TRY_ASSIGN(inflow_id_, query_text(db_,
                                             "SELECT id FROM categories WHERE ledger_id = ?1 AND "
                                             "system_key = 'inflow'",
                                             ledger_id_));
        return {};
    }

    // 150 user categories in 20 groups: the starter template's, then numbered ones.
    Result<void> create_categories() {
        // Sorted by position and name rather than by id, because ids are random. This order
        // becomes the order of spending_, and the random picks and budget amounts go by position
        // in it.
        QM_TRY_ASSIGN(db::Statement stmt,
                      db_.prepare("SELECT c.id, c.name FROM categories c JOIN category_groups g ON "
                                  "g.id = c.group_id WHERE c.ledger_id = ?1 AND "
                                  "c.is_system_category = 0 ORDER BY g.sort_order, g.name, "
                                  "c.sort_order, c.name"));
        stmt.bind(1, ledger_id_);
        while (true) {
            QM_TRY_ASSIGN(bool row, stmt.step());
            if (!row) break;
            QM_TRY_ASSIGN(std::string id, stmt.text(0));
            QM_TRY_ASSIGN(std::string name, stmt.text(1));
            // These two categories stay out of spending_, so no spending row picks them. They
            // serve as the transfer categories of the loan and tracking accounts and still get
            // budget rows.
            if (name == "Loan Payment") {
                loan_category_ = id;
            } else if (name == "Investment Contributions") {
                tracking_category_ = id;
            } else {
                if (name == "Groceries") groceries_ = id;
                spending_.push_back(id);
            }
            // Counts the loan and investment categories too, so with 150 categories in all
            // spending_ holds 148.
            ++category_count_;
        }
        QM_TRY_ASSIGN(int64_t groups,
                      query_int(db_,
                                "SELECT COUNT(*) FROM category_groups WHERE ledger_id = ?1 AND "
                                "is_system_category_group = 0",
                                ledger_id_));
        std::vector<std::string> group_ids;
        // Numbering goes on from the groups already there: with 8 template groups the new ones are
        // called 09 to 20.
        for (int64_t g = groups; g < 20; ++g) {
            QM_TRY_ASSIGN(std::string id,
                          id_of(call(context_, "category_group_create",
                                     {{"ledgerId", ledger_id_},
                                      {"name", fmt::format("Spending Group {:02}", g + 1)}})));
            group_ids.push_back(id);
        }
        // Deals the new categories out in turn: with 12 new groups, Category 001 and Category 013
        // share the first one. If the template already has 20 groups there is nothing to deal to,
        // and the empty test also prevents a modulo by zero.
        for (size_t k = 0; category_count_ < 150 && !group_ids.empty(); ++k) {
            QM_TRY_ASSIGN(std::string id,
                          id_of(call(context_, "category_create",
                                     {{"ledgerId", ledger_id_},
                                      {"groupId", group_ids[k % group_ids.size()]},
                                      {"name", fmt::format("Category {:03}", k + 1)}})));
            spending_.push_back(id);
            ++category_count_;
        }
        // Later steps use these three ids without checking them again, so a template lacking one
        // of the names stops the run here.
        if (groceries_.empty() || loan_category_.empty() || tracking_category_.empty())
            return fail(ErrorKind::Internal, "the starter template changed");
        return {};
    }

    Result<void> create_accounts() {
        // insert_rows addresses these accounts by position: 0 is the main account, 1 to 4 the
        // cards, 5 and 6 the loans, 7 to 12 tracking, 13 to 19 the other cash accounts. Adding or
        // moving an entry means adapting its index constants and its 6 and 7 counts.
        accounts_ = {
            {"Main Checking", "cash", 250000},
            {"Card Alpha", "credit", 0},
            {"Card Beta", "credit", 0},
            {"Card Gamma", "credit", 0},
            {"Card Delta", "credit", 0},
            {"Mortgage", "loan", -32000000},
            {"Car Loan", "loan", -2400000},
            {"Brokerage", "tracking", 1500000},
            {"Retirement 401k", "tracking", 4000000},
            {"Roth IRA", "tracking", 800000},
            {"House Value", "tracking", 40000000},
            {"Car Value", "tracking", 2500000},
            {"Crypto Wallet", "tracking", 50000},
            {"Savings", "cash", 1000000},
            {"Emergency Fund", "cash", 500000},
            {"Holiday Fund", "cash", 100000},
            {"Wallet Cash", "cash", 20000},
            {"Joint Checking", "cash", 150000},
            {"Travel Savings", "cash", 50000},
            {"Side Business", "cash", 300000},
        };
        for (Account& account : accounts_) {
            nlohmann::json input = {{"name", account.name}, {"account_type", account.type}};
            if (account.opening != 0) input["opening_balance_minor"] = account.opening;
            // Needs create_categories to have run, since the id is sent to the command as it
            // stands.
            if (account.type == "loan") input["transfer_category_id"] = loan_category_;
            if (account.type == "tracking") input["transfer_category_id"] = tracking_category_;
            QM_TRY_ASSIGN(account.id, id_of(call(context_, "account_create",
                                                 {{"ledgerId", ledger_id_}, {"input", input}})));
        }
        return {};
    }

    const std::string& account(size_t index) const { return accounts_[index].id; }

    // The sign of the amount carries the direction: callers pass spending as negative and income
    // as positive. It opens no transaction of its own and relies on the one begun in insert_rows.
    Result<void> regular(size_t account_index, std::optional<std::string> category,
                         const std::string& payee, int64_t amount, int day) {
        types::dto::CreateTransactionInput input{.account_id = account(account_index),
                                                 .category_id = std::move(category),
                                                 .payee = payee,
                                                 .memo = std::nullopt,
                                                 .amount_minor = amount,
                                                 .date = day_text(day)};
        QM_TRY(
            domain::transactions::insert_regular_transaction(db_, ledger_id_, input, std::nullopt));
        return inserted();
    }

    // The month-sum triggers note every inserted row. A household's notes are taken in by each
    // of its commits; a bulk load's would pile up and scatter the pages of the indexes it grows
    // among their own, so they are dropped as the rows go in and replaced, before the load
    // commits, by one note per category from the first day (see insert_rows).
    Result<void> inserted() {
        // Counts calls rather than rows, so a transfer counts once. The deletion runs on every
        // 1000th call, which bounds the pile of notes without paying for a DELETE per row.
        if (++inserted_ % 1000 != 0) return {};
        // Notes dated 0000-01-01 must survive, because write_budgets also comes through here after
        // insert_rows has put them in place. NULL needs its own test, as a comparison with NULL is
        // not true in SQL.
        QM_TRY(
            db_.execute("DELETE FROM category_month_sums_pending WHERE from_date IS NULL OR "
                        "from_date <> '0000-01-01'"));
        return {};
    }

    // The amount is positive; the direction comes from the order of the two account indexes.
    Result<void> transfer(size_t from, size_t to, int64_t amount, int day) {
        types::dto::CreateTransferInput input{.from_account_id = account(from),
                                              .to_account_id = account(to),
                                              .amount_minor = amount,
                                              .date = day_text(day),
                                              .memo = std::nullopt};
        QM_TRY(
            domain::transactions::transfers::insert_transfer(db_, ledger_id_, input, std::nullopt));
        return inserted();
    }

    Result<void> spending_rows(size_t account_index, int64_t count) {
        for (int64_t i = 0; i < count; ++i) {
            const size_t payee = payee_picker_.pick(rng_);
            std::uniform_int_distribution<int64_t> permille(0, 999);
            // Position 0 holds groceries and is skipped, so spending_ needs at least two entries.
            // With 148 of them, each of the other 147 gets about 0.65 % of the rows against 3.8 %
            // for groceries.
            std::uniform_int_distribution<size_t> other(1, spending_.size() - 1);
            const std::string& category = permille(rng_) < plan_.groceries_share_permille
                                              ? groceries_
                                              : spending_[other(rng_)];
            // 300 to 25000 minor units are 3.00 to 250.00 USD, negated because money leaves the
            // account.
            QM_TRY(regular(account_index, category, payees_[payee], -amount_between(300, 25000),
                           random_day()));
        }
        return {};
    }

    // Income, spending and transfers, all inside one transaction; nothing is recomputed yet.
    Result<void> insert_rows() {
        // Groceries comes first and is left out of the uniform picks, so its share is as planned.
        std::erase(spending_, groceries_);
        // The other categories keep their relative order, and write_budgets later walks the list
        // in this new order.
        spending_.insert(spending_.begin(), groceries_);

        // One transaction spares a commit per row, and the commit at the end is reached only when
        // every insert has succeeded.
        QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db_));
        constexpr size_t checking = 0, card_a = 1, mortgage = 5, car_loan = 6;
        constexpr size_t first_tracking = 7, first_other_cash = 13;
        static const std::array<std::string, 3> employers{"Acme Corp Payroll", "Northwind Salary",
                                                          "Contoso Bonus"};

        QM_TRY(spending_rows(checking, n(plan_.checking_spending)));
        QM_TRY(spending_rows(card_a, n(plan_.card_a_spending)));
        for (size_t card = 2; card <= 4; ++card)
            QM_TRY(spending_rows(card, n(plan_.card_other_spending)));
        // Integer division drops the remainder: 20,700 rows give 2957 for each of the seven
        // accounts, 20,699 together.
        for (size_t k = 0; k < 7; ++k)
            QM_TRY(spending_rows(first_other_cash + k, n(plan_.other_cash_spending) / 7));

        // The first two employers alternate here; the third is kept for the income of the other
        // cash accounts.
        for (int64_t i = 0; i < n(plan_.checking_income); ++i) {
            QM_TRY(regular(checking, inflow_id_, employers[static_cast<size_t>(i) % 2],
                           amount_between(150000, 450000), random_day()));
        }
        for (int64_t i = 0; i < n(plan_.other_income); ++i) {
            QM_TRY(regular(first_other_cash + static_cast<size_t>(i) % 7, inflow_id_, employers[2],
                           amount_between(20000, 200000), random_day()));
        }

        // Spreads count events evenly over the 120 months, with a random day inside each month. A
        // count of 1200 gives ten a month, and 300 gives three and two in turn. As i stays below
        // count, the month stays below 120.
        auto spread = [&](int64_t count, auto&& each) -> Result<void> {
            for (int64_t i = 0; i < count; ++i) {
                const int m = static_cast<int>(i * months / count);
                QM_TRY(each(i, random_day_in_month(m)));
            }
            return {};
        };
        QM_TRY(spread(n(plan_.card_a_payments), [&](int64_t, int day) {
            return transfer(checking, card_a, amount_between(5000, 150000), day);
        }));
        for (size_t card = 2; card <= 4; ++card) {
            QM_TRY(spread(n(plan_.card_other_payments), [&](int64_t, int day) {
                return transfer(checking, card, amount_between(10000, 200000), day);
            }));
            // The paying account rotates through the seven other cash accounts.
            QM_TRY(spread(n(plan_.card_other_side_payments), [&](int64_t i, int day) {
                return transfer(first_other_cash + static_cast<size_t>(i) % 7, card,
                                amount_between(5000, 50000), day);
            }));
        }
        for (size_t loan : {mortgage, car_loan}) {
            QM_TRY(spread(n(plan_.loan_payments), [&](int64_t, int day) {
                // Fixed instalments of 1,800.00 and 450.00 USD. At 100,000 rows the spread gives
                // exactly one per month; at 1,000,000 rows it gives ten.
                return transfer(checking, loan, loan == mortgage ? 180000 : 45000, day);
            }));
        }
        QM_TRY(spread(n(plan_.checking_savings_moves), [&](int64_t i, int day) {
            const size_t other = first_other_cash + static_cast<size_t>(i) % 3;
            // Every fourth move goes back to checking. Since 3 and 4 share no factor, the returns
            // rotate through all three savings accounts: i = 3, 7 and 11 use the first, second and
            // third.
            return i % 4 == 3 ? transfer(other, checking, amount_between(10000, 100000), day)
                              : transfer(checking, other, amount_between(10000, 100000), day);
        }));
        QM_TRY(spread(n(plan_.other_moves), [&](int64_t i, int day) {
            const size_t cash = first_other_cash + static_cast<size_t>(i) % 7;
            // The tracking account advances once per seven moves while the cash account advances
            // on each, so 42 moves meet every pair of the two.
            const size_t tracking = first_tracking + static_cast<size_t>(i / 7) % 6;
            switch (i % 4) {
                case 0:
                    return transfer(cash, tracking, amount_between(10000, 300000), day);
                case 1:
                    return transfer(tracking, cash, amount_between(10000, 100000), day);
                case 2:
                    // Goes to the next tracking account and wraps from the last to the first, so
                    // source and target always differ. For i = 14 the source is account 9 and the
                    // target account 10.
                    return transfer(tracking, first_tracking + (tracking - first_tracking + 1) % 6,
                                    amount_between(10000, 100000), day);
                default:
                    // The same step among the cash accounts: account 19 pays into account 13.
                    return transfer(cash, first_other_cash + (cash - first_other_cash + 1) % 7,
                                    amount_between(5000, 80000), day);
            }
        }));

        // The opening rows are dated on the day of creation; the history starts before them.
        QM_TRY(
            db_.execute("UPDATE transactions SET date = ?2 WHERE ledger_id = ?1 AND "
                        "payee = 'Starting Balance'",
                        ledger_id_, day_text(0)));
        // Must come after the last insert and the date change above, so that no note made by them
        // remains beside the new ones.
        QM_TRY(db_.execute("DELETE FROM category_month_sums_pending"));
        // Covers every category of the ledger, system ones included. As text, 0000-01-01 sorts
        // before any date in the ledger, so each note reaches back over the whole history.
        QM_TRY(
            db_.execute("INSERT INTO category_month_sums_pending (ledger_id, category_id, "
                        "from_date) SELECT ledger_id, id, '0000-01-01' FROM categories WHERE "
                        "ledger_id = ?1",
                        ledger_id_));
        return tx.commit();
    }

    // One row per user category and month, with the amounts a household might assign.
    Result<void> write_budgets() {
        QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db_));
        const std::string now = types::timestamps::now_iso();
        // With 150 categories this leads to 150 x 120 = 18,000 budget rows.
        std::vector<std::string> all = spending_;
        all.push_back(loan_category_);
        all.push_back(tracking_category_);
        for (size_t c = 0; c < all.size(); ++c) {
            // Rounded down to a whole currency unit: 4,567 becomes 4,500. It is drawn once per
            // category, so the months differ only by the December doubling.
            const int64_t base = amount_between(2000, 60000) / 100 * 100;
            for (int m = 0; m < months; ++m) {
                const int64_t budgeted = m % 12 == 11 ? base * 2 : base;
                // Activity and available start at 0 and are left to recompute, so this step must
                // come before it.
                QM_TRY(db_.execute(
                    "INSERT INTO budgets (id, ledger_id, category_id, year, month, "
                    "budgeted_minor, activity_minor, available_minor, created_at, updated_at) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, 0, ?7, ?7)",
                    types::ids::new_id(), ledger_id_, all[c], first_year + m / 12, m % 12 + 1,
                    budgeted, now));
                // Every category is noted from the first day already (insert_rows).
                QM_TRY(inserted());
            }
        }
        // Removes what was noted since the last full thousand of inserted() calls. The notes from
        // insert_rows carry a date and stay.
        QM_TRY(db_.execute("DELETE FROM category_month_sums_pending WHERE from_date IS NULL"));
        return tx.commit();
    }

    // Runs after all rows and budgets are in, so each account and category is worked through once
    // instead of after every insert.
    Result<void> recompute() {
        QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db_));
        for (const Account& a : accounts_)
            QM_TRY(domain::transactions::running_balances::recalculate(db_, a.id, std::nullopt));
        QM_TRY_ASSIGN(db::Statement stmt,
                      db_.prepare("SELECT DISTINCT category_id FROM budgets WHERE ledger_id = ?1"));
        stmt.bind(1, ledger_id_);
        // The ids are collected before any recalculation starts, so the query is not still reading
        // budgets while its rows may be changing.
        std::vector<std::string> categories;
        while (true) {
            QM_TRY_ASSIGN(bool row, stmt.step());
            if (!row) break;
            QM_TRY_ASSIGN(std::string id, stmt.text(0));
            categories.push_back(std::move(id));
        }
        // Starts at the first month of the ledger, so each category is worked through from its
        // beginning.
        for (const std::string& category : categories)
            QM_TRY(domain::budgets::recalculate_from(db_, ledger_id_, category, first_year, 1));
        return tx.commit();
    }

    // Per account, the oldest 60 % of rows are reconciled and the next 5 % cleared.
    Result<void> mark_cleared_and_reconciled() {
        // With 200 rows in an account, rows 1 to 120 get both marks, 121 to 130 only the cleared
        // one, and the rest stay unmarked. The CASE has no ELSE, so it yields NULL past the 60 %
        // limit. Comparing products keeps the limits in whole numbers. A single statement is
        // atomic, so no transaction is opened.
        QM_TRY(db_.execute(R"sql(WITH ranked AS (
    SELECT id, date,
           ROW_NUMBER() OVER (PARTITION BY account_id ORDER BY date, created_at, id) AS rn,
           COUNT(*) OVER (PARTITION BY account_id) AS total
    FROM transactions WHERE ledger_id = ?1
)
UPDATE transactions
SET cleared_at = ranked.date || 'T18:00:00.000Z',
    reconciled_at = CASE WHEN ranked.rn * 100 <= ranked.total * 60
                         THEN ranked.date || 'T20:00:00.000Z' END
FROM ranked
WHERE transactions.id = ranked.id AND ranked.rn * 100 <= ranked.total * 65)sql",
                           ledger_id_));
        return {};
    }

    commands::Context& context_;
    db::Connection& db_;
    int64_t rows_;
    // Runs on across insert_rows and write_budgets and is not reset between them.
    int64_t inserted_ = 0;
    std::mt19937_64 rng_;
    Plan plan_;
    std::vector<std::string> payees_ = payee_names();
    // Must stay declared after payees_: members are initialized in declaration order, and this one
    // reads the size of the list.
    ZipfPicker payee_picker_{payees_.size()};
    std::string ledger_id_;
    std::string inflow_id_;
    std::string loan_category_;
    std::string tracking_category_;
    std::string groceries_;
    // Categories open to spending rows: template ones first, then the numbered ones, until
    // insert_rows moves groceries to the front.
    std::vector<std::string> spending_;
    size_t category_count_ = 0;
    std::vector<Account> accounts_;
};

// Reads flags in pairs with their values. A repeated flag overrides the earlier one, and an
// unknown flag gives nullopt, which main answers with the usage text.
std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        const std::string value = argv[i + 1];
        char* end = nullptr;
        if (flag == "--rows") {
            options.rows = std::strtoll(value.c_str(), &end, 10);
        } else if (flag == "--seed") {
            options.seed = std::strtoull(value.c_str(), &end, 10);
        } else if (flag == "--out") {
            options.out = value;
            // A path has no number to check, so the test of end below is skipped.
            continue;
        } else {
            return std::nullopt;
        }
        // end must stand at the end of the text, so a value such as 12x is refused.
        if (end == nullptr || *end != '\0') return std::nullopt;
    }
    // With the program name, complete pairs make argc odd, so an even argc means a flag without a
    // value. At the minimum of 1000 rows the smallest Plan count, 100, still scales to 1.
    if (argc % 2 == 0 || options.out.empty() || options.rows < 1000) return std::nullopt;
    return options;
}

// Builds the ledger under a temporary name and renames it only when every step has succeeded, so a
// failed run leaves an existing output as it was. The unfinished file stays behind until the next
// run for the same path removes it.
int generate(const Options& options) {
    std::error_code ec;
    const std::filesystem::path out(options.out);
    const std::filesystem::path partial = out.string() + ".partial";
    // A leftover file would otherwise be opened and continued. Errors are ignored here, since
    // usually there is nothing to remove.
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(partial.string() + suffix, ec);

    {
        // The inner block ends the life of the state, and the connection with it, before the file
        // is renamed.
        auto connection = db::connection::open_connection(partial);
        if (!connection) {
            std::fprintf(stderr, "open: %s\n", connection.error().debug().c_str());
            return 1;
        }
        if (auto migrated = db::migrations::run_all(*connection); !migrated) {
            std::fprintf(stderr, "migrations: %s\n", migrated.error().debug().c_str());
            return 1;
        }
        // The state takes over the connection, so from here on it is reached through
        // connection_of.
        state::AppState state(std::move(*connection));
        SerializingSink sink;
        commands::Context context{state, sink};
        Generator generator(context, connection_of(state), options);
        Result<void> done = generator.run();
        // The change log as the program's writes leave it: pruned to what it keeps. Unpruned,
        // the first write in a session would delete the surplus and measure that instead.
        if (done) {
            db::Connection& db = connection_of(state);
            // Takes the write lock at the start. Each following step runs only if the one before
            // succeeded, so a failed prune is not committed.
            done = db.execute_batch("BEGIN IMMEDIATE");
            if (done) done = db::change_log::prune(db);
            if (done) done = db.execute_batch("COMMIT");
        }
        // Moves everything from the write-ahead log into the main file. Only that file is renamed,
        // so pages left in the log would be missing from the result.
        if (done) done = connection_of(state).execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
        if (!done) {
            std::fprintf(stderr, "generate: %s\n", done.error().debug().c_str());
            return 1;
        }
    }
    // Replaces an existing file at the output path.
    std::filesystem::rename(partial, out, ec);
    if (ec) {
        std::fprintf(stderr, "rename: %s\n", ec.message().c_str());
        return 1;
    }
    // Clears side files that may remain under the temporary name. The ledger is already in place,
    // so a failure here does not change the result.
    for (const char* suffix : {"-wal", "-shm"})
        std::filesystem::remove(partial.string() + suffix, ec);
    return 0;
}

}  // namespace
}  // namespace qm::bench

// Exit codes: 0 for a finished ledger, 1 when generating failed, 2 for wrong arguments.
int main(int argc, char** argv) {
    auto options = qm::bench::parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: qm_bench_generate --rows N --seed S --out path.sqlite\n");
        return 2;
    }
    return qm::bench::generate(*options);
}
