/*
 * Connects the page's ledger commands to the ledger repository and the ledger domain code. Plain
 * reads go straight to the repository, while creating, changing and deleting go through the domain
 * functions. Commands that touch the database keep the lock in a local variable, so it is released
 * only after the result has been made.
 */
#include "commands/ledgers/ledgers.h"

#include "db/repositories/ledgers.h"
#include "domain/ledgers/ledgers.h"
#include "domain/ledgers/sample_data.h"

namespace qm::commands::ledgers {

namespace repo = db::repositories::ledgers;

Result<std::vector<types::dto::LedgerDto>> ledger_list(Context& context) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return repo::list(lock.db());
}

Result<std::vector<types::dto::LedgerStatsDto>> ledger_stats_list(Context& context) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return repo::stats_list(lock.db());
}

Result<types::dto::LedgerDto> ledger_create(Context& context, types::dto::CreateLedgerInput input,
                                            types::dto::LedgerSetupMethod method) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    // One flag picks both options, so they cannot disagree: Template gives the starter template
    // with setup_ready, and any other method gives no template with setup_ynab_import_pending.
    bool from_template = method == types::dto::LedgerSetupMethod::Template;
    return domain::ledgers::create_ledger_with_options(
        lock.db(), input, from_template,
        from_template ? domain::ledgers::setup_ready : domain::ledgers::setup_ynab_import_pending);
}

Result<types::dto::LedgerDto> ledger_create_sample(Context& context,
                                                   types::dto::CreateLedgerInput input) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    // The seeding step is passed in as a function, so create_sample_ledger decides when it runs
    // and can undo the new ledger if it fails.
    return domain::ledgers::create_sample_ledger(lock.db(), input,
                                                 domain::ledgers::sample_data::seed_ledger);
}

Result<types::dto::LedgerDto> ledger_get(Context& context, std::string id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return repo::get(lock.db(), id);
}

Result<types::dto::LedgerDto> ledger_update_preferences(
    Context& context, std::string id, types::dto::UpdateLedgerPreferencesInput input) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return domain::ledgers::update_preferences(lock.db(), id, input);
}

Result<void> ledger_delete(Context& context, std::string id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return domain::ledgers::delete_ledger(lock.db(), id);
}

// The context is unnamed because the catalogue needs no database; the parameter keeps the
// signature in line with the other commands.
Result<std::vector<types::dto::CurrencyDto>> currency_list(Context&) {
    return domain::ledgers::currency_list();
}

}  // namespace qm::commands::ledgers
