#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "errors.h"

// What is scheduled for a ledger between two dates: transactions the recurring rules have
// generated, occurrences they will generate, posted loan interest, and the interest of months
// not posted yet. Only reads; the caller holds the state lock.
namespace qm::domain::reports::scheduled {

struct ScheduledRow {
    std::string kind;    // "recurring" or "loan_interest"
    std::string status;  // "entered", "upcoming", "posted" or "projected"
    std::string date;
    std::string account_id;
    std::string payee;
    int64_t amount_minor = 0;
    std::optional<std::string> transfer_account_id;
    std::optional<std::string> category_id;
    std::optional<std::string> transaction_id;
    std::optional<std::string> rule_id;
    std::optional<std::string> schedule;

    friend bool operator==(const ScheduledRow&, const ScheduledRow&) = default;
};

// A rule contributes at most this many upcoming rows per call, however short its interval.
inline constexpr int64_t max_upcoming_per_rule = 60;

// `from` and `to` are "YYYY-MM-DD", both inclusive. Sorted by date, then account id, stably:
// rows equal in both keep entered, upcoming, posted, projected order. Validation "Invalid date:
// '{}'" (from first), "to must be on or after from", "Date out of range"; a rule or loan
// account that cannot be read or projected fails the whole list. An unknown ledger or an
// account of another ledger gives an empty list.
[[nodiscard]] Result<std::vector<ScheduledRow>> list_scheduled(
    db::Connection& db, std::string_view ledger_id, const std::optional<std::string>& account_id,
    std::string_view from, std::string_view to);

// One JSON object per row; absent optional fields are left out, never written as null.
nlohmann::json to_generic(const std::vector<ScheduledRow>& rows);

}  // namespace qm::domain::reports::scheduled
