/*
 * Fills an existing ledger with a demo household: categories, eight accounts, fourteen months of
 * budgets, twelve months of transactions, recurring rules and loan interest. seed_ledger_with
 * drives the steps in order, because each uses ids made earlier: categories feed the accounts, and
 * both feed the budgets, rows and rules. Two structures carry those ids, a map from category name
 * to id and a vector of accounts in the order of the seed table. Amounts, payees and days come
 * from a generator with a fixed seed, so the same current month gives the same drawn rows. The
 * first failing step ends the run, and nothing here undoes what was already written.
 */
#include "domain/ledgers/sample_data.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/repositories/categories.h"
#include "db/repositories/transactions.h"
#include "domain/accounts/accounts.h"
#include "domain/budgets/budgets.h"
#include "domain/categories/categories.h"
#include "domain/loan_interest/loan_interest.h"
#include "domain/recurring/recurring.h"
#include "domain/transactions/clearing.h"
#include "domain/transactions/transactions.h"
#include "domain/transactions/transfers.h"
#include "types/chacha.h"
#include "types/inputs.h"
#include "types/starting_balance.h"
#include "types/timestamps.h"

namespace qm::domain::ledgers::sample_data {
namespace {

using std::chrono::year_month;
using std::chrono::year_month_day;
using types::dto::AccountDto;
using SystemKey = db::repositories::categories::SystemCategoryKey;

// Any fixed value will do; changing it changes every drawn row of every future sample ledger.
constexpr std::array<uint8_t, 32> generator_seed = {
    0x51, 0x4d, 0x2d, 0x73, 0x61, 0x6d, 0x70, 0x6c, 0x65, 0x2d, 0x6c, 0x65, 0x64, 0x67, 0x65, 0x72,
    0x9e, 0x37, 0x79, 0xb9, 0x7f, 0x4a, 0x7c, 0x15, 0xf3, 0x9c, 0xc0, 0x60, 0x5c, 0xed, 0xc8, 0x34};

struct GroupSeed {
    std::string_view name;
    std::vector<std::string_view> categories;
};

// Built once, on the first call. The names double as lookup keys for the account, budget and
// transaction seeds, so a rename here must be repeated there or category_id fails. Names must also
// be unique across the groups, since the map built from them ignores the group.
const std::vector<GroupSeed>& group_seeds() {
    static const std::vector<GroupSeed> groups = {
        {"Housing", {"Mortgage Payment", "Home Maintenance", "Property Tax", "Home Insurance"}},
        {"Transportation", {"Car Payment", "Gas & Fuel", "Car Insurance", "Car Maintenance"}},
        {"Living Expenses", {"Groceries", "Utilities", "Internet & Phone", "Subscriptions"}},
        {"Lifestyle", {"Dining Out", "Entertainment", "Shopping", "Personal Care"}},
        {"Savings & Investments", {"Emergency Fund", "Investment Contributions", "Vacation Fund"}},
    };
    return groups;
}

// One row of the account table. Money owed, on the credit and loan accounts, is a negative opening
// balance.
struct AccountSeed {
    std::string_view name;
    std::string_view type;
    // A category name rather than an id; create_account resolves it, so the categories have to be
    // created first. The cash and credit accounts have none.
    std::optional<std::string_view> transfer_category;
    // In minor units, like the other amounts here: 450000 is 4,500.00 in a currency with two
    // decimals.
    int64_t opening_balance;
};

// The order is a contract with AccountIndex. Moving a row without moving its enumerator still
// compiles, but posts rows to the wrong account.
constexpr std::array<AccountSeed, 8> account_seeds = {{
    {"Joint Checking", "cash", std::nullopt, 450000},
    {"Emergency Fund", "cash", std::nullopt, 1000000},
    {"Sarah's Credit Card", "credit", std::nullopt, -350000},
    {"Mike's Credit Card", "credit", std::nullopt, -80000},
    {"Home Mortgage", "loan", "Mortgage Payment", -28500000},
    {"Car Loan", "loan", "Car Payment", -1850000},
    {"Investment Account", "tracking", "Investment Contributions", 3500000},
    {"Home Value", "tracking", "Investment Contributions", 35000000},
}};

// Positions in account_seeds, and so in the vector of created accounts, which is filled in the
// same order. The enum is unscoped so that its values index the vector without a cast; car_loan,
// for example, is 5.
enum AccountIndex : size_t {
    joint_checking,
    emergency_fund,
    sarahs_card,
    mikes_card,
    home_mortgage,
    car_loan,
    investment_account,
    home_value,
};

struct BudgetSeed {
    std::string_view category;
    int64_t amount;
};

// One amount for each of the 19 categories in group_seeds, used unchanged in every budgeted month.
// They add up to 708500, against the 1000000 of salary that seed_month writes. Bills with a fixed
// amount, such as 35000 for property tax, match their transactions, so change both together.
constexpr std::array<BudgetSeed, 19> budget_seeds = {{
    {"Mortgage Payment", 210000}, {"Home Maintenance", 20000}, {"Property Tax", 35000},
    {"Home Insurance", 15000},    {"Car Payment", 45000},      {"Gas & Fuel", 18000},
    {"Car Insurance", 12000},     {"Car Maintenance", 7500},   {"Groceries", 80000},
    {"Utilities", 20000},         {"Internet & Phone", 13000}, {"Subscriptions", 5000},
    {"Dining Out", 25000},        {"Entertainment", 15000},    {"Shopping", 20000},
    {"Personal Care", 8000},      {"Emergency Fund", 50000},   {"Investment Contributions", 80000},
    {"Vacation Fund", 30000},
}};

using Payees = std::vector<std::string_view>;
// In this list and the ones below, order and length are part of the reproducible output: choose
// draws an index, so adding, removing or moving an entry changes which payees are picked.
const Payees groceries = {"Whole Foods", "Trader Joe's", "Costco",  "Safeway",
                          "Kroger",      "Aldi",         "Sprouts", "Target Grocery"};
const Payees fuel = {"Shell", "Chevron", "Costco Gas", "BP", "ExxonMobil", "76 Station"};
const Payees dining = {"Olive Garden", "Chipotle",  "Thai Kitchen", "Sushi House",
                       "Pizza Hut",    "Starbucks", "Panera Bread", "Pho Saigon"};
const Payees entertainment = {"AMC Theaters",    "Netflix",       "Spotify",
                              "Board Game Cafe", "Bowling Alley", "Mini Golf"};
const Payees shopping = {"Amazon",     "Target",  "Best Buy", "Nordstrom",
                         "Home Depot", "TJ Maxx", "REI"};
const Payees personal_care = {"Great Clips", "CVS Pharmacy", "Walgreens", "Massage Envy",
                              "Dry Cleaners"};
const Payees home_maintenance = {"Home Depot",        "Lowe's",      "Ace Hardware", "Plumber Pro",
                                 "Handyman Services", "Lawn Care Co"};
const Payees car_maintenance = {"Jiffy Lube", "Firestone", "AutoZone", "Midas", "Pep Boys"};
const Payees holiday_shopping = {"Macy's", "Nordstrom", "Amazon", "Williams-Sonoma", "Apple Store"};

// Zero padding gives each date ten characters, so comparing texts compares dates. That holds for
// years 0 to 9999, the range representable enforces.
std::string date_text(year_month_day day) {
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()),
                       static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
}

// Rejects an invalid month number as well as years that would not fit the four digits of
// date_text.
bool representable(year_month month) {
    return month.ok() && static_cast<int>(month.year()) >= 0 &&
           static_cast<int>(month.year()) <= 9999;
}

// The arithmetic carries across years: 2024-05 with -11 gives 2023-06. The range is checked on the
// result, and the error text shows the count without its sign.
Result<year_month> add_months(year_month month, int count) {
    const year_month moved = month + std::chrono::months{count};
    if (!representable(moved)) {
        return fail(ErrorKind::Internal, count < 0
                                             ? fmt::format("Failed to subtract {} months", -count)
                                             : fmt::format("Failed to add {} months", count));
    }
    return moved;
}

// Days past the end of the month are clamped by day_in_month, so the result is a real date for any
// d from 1 up.
std::string day_text(year_month month, unsigned d) {
    return date_text(day_in_month(month, d));
}

using CategoryMap = std::map<std::string, std::string, std::less<>>;

// The map has a transparent comparator, so a string_view is looked up without building a string.
// It holds the seeded categories only; system categories are found through the repository. A miss
// means that two seed tables disagree, hence an Internal error.
Result<std::string> category_id(const CategoryMap& categories, std::string_view name) {
    auto found = categories.find(name);
    if (found == categories.end()) {
        return fail(ErrorKind::Internal,
                    fmt::format("Missing seed category mapping for '{}'", name));
    }
    return found->second;
}

Result<AccountDto> create_account(db::Connection& db, std::string_view ledger_id,
                                  const CategoryMap& categories, const AccountSeed& seed) {
    types::dto::CreateAccountInput input{.name = std::string(seed.name),
                                         .account_type = std::string(seed.type),
                                         .transfer_category_id = std::nullopt,
                                         .opening_balance_minor = seed.opening_balance};
    // Resolved before the account is created, so an unknown name fails without leaving an account
    // behind.
    if (seed.transfer_category) {
        QM_TRY_ASSIGN(input.transfer_category_id, category_id(categories, *seed.transfer_category));
    }
    return accounts::create_account(db, ledger_id, input);
}

// Dates the opening row of every account on the first of the start month, so that balances are in
// place from the start of the seeded history. It relies on account creation having written such a
// row and treats its absence as an error. Running before the other transactions are seeded keeps
// the scanned lists short.
Result<void> move_starting_balance_transactions(db::Connection& db, std::string_view ledger_id,
                                                const std::vector<AccountDto>& accounts,
                                                year_month start_month) {
    const std::string first_day = day_text(start_month, 1);
    for (const AccountDto& account : accounts) {
        QM_TRY_ASSIGN(auto rows,
                      db::repositories::transactions::list_by_account(db, ledger_id, account.id));
        auto opening = std::find_if(rows.begin(), rows.end(), [](const auto& row) {
            return types::starting_balance::is_opening_row(row);
        });
        if (opening == rows.end()) {
            return fail(
                ErrorKind::Internal,
                fmt::format("Missing starting balance transaction for account {}", account.id));
        }
        types::dto::UpdateTransactionInput change;
        change.date = first_day;
        QM_TRY(transactions::update_transaction(db, ledger_id, opening->id, change));
    }
    return {};
}

Result<void> create_sample_budgets(db::Connection& db, std::string_view ledger_id,
                                   const CategoryMap& categories, year_month current_month) {
    // Both ends are included, which makes 14 months: with 2024-05 as the current month, 2023-05 to
    // 2024-06. That is one month before the first seeded transactions and one after the last, 266
    // amounts in all.
    for (int offset = -12; offset <= 1; ++offset) {
        QM_TRY_ASSIGN(year_month month, add_months(current_month, offset));
        for (const BudgetSeed& seed : budget_seeds) {
            QM_TRY_ASSIGN(std::string category, category_id(categories, seed.category));
            // The month needs two casts because std::chrono::month converts explicitly to unsigned
            // and not to int.
            QM_TRY(budgets::set_budget_amount(
                db, ledger_id, category, static_cast<int>(month.year()),
                static_cast<int>(static_cast<unsigned>(month.month())), seed.amount));
        }
    }
    return {};
}

// Writes the transactions month by month from a single generator. The order of draws is part of
// the result: adding, dropping or moving one changes every row drawn after it, in later months
// too. It keeps references to the connection, accounts and categories and a view of the ledger id,
// so these must outlive it. A second seed_transactions call would go on from the advanced
// generator and write another set of rows.
class SampleSeeder {
  public:
    SampleSeeder(db::Connection& db, std::string_view ledger_id,
                 const std::vector<AccountDto>& accounts, const CategoryMap& categories,
                 std::string inflow, std::string asset_adjustment, year_month current_month,
                 year_month start_month)
        : db_(db),
          ledger_id_(ledger_id),
          accounts_(accounts),
          categories_(categories),
          inflow_(std::move(inflow)),
          asset_adjustment_(std::move(asset_adjustment)),
          rng_(generator_seed),
          current_month_(current_month),
          start_month_(start_month) {}

    Result<void> seed_transactions() {
        // i is the age of the month within the history, and seed_month uses it to let some amounts
        // grow. With a start eleven months back, i = 11 is the current month and nothing is
        // skipped; the check matters for a later start. The current month is seeded whole, so it
        // can hold rows dated after today.
        for (int i = 0; i < 12; ++i) {
            QM_TRY_ASSIGN(year_month month, add_months(start_month_, i));
            if (month > current_month_) continue;
            QM_TRY(seed_month(month, i));
        }
        return {};
    }

  private:
    // Needs the vector to hold all eight accounts in table order; the index is not checked.
    const std::string& account(AccountIndex index) const { return accounts_[index].id; }

    Result<std::string> category(std::string_view name) const {
        return category_id(categories_, name);
    }

    // Takes one draw from the generator. The upper bound is size - 1, the last valid index, which
    // for an empty list would be -1; hence the check first.
    Result<std::string_view> choose(const Payees& list) {
        if (list.empty()) return fail(ErrorKind::Internal, "Expected non-empty seed value list");
        return list[static_cast<size_t>(rng_.uniform(0, static_cast<int64_t>(list.size()) - 1))];
    }

    int64_t draw(int64_t lo, int64_t hi) { return rng_.uniform(lo, hi); }

    // The sign of the amount gives the direction: negative is spending, positive is income or a
    // gain. The category is an id here, which lets the system categories through; regular_in is
    // the variant that takes a seeded name.
    Result<void> regular(const std::string& account_id, std::optional<std::string> category_id,
                         std::string_view payee, int64_t amount, const std::string& date,
                         std::string_view memo) {
        types::dto::CreateTransactionInput input{.account_id = account_id,
                                                 .category_id = std::move(category_id),
                                                 .payee = std::string(payee),
                                                 .memo = std::string(memo),
                                                 .amount_minor = amount,
                                                 .date = date};
        QM_TRY(transactions::create_transaction(db_, ledger_id_, input));
        return {};
    }

    Result<void> regular_in(AccountIndex account_index, std::string_view category_name,
                            std::string_view payee, int64_t amount, const std::string& date,
                            std::string_view memo) {
        QM_TRY_ASSIGN(std::string category_id, category(category_name));
        return regular(account(account_index), std::move(category_id), payee, amount, date, memo);
    }

    // The amount is positive and the direction comes from the order of the accounts. No category
    // is passed; the loan and tracking accounts were given their transfer category when created.
    Result<void> transfer(AccountIndex from, AccountIndex to, int64_t amount,
                          const std::string& date, std::string_view memo) {
        types::dto::CreateTransferInput input{.from_account_id = account(from),
                                              .to_account_id = account(to),
                                              .amount_minor = amount,
                                              .date = date,
                                              .memo = std::string(memo)};
        QM_TRY(domain::transactions::transfers::create_transfer(db_, ledger_id_, input));
        return {};
    }

    // `count` rows on the days `first + step * k + U(0..spread)`, at most the 28th.
    Result<void> drawn_rows(year_month month, AccountIndex account_index,
                            std::string_view category_name, const Payees& payees, int64_t count,
                            unsigned step, unsigned first, int64_t spread, int64_t base,
                            int64_t extra, std::string_view memo) {
        for (int64_t k = 0; k < count; ++k) {
            // Groceries use step 3, first 1 and spread 2, so k = 0 falls on day 1 to 3, while k =
            // 9 would reach 28 to 30 and is held at 28. The cap keeps the day valid in February
            // too. Day, payee and amount are drawn in separate statements because C++ does not fix
            // the order in which arguments are evaluated.
            const int64_t day =
                std::min<int64_t>(static_cast<int64_t>(step) * k + first + draw(0, spread), 28);
            QM_TRY_ASSIGN(std::string_view payee, choose(payees));
            const int64_t amount = -(base + draw(0, extra));
            QM_TRY(regular_in(account_index, category_name, payee, amount,
                              day_text(month, static_cast<unsigned>(day)), memo));
        }
        return {};
    }

    Result<void> build_home_maintenance(year_month month) {
        // One or two jobs. The first falls on day 7 to 12 and the second on 21 to 26, so no cap is
        // needed. Each costs 5000 to 25000.
        const int64_t jobs = 1 + draw(0, 1);
        for (int64_t job = 0; job < jobs; ++job) {
            const int64_t day = (job == 0 ? 7 : 21) + draw(0, 5);
            QM_TRY_ASSIGN(std::string_view payee, choose(home_maintenance));
            const int64_t amount = -(5000 + draw(0, 20000));
            QM_TRY(regular_in(joint_checking, "Home Maintenance", payee, amount,
                              day_text(month, static_cast<unsigned>(day)),
                              "Home maintenance and repairs"));
        }
        return {};
    }

    Result<void> build_car_maintenance(year_month month) {
        // One month in three gets a row. A month without one uses a single draw and a month with
        // one uses four, so this outcome shifts the draws of everything that follows.
        if (draw(0, 2) != 0) return {};
        QM_TRY_ASSIGN(std::string_view payee, choose(car_maintenance));
        const int64_t amount = -(5000 + draw(0, 15000));
        const int64_t day = 10 + draw(0, 15);
        return regular_in(joint_checking, "Car Maintenance", payee, amount,
                          day_text(month, static_cast<unsigned>(day)), "Car maintenance");
    }

    // Twelve consecutive months contain one July and one December, so each ledger gets both events
    // once, at a position that depends on the current month. The July rows are fixed and use no
    // draws.
    Result<void> build_seasonal_events(year_month month) {
        const unsigned m = static_cast<unsigned>(month.month());
        if (m == 7) {
            QM_TRY(regular_in(sarahs_card, "Vacation Fund", "Hilton Hotels", -45000,
                              day_text(month, 14), "Summer vacation - hotel"));
            QM_TRY(regular_in(sarahs_card, "Dining Out", "Seaside Restaurant", -12000,
                              day_text(month, 15), "Summer vacation - dinner"));
            QM_TRY(regular_in(sarahs_card, "Entertainment", "Beach Activities Co", -8000,
                              day_text(month, 16), "Summer vacation - activities"));
        } else if (m == 12) {
            // Three purchases in windows that do not overlap: days 10 to 13, 15 to 18 and 20 to
            // 23. They take nine draws that other months do not.
            for (unsigned first : {10U, 15U, 20U}) {
                QM_TRY_ASSIGN(std::string_view payee, choose(holiday_shopping));
                const int64_t amount = -(8000 + draw(0, 17000));
                const int64_t day = first + draw(0, 3);
                QM_TRY(regular_in(sarahs_card, "Shopping", payee, amount,
                                  day_text(month, static_cast<unsigned>(day)), "Holiday shopping"));
            }
        }
        return {};
    }

    // Writes one month. Fixed rows come first and use no draws; from the utilities on, the order
    // of the calls decides what each one draws. Days stay at 28 or below, so every month can hold
    // them.
    Result<void> seed_month(year_month month, int i) {
        const unsigned m = static_cast<unsigned>(month.month());
        const std::string& checking = account(joint_checking);
        constexpr std::string_view sarah = "Sarah's Employer - Direct Deposit";
        constexpr std::string_view mike = "Mike's Employer - Direct Deposit";
        // Four salaries, on the 1st, 8th, 15th and 22nd, bring in 1000000 a month.
        QM_TRY(regular(checking, inflow_, sarah, 320000, day_text(month, 1), "Salary"));
        QM_TRY(regular(checking, inflow_, sarah, 320000, day_text(month, 15), "Salary"));
        QM_TRY(regular(checking, inflow_, mike, 180000, day_text(month, 8), "Salary"));
        QM_TRY(regular(checking, inflow_, mike, 180000, day_text(month, 22), "Salary"));

        QM_TRY(transfer(joint_checking, home_mortgage, 210000, day_text(month, 1),
                        "Monthly mortgage payment"));
        QM_TRY(
            transfer(joint_checking, car_loan, 45000, day_text(month, 15), "Monthly car payment"));
        QM_TRY(transfer(joint_checking, emergency_fund, 50000, day_text(month, 2),
                        "Monthly emergency fund contribution"));
        // Grows with the age of the month, from 35000 at i = 0 to 57000 at i = 11.
        QM_TRY(transfer(joint_checking, sarahs_card, 35000 + 2000 * int64_t{i}, day_text(month, 10),
                        "Sarah's CC payment"));
        QM_TRY(
            transfer(joint_checking, mikes_card, 15000, day_text(month, 20), "Mike's CC payment"));
        QM_TRY(transfer(joint_checking, investment_account, 80000, day_text(month, 2),
                        "Monthly investment contribution"));

        QM_TRY(regular_in(joint_checking, "Property Tax", "County Tax Assessor", -35000,
                          day_text(month, 5), "Monthly property tax escrow"));
        QM_TRY(regular_in(joint_checking, "Home Insurance", "State Farm Insurance", -15000,
                          day_text(month, 5), "Homeowners insurance"));
        QM_TRY(regular_in(joint_checking, "Car Insurance", "GEICO Auto Insurance", -12000,
                          day_text(month, 6), "Auto insurance premium"));
        QM_TRY(regular_in(joint_checking, "Internet & Phone", "Verizon", -13000, day_text(month, 8),
                          "Internet and phone service"));
        QM_TRY(regular_in(joint_checking, "Subscriptions", "Various Subscriptions", -5000,
                          day_text(month, 11), "Netflix, Spotify, iCloud"));

        // Winter bills run from 22000 to 28000, summer bills from 20000 to 26000 and the rest from
        // 12000 to 16000. Every branch draws exactly once, so the season does not shift later
        // draws.
        int64_t utilities = 0;
        if (m == 12 || m == 1 || m == 2) {
            utilities = -(22000 + draw(0, 6000));
        } else if (m >= 6 && m <= 8) {
            utilities = -(20000 + draw(0, 6000));
        } else {
            utilities = -(12000 + draw(0, 4000));
        }
        QM_TRY(regular_in(joint_checking, "Utilities", "City Utilities", utilities,
                          day_text(month, 12), "Electric, water, gas"));

        // After the payee list come count, step, first, spread, base and extra. Here that means 8
        // to 10 rows of 6000 to 15000 each. There is just one draw in the argument list; a second
        // would leave their order to the compiler.
        QM_TRY(drawn_rows(month, joint_checking, "Groceries", groceries, 8 + draw(0, 2), 3, 1, 2,
                          6000, 9000, "Grocery shopping"));
        QM_TRY(drawn_rows(month, joint_checking, "Gas & Fuel", fuel, 4 + draw(0, 2), 5, 3, 3, 3500,
                          3000, "Gas fill-up"));
        QM_TRY(drawn_rows(month, sarahs_card, "Dining Out", dining, 4 + draw(0, 2), 5, 2, 3, 2500,
                          5500, "Dining out"));
        QM_TRY(drawn_rows(month, sarahs_card, "Entertainment", entertainment, 2 + draw(0, 2), 7, 5,
                          4, 1500, 4500, "Entertainment"));
        QM_TRY(drawn_rows(month, mikes_card, "Shopping", shopping, 2 + draw(0, 2), 7, 4, 5, 2000,
                          13000, "Shopping"));

        // One or two visits, the first on day 10 to 15 and the second on 22 to 27. Only the chosen
        // side of the conditional draws, so each visit takes one draw for its day.
        const int64_t visits = 1 + draw(0, 1);
        for (int64_t visit = 0; visit < visits; ++visit) {
            const int64_t day =
                visit == 0 ? 10 + draw(0, 5) : std::min<int64_t>(22 + draw(0, 5), 28);
            QM_TRY_ASSIGN(std::string_view payee, choose(personal_care));
            const int64_t amount = -(3000 + draw(0, 5000));
            QM_TRY(regular_in(joint_checking, "Personal Care", payee, amount,
                              day_text(month, static_cast<unsigned>(day)), "Personal care"));
        }

        QM_TRY(build_home_maintenance(month));
        QM_TRY(build_car_maintenance(month));
        QM_TRY(build_seasonal_events(month));

        // Both bounds rise with i: 800 to 1200 in the first month, 1680 to 2520 in the twelfth. It
        // is booked as inflow, like the salaries.
        QM_TRY(regular(account(emergency_fund), inflow_, "Bank Interest",
                       draw(800 + 80 * int64_t{i}, 1200 + 120 * int64_t{i}), day_text(month, 28),
                       "Monthly interest earned"));
        // Gains on the tracking accounts use the asset adjustment category instead of inflow, so
        // they are not booked as income.
        QM_TRY(regular(account(investment_account), asset_adjustment_, "Investment Returns",
                       15000 + draw(0, 25000), day_text(month, 28), "Monthly investment returns"));
        // March, June, September and December, which makes four rows in any twelve consecutive
        // months.
        if (m % 3 == 0) {
            QM_TRY(regular(account(home_value), asset_adjustment_, "Market Appreciation",
                           150000 + draw(0, 100000), day_text(month, 28),
                           "Quarterly home value appreciation"));
        }
        return {};
    }

    db::Connection& db_;
    std::string_view ledger_id_;
    const std::vector<AccountDto>& accounts_;
    const CategoryMap& categories_;
    std::string inflow_;
    std::string asset_adjustment_;
    // Seeded once in the constructor and never reset between months, so each month depends on the
    // draws of those before it.
    types::chacha::Rng rng_;
    year_month current_month_;
    year_month start_month_;
};

// Leaves the cash and credit accounts as if reconciled up to the start of this month, with later
// rows cleared up to three days ago. The loan and tracking accounts are not touched. Within an
// account the order matters: reconciling acts on what is cleared, so clearing the recent rows
// first would reconcile them as well.
Result<void> clear_and_reconcile_sample_accounts(db::Connection& db, std::string_view ledger_id,
                                                 const std::vector<AccountDto>& accounts,
                                                 year_month_day today) {
    const std::string month_start = date_text(today.year() / today.month() / 1);
    // The subtraction goes through sys_days because year_month_day has no day arithmetic; it
    // crosses month ends correctly. For 2024-05-20 the cut-off is 2024-05-17. For 2024-05-02 it is
    // 2024-04-29, before the month start, which leaves no recent rows to clear.
    const std::string cut_off =
        date_text(year_month_day{std::chrono::sys_days{today} - std::chrono::days{3}});
    for (AccountIndex index : {joint_checking, emergency_fund, sarahs_card, mikes_card}) {
        const std::string& account_id = accounts[index].id;
        // The lower bound is not a real date but sorts, as text, before any that date_text writes
        // for years 0 to 9999, so the range has no effective start.
        QM_TRY_ASSIGN(auto older, db::repositories::transactions::ids_in_date_range(
                                      db, ledger_id, account_id, "0000-00-00", month_start));
        if (!older.empty()) QM_TRY(transactions::bulk_set_cleared(db, ledger_id, older));
        QM_TRY(transactions::reconcile_cleared(db, ledger_id, std::string_view(account_id)));
        QM_TRY_ASSIGN(auto recent, db::repositories::transactions::ids_in_date_range(
                                       db, ledger_id, account_id, month_start, cut_off));
        if (!recent.empty()) QM_TRY(transactions::bulk_set_cleared(db, ledger_id, recent));
    }
    return {};
}

// The category is a plain string, so a regular rule always has one. No existing transaction is
// linked; the rule stands apart from the seeded rows.
types::dto::CreateRecurringRuleInput recurring_regular(
    const std::string& account_id, std::string category_id, std::string_view payee, int64_t amount,
    std::string start_date, int64_t every, std::string_view unit, std::string_view memo) {
    return {.rule_kind = "regular",
            .source_account_id = account_id,
            .destination_account_id = std::nullopt,
            .category_id = std::move(category_id),
            .payee = std::string(payee),
            .memo = std::string(memo),
            .amount_minor = amount,
            .start_date = std::move(start_date),
            .interval_count = every,
            .interval_unit = std::string(unit),
            .existing_transaction_id = std::nullopt};
}

// Repeats every month and carries neither category nor payee, in line with the transfers written
// by SampleSeeder.
types::dto::CreateRecurringRuleInput recurring_transfer(const std::string& from,
                                                        const std::string& to, int64_t amount,
                                                        std::string start_date,
                                                        std::string_view memo) {
    return {.rule_kind = "transfer",
            .source_account_id = from,
            .destination_account_id = to,
            .category_id = std::nullopt,
            .payee = "",
            .memo = std::string(memo),
            .amount_minor = amount,
            .start_date = std::move(start_date),
            .interval_count = 1,
            .interval_unit = "month",
            .existing_transaction_id = std::nullopt};
}

// Every rule starts next month or later, so its first date does not fall among the seeded rows,
// which end with the current month. Both category ids are resolved before the first rule is
// written.
Result<void> create_sample_recurring_rules(db::Connection& db, std::string_view ledger_id,
                                           const std::vector<AccountDto>& accounts,
                                           const CategoryMap& categories, const std::string& inflow,
                                           year_month next_month, year_month_day today) {
    const std::string& checking = accounts[joint_checking].id;
    QM_TRY_ASSIGN(std::string personal_care_id, category_id(categories, "Personal Care"));
    QM_TRY_ASSIGN(std::string subscriptions_id, category_id(categories, "Subscriptions"));
    // Eleven months after the current one: with 2024-05 now, next_month is 2024-06 and the
    // membership starts on 2025-04-01.
    QM_TRY_ASSIGN(year_month membership_month, add_months(next_month, 10));
    const std::vector<types::dto::CreateRecurringRuleInput> rules = {
        recurring_regular(checking, inflow, "Sarah's Employer - Direct Deposit", 320000,
                          day_text(next_month, 1), 2, "week", "Salary"),
        recurring_regular(checking, personal_care_id, "Dental cleaning", -12000,
                          day_text(next_month, 8), 6, "month", "Six-month checkup"),
        recurring_regular(checking, subscriptions_id, "Amazon Prime", -13900,
                          day_text(membership_month, 1), 1, "year", "Annual membership"),
        recurring_transfer(checking, accounts[emergency_fund].id, 50000, day_text(next_month, 2),
                           "Monthly emergency fund contribution"),
        recurring_transfer(checking, accounts[car_loan].id, 45000, day_text(next_month, 15),
                           "Monthly car payment"),
    };
    for (const auto& rule : rules) QM_TRY(recurring::create_rule(db, ledger_id, rule, today));
    return {};
}

}  // namespace

// Clamps to the length of the month: day 30 in 2023-02 gives the 28th, in 2024-02 the 29th. Only
// the upper end is clamped, so d must be at least 1.
year_month_day day_in_month(year_month month, unsigned d) {
    const unsigned last = static_cast<unsigned>((month / std::chrono::last).day());
    return month / std::chrono::day{std::min(d, last)};
}

// The default last step of seeding. The settings with the first rate come first, then the rate
// change, and interest is materialized last so that both rates are in place. With 2024-05 as the
// current month, accrual starts on 2023-11-01 at 6.9 percent and changes to 5.9 percent on
// 2024-02-15.
Result<void> configure_sample_loan_interest(db::Connection& db, const AccountDto& car_loan_account,
                                            year_month current_month, year_month_day today) {
    QM_TRY_ASSIGN(year_month accrual_month, add_months(current_month, -6));
    QM_TRY(loan_interest::configure(db, types::dto::CreateLoanInterestSettingsInput{
                                            .account_id = car_loan_account.id,
                                            .accrual_start_date = day_text(accrual_month, 1),
                                            .payee = "Car Loan Interest",
                                            .enabled = true,
                                            .initial_rate_micropct = 6900000}));
    QM_TRY_ASSIGN(year_month change_month, add_months(current_month, -3));
    QM_TRY(loan_interest::add_rate(
        db, types::dto::AddLoanInterestRateInput{.account_id = car_loan_account.id,
                                                 .effective_date = day_text(change_month, 15),
                                                 .annual_rate_micropct = 5900000}));
    QM_TRY_ASSIGN(auto result, loan_interest::materialize_account(db, car_loan_account.id, today));
    // The call can succeed and still report a failure for the account inside its result; without
    // this check, seeding would pass with the interest incomplete.
    if (result.failed) {
        return fail(ErrorKind::Internal,
                    fmt::format("Sample loan interest failed: {}", *result.failed));
    }
    return {};
}

Result<void> seed_ledger(db::Connection& db, std::string_view ledger_id) {
    return seed_ledger_with(db, ledger_id, configure_sample_loan_interest);
}

// Does the whole seeding, with the loan interest step supplied by the caller. The ledger must
// already have its system categories, since two of them are looked up here and not created.
Result<void> seed_ledger_with(db::Connection& db, std::string_view ledger_id,
                              const LoanInterestStep& loan_interest_step) {
    const year_month_day today = types::timestamps::today_local();
    const year_month current_month = today.year() / today.month();
    // Checked before any write. Building current_month from an invalid date is harmless, as chrono
    // only stores the fields.
    if (!today.ok() || !representable(current_month)) {
        return fail(ErrorKind::Internal, "Failed to resolve current month");
    }
    // Eleven back plus the current month makes the twelve months that seed_transactions walks.
    QM_TRY_ASSIGN(year_month start_month, add_months(current_month, -11));

    CategoryMap categories;
    for (const GroupSeed& group : group_seeds()) {
        QM_TRY_ASSIGN(auto created, categories::create_category_group(db, ledger_id, group.name));
        for (std::string_view name : group.categories) {
            QM_TRY_ASSIGN(auto category,
                          categories::create_category(db, ledger_id, created.id, name));
            // Keyed by name alone, so a name used in two groups would keep only the later id.
            categories.insert_or_assign(std::string(name), category.id);
        }
    }

    std::vector<AccountDto> accounts;
    accounts.reserve(account_seeds.size());
    // Accounts are appended in table order, which is what makes accounts[car_loan] and the other
    // AccountIndex lookups valid.
    for (const AccountSeed& seed : account_seeds) {
        QM_TRY_ASSIGN(AccountDto account, create_account(db, ledger_id, categories, seed));
        accounts.push_back(std::move(account));
    }

    namespace category_repo = db::repositories::categories;
    QM_TRY_ASSIGN(auto inflow,
                  category_repo::find_system_category(db, ledger_id, SystemKey::Inflow));
    QM_TRY_ASSIGN(auto asset_adjustment,
                  category_repo::find_system_category(db, ledger_id, SystemKey::AssetAdjustment));

    QM_TRY(move_starting_balance_transactions(db, ledger_id, accounts, start_month));
    QM_TRY(create_sample_budgets(db, ledger_id, categories, current_month));

    // The seeder refers to the local accounts and categories, so neither may be changed or moved
    // while it is in use.
    SampleSeeder seeder(db, ledger_id, accounts, categories, inflow.id, asset_adjustment.id,
                        current_month, start_month);
    QM_TRY(seeder.seed_transactions());

    // The date is read again because seeding may run past midnight. The seeded months stay tied to
    // the first reading, while clearing, rules and interest use this one. If 31 May turns into 1
    // June in between, the history still ends in May and the whole of May counts as older rows to
    // reconcile.
    const year_month_day today_again = types::timestamps::today_local();
    QM_TRY(clear_and_reconcile_sample_accounts(db, ledger_id, accounts, today_again));

    QM_TRY_ASSIGN(year_month next_month, add_months(current_month, 1));
    QM_TRY(create_sample_recurring_rules(db, ledger_id, accounts, categories, inflow.id, next_month,
                                         today_again));
    // Runs last, when the car loan already has its opening row and monthly payments. Its result is
    // the result of the whole seeding.
    return loan_interest_step(db, accounts[car_loan], current_month, today_again);
}

}  // namespace qm::domain::ledgers::sample_data
