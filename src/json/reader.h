#pragma once

// Reads records declared with QM_RECORD from JSON values, with the refusals the page and the
// stored snapshots rely on:
//   "invalid type: {found}, expected {kind}"     a value of the wrong JSON kind
//   "invalid value: integer `{n}`, expected i32" an integer outside the field's range
//   "missing field `{key}`"                      a required field not met
//   "duplicate field `{key}`"                    a key met twice (see parse_strict)
//   "invalid length {n}, expected {what}"        the array form with too few or too many values
// Fields of optional type are optional (null reads as absent); every other field is required.
// Members whose key matches no field are skipped unread. Integers written with a fraction or
// an exponent are floating point and refused by every integer field. Nothing here throws.

#include <expected>
#include <limits>
#include <set>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "json/record.h"

namespace qm::json {

template <class T>
using ReadResult = std::expected<T, std::string>;

// The member that parse_strict adds to an object whose text repeated a key: an array of the
// repeated keys. Its name cannot collide with a field.
inline const std::string duplicate_keys_member{"\0duplicate-keys", 15};

// The deepest nesting of arrays and objects parse_strict accepts. Far beyond any record of the
// program; it keeps every later copy, comparison and serialization of a parsed value (all of
// them recursive) well within the stack.
inline constexpr int max_nesting_depth = 512;

// Parses JSON text, detecting repeated keys: the first value of a repeated key is kept and the
// key is listed under duplicate_keys_member. The error is the parser's own message, or
// "nesting deeper than 512 levels" for text nested beyond max_nesting_depth.
std::expected<nlohmann::json, std::string> parse_strict(std::string_view text);

// How a value is named in refusals: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string found_part(const nlohmann::json& value);

inline std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found_part(value), expected);
}

template <class T>
std::string expected_part();

template <class T>
std::optional<std::string> read_value(const nlohmann::json& value, T& out);

template <IsRecord T>
std::string record_array_text() {
    constexpr size_t count = field_count<T>();
    return fmt::format("struct {} with {} element{}", name_of<T>(), count, count == 1 ? "" : "s");
}

template <class T>
std::string expected_part() {
    using V = std::remove_cvref_t<T>;
    if constexpr (is_optional<V>::value) {
        return expected_part<typename V::value_type>();
    } else if constexpr (std::is_same_v<V, bool>) {
        return "a boolean";
    } else if constexpr (std::is_same_v<V, int64_t>) {
        return "i64";
    } else if constexpr (std::is_same_v<V, int32_t>) {
        return "i32";
    } else if constexpr (std::is_same_v<V, uint32_t>) {
        return "u32";
    } else if constexpr (std::is_same_v<V, uint64_t>) {
        return "u64";
    } else if constexpr (std::is_same_v<V, std::string>) {
        return "a string";
    } else if constexpr (is_vector<V>::value) {
        return "a sequence";
    } else if constexpr (is_string_map<V>::value) {
        return "a map";
    } else if constexpr (IsRecord<V>) {
        return fmt::format("struct {}", name_of<V>());
    } else {
        static_assert(sizeof(V) == 0, "no reader for this type");
    }
}

template <class I>
std::optional<std::string> read_integer(const nlohmann::json& value, I& out) {
    using limits = std::numeric_limits<I>;
    const std::string expected = expected_part<I>();
    if (value.is_number_unsigned()) {
        auto number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(limits::max())) {
            return fmt::format("invalid value: integer `{}`, expected {}", number, expected);
        }
        out = static_cast<I>(number);
        return std::nullopt;
    }
    if (value.is_number_integer()) {
        auto number = value.get<int64_t>();
        if constexpr (std::is_signed_v<I>) {
            if (number < static_cast<int64_t>(limits::min()) ||
                number > static_cast<int64_t>(limits::max())) {
                return fmt::format("invalid value: integer `{}`, expected {}", number, expected);
            }
        } else {
            if (number < 0 ||
                static_cast<uint64_t>(number) > static_cast<uint64_t>(limits::max())) {
                return fmt::format("invalid value: integer `{}`, expected {}", number, expected);
            }
        }
        out = static_cast<I>(number);
        return std::nullopt;
    }
    return invalid_type(value, expected);
}

template <IsRecord T>
ReadResult<T> read_record(const nlohmann::json& value);

template <class T>
std::optional<std::string> read_value(const nlohmann::json& value, T& out) {
    using V = std::remove_cvref_t<T>;
    if constexpr (is_optional<V>::value) {
        if (value.is_null()) {
            out.reset();
            return std::nullopt;
        }
        typename V::value_type inner{};
        if (auto error = read_value(value, inner)) return error;
        out = std::move(inner);
        return std::nullopt;
    } else if constexpr (std::is_same_v<V, bool>) {
        if (!value.is_boolean()) return invalid_type(value, expected_part<V>());
        out = value.get<bool>();
        return std::nullopt;
    } else if constexpr (std::is_integral_v<V>) {
        return read_integer(value, out);
    } else if constexpr (std::is_same_v<V, std::string>) {
        if (!value.is_string()) return invalid_type(value, expected_part<V>());
        out = value.get_ref<const std::string&>();
        return std::nullopt;
    } else if constexpr (is_vector<V>::value) {
        if (!value.is_array()) return invalid_type(value, expected_part<V>());
        out.clear();
        out.reserve(value.size());
        for (const auto& element : value) {
            typename V::value_type item{};
            if (auto error = read_value(element, item)) return error;
            out.push_back(std::move(item));
        }
        return std::nullopt;
    } else if constexpr (is_string_map<V>::value) {
        if (!value.is_object()) return invalid_type(value, expected_part<V>());
        out.clear();
        for (const auto& [key, element] : value.items()) {
            if (key == duplicate_keys_member) continue;
            typename V::mapped_type item{};
            if (auto error = read_value(element, item)) return error;
            out.insert_or_assign(key, std::move(item));
        }
        return std::nullopt;
    } else if constexpr (IsRecord<V>) {
        auto record = read_record<V>(value);
        if (!record) return std::move(record).error();
        out = std::move(*record);
        return std::nullopt;
    } else {
        static_assert(sizeof(V) == 0, "no reader for this type");
    }
}

namespace detail {

template <IsRecord T>
constexpr auto field_keys() {
    std::array<std::string_view, field_count<T>()> keys{};
    for_each_field<T>([&](auto index, const auto& f) { keys[index] = f.key; });
    return keys;
}

template <IsRecord T>
constexpr auto field_required() {
    std::array<bool, field_count<T>()> required{};
    for_each_field<T>([&](auto index, const auto& f) {
        using Member = std::remove_cvref_t<decltype(std::declval<T&>().*(f.member))>;
        required[index] = !is_optional<Member>::value;
    });
    return required;
}

template <IsRecord T>
std::optional<std::string> read_field(size_t wanted, const nlohmann::json& value, T& out) {
    std::optional<std::string> error;
    for_each_field<T>([&](auto index, const auto& f) {
        if (index == wanted) error = read_value(value, out.*(f.member));
    });
    return error;
}

}  // namespace detail

template <IsRecord T>
ReadResult<T> read_record(const nlohmann::json& value) {
    constexpr size_t count = field_count<T>();
    static constexpr auto keys = detail::field_keys<T>();
    static constexpr auto required = detail::field_required<T>();
    T out{};

    if (value.is_object()) {
        std::set<std::string> repeated;
        if (auto it = value.find(duplicate_keys_member); it != value.end() && it->is_array()) {
            for (const auto& key : *it) {
                if (key.is_string()) repeated.insert(key.get<std::string>());
            }
        }
        std::array<bool, count> met{};
        // An nlohmann object iterates its members in ascending byte order of their keys.
        for (const auto& [key, member] : value.items()) {
            size_t index = count;
            for (size_t i = 0; i < count; ++i) {
                if (keys[i] == key) {
                    index = i;
                    break;
                }
            }
            if (index == count) continue;
            if (met[index]) return std::unexpected(fmt::format("duplicate field `{}`", key));
            if (auto error = detail::read_field(index, member, out)) {
                return std::unexpected(std::move(*error));
            }
            met[index] = true;
            if (repeated.contains(key)) {
                return std::unexpected(fmt::format("duplicate field `{}`", key));
            }
        }
        for (size_t i = 0; i < count; ++i) {
            if (required[i] && !met[i]) {
                return std::unexpected(fmt::format("missing field `{}`", keys[i]));
            }
        }
        return out;
    }

    if (value.is_array()) {
        for (size_t i = 0; i < count; ++i) {
            if (i >= value.size()) {
                return std::unexpected(
                    fmt::format("invalid length {}, expected {}", i, record_array_text<T>()));
            }
            if (auto error = detail::read_field(i, value[i], out)) {
                return std::unexpected(std::move(*error));
            }
        }
        if (value.size() > count) {
            return std::unexpected(
                fmt::format("invalid length {}, expected fewer elements in array", value.size()));
        }
        return out;
    }

    return std::unexpected(invalid_type(value, expected_part<T>()));
}

// Reads a JSON array of records; the first failing element's message is the list's.
template <IsRecord T>
ReadResult<std::vector<T>> read_record_list(const nlohmann::json& value) {
    std::vector<T> out;
    if (auto error = read_value(value, out)) return std::unexpected(std::move(*error));
    return out;
}

// Reads a record from JSON text (parse_strict, then read_record).
template <IsRecord T>
ReadResult<T> read_record_text(std::string_view text) {
    auto parsed = parse_strict(text);
    if (!parsed) return std::unexpected(std::move(parsed).error());
    return read_record<T>(*parsed);
}

}  // namespace qm::json
