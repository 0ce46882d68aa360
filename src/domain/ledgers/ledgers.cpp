/*
 * Creates, edits and deletes budget ledgers, and lists the currencies on offer. Creation checks
 * the input first, then writes the ledger, its system categories and, on request, a starter set of
 * groups inside one transaction. A sample ledger goes through that same creation without the
 * starter set, is filled by a caller-supplied seeder and is deleted again if seeding fails.
 * Creation and preference edits share the name and currency helpers, so both hold a ledger to the
 * same rules.
 */
#include "domain/ledgers/ledgers.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>

#include "db/repositories/categories.h"
#include "db/repositories/category_groups.h"
#include "db/repositories/ledgers.h"
#include "domain/categories/categories.h"
#include "types/enums.h"
#include "types/ids.h"
#include "types/money.h"
#include "types/text.h"
#include "types/timestamps.h"

namespace qm::domain::ledgers {
namespace {

using types::dto::CategoryDto;
using types::dto::CategoryGroupDto;
using types::dto::LedgerDto;
using SystemKey = db::repositories::categories::SystemCategoryKey;

struct SystemCategory {
    std::string_view name;
    SystemKey key;
};

// Array order becomes the stored sort_order, counted from 1: Inflow gets 1 and LoanInterestFees
// gets 4. Moving an entry changes the order only in ledgers created afterwards.
constexpr std::array<SystemCategory, 4> system_categories{{
    {"Available to Budget", SystemKey::Inflow},
    {"Transfer", SystemKey::Transfer},
    {"Asset Adjustment", SystemKey::AssetAdjustment},
    {"Loan Interest & Fees", SystemKey::LoanInterestFees},
}};

constexpr std::array<std::string_view, 3> everyday_spending{"Groceries", "Dining Out",
                                                            "Transportation"};
constexpr std::array<std::string_view, 3> bills{"Rent / Mortgage", "Utilities", "Phone / Internet"};
constexpr std::array<std::string_view, 2> savings{"Emergency Fund", "Vacation"};
constexpr std::array<std::string_view, 1> debt_payments{"Loan Payment"};
constexpr std::array<std::string_view, 1> investments{"Investment Contributions"};

// The span only borrows its names, so it must point at arrays that outlive it, as the
// namespace-scope constants above do.
struct TemplateGroup {
    std::string_view name;
    std::span<const std::string_view> categories;
};

// Position sets the order here too: "Savings" is group 3, and "Vacation" is category 2 within it.
constexpr std::array<TemplateGroup, 5> starter_template{{
    {"Everyday Spending", everyday_spending},
    {"Bills", bills},
    {"Savings", savings},
    {"Debt Payments", debt_payments},
    {"Investments", investments},
}};

// Counted in Unicode code points, not bytes.
Result<std::string> ledger_name(std::string_view name) {
    // Trimming comes before counting, so a name made only of spaces ends up with length 0 and is
    // refused, while a name of 255 characters with spaces around it passes and is stored without
    // them.
    std::string_view trimmed = text::trim(name);
    size_t length = text::char_count(trimmed);
    if (length == 0 || length > 255) {
        return fail(ErrorKind::Validation,
                    "Ledger name is required and must be 255 characters or fewer");
    }
    return std::string(trimmed);
}

// Sets all four currency fields together, so that a ledger never pairs one currency's code with
// another's symbol or minor unit.
void apply_currency(LedgerDto& ledger, const types::money::CurrencyCatalogEntry& entry) {
    ledger.currency = entry.code;
    ledger.currency_name = entry.name;
    ledger.currency_symbol = entry.symbol;
    ledger.currency_minor_unit = entry.minor_unit;
}

}  // namespace

// Every check on the input runs before the transaction begins, so a bad name, currency or format
// returns an error with nothing written. The setup_status argument is stored as given, with no
// check here.
Result<LedgerDto> create_ledger_with_options(db::Connection& db,
                                             const types::dto::CreateLedgerInput& input,
                                             bool with_starter_template,
                                             std::string_view setup_status) {
    QM_TRY_ASSIGN(std::string name, ledger_name(input.name));
    // The default takes the same lookup as a currency the caller names, which also supplies the
    // name, symbol and minor unit.
    QM_TRY_ASSIGN(types::money::CurrencyCatalogEntry currency,
                  types::money::currency_catalog_entry(input.currency.value_or("USD")));
    std::string date_format = input.date_format.value_or("MDY");
    QM_TRY(types::enums::check_date_format(date_format));
    std::string number_format = input.number_format.value_or("comma_dot");
    QM_TRY(types::enums::check_number_format(number_format));

    // A single reading of the clock serves both timestamps, so a new ledger has equal created_at
    // and updated_at.
    std::string now = types::timestamps::now_iso();
    LedgerDto ledger{.id = types::ids::new_id(),
                     .name = std::move(name),
                     .description = input.description,
                     .currency = {},
                     .currency_name = {},
                     .currency_symbol = {},
                     .currency_minor_unit = 0,
                     .demo = false,
                     .date_format = std::move(date_format),
                     .number_format = std::move(number_format),
                     .setup_status = std::string(setup_status),
                     .created_at = now,
                     .updated_at = now};
    // Fills the currency fields left blank above, so it has to run before the insert.
    apply_currency(ledger, currency);

    // The ledger row goes in first because the groups and categories carry its id. An error in any
    // insert returns before the commit.
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    QM_TRY(db::repositories::ledgers::insert(db, ledger));
    QM_TRY(create_system_categories(db, ledger.id));
    if (with_starter_template) QM_TRY(create_starter_budget_template(db, ledger.id));
    QM_TRY(tx.commit());
    return ledger;
}

// Opens no transaction of its own: if the third category fails, the group and two categories are
// already inserted, and undoing them is up to the caller's transaction. The group is written
// before its categories because each of them refers to its id. Its sort_order of 0 places it ahead
// of the starter groups, which begin at 1.
Result<void> create_system_categories(db::Connection& db, std::string_view ledger_id) {
    std::string now = types::timestamps::now_iso();
    CategoryGroupDto group{.id = types::ids::new_id(),
                           .ledger_id = std::string(ledger_id),
                           .name = "Account Activity",
                           .sort_order = 0,
                           .is_hidden = false,
                           .is_system_category_group = true,
                           .categories = std::nullopt,
                           .created_at = now,
                           .updated_at = now};
    QM_TRY(db::repositories::category_groups::insert(db, group));
    int32_t sort_order = 1;
    for (const SystemCategory& system : system_categories) {
        CategoryDto category{
            .id = types::ids::new_id(),
            .ledger_id = group.ledger_id,
            .group_id = group.id,
            .name = std::string(system.name),
            .sort_order = sort_order++,
            .is_hidden = false,
            .is_system_category = true,
            .system_key = std::string(db::repositories::categories::to_text(system.key)),
            .created_at = now,
            .updated_at = now};
        QM_TRY(db::repositories::categories::insert(db, category));
    }
    return {};
}

// Like the system categories, these inserts rely on the caller's transaction to succeed or fail as
// a whole.
Result<void> create_starter_budget_template(db::Connection& db, std::string_view ledger_id) {
    std::string now = types::timestamps::now_iso();
    // Starts at 1 because the system group already holds 0.
    int32_t group_order = 1;
    for (const TemplateGroup& entry : starter_template) {
        CategoryGroupDto group{.id = types::ids::new_id(),
                               .ledger_id = std::string(ledger_id),
                               .name = std::string(entry.name),
                               .sort_order = group_order++,
                               .is_hidden = false,
                               .is_system_category_group = false,
                               .categories = std::nullopt,
                               .created_at = now,
                               .updated_at = now};
        QM_TRY(db::repositories::category_groups::insert(db, group));
        // Restarts for each group, so "Groceries" and "Rent / Mortgage" both get 1; a category's
        // order has meaning only within its group.
        int32_t category_order = 1;
        for (std::string_view name : entry.categories) {
            CategoryDto category{.id = types::ids::new_id(),
                                 .ledger_id = group.ledger_id,
                                 .group_id = group.id,
                                 .name = std::string(name),
                                 .sort_order = category_order++,
                                 .is_hidden = false,
                                 .is_system_category = false,
                                 .system_key = std::nullopt,
                                 .created_at = now,
                                 .updated_at = now};
            QM_TRY(db::repositories::categories::insert(db, category));
        }
    }
    return {};
}

Result<LedgerDto> create_sample_ledger(db::Connection& db,
                                       const types::dto::CreateLedgerInput& input,
                                       const domain::ledgers::sample_data::Seeder& seed) {
    // An empty seeder is refused before the ledger is created, so there is nothing to clean up on
    // this path.
    if (!seed) return fail(ErrorKind::Internal, "no sample-ledger seeder");
    // Creation has already committed when this returns. A seeding failure therefore can't be
    // rolled back with it, which is why the error path below deletes the ledger instead.
    QM_TRY_ASSIGN(LedgerDto ledger, create_ledger_with_options(db, input, false, setup_ready));
    // Changes only the local copy; the stored row keeps demo as false until the update after
    // seeding.
    ledger.demo = true;
    ledger.updated_at = types::timestamps::now_iso();
    auto seeded = seed(db, ledger.id);
    if (!seeded) {
        // The seeder's error is the one worth reporting; a failed clean-up changes nothing.
        (void)delete_ledger(db, ledger.id);
        return fail(std::move(seeded).error());
    }
    QM_TRY(db::repositories::ledgers::update(db, ledger));
    // Reads the row back, so the caller receives the ledger as stored and not the local copy.
    return db::repositories::ledgers::get(db, ledger.id);
}

// Applies only the fields present in the input; an absent one keeps its stored value. All changes
// gather in a local copy that is written once at the end, so a valid name sent with an invalid
// date format saves neither.
Result<LedgerDto> update_preferences(db::Connection& db, std::string_view ledger_id,
                                     const types::dto::UpdateLedgerPreferencesInput& input) {
    // Read as stored: a ledger whose currency or format is unknown is mended here.
    QM_TRY_ASSIGN(LedgerDto ledger, db::repositories::ledgers::get_stored(db, ledger_id));
    if (input.name) {
        QM_TRY_ASSIGN(ledger.name, ledger_name(*input.name));
    }
    if (input.description) ledger.description = *input.description;
    if (input.currency) {
        QM_TRY_ASSIGN(types::money::CurrencyCatalogEntry currency,
                      types::money::currency_catalog_entry(*input.currency));
        apply_currency(ledger, currency);
    }
    if (input.date_format) {
        QM_TRY(types::enums::check_date_format(*input.date_format));
        ledger.date_format = *input.date_format;
    }
    if (input.number_format) {
        QM_TRY(types::enums::check_number_format(*input.number_format));
        ledger.number_format = *input.number_format;
    }
    // Runs after the edits have been applied, not on reading: a ledger stored with an unknown
    // currency can be mended by an input that names a known one, which an earlier check would have
    // blocked.
    QM_TRY_ASSIGN(ledger, db::repositories::ledgers::usable(std::move(ledger)));
    ledger.updated_at = types::timestamps::now_iso();
    QM_TRY(db::repositories::ledgers::update(db, ledger));
    return ledger;
}

Result<void> delete_ledger(db::Connection& db, std::string_view ledger_id) {
    return db::repositories::ledgers::remove(db, ledger_id);
}

std::vector<types::dto::CurrencyDto> currency_list() {
    std::vector<types::dto::CurrencyDto> out;
    for (const types::money::CurrencyInfo& info : types::money::currency_table()) {
        out.push_back(types::dto::CurrencyDto{.code = std::string(info.code),
                                              .name = std::string(info.name),
                                              .symbol = std::string(info.symbol),
                                              .minor_unit = info.minor_unit});
    }
    // Code breaks ties between equal names, so the list doesn't depend on the table's order. Names
    // compare byte by byte, which puts capitals before lower-case letters and accented initials
    // after both.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        if (a.name != b.name) return a.name < b.name;
        return a.code < b.code;
    });
    return out;
}

}  // namespace qm::domain::ledgers
