#pragma once

// The eight read tools. Each takes the locked connection and the arguments object and answers
// its result with an empty change record, or a tool error; none writes.

#include <cstdint>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "mcp/tools/framework.h"

namespace qm::mcp::tools::read {

// "invalid_arguments" "'{}' is not a YYYY-MM-DD date" unless `text` is a real calendar date
// written YYYY-MM-DD.
[[nodiscard]] ToolResult<void> check_date(std::string_view text);

// (year, month) of a "YYYY-MM" text with a year from 2000 and a month 1 to 12; otherwise
// "invalid_arguments" "'{}' is not a YYYY-MM month". Each part is read as a decimal integer
// with an optional sign, so "2024-+5" stands for May.
[[nodiscard]] ToolResult<std::pair<int32_t, int32_t>> parse_month(std::string_view text);

RunOutcome run_list_ledgers(db::Connection& db, const nlohmann::json& arguments);
RunOutcome run_list_accounts(db::Connection& db, const nlohmann::json& arguments);
RunOutcome run_list_categories(db::Connection& db, const nlohmann::json& arguments);
RunOutcome run_list_payees(db::Connection& db, const nlohmann::json& arguments);
RunOutcome run_list_transactions(db::Connection& db, const nlohmann::json& arguments);
RunOutcome run_get_budget_month(db::Connection& db, const nlohmann::json& arguments);
RunOutcome run_get_spending_summary(db::Connection& db, const nlohmann::json& arguments);
RunOutcome run_list_scheduled(db::Connection& db, const nlohmann::json& arguments);

}  // namespace qm::mcp::tools::read
