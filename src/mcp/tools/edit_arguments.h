#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <vector>

#include "domain/transactions/edits.h"

namespace qm::mcp::tools {

// Reads the `rows` argument of edit_transactions: a list of {"transaction_id", "changes"}
// objects, refusing undeclared, repeated, missing and mistyped members with the JSON reader's
// texts. A `category_id` member, null included, marks the category as given.
[[nodiscard]] std::expected<std::vector<domain::transactions::edits::TransactionEdit>, std::string>
read_edits(const nlohmann::json& value);

}  // namespace qm::mcp::tools
