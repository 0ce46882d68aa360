/*
 * Turns C++ values into JSON, either as text through a Writer or as an nlohmann::json value, with
 * the choice for each type made at compile time. QM_RECORD generates two functions that take a
 * `const Type*`; IsRecord, fields_of and name_of find them by argument-dependent lookup, which is
 * why they belong in the record's own namespace. for_each_field walks the resulting tuple, and
 * write_record and to_generic build on it. write_value and to_generic call themselves for the
 * contents of optionals, vectors, maps and records, and a type they have no branch for does not
 * compile.
 */
#pragma once

// Records that travel as JSON declare their fields once, in declaration order:
//
//     struct CurrencyDto { std::string code; std::string name; … };
//     QM_RECORD(CurrencyDto, code, name, symbol, minor_unit)
//
// The same list drives the writer (keys in declaration order, every key always written, an
// empty optional as null), the generic form (an nlohmann::json object, keys in byte order) and
// the reader of json/reader.h. A field whose JSON key differs from its C++ name (a C++ keyword)
// is declared by hand with qm_record_fields/qm_record_name and json::field.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/writer.h"

namespace qm::json {

// Ties a JSON key to a pointer to member. The member's type is part of the Field type, so each
// field gets its own write_value at compile time. The key is only a view and must outlive the
// Field; string literals, as QM_JSON_FIELD_ passes, do.
template <class Record, class Member>
struct Field {
    std::string_view key;
    Member Record::*member;
};

template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view key, Member Record::*member) {
    return {key, member};
}

// Both functions must accept a `const T*`. A struct publicly derived from a record matches too,
// because its pointer converts to the base's; unless it declares its own fields, it is written
// with the base's fields alone.
template <class T>
concept IsRecord = requires(const T* tag) {
    qm_record_fields(tag);
    qm_record_name(tag);
};

// The null pointer only selects the overload by its type; it is never dereferenced.
template <IsRecord T>
constexpr auto fields_of() {
    return qm_record_fields(static_cast<const T*>(nullptr));
}

template <IsRecord T>
constexpr std::string_view name_of() {
    return qm_record_name(static_cast<const T*>(nullptr));
}

// Taken from the tuple's type, so the count is a constant and can size arrays, as read_record does
// for the fields it has met.
template <IsRecord T>
constexpr size_t field_count() {
    return std::tuple_size_v<decltype(fields_of<T>())>;
}

// Calls fn(index, field) for every field, in declaration order.
template <IsRecord T, class Fn>
constexpr void for_each_field(Fn&& fn) {
    // The comma fold below runs left to right, which is what guarantees declaration order. The
    // index is passed as an integral_constant and each field has a type of its own, so fn must be
    // generic. What fn returns is ignored and the walk cannot stop early; a caller that wants one
    // field compares the index, as read_field does.
    constexpr auto fields = fields_of<T>();
    [&]<size_t... I>(std::index_sequence<I...>) {
        (fn(std::integral_constant<size_t, I>{}, std::get<I>(fields)), ...);
    }
    (std::make_index_sequence<std::tuple_size_v<decltype(fields)>>{});
}

// These traits match the bare type only: `const std::optional<T>` or a reference answers false, so
// callers strip both with remove_cvref_t first.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

// Only std::map with std::string keys counts, whatever its comparator. A std::unordered_map, or a
// map with integer keys, has no JSON form here.
template <class T>
struct is_string_map : std::false_type {};
template <class T, class C, class A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};

// JSON text made elsewhere (a reply written in one pass), written as it is.
struct RawJson {
    // Must hold one complete JSON value, since it goes into the surrounding text as it stands and
    // a broken piece would break the whole.
    std::string text;

    // Compares the characters, not the meaning: {"a":1} and {"a": 1} are different.
    friend bool operator==(const RawJson&, const RawJson&) = default;
};

// ---- Writing

template <class T>
void write_value(Writer& w, const T& value);

// Works together with write_value, which is declared above because the two call each other: a
// record's field may itself be a record, or a list of them.
template <IsRecord T>
void write_record(Writer& w, const T& record) {
    w.begin_object();
    for_each_field<T>([&](auto, const auto& f) {
        w.key(f.key);
        write_value(w, record.*(f.member));
    });
    w.end_object();
}

template <class T>
void write_value(Writer& w, const T& value) {
    using V = std::remove_cvref_t<T>;
    // bool has to come first, as it is an integral type too and would otherwise be written as a
    // number by the unsigned branch. A plain char does count as an integer and is written as its
    // numeric code.
    if constexpr (std::is_same_v<V, bool>) {
        w.boolean(value);
    } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
        w.integer(static_cast<int64_t>(value));
    } else if constexpr (std::is_integral_v<V>) {
        w.unsigned_integer(static_cast<uint64_t>(value));
    } else if constexpr (std::is_floating_point_v<V>) {
        w.number(static_cast<double>(value));
    } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
        // Takes std::string, std::string_view and character pointers alike.
        w.string(std::string_view(value));
    } else if constexpr (std::is_same_v<V, std::nullopt_t>) {
        w.null();
    } else if constexpr (is_optional<V>::value) {
        // When the optional is a record's field, its key is already written, so an empty one must
        // still put out a value to keep the object well formed.
        if (value) {
            write_value(w, *value);
        } else {
            w.null();
        }
    } else if constexpr (is_vector<V>::value) {
        w.begin_array();
        // front() on an empty vector is undefined, so an empty list goes straight to its closing
        // bracket.
        if (!value.empty()) {
            const size_t before = w.size();
            write_value(w, value.front());
            // Room for the rest of a long list, judged by its first element (when that is of a
            // record's usual size): the text of tens of thousands of rows is then made in one
            // block instead of a chain of ever larger ones.
            const size_t each = w.size() - before + 1;
            // `each` is the size of the first element plus one byte for the comma, and an eighth
            // is added for longer rows. A first element of 80 bytes gives 81, so a list of 1000
            // asks for (81 + 10) * 999 = 90909 more bytes. A wrong guess costs memory or another
            // growth step but does not change the text.
            if (value.size() > 1 && each <= 4096) {
                w.reserve(w.size() + (each + each / 8) * (value.size() - 1));
            }
            // Starts at 1 because the first element was written above to measure it.
            for (size_t i = 1; i < value.size(); ++i) write_value(w, value[i]);
        }
        w.end_array();
    } else if constexpr (is_string_map<V>::value) {
        w.begin_object();
        for (const auto& [key, element] : value) {
            w.key(key);
            write_value(w, element);
        }
        w.end_object();
    } else if constexpr (std::is_same_v<V, RawJson>) {
        w.raw(value.text);
    } else if constexpr (std::is_same_v<V, nlohmann::json> ||
                         std::is_same_v<V, nlohmann::ordered_json>) {
        // Ill-formed UTF-8 is replaced instead of making dump throw. A json value prints its keys
        // in byte order, an ordered_json in the order they were inserted.
        w.raw(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } else if constexpr (IsRecord<V>) {
        write_record(w, value);
    } else {
        // The condition depends on V, so it fails only when a type really reaches this branch, not
        // whenever the template is parsed.
        static_assert(sizeof(V) == 0, "no JSON form for this type");
    }
}

// The compact JSON text of any value: a record, a list of records, a scalar.
template <class T>
std::string to_json_text(const T& value) {
    Writer w;
    write_value(w, value);
    return w.take();
}

// ---- The generic form (keys print in ascending byte order)

template <class T>
nlohmann::json to_generic(const T& value) {
    using V = std::remove_cvref_t<T>;
    // Mirrors write_value with fewer branches: std::nullopt, RawJson and ordered_json are not
    // handled here. A record with a RawJson field can therefore be written as text, but calling
    // to_generic on it does not compile.
    if constexpr (std::is_same_v<V, bool>) {
        return value;
    } else if constexpr (std::is_integral_v<V> || std::is_floating_point_v<V>) {
        return value;
    } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
        return std::string(std::string_view(value));
    } else if constexpr (is_optional<V>::value) {
        // An empty optional stays in the object as an explicit null, as in the written text, and
        // is not left out.
        return value ? to_generic(*value) : nlohmann::json(nullptr);
    } else if constexpr (is_vector<V>::value) {
        // array() matters for an empty list: a default-made json is null, and would stay null with
        // nothing pushed. The map and record branches start from object() for the same reason.
        nlohmann::json array = nlohmann::json::array();
        for (const auto& element : value) array.push_back(to_generic(element));
        return array;
    } else if constexpr (is_string_map<V>::value) {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [key, element] : value) object[key] = to_generic(element);
        return object;
    } else if constexpr (std::is_same_v<V, nlohmann::json>) {
        return value;
    } else if constexpr (IsRecord<V>) {
        nlohmann::json object = nlohmann::json::object();
        for_each_field<V>([&](auto, const auto& f) {
            object[std::string(f.key)] = to_generic(value.*(f.member));
        });
        return object;
    } else {
        static_assert(sizeof(V) == 0, "no JSON form for this type");
    }
}

// Compact text of a generic value; ill-formed UTF-8 is replaced, so it never throws.
std::string dump(const nlohmann::json& value);

}  // namespace qm::json

// ---- Declaring records

#define QM_JSON_FIELD_(Type, name) ::qm::json::field(#name, &Type::name)

#define QM_JSON_EXPAND_(...) __VA_ARGS__
// A macro cannot call itself, so there is one per list length. Each applies M to the first name
// and passes the rest to the next lower number; this one ends the chain without a trailing comma.
// QM_JSON_FE_3(M, T, a, b, c) becomes M(T, a), M(T, b), M(T, c).
#define QM_JSON_FE_1(M, T, a) M(T, a)
#define QM_JSON_FE_2(M, T, a, ...) M(T, a), QM_JSON_FE_1(M, T, __VA_ARGS__)
#define QM_JSON_FE_3(M, T, a, ...) M(T, a), QM_JSON_FE_2(M, T, __VA_ARGS__)
#define QM_JSON_FE_4(M, T, a, ...) M(T, a), QM_JSON_FE_3(M, T, __VA_ARGS__)
#define QM_JSON_FE_5(M, T, a, ...) M(T, a), QM_JSON_FE_4(M, T, __VA_ARGS__)
#define QM_JSON_FE_6(M, T, a, ...) M(T, a), QM_JSON_FE_5(M, T, __VA_ARGS__)
#define QM_JSON_FE_7(M, T, a, ...) M(T, a), QM_JSON_FE_6(M, T, __VA_ARGS__)
#define QM_JSON_FE_8(M, T, a, ...) M(T, a), QM_JSON_FE_7(M, T, __VA_ARGS__)
#define QM_JSON_FE_9(M, T, a, ...) M(T, a), QM_JSON_FE_8(M, T, __VA_ARGS__)
#define QM_JSON_FE_10(M, T, a, ...) M(T, a), QM_JSON_FE_9(M, T, __VA_ARGS__)
#define QM_JSON_FE_11(M, T, a, ...) M(T, a), QM_JSON_FE_10(M, T, __VA_ARGS__)
#define QM_JSON_FE_12(M, T, a, ...) M(T, a), QM_JSON_FE_11(M, T, __VA_ARGS__)
#define QM_JSON_FE_13(M, T, a, ...) M(T, a), QM_JSON_FE_12(M, T, __VA_ARGS__)
#define QM_JSON_FE_14(M, T, a, ...) M(T, a), QM_JSON_FE_13(M, T, __VA_ARGS__)
#define QM_JSON_FE_15(M, T, a, ...) M(T, a), QM_JSON_FE_14(M, T, __VA_ARGS__)
#define QM_JSON_FE_16(M, T, a, ...) M(T, a), QM_JSON_FE_15(M, T, __VA_ARGS__)
#define QM_JSON_FE_17(M, T, a, ...) M(T, a), QM_JSON_FE_16(M, T, __VA_ARGS__)
#define QM_JSON_FE_18(M, T, a, ...) M(T, a), QM_JSON_FE_17(M, T, __VA_ARGS__)
#define QM_JSON_FE_19(M, T, a, ...) M(T, a), QM_JSON_FE_18(M, T, __VA_ARGS__)
#define QM_JSON_FE_20(M, T, a, ...) M(T, a), QM_JSON_FE_19(M, T, __VA_ARGS__)
#define QM_JSON_FE_21(M, T, a, ...) M(T, a), QM_JSON_FE_20(M, T, __VA_ARGS__)
#define QM_JSON_FE_22(M, T, a, ...) M(T, a), QM_JSON_FE_21(M, T, __VA_ARGS__)
#define QM_JSON_FE_23(M, T, a, ...) M(T, a), QM_JSON_FE_22(M, T, __VA_ARGS__)
#define QM_JSON_FE_24(M, T, a, ...) M(T, a), QM_JSON_FE_23(M, T, __VA_ARGS__)
#define QM_JSON_FE_25(M, T, a, ...) M(T, a), QM_JSON_FE_24(M, T, __VA_ARGS__)
#define QM_JSON_FE_26(M, T, a, ...) M(T, a), QM_JSON_FE_25(M, T, __VA_ARGS__)
#define QM_JSON_FE_27(M, T, a, ...) M(T, a), QM_JSON_FE_26(M, T, __VA_ARGS__)
#define QM_JSON_FE_28(M, T, a, ...) M(T, a), QM_JSON_FE_27(M, T, __VA_ARGS__)
#define QM_JSON_FE_29(M, T, a, ...) M(T, a), QM_JSON_FE_28(M, T, __VA_ARGS__)
#define QM_JSON_FE_30(M, T, a, ...) M(T, a), QM_JSON_FE_29(M, T, __VA_ARGS__)
#define QM_JSON_FE_31(M, T, a, ...) M(T, a), QM_JSON_FE_30(M, T, __VA_ARGS__)
#define QM_JSON_FE_32(M, T, a, ...) M(T, a), QM_JSON_FE_31(M, T, __VA_ARGS__)
#define QM_JSON_FE_33(M, T, a, ...) M(T, a), QM_JSON_FE_32(M, T, __VA_ARGS__)
#define QM_JSON_FE_34(M, T, a, ...) M(T, a), QM_JSON_FE_33(M, T, __VA_ARGS__)
#define QM_JSON_FE_35(M, T, a, ...) M(T, a), QM_JSON_FE_34(M, T, __VA_ARGS__)
#define QM_JSON_FE_36(M, T, a, ...) M(T, a), QM_JSON_FE_35(M, T, __VA_ARGS__)
#define QM_JSON_FE_37(M, T, a, ...) M(T, a), QM_JSON_FE_36(M, T, __VA_ARGS__)
#define QM_JSON_FE_38(M, T, a, ...) M(T, a), QM_JSON_FE_37(M, T, __VA_ARGS__)
#define QM_JSON_FE_39(M, T, a, ...) M(T, a), QM_JSON_FE_38(M, T, __VA_ARGS__)
// The longest list. Going beyond 40 fields takes a further macro here, another numbered parameter
// in QM_JSON_PICK_ and a new first entry after the names in QM_JSON_FOR_EACH_, all three together.
#define QM_JSON_FE_40(M, T, a, ...) M(T, a), QM_JSON_FE_39(M, T, __VA_ARGS__)
// Yields its 41st argument, whatever the others are.
#define QM_JSON_PICK_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, \
                      _18, _19, _20, _21, _22, _23, _24, _25, _26, _27, _28, _29, _30, _31, _32,  \
                      _33, _34, _35, _36, _37, _38, _39, _40, N, ...)                             \
    N
// The names push the macro list to the right, so the 41st argument is the macro for their count.
// With three names QM_JSON_FE_40 stands fourth and QM_JSON_FE_3 stands 41st, and it is then called
// with (M, T, names). This works for 1 to 40 names. The macros must stay in descending order
// without a gap, or a record would get the one for another length.
#define QM_JSON_FOR_EACH_(M, T, ...)                                                              \
    QM_JSON_PICK_(                                                                                \
        __VA_ARGS__, QM_JSON_FE_40, QM_JSON_FE_39, QM_JSON_FE_38, QM_JSON_FE_37, QM_JSON_FE_36,   \
        QM_JSON_FE_35, QM_JSON_FE_34, QM_JSON_FE_33, QM_JSON_FE_32, QM_JSON_FE_31, QM_JSON_FE_30, \
        QM_JSON_FE_29, QM_JSON_FE_28, QM_JSON_FE_27, QM_JSON_FE_26, QM_JSON_FE_25, QM_JSON_FE_24, \
        QM_JSON_FE_23, QM_JSON_FE_22, QM_JSON_FE_21, QM_JSON_FE_20, QM_JSON_FE_19, QM_JSON_FE_18, \
        QM_JSON_FE_17, QM_JSON_FE_16, QM_JSON_FE_15, QM_JSON_FE_14, QM_JSON_FE_13, QM_JSON_FE_12, \
        QM_JSON_FE_11, QM_JSON_FE_10, QM_JSON_FE_9, QM_JSON_FE_8, QM_JSON_FE_7, QM_JSON_FE_6,     \
        QM_JSON_FE_5, QM_JSON_FE_4, QM_JSON_FE_3, QM_JSON_FE_2, QM_JSON_FE_1)                     \
    (M, T, __VA_ARGS__)

// Declares the JSON fields of `Type` (at namespace scope, in the record's own namespace), in
// the order given, each written under its own name.
#define QM_RECORD(Type, ...)                                                          \
    [[maybe_unused]] constexpr auto qm_record_fields(const Type*) {                   \
        return std::make_tuple(QM_JSON_FOR_EACH_(QM_JSON_FIELD_, Type, __VA_ARGS__)); \
    }                                                                                 \
    [[maybe_unused]] constexpr std::string_view qm_record_name(const Type*) {         \
        return #Type;                                                                 \
    }
