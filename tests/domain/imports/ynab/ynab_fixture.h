/*
 * Seeds the ledger the YNAB import tests write to and builds the records they feed it. The ledger
 * must be seeded before an import runs, because the import only commits into a pending one.
 */
#pragma once

#include <optional>
#include <string>

#include "db/sqlite.h"
#include "domain/imports/ynab/records.h"
#include "support/seed.h"
#include "support/test_db.h"

namespace qm::domain::imports::ynab::testing {

// A pending, empty USD ledger "l1" with the system categories "l1-inflow", "l1-transfer",
// "l1-asset-adjustment" and "l1-loan-interest".
inline void seed_pending_ledger(db::Connection& db) {
    qm::testing::seed_ledger(db, "l1");
    // ASSERT_TRUE returns from the enclosing function on failure, so this helper has to return
    // void.
    ASSERT_TRUE(
        db.execute("UPDATE ledgers SET setup_status = 'ynab_import_pending' WHERE id = 'l1'")
            .has_value());
}

inline YnabTransaction row(uint64_t number, std::string account, std::string date, int64_t amount,
                           std::string payee = "Shop",
                           std::optional<std::string> group = std::nullopt,
                           std::optional<std::string> category = std::nullopt) {
    // Fields not set here, such as memo and is_inflow, keep their defaults; tests change them on
    // the returned record.
    YnabTransaction t;
    t.row_number = number;
    t.account = std::move(account);
    t.date = std::move(date);
    t.payee = std::move(payee);
    t.category_group = std::move(group);
    t.category = std::move(category);
    t.amount_minor = amount;
    return t;
}

inline YnabAccountConfig account(std::string name, std::string type,
                                 std::optional<std::string> key = std::nullopt) {
    return {std::move(name), std::move(type), std::move(key)};
}

}  // namespace qm::domain::imports::ynab::testing
