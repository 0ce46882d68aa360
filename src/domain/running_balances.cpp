/*
 * Brings an account's stored running balances up to date in one forward walk. The walk starts from
 * the sum of the rows before from_date, or from zero without a date, adds the amount of each
 * listed row and writes a balance only where the stored one differs. The rewritten rows are
 * returned with their new balances. No transaction is opened here, so undoing the balances written
 * before a later error is up to the caller.
 */
#include "domain/running_balances.h"

#include "db/repositories/transactions.h"
#include "domain/money.h"

namespace qm::domain::running_balances {
namespace {

namespace repo = db::repositories::transactions;

constexpr std::string_view out_of_range = "Running balance is out of range";

// The database's SUM fails with "integer overflow" when an intermediate total leaves 64 bits;
// for the walk that is the same condition as an overflowing running total.
Result<int64_t> starting_balance(db::Connection& db, std::string_view account_id,
                                 std::optional<std::string_view> from_date) {
    if (!from_date) return int64_t{0};
    auto sum = repo::sum_before_date(db, account_id, *from_date);
    if (!sum && sum.error().kind == ErrorKind::StorageError &&
        sum.error().message == "integer overflow") {
        return fail(ErrorKind::Validation, std::string(out_of_range));
    }
    return sum;
}

}  // namespace

Result<std::vector<RewrittenBalance>> recalculate(db::Connection& db, std::string_view account_id,
                                                  std::optional<std::string_view> from_date) {
    QM_TRY_ASSIGN(int64_t total, starting_balance(db, account_id, from_date));
    QM_TRY_ASSIGN(auto rows, repo::list_running_balance_rows(db, account_id, from_date));
    std::vector<RewrittenBalance> rewritten;
    for (auto& row : rows) {
        auto next = money::checked_add(total, row.amount_minor);
        if (!next) return fail(ErrorKind::Validation, std::string(out_of_range));
        total = *next;
        // The total has already advanced, so a skipped row still counts for the rows after it:
        // from 100, amounts -30 and 50 give 70 and 120, and a row that already stores 70 is not
        // written.
        if (total == row.running_balance_minor) continue;
        QM_TRY(repo::set_running_balance(db, row, total));
        rewritten.push_back({std::move(row.id), total});
    }
    return rewritten;
}

}  // namespace qm::domain::running_balances
