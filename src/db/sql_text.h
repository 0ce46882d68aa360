#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace qm::db {

// Joins string literals at compile time, so a statement built from a shared column list is
// still one fixed text (and one entry of the statement cache).
template <size_t... N>
constexpr auto join_sql(const char (&... parts)[N]) {
    std::array<char, (N + ...) - sizeof...(N) + 1> out{};
    size_t at = 0;
    auto append = [&](const char* part, size_t size) {
        for (size_t i = 0; i + 1 < size; ++i) out[at++] = part[i];
    };
    (append(parts, N), ...);
    return out;
}

template <size_t N>
constexpr std::string_view sql_text(const std::array<char, N>& sql) {
    return {sql.data(), N - 1};
}

}  // namespace qm::db
