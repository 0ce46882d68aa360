#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm {

// The six kinds of failure. Which one to use:
// - Validation: bad input; the message is a complete sentence shown to the user unchanged.
// - NotFound: a lookup, update or delete by id met no row; the message names record and id.
// - Conflict: a stale revision or a concurrent change.
// - ImportError: an import failed.
// - StorageError: the database or the file system failed; the message is that error's own text.
// - Internal: a state that should not occur.
enum class ErrorKind { Validation, NotFound, Conflict, ImportError, StorageError, Internal };

using FieldErrors = std::map<std::string, std::vector<std::string>>;

struct AppError {
    ErrorKind kind = ErrorKind::Internal;
    std::string message;
    // Only a Validation error may carry it; nothing in the system fills it today.
    std::optional<FieldErrors> field_errors;

    static AppError validation(std::string message) {
        return {ErrorKind::Validation, std::move(message), std::nullopt};
    }
    static AppError not_found(std::string message) {
        return {ErrorKind::NotFound, std::move(message), std::nullopt};
    }
    static AppError conflict(std::string message) {
        return {ErrorKind::Conflict, std::move(message), std::nullopt};
    }
    static AppError import_error(std::string message) {
        return {ErrorKind::ImportError, std::move(message), std::nullopt};
    }
    static AppError storage(std::string message) {
        return {ErrorKind::StorageError, std::move(message), std::nullopt};
    }
    // "{what}: {detail}": what failed, then the system's reason.
    static AppError storage(std::string_view what, std::string_view detail);
    static AppError internal(std::string message) {
        return {ErrorKind::Internal, std::move(message), std::nullopt};
    }

    // "Not found: {}" and so on; used where an error becomes part of a larger text.
    [[nodiscard]] std::string display() const;
    // The structural form written in fatal reports: NotFound("…"), or for Validation
    // Validation { message: "…", field_errors: None }.
    [[nodiscard]] std::string debug() const;

    friend bool operator==(const AppError&, const AppError&) = default;
};

// The system's text of an errno value ("No such file or directory"); it never holds a path.
std::string errno_text(int error);

// "validation", "not_found", …: the envelope's code of a kind.
std::string_view error_code(ErrorKind kind);
std::string_view error_kind_name(ErrorKind kind);

template <class T>
using Result = std::expected<T, AppError>;

inline std::unexpected<AppError> fail(ErrorKind kind, std::string message) {
    return std::unexpected<AppError>(AppError{kind, std::move(message), std::nullopt});
}
inline std::unexpected<AppError> fail(AppError error) {
    return std::unexpected<AppError>(std::move(error));
}

// How an error reaches the page.
struct ErrorEnvelope {
    std::string code;
    std::string message;
    std::optional<FieldErrors> field_errors;

    static ErrorEnvelope from(const AppError& error);
    // Compact JSON with the keys in byte order: code, field_errors (only when present), message.
    [[nodiscard]] std::string to_json_text() const;
};

}  // namespace qm

#define QM_CONCAT_INNER_(a, b) a##b
#define QM_CONCAT_(a, b) QM_CONCAT_INNER_(a, b)

// Returns the error of a failed Result from the enclosing function, which must itself
// return a Result of any type.
#define QM_TRY(expr)                                                                   \
    do {                                                                               \
        auto&& qm_try_result_ = (expr);                                                \
        if (!qm_try_result_)                                                           \
            return std::unexpected<::qm::AppError>(std::move(qm_try_result_).error()); \
    } while (0)

// QM_TRY_ASSIGN(auto row, read_row(stmt)); declares or assigns `lhs` from the value of a
// successful Result, or returns its error.
#define QM_TRY_ASSIGN(lhs, expr) QM_TRY_ASSIGN_IMPL_(QM_CONCAT_(qm_try_tmp_, __LINE__), lhs, expr)
#define QM_TRY_ASSIGN_IMPL_(tmp, lhs, expr)                                   \
    auto tmp = (expr);                                                        \
    if (!tmp) return std::unexpected<::qm::AppError>(std::move(tmp).error()); \
    lhs = std::move(*tmp)
