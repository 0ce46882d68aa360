#pragma once

#include <string>

#include "db/sqlite.h"

namespace qm::testing {

// Plain-SQL fixtures for tests that need rows without going through the domain operations.
// Timestamps are fixed texts so that results are reproducible.

// A ledger in USD with its system group "Account Activity" (id "<id>-sys") and the four keyed
// system categories "<id>-inflow", "<id>-transfer", "<id>-asset-adjustment" and
// "<id>-loan-interest".
void seed_ledger(db::Connection& db, const std::string& id, const std::string& name = "Home");

// A user category group and a category in it.
void seed_group(db::Connection& db, const std::string& ledger_id, const std::string& id,
                const std::string& name, int sort_order = 1);
void seed_category(db::Connection& db, const std::string& ledger_id, const std::string& group_id,
                   const std::string& id, const std::string& name, int sort_order = 1);

// An open account of the given type ("cash", "credit", "loan", "tracking") without rows.
void seed_account(db::Connection& db, const std::string& ledger_id, const std::string& id,
                  const std::string& name, const std::string& type = "cash");

}  // namespace qm::testing
