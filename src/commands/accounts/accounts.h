#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands/context.h"
#include "domain/accounts/accounts.h"
#include "errors.h"
#include "json/record.h"
#include "types/dto.h"
#include "types/inputs.h"

namespace qm::types::dto {

struct AccountBalanceDetails {
    int64_t balance_minor = 0;

    friend bool operator==(const AccountBalanceDetails&, const AccountBalanceDetails&) = default;
};
QM_RECORD(AccountBalanceDetails, balance_minor)

}  // namespace qm::types::dto

// The page commands of the account screens. Each locks the application state (Internal
// "poisoned lock: another task failed inside" when poisoned); only account_create emits.
namespace qm::commands::accounts {

// Every account of the ledger, closed ones included; an unknown ledger gives an empty list.
[[nodiscard]] Result<std::vector<types::dto::AccountDto>> account_list(Context& context,
                                                                       std::string ledger_id);

[[nodiscard]] Result<types::dto::AccountDto> account_get(Context& context, std::string id);

// Emits "running_balances_updated" for the new account when the input's opening balance is
// present and not 0.
[[nodiscard]] Result<types::dto::AccountDto> account_create(Context& context, std::string ledger_id,
                                                            types::dto::CreateAccountInput input);

[[nodiscard]] Result<types::dto::AccountDto> account_update(Context& context, std::string id,
                                                            types::dto::UpdateAccountInput input);

[[nodiscard]] Result<types::dto::AccountDto> account_close(Context& context, std::string id);

[[nodiscard]] Result<types::dto::AccountDto> account_reopen(Context& context, std::string id);

// The sum of all the account's rows, future-dated ones included. NotFound "Account not found: {}".
[[nodiscard]] Result<types::dto::AccountBalanceDetails> account_balance_details(Context& context,
                                                                                std::string id);

[[nodiscard]] Result<types::dto::AccountDeletionInfo> account_deletion_info(Context& context,
                                                                            std::string id);

// Deletes the account permanently and emits nothing, although other accounts' running balances
// and budget rows may have been recomputed: the page reads again what it shows.
[[nodiscard]] Result<void> account_delete(Context& context, std::string id);

}  // namespace qm::commands::accounts
