/*
 * Builds SQL text for fixture rows and runs it directly on the connection. Rows refer to each
 * other by the ids the caller picks, so a ledger has to be seeded before its groups and accounts,
 * and a group before its categories. Text values supplied by callers pass through one quoting
 * helper, and a failed statement is reported along with its SQL.
 */
#include "support/seed.h"

#include <gtest/gtest.h>

namespace qm::testing {
namespace {

// The assertion returns only from this helper: the test is marked as failed, but the calling seed
// function carries on.
void run(db::Connection& db, const std::string& sql) {
    auto done = db.execute_batch(sql);
    ASSERT_TRUE(done.has_value()) << done.error().message << "\n" << sql;
}

// Makes an SQL string literal by doubling each single quote, so Ann's becomes 'Ann''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

}  // namespace

void seed_ledger(db::Connection& db, const std::string& id, const std::string& name) {
    const std::string l = quoted(id);
    const std::string t = "'2024-01-01T00:00:00.000Z'";
    // The ledger comes first in the batch because the group's `ledger_id` refers to it.
    run(db, "INSERT INTO ledgers (id, name, currency, created_at, updated_at) VALUES (" + l + ", " +
                quoted(name) + ", 'USD', " + t + ", " + t + ");" +
                "INSERT INTO category_groups (id, ledger_id, name, sort_order, "
                "is_system_category_group, created_at, updated_at) VALUES (" +
                quoted(id + "-sys") + ", " + l + ", 'Account Activity', 0, 1, " + t + ", " + t +
                ");");
    // Id suffix, display name and sort order; the last is text because it is pasted into the SQL
    // as a bare number.
    const char* keys[][3] = {{"inflow", "Available to Budget", "0"},
                             {"transfer", "Transfer", "1"},
                             {"asset-adjustment", "Asset Adjustment", "2"},
                             {"loan-interest", "Loan Interest & Fees", "3"}};
    // Runs parallel to `keys`, so both must keep the same order. The spellings differ: the id
    // suffix "loan-interest" belongs to the key "loan_interest_fees".
    const char* system_keys[] = {"inflow", "transfer", "asset_adjustment", "loan_interest_fees"};
    for (int i = 0; i < 4; ++i) {
        // For ledger "b1" and i = 2 this inserts 'b1-asset-adjustment' in group 'b1-sys' with sort
        // order 2 and key 'asset_adjustment'.
        run(db, "INSERT INTO categories (id, ledger_id, group_id, name, sort_order, "
                "is_system_category, system_key, created_at, updated_at) VALUES (" +
                    quoted(id + "-" + keys[i][0]) + ", " + l + ", " + quoted(id + "-sys") + ", " +
                    quoted(keys[i][1]) + ", " + keys[i][2] + ", 1, " + quoted(system_keys[i]) +
                    ", " + t + ", " + t + ");");
    }
}

void seed_group(db::Connection& db, const std::string& ledger_id, const std::string& id,
                const std::string& name, int sort_order) {
    // The system flag is left out, so the schema's default applies.
    run(db, "INSERT INTO category_groups (id, ledger_id, name, sort_order, created_at, "
            "updated_at) VALUES (" +
                quoted(id) + ", " + quoted(ledger_id) + ", " + quoted(name) + ", " +
                std::to_string(sort_order) +
                ", '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');");
}

void seed_category(db::Connection& db, const std::string& ledger_id, const std::string& group_id,
                   const std::string& id, const std::string& name, int sort_order) {
    run(db, "INSERT INTO categories (id, ledger_id, group_id, name, sort_order, created_at, "
            "updated_at) VALUES (" +
                quoted(id) + ", " + quoted(ledger_id) + ", " + quoted(group_id) + ", " +
                quoted(name) + ", " + std::to_string(sort_order) +
                ", '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');");
}

void seed_account(db::Connection& db, const std::string& ledger_id, const std::string& id,
                  const std::string& name, const std::string& type) {
    run(db, "INSERT INTO accounts (id, ledger_id, name, account_type, created_at, updated_at) "
            "VALUES (" +
                quoted(id) + ", " + quoted(ledger_id) + ", " + quoted(name) + ", " + quoted(type) +
                ", '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');");
}

}  // namespace qm::testing
