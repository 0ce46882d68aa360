#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/context.h"
#include "errors.h"
#include "json/record.h"
#include "types/dto.h"

namespace qm::types::dto {

struct PaginatedTransactionsDto {
    std::vector<TransactionDto> transactions;
    PaginationDto pagination;

    friend bool operator==(const PaginatedTransactionsDto&,
                           const PaginatedTransactionsDto&) = default;
};
QM_RECORD(PaginatedTransactionsDto, transactions, pagination)

}  // namespace qm::types::dto

// The register's read-only commands: each locks the state for one repository read and emits
// nothing. Besides the errors named, a poisoned lock gives Internal and a database failure
// StorageError.
namespace qm::commands::transactions {

// The row with the id, whatever its ledger; NotFound "Transaction not found: {}".
[[nodiscard]] Result<types::dto::TransactionDto> transaction_get(Context& context, std::string id);

// One register page, newest first. A page size counts only when per_page is above 0; without
// one every matching row is on page 1. The page number counts only with a page size and when
// above 1, and is not limited to the number of pages. Ids that name nothing give an empty page.
[[nodiscard]] Result<types::dto::PaginatedTransactionsDto> transaction_list(
    Context& context, std::string ledger_id, std::optional<std::string> account_id,
    std::optional<std::string> category_id, std::optional<std::string> search,
    std::optional<int64_t> page, std::optional<int64_t> per_page);

// Payees to offer while typing, at most `limit` (12 when absent; the repository brings it into
// 1 to 100).
[[nodiscard]] Result<std::vector<types::dto::PayeeSuggestionDto>> transaction_payee_suggestions(
    Context& context, std::string ledger_id, std::optional<std::string> search,
    std::optional<int64_t> limit);

// The category of the payee's latest categorised non-transfer row, or none.
[[nodiscard]] Result<std::optional<std::string>> transaction_payee_last_category(
    Context& context, std::string ledger_id, std::string payee);

}  // namespace qm::commands::transactions
