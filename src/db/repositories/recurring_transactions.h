#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "errors.h"
#include "types/dto.h"

// Recurring rules, read with the names and closed flags of their accounts and the display text
// of their category. Every write to an existing rule adds 1 to its revision in the same
// statement, so a caller holding an older copy of the rule cannot overwrite a later change.
namespace qm::db::repositories::recurring_transactions {

using types::dto::RecurringRuleDto;

// The ledger's rules that are not stopped, by next_date, then id.
[[nodiscard]] Result<std::vector<RecurringRuleDto>> list_active(Connection& db,
                                                                std::string_view ledger_id);

// The ledger's rules that are not stopped and whose next_date is on or before `as_of`
// (YYYY-MM-DD, compared as text), by next_date, then id.
[[nodiscard]] Result<std::vector<RecurringRuleDto>> list_due(Connection& db,
                                                             std::string_view ledger_id,
                                                             std::string_view as_of);

// NotFound "Recurring transaction not found: {id}" when no rule has the id; a rule whose source
// account row is gone is invisible too.
[[nodiscard]] Result<RecurringRuleDto> get(Connection& db, std::string_view id);

// Stores the 19 stored columns of `rule`, its revision unchanged; the display fields are
// ignored. A duplicate id or a violated table constraint is a StorageError.
[[nodiscard]] Result<void> insert(Connection& db, const RecurringRuleDto& rule);

// Rewrites the editable columns and updated_at of the rule with `rule.id`, only while its
// stored revision is `expected_revision` and it is not stopped, and returns it as `get` reads
// it afterwards. ledger_id, rule_kind, stopped_at, created_at and `rule.revision` are not used.
// Otherwise (also for a missing rule) Conflict "Recurring transaction changed since it was
// opened", with nothing written.
[[nodiscard]] Result<RecurringRuleDto> update(Connection& db, const RecurringRuleDto& rule,
                                              int64_t expected_revision);

// Sets stopped_at and updated_at both to `stopped_at`, under the same guard and with the same
// Conflict as `update`, and returns the rule as `get` reads it afterwards.
[[nodiscard]] Result<RecurringRuleDto> stop(Connection& db, std::string_view id,
                                            int64_t expected_revision, std::string_view stopped_at);

// Compare-and-set of next_date (the revision is not looked at): moves it from
// `expected_next_date` to `new_next_date` while the rule is not stopped. Otherwise Conflict
// "Recurring transaction next date changed during materialization".
[[nodiscard]] Result<void> advance_next_date(Connection& db, std::string_view id,
                                             std::string_view expected_next_date,
                                             std::string_view new_next_date,
                                             std::string_view updated_at);

// Moves every rule of `from_category_id` to `to_category_id`, stopped rules included and
// whatever their revision; returns how many rules changed (0 is no error).
[[nodiscard]] Result<int64_t> reassign_category(Connection& db, std::string_view from_category_id,
                                                std::string_view to_category_id,
                                                std::string_view updated_at);

// Rules naming the account as source or destination, stopped rules included.
[[nodiscard]] Result<int64_t> count_for_account(Connection& db, std::string_view account_id);

// Rules of the category, stopped rules included.
[[nodiscard]] Result<int64_t> count_for_category(Connection& db, std::string_view category_id);

// One row of the joined rule query, read by column position.
[[nodiscard]] Result<RecurringRuleDto> map_row(const Statement& stmt);

// Deletes every rule that takes from or pays into the account (their occurrences cascade);
// returns how many went.
[[nodiscard]] Result<int64_t> remove_for_account(Connection& db, std::string_view account_id);

}  // namespace qm::db::repositories::recurring_transactions
