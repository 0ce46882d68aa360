#pragma once

#include <string_view>

// The opening row every account is created with. Its payee text is reserved: no rename may
// produce it, and the locks on the opening row (its payee, category and account stay, it is
// never converted, made recurring or matched by an import) all recognise the row by it.
namespace qm::types::starting_balance {

inline constexpr std::string_view payee = "Starting Balance";

// An account's opening row: the reserved payee on a row that is no transfer (a transfer's row
// may carry any payee text, this one included). Any row record with `transfer_pair_id` and
// `payee` members.
template <class Row>
bool is_opening_row(const Row& row) {
    return !row.transfer_pair_id && row.payee == payee;
}

}  // namespace qm::types::starting_balance
