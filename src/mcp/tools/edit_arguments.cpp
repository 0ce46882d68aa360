/*
 * Decodes the JSON list of transaction edits into typed records by hand, one function per nesting
 * level: read_edits walks the array, read_edit one element and read_changes the object inside it.
 * The first problem met stops the walk, and its text travels up unaltered, so the caller gets
 * either the complete list or one message. Both object readers learn of repeated keys from the
 * reserved member that repeated_keys looks up.
 */
#include "mcp/tools/edit_arguments.h"

#include <fmt/format.h>

#include <array>
#include <set>
#include <span>
#include <string_view>

#include "json/reader.h"

namespace qm::mcp::tools {
namespace {

namespace edits = domain::transactions::edits;

using ReadError = std::unexpected<std::string>;

// A parsed JSON object holds each key once, so a repeat cannot be seen by iterating. It has to be
// read from the list stored under the reserved member; without that member, or when it is not an
// array, the set is empty.
std::set<std::string> repeated_keys(const nlohmann::json& object) {
    std::set<std::string> out;
    if (auto it = object.find(qm::json::duplicate_keys_member);
        it != object.end() && it->is_array()) {
        for (const auto& key : *it) {
            if (key.is_string()) out.insert(key.get<std::string>());
        }
    }
    return out;
}

std::expected<edits::Changes, std::string> read_changes(const nlohmann::json& value) {
    static constexpr std::array<std::string_view, 5> keys{"memo", "payee", "category_id", "date",
                                                          "amount_minor"};
    if (!value.is_object()) return ReadError(qm::json::invalid_type(value, "struct Changes"));
    const std::set<std::string> repeated = repeated_keys(value);
    edits::Changes out;
    for (const auto& [key, member] : value.items()) {
        // The reserved member is bookkeeping, not input; without this skip it would reach the last
        // branch and be refused as an unknown field.
        if (key == qm::json::duplicate_keys_member) continue;
        std::optional<std::string> error;
        if (key == "memo") {
            error = qm::json::read_value(member, out.memo);
        } else if (key == "payee") {
            error = qm::json::read_value(member, out.payee);
        } else if (key == "category_id") {
            // Records presence before the value is read, so a null can later be told from a member
            // that was left out.
            out.category_given = true;
            error = qm::json::read_value(member, out.category_id);
        } else if (key == "date") {
            error = qm::json::read_value(member, out.date);
        } else if (key == "amount_minor") {
            error = qm::json::read_value(member, out.amount_minor);
        } else {
            return ReadError(
                qm::json::unknown_field_text(key, std::span<const std::string_view>(keys)));
        }
        // A value that cannot be read is reported ahead of the repetition of its key.
        if (error) return ReadError(std::move(*error));
        if (repeated.contains(key)) return ReadError(fmt::format("duplicate field `{}`", key));
    }
    // No member is required here, so an empty object yields a default Changes.
    return out;
}

std::expected<edits::TransactionEdit, std::string> read_edit(const nlohmann::json& value) {
    static constexpr std::array<std::string_view, 2> keys{"transaction_id", "changes"};
    if (!value.is_object())
        return ReadError(qm::json::invalid_type(value, "struct TransactionEdit"));
    const std::set<std::string> repeated = repeated_keys(value);
    edits::TransactionEdit out;
    // Presence is tracked apart from the record, because a default-built TransactionEdit gives no
    // sign of a member that was left out.
    bool has_id = false;
    bool has_changes = false;
    // Iteration follows key order, so "changes" is decoded before "transaction_id" and its error
    // wins when both are bad.
    for (const auto& [key, member] : value.items()) {
        if (key == qm::json::duplicate_keys_member) continue;
        if (key == "transaction_id") {
            if (auto error = qm::json::read_value(member, out.transaction_id)) {
                return ReadError(std::move(*error));
            }
            has_id = true;
        } else if (key == "changes") {
            auto changes = read_changes(member);
            if (!changes) return ReadError(std::move(changes).error());
            out.changes = std::move(*changes);
            has_changes = true;
        } else {
            return ReadError(
                qm::json::unknown_field_text(key, std::span<const std::string_view>(keys)));
        }
        if (repeated.contains(key)) return ReadError(fmt::format("duplicate field `{}`", key));
    }
    if (!has_id) return ReadError("missing field `transaction_id`");
    if (!has_changes) return ReadError("missing field `changes`");
    return out;
}

}  // namespace

std::expected<std::vector<edits::TransactionEdit>, std::string> read_edits(
    const nlohmann::json& value) {
    if (!value.is_array()) return ReadError(qm::json::invalid_type(value, "a sequence"));
    std::vector<edits::TransactionEdit> out;
    // An empty array is accepted and gives an empty list.
    out.reserve(value.size());
    for (const auto& element : value) {
        auto edit = read_edit(element);
        if (!edit) return ReadError(std::move(edit).error());
        out.push_back(std::move(*edit));
    }
    return out;
}

}  // namespace qm::mcp::tools
