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

// "transaction_list" as the page calls it. Without `compact` (or with false) the reply is the
// plain PaginatedTransactionsDto text. With `compact` true it is the same rows, order, filters
// and pagination in the compact form of CompactRowWriter, followed by "pagination", "sequence"
// (the change log's sequence when the rows were read) and "log_id" (the log's id), all read in
// one database transaction.
[[nodiscard]] Result<qm::json::RawJson> transaction_list_reply(
    Context& context, std::string ledger_id, std::optional<std::string> account_id,
    std::optional<std::string> category_id, std::optional<std::string> search,
    std::optional<int64_t> page, std::optional<int64_t> per_page, std::optional<bool> compact);

// What changed in the register of the ledger (of the one account when given) after the sequence
// `since` of an earlier reply, read with the current sequence in one database transaction:
// {"complete": true, "sequence", "log_id", "columns", "rows" (the current compact records of the
// scope's rows changed after `since`, newest first), "dictionaries", "removed" (ids changed
// after `since` that are deleted or no longer in the scope), "balances" ([id, stored running
// balance] of rows whose balance alone was rewritten, newest first)}. When the log cannot tell
// (another log id, `since` beyond the sequence or below the log's floor, a ledger that does not
// exist), or when more than `max_rows` rows would come, the reply is {"complete": false,
// "sequence", "log_id"}, and the caller reads the whole list instead.
[[nodiscard]] Result<qm::json::RawJson> transaction_changes(Context& context, std::string ledger_id,
                                                            std::optional<std::string> account_id,
                                                            int64_t since, std::string log_id,
                                                            std::optional<int64_t> max_rows);

// Every row of the ledger's register reduced to what the reports read, as columns:
// {"dates", "accounts", "categories" (the distinct texts, in order of first use), "date",
// "account", "category" (per row an index into those lists; -1 for no category),
// "amount_minor", "budget_impact" (0 or 1), "running_balance_minor"}. The rows are the ones
// "transaction_list" gives for the ledger alone, in its order (newest first). A ledger that does
// not exist has no rows.
[[nodiscard]] Result<qm::json::RawJson> transaction_report_rows(Context& context,
                                                                std::string ledger_id);

// Payees to offer while typing, at most `limit` (12 when absent; the repository brings it into
// 1 to 100).
[[nodiscard]] Result<std::vector<types::dto::PayeeSuggestionDto>> transaction_payee_suggestions(
    Context& context, std::string ledger_id, std::optional<std::string> search,
    std::optional<int64_t> limit);

// The category of the payee's latest categorised non-transfer row, or none.
[[nodiscard]] Result<std::optional<std::string>> transaction_payee_last_category(
    Context& context, std::string ledger_id, std::string payee);

}  // namespace qm::commands::transactions
