#pragma once

#include <functional>
#include <string_view>

#include "db/sqlite.h"
#include "errors.h"

namespace qm::domain::sample_data {

// Fills a new ledger, which already holds its system group and four system categories, with
// demonstration data. It writes in many separate steps through the ordinary domain operations,
// so a failure returns the first error with everything written before it left in place; the
// caller removes the whole ledger then.
using Seeder = std::function<Result<void>(db::Connection& db, std::string_view ledger_id)>;

}  // namespace qm::domain::sample_data
