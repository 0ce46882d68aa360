#include "domain/transactions/running_balances.h"

#include "db/repositories/transactions.h"
#include "types/money.h"

namespace qm::domain::transactions::running_balances {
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
    std::vector<int64_t> balances;
    balances.reserve(rows.size());
    for (const auto& row : rows) {
        auto next = types::money::checked_add(total, row.amount_minor);
        if (!next) return fail(ErrorKind::Validation, std::string(out_of_range));
        total = *next;
        balances.push_back(total);
    }
    // The order index holds no balances, so each row is compared with its stored value where it
    // is written, and only a balance that changed is written.
    QM_TRY_ASSIGN(std::vector<size_t> written, repo::set_running_balances(db, rows, balances));
    std::vector<RewrittenBalance> rewritten;
    rewritten.reserve(written.size());
    for (size_t i : written) rewritten.push_back({std::move(rows[i].id), balances[i]});
    return rewritten;
}

}  // namespace qm::domain::transactions::running_balances
