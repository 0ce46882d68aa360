#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace qm::testing {

// The text of every statement that `call` steps on `db`, with its bound values filled in, so
// that a plan test examines the query the code really runs rather than a copy of it.
template <class Call>
std::vector<std::string> traced_statements(db::Connection& db, Call&& call) {
    std::vector<std::string> statements;
    auto trace = [](unsigned, void* context, void* stmt, void* text) -> int {
        // A trigger's program reports itself as "-- TRIGGER name" under the statement that
        // fired it, once per row; the statement itself was recorded when it began.
        if (std::string_view(static_cast<const char*>(text)).starts_with("--")) return 0;
        if (char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt))) {
            static_cast<std::vector<std::string>*>(context)->push_back(sql);
            sqlite3_free(sql);
        }
        return 0;
    };
    sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT, trace, &statements);
    call();
    sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr);
    return statements;
}

// The detail lines of EXPLAIN QUERY PLAN for `sql`.
std::vector<std::string> query_plan(db::Connection& db, const std::string& sql);

// The plan lines of every statement that `call` runs.
template <class Call>
std::vector<std::string> plans_of(db::Connection& db, Call&& call) {
    std::vector<std::string> lines;
    for (const std::string& sql : traced_statements(db, call)) {
        for (std::string& line : query_plan(db, sql)) lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace qm::testing

namespace qm::testing {

// The plan lines of every statement that `call` runs, one per line.
template <class Call>
std::string plan_text(db::Connection& db, Call&& call) {
    std::string text;
    for (const std::string& line : plans_of(db, call)) text += line + "\n";
    return text;
}

}  // namespace qm::testing
