#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "errors.h"
#include "events/payloads.h"
#include "json/record.h"

namespace qm::events {

inline constexpr std::string_view transaction_created = "transaction_created";
inline constexpr std::string_view transaction_updated = "transaction_updated";
inline constexpr std::string_view transaction_deleted = "transaction_deleted";
inline constexpr std::string_view running_balances_updated = "running_balances_updated";
inline constexpr std::string_view budgets_updated = "budgets_updated";
inline constexpr std::string_view category_deleted = "category_deleted";
inline constexpr std::string_view category_group_deleted = "category_group_deleted";
inline constexpr std::string_view recurring_transactions_changed = "recurring_transactions_changed";
inline constexpr std::string_view import_complete = "import_complete";
inline constexpr std::string_view categories_changed = "categories_changed";

// Where events leave the core: the shell's sink delivers them to the window (from any
// thread, in order), the tests' sink records them.
class EventSink {
  public:
    virtual ~EventSink() = default;
    // Delivers the event with its payload as JSON text; an error text when delivery failed.
    virtual std::optional<std::string> deliver(std::string_view name, std::string payload_json) = 0;
};

// Writes "[events] failed to emit {name}: {error}" and a line break to standard error.
void report_emit_failure(std::string_view name, std::string_view error);

// Sends `payload` in its text form (keys in declaration order). Never fails: a delivery
// failure is reported on standard error and dropped.
void emit_text(EventSink& sink, std::string_view name, std::string payload_json);

template <class Payload>
void emit(EventSink& sink, std::string_view name, const Payload& payload) {
    emit_text(sink, name, qm::json::to_json_text(payload));
}

// Sends a payload in its value form (a generic object whose keys print sorted), as the
// assistant server does. Never fails.
void emit_value(EventSink& sink, std::string_view name, const nlohmann::json& payload);

// The "running_balances_updated" payload of one account as JSON text (the text form of
// payloads::RunningBalancesUpdatedPayload): every transaction of the account in running-balance
// order (date, created_at, id) with its running balance. Written in one pass over the order
// index into one buffer; the balances are the running sums of the amounts in that order, which
// every write keeps stored, so the rows are never looked up in the table.
[[nodiscard]] Result<std::string> running_balances_payload_text(db::Connection& db,
                                                                std::string_view account_id);

}  // namespace qm::events
