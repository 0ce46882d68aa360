/*
 * Connects the page's account requests to the database: each function takes the state lock, then
 * hands its connection to the account repository or the domain code and returns their result. The
 * lock object lives until the function returns, so the reads and writes of one command are not
 * interleaved with another command that takes the same lock. A failed lock ends the command before
 * the database is touched.
 */
#include "commands/accounts/accounts.h"

#include "db/repositories/accounts.h"
#include "db/repositories/transactions.h"
#include "events/announce.h"

namespace qm::commands::accounts {

namespace repo = db::repositories::accounts;

Result<std::vector<types::dto::AccountDto>> account_list(Context& context, std::string ledger_id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    // Goes straight to the repository without checking that the ledger exists.
    return repo::list(lock.db(), ledger_id);
}

Result<types::dto::AccountDto> account_get(Context& context, std::string id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return repo::get(lock.db(), id);
}

Result<types::dto::AccountDto> account_create(Context& context, std::string ledger_id,
                                              types::dto::CreateAccountInput input) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    QM_TRY_ASSIGN(types::dto::AccountDto account,
                  domain::accounts::create_account(lock.db(), ledger_id, input));
    // Runs only after the account was created, and still under the lock, so what is announced is
    // built from the same database state. The input is passed along because the changes depend on
    // it as well as on the new account.
    events::announce(context.events, lock.db(),
                     domain::accounts::changes_of_created(account, input));
    return account;
}

Result<types::dto::AccountDto> account_update(Context& context, std::string id,
                                              types::dto::UpdateAccountInput input) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return domain::accounts::update_account(lock.db(), id, input);
}

Result<types::dto::AccountDto> account_close(Context& context, std::string id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return domain::accounts::close_account(lock.db(), id);
}

Result<types::dto::AccountDto> account_reopen(Context& context, std::string id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return domain::accounts::reopen_account(lock.db(), id);
}

Result<types::dto::AccountBalanceDetails> account_balance_details(Context& context,
                                                                  std::string id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    // Only checks that the account exists and drops the row. Without it, an unknown id would not
    // be reported as NotFound before the sum is taken.
    QM_TRY(repo::get_row(lock.db(), id));
    QM_TRY_ASSIGN(int64_t balance, db::repositories::transactions::account_balance(lock.db(), id));
    return types::dto::AccountBalanceDetails{.balance_minor = balance};
}

Result<types::dto::AccountDeletionInfo> account_deletion_info(Context& context, std::string id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return domain::accounts::account_deletion_info(lock.db(), id);
}

Result<void> account_delete(Context& context, std::string id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return domain::accounts::delete_account(lock.db(), id);
}

}  // namespace qm::commands::accounts
