/*
 * Answers read requests about transactions: one row, a filtered page of rows, payee suggestions
 * and the last category used for a payee. Each command locks the state, makes one repository call
 * on the lock's connection and returns its result or error. Only the paged list does work of its
 * own: it normalises the requested page and size before the query and derives the paging figures
 * from the total count afterwards. Both steps must use the same normalised values, or the figures
 * would not describe the rows returned.
 */
#include "commands/transaction_reads.h"

#include <limits>
#include <utility>

#include "db/repositories/transactions.h"

namespace qm::commands::transactions {
namespace {

// Stands in only for an absent limit; a limit that is given, even 0 or a negative one, goes to the
// repository unchanged.
constexpr int64_t default_payee_suggestion_limit = 12;

// Without a page size the repository still needs a limit: the largest one puts every row on
// page 1.
constexpr int64_t unlimited_page_size = std::numeric_limits<int64_t>::max();

// The size must be above 0 when present, since it is used as a divisor; transaction_list ensures
// this by leaving the optional empty otherwise. With a size of 10, 25 rows give 2 full pages plus
// 1 for the remainder, so 3, while 20 rows give exactly 2.
int64_t page_count(int64_t total_count, std::optional<int64_t> page_size) {
    // The empty optional is tested first, so the dereference after it is valid. An empty result
    // still counts as one page, not zero.
    if (!page_size || total_count == 0 || *page_size >= total_count) return 1;
    // Rounds up without forming total + size − 1, which could leave the 64-bit range.
    return total_count / *page_size + (total_count % *page_size != 0 ? 1 : 0);
}

}  // namespace

Result<types::dto::TransactionDto> transaction_get(Context& context, std::string id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    // The lock is still held while the row is read, because locals are destroyed after the return
    // expression is evaluated.
    return db::repositories::transactions::get(lock.db(), id);
}

Result<types::dto::PaginatedTransactionsDto> transaction_list(
    Context& context, std::string ledger_id, std::optional<std::string> account_id,
    std::optional<std::string> category_id, std::optional<std::string> search,
    std::optional<int64_t> page, std::optional<int64_t> per_page) {
    std::optional<int64_t> page_size;
    // A per_page of 0 or below leaves page_size empty and so means the same as leaving it out.
    if (per_page && *per_page > 0) page_size = per_page;
    // Without a page size the page is forced to 1: asking for page 3 alone would otherwise skip
    // past the single page that holds everything. Zero and negative page numbers also become 1.
    const int64_t page_number = page_size && page && *page > 1 ? *page : 1;

    QM_TRY_ASSIGN(auto lock, context.state.lock());
    // The repository always gets a concrete limit, while page_size itself stays empty so that the
    // figures below can still tell an unpaged request from a paged one.
    QM_TRY_ASSIGN(auto found, db::repositories::transactions::list_filtered(
                                  lock.db(), ledger_id, account_id, category_id, search,
                                  page_number, page_size.value_or(unlimited_page_size)));

    const int64_t total = found.total_count;
    types::dto::PaginatedTransactionsDto result;
    result.transactions = std::move(found.transactions);
    // An unpaged request reports its row count as the page size, or 1 when there are no rows,
    // instead of the huge internal limit: 25 rows give page 1 of 1 with per_page 25. A page past
    // the end is reported as asked, so page 9 of 25 rows at size 10 comes back as current page 9
    // of 3.
    result.pagination = {.current_page = page_number,
                         .total_pages = page_count(total, page_size),
                         .total_count = total,
                         .per_page = page_size.value_or(total == 0 ? 1 : total)};
    return result;
}

Result<std::vector<types::dto::PayeeSuggestionDto>> transaction_payee_suggestions(
    Context& context, std::string ledger_id, std::optional<std::string> search,
    std::optional<int64_t> limit) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return db::repositories::transactions::payee_suggestions(
        lock.db(), ledger_id, search, limit.value_or(default_payee_suggestion_limit));
}

Result<std::optional<std::string>> transaction_payee_last_category(Context& context,
                                                                   std::string ledger_id,
                                                                   std::string payee) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    // An engaged result without a value means the lookup worked and found no category; a failure
    // arrives as the error instead.
    return db::repositories::transactions::last_category_for_payee(lock.db(), ledger_id, payee);
}

}  // namespace qm::commands::transactions
