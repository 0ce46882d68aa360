/*
 * Obtains a query plan by stepping EXPLAIN QUERY PLAN and collecting column 3, the detail text; a
 * failed prepare gives an empty list.
 */
#include "support/query_plan.h"

#include <gtest/gtest.h>

namespace qm::testing {

std::vector<std::string> query_plan(db::Connection& db, const std::string& sql) {
    std::vector<std::string> details;
    auto stmt = db.prepare("EXPLAIN QUERY PLAN " + sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    if (!stmt) return details;
    while (stmt->step().value_or(false)) details.push_back(stmt->text(3).value_or("?"));
    return details;
}

}  // namespace qm::testing
