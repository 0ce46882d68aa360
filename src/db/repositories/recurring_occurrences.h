#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "errors.h"

namespace qm::types::dto {

// One row of recurring_occurrences: a date on which a rule has been generated. Internal; never
// sent as JSON.
struct RecurringOccurrenceDto {
    std::string id;
    std::string ledger_id;
    std::string recurring_transaction_id;
    std::string scheduled_date;
    std::string created_at;

    friend bool operator==(const RecurringOccurrenceDto&, const RecurringOccurrenceDto&) = default;
};

}  // namespace qm::types::dto

namespace qm::db::repositories::recurring_occurrences {

using types::dto::RecurringOccurrenceDto;

// The rule's occurrence on `scheduled_date`, or none.
[[nodiscard]] Result<std::optional<RecurringOccurrenceDto>> get_by_rule_and_date(
    Connection& db, std::string_view rule_id, std::string_view scheduled_date);

// The latest scheduled_date among the rule's occurrences (dates compare as text), or none when
// it has none.
[[nodiscard]] Result<std::optional<std::string>> latest_scheduled_date(Connection& db,
                                                                       std::string_view rule_id);

// Inserts the occurrence unless the rule already has one on its date ("ON CONFLICT
// (recurring_transaction_id, scheduled_date) DO NOTHING"); whether a row was inserted.
[[nodiscard]] Result<bool> insert_if_absent(Connection& db,
                                            const RecurringOccurrenceDto& occurrence);

// One occurrence row, read by column position.
[[nodiscard]] Result<RecurringOccurrenceDto> map_row(const Statement& stmt);

// Whether an occurrence has the id.
[[nodiscard]] Result<bool> exists(Connection& db, std::string_view id);

}  // namespace qm::db::repositories::recurring_occurrences
