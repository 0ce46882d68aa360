#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "errors.h"

namespace qm::domain::transactions::running_balances {

struct RewrittenBalance {
    std::string id;
    int64_t running_balance_minor = 0;

    friend bool operator==(const RewrittenBalance&, const RewrittenBalance&) = default;
};

// Recomputes the stored running balances of one account's rows from `from_date` on (all rows
// when none), in running-balance order (date, created_at, id), and rewrites only the rows whose
// stored value changed; returns those, in walk order. Validation "Running balance is out of
// range" when the total leaves the 64-bit range (rows already rewritten stay rewritten inside
// the caller's transaction, which must roll back). Runs inside the caller's transaction.
[[nodiscard]] Result<std::vector<RewrittenBalance>> recalculate(
    db::Connection& db, std::string_view account_id, std::optional<std::string_view> from_date);

}  // namespace qm::domain::transactions::running_balances
