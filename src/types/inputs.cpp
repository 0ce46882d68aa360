/*
 * Turns a JSON value into a ledger setup method, from either a bare string or an object with one
 * key. Both forms go through the same name lookup, so they accept the same words.
 */
#include "types/inputs.h"

#include <fmt/format.h>

namespace qm::types::dto {
namespace {

json::ReadResult<LedgerSetupMethod> method_named(const std::string& name) {
    if (name == "template") return LedgerSetupMethod::Template;
    if (name == "ynab") return LedgerSetupMethod::Ynab;
    return std::unexpected(
        fmt::format("unknown variant `{}`, expected `template` or `ynab`", name));
}

}  // namespace

json::ReadResult<LedgerSetupMethod> read_ledger_setup_method(const nlohmann::json& value) {
    if (value.is_string()) return method_named(value.get_ref<const std::string&>());
    if (value.is_object()) {
        // Ignore the marker of repeated keys that the strict parser may add.
        size_t members = value.size() - (value.contains(json::duplicate_keys_member) ? 1 : 0);
        // An empty object fails here too, so the loop below is sure to meet one real key.
        if (members != 1)
            return std::unexpected("invalid value: map, expected map with a single key");
        for (const auto& [key, member] : value.items()) {
            if (key == json::duplicate_keys_member) continue;
            // The key is judged before its value: {"other": 5} is refused for its name, {"ynab":
            // 5} for the 5.
            auto method = method_named(key);
            if (!method) return method;
            if (!member.is_null()) return std::unexpected(json::invalid_type(member, "unit"));
            return method;
        }
    }
    return std::unexpected(json::invalid_type(value, "string or map"));
}

}  // namespace qm::types::dto
