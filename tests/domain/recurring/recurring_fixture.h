/*
 * Seeds a database with two ledgers and offers helpers for tests of recurring rules. The static
 * builders only fill in an input; nothing is stored until it goes to create_rule, directly or
 * through create_pending, which works on ledger L. Ledger M supplies ids that exist but belong to
 * another ledger.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "domain/recurring/recurring.h"
#include "support/matchers.h"
#include "support/seed.h"
#include "support/test_db.h"

namespace qm::testing {

// Ledger L: Checking and Savings (cash), Visa (credit); group G with Food and Rent. Ledger M:
// Wallet (cash) and category Foreign.
class RecurringTest : public DbTest {
  protected:
    // A derived fixture that overrides SetUp has to call this one, or the accounts and categories
    // the builders name will not exist.
    void SetUp() override {
        seed_ledger(db, "L");
        seed_group(db, "L", "G", "Bills");
        seed_category(db, "L", "G", "food", "Food", 1);
        seed_category(db, "L", "G", "rent", "Rent", 2);
        seed_account(db, "L", "checking", "Checking", "cash");
        seed_account(db, "L", "savings", "Savings", "cash");
        seed_account(db, "L", "visa", "Visa", "credit");
        seed_ledger(db, "M", "Other");
        seed_group(db, "M", "MG", "Other");
        seed_category(db, "M", "MG", "foreign", "Foreign");
        seed_account(db, "M", "wallet", "Wallet", "cash");
    }

    void exec(const std::string& sql) { ASSERT_TRUE(db.execute_batch(sql).has_value()) << sql; }

    // text has to be a valid date, because the parse result is dereferenced unchecked.
    static domain::recurring::Date day(const std::string& text) {
        return *domain::recurring::parse_date(text);
    }

    static types::dto::CreateRecurringRuleInput regular(std::string start, int64_t interval = 1,
                                                        std::string unit = "month",
                                                        int64_t amount = -1500) {
        return {.rule_kind = "regular",
                .source_account_id = "checking",
                .category_id = "food",
                .payee = "  Corner Shop ",
                .memo = std::string("  weekly shop "),
                .amount_minor = amount,
                .start_date = std::move(start),
                .interval_count = interval,
                .interval_unit = std::move(unit)};
    }

    // The amount is positive, unlike the regular rule's default; the two accounts give the
    // direction.
    static types::dto::CreateRecurringRuleInput transfer(std::string start, int64_t interval = 1,
                                                         std::string unit = "month") {
        return {.rule_kind = "transfer",
                .source_account_id = "checking",
                .destination_account_id = "savings",
                .payee = "",
                .amount_minor = 10000,
                .start_date = std::move(start),
                .interval_count = interval,
                .interval_unit = std::move(unit)};
    }

    // Creates the rule as of a day before its start, so that nothing is generated yet.
    types::dto::RecurringRuleDto create_pending(const types::dto::CreateRecurringRuleInput& input) {
        // Relies on input starting in 2000 or later; an earlier start could already be due.
        auto saved = domain::recurring::create_rule(db, "L", input, day("1999-12-31"));
        // ASSERT_TRUE needs a void function, so a failure is recorded here, an empty rule is
        // returned and the calling test runs on.
        EXPECT_TRUE(saved.has_value()) << (saved ? "" : saved.error().message);
        return saved ? saved->recurring_transaction : types::dto::RecurringRuleDto{};
    }

    int64_t count(const std::string& sql) { return query_int(db, sql); }
};

}  // namespace qm::testing
