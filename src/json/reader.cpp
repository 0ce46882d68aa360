/*
 * Parses JSON text into nlohmann values and words the refusals that go with them. parse_strict
 * watches the parser through a callback, which limits the nesting and notes repeated keys inside
 * the parsed object itself, where read_record later finds them. Failures come back as text in the
 * result instead of as exceptions. found_part and unknown_field_text only build message text and
 * keep no state.
 */
#include "json/reader.h"

#include <charconv>
#include <set>
#include <vector>

#include "types/text.h"

namespace qm::json {
namespace {

// to_chars writes the shortest digits that read back as the same double, at most 24 characters, so
// the buffer always suffices. A whole number such as 5.0 comes out as "5" and gets ".0", which
// tells it from an integer in a message. The "n" in the search keeps "inf" and "nan" as they are.
std::string format_float(double value) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string out(buffer, end);
    if (out.find_first_of(".en") == std::string::npos) out += ".0";
    return out;
}

// Ends a parse at the first container beyond the nesting limit; nothing else throws it.
struct TooDeep {};

}  // namespace

std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string found_part(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        // The parser stores a negative integer under this type and a non-negative one as
        // number_unsigned, so a parsed -5 arrives here and a parsed 5 below.
        case nlohmann::json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<int64_t>());
        case nlohmann::json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<uint64_t>());
        case nlohmann::json::value_t::number_float:
            return fmt::format("floating point `{}`", format_float(value.get<double>()));
        case nlohmann::json::value_t::string:
            return "string " + text::debug_quote(value.get_ref<const std::string&>());
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        default:
            return "unit";
    }
}

std::expected<nlohmann::json, std::string> parse_strict(std::string_view text) {
    // Keys met so far and keys repeated, per object nesting depth. The parser reports the
    // depth with every event; a key whose callback answers false is dropped with its value, so
    // the first value of a repeated key is the one kept.
    std::vector<std::set<std::string>> seen;
    std::vector<std::set<std::string>> repeated;
    auto callback = [&](int depth, nlohmann::json::parse_event_t event,
                        nlohmann::json& parsed) -> bool {
        auto level = static_cast<size_t>(depth);
        switch (event) {
            case nlohmann::json::parse_event_t::array_start:
                // The outermost container starts at depth 0, so 512 nested ones pass (depths 0 to
                // 511) and the 513th ends the parse.
                if (depth >= max_nesting_depth) throw TooDeep{};
                return true;
            case nlohmann::json::parse_event_t::object_start:
                if (depth >= max_nesting_depth) throw TooDeep{};
                // An object that starts at depth d reports its keys at d + 1 and its end at d
                // again. Its sets therefore sit at index level + 1, which takes level + 2 slots.
                if (seen.size() < level + 2) {
                    seen.resize(level + 2);
                    repeated.resize(level + 2);
                }
                // Objects side by side share a depth and so share these sets. Without the
                // clearing, the second object of [{"a":1},{"a":2}] would seem to repeat "a".
                seen[level + 1].clear();
                repeated[level + 1].clear();
                return true;
            case nlohmann::json::parse_event_t::key: {
                if (seen.size() <= level) return true;
                const auto& key = parsed.get_ref<const std::string&>();
                if (!seen[level].insert(key).second) {
                    repeated[level].insert(key);
                    return false;
                }
                return true;
            }
            case nlohmann::json::parse_event_t::object_end:
                if (repeated.size() > level + 1 && !repeated[level + 1].empty() &&
                    parsed.is_object()) {
                    // The set lists each repeated key once, however often it came.
                    // {"a":1,"a":2,"a":3} ends as "a" with 1, plus the extra member holding ["a"].
                    nlohmann::json keys = nlohmann::json::array();
                    for (const auto& key : repeated[level + 1]) keys.push_back(key);
                    parsed[duplicate_keys_member] = std::move(keys);
                    repeated[level + 1].clear();
                }
                return true;
            default:
                return true;
        }
    };
    try {
        // The true lets the parser throw its errors, which the handlers below turn into text; the
        // false makes comments in the JSON an error.
        return nlohmann::json::parse(text.begin(), text.end(), callback, true, false);
    } catch (const TooDeep&) {
        return std::unexpected(fmt::format("nesting deeper than {} levels", max_nesting_depth));
    } catch (const nlohmann::json::exception& error) {
        std::string message = error.what();
        // Drop the library's "[json.exception.parse_error.101] " tag.
        if (auto tag_end = message.find("] ");
            message.starts_with("[json.exception.") && tag_end != std::string::npos) {
            message.erase(0, tag_end + 2);
        }
        return std::unexpected(std::move(message));
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

// The wording follows the number of known keys. With a, b and c known, the key x gives "unknown
// field `x`, expected one of `a`, `b`, `c`"; with two keys they are joined by "or".
std::string unknown_field_text(std::string_view key, std::span<const std::string_view> keys) {
    auto ticked = [](std::string_view k) { return fmt::format("`{}`", k); };
    if (keys.empty()) return fmt::format("unknown field `{}`, there are no fields", key);
    std::string expected;
    if (keys.size() == 1) {
        expected = ticked(keys[0]);
    } else if (keys.size() == 2) {
        expected = fmt::format("{} or {}", ticked(keys[0]), ticked(keys[1]));
    } else {
        expected = "one of ";
        for (size_t i = 0; i < keys.size(); ++i) {
            if (i > 0) expected += ", ";
            expected += ticked(keys[i]);
        }
    }
    return fmt::format("unknown field `{}`, expected {}", key, expected);
}

}  // namespace qm::json
