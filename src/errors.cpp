/*
 * Turns error kinds and AppError values into text: fixed codes, kind names, a display form, a
 * debug form and a JSON envelope. Display puts a prefix for the kind before the message, whereas
 * the envelope keeps the bare message and carries the kind as a separate code. An envelope is
 * first copied from an error and then serialised.
 */
#include "errors.h"

#include <system_error>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "types/text.h"

namespace qm {
namespace {

// Puts commas before all but the first item, so a map without fields gives {} and a field without
// messages gives an empty list.
std::string debug_field_errors(const FieldErrors& errors) {
    std::string out = "{";
    bool first_key = true;
    for (const auto& [field, messages] : errors) {
        if (!first_key) out += ", ";
        first_key = false;
        out += text::debug_quote(field) + ": [";
        for (size_t i = 0; i < messages.size(); ++i) {
            if (i > 0) out += ", ";
            out += text::debug_quote(messages[i]);
        }
        out += "]";
    }
    out += "}";
    return out;
}

}  // namespace

AppError AppError::storage(std::string_view what, std::string_view detail) {
    return storage(fmt::format("{}: {}", what, detail));
}

std::string errno_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

std::string_view error_code(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Validation:
            return "validation";
        case ErrorKind::NotFound:
            return "not_found";
        case ErrorKind::Conflict:
            return "conflict";
        case ErrorKind::ImportError:
            return "import_error";
        case ErrorKind::StorageError:
            return "storage_error";
        case ErrorKind::Internal:
            return "internal";
    }
    // Reached only by a value that matches no enumerator, so the caller still gets a usable code.
    return "internal";
}

std::string_view error_kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Validation:
            return "Validation";
        case ErrorKind::NotFound:
            return "NotFound";
        case ErrorKind::Conflict:
            return "Conflict";
        case ErrorKind::ImportError:
            return "ImportError";
        case ErrorKind::StorageError:
            return "StorageError";
        case ErrorKind::Internal:
            return "Internal";
    }
    return "Internal";
}

std::string AppError::display() const {
    switch (kind) {
        case ErrorKind::Validation:
            return fmt::format("Validation error: {}", message);
        case ErrorKind::NotFound:
            return fmt::format("Not found: {}", message);
        case ErrorKind::Conflict:
            return fmt::format("Conflict: {}", message);
        case ErrorKind::ImportError:
            return fmt::format("Import error: {}", message);
        case ErrorKind::StorageError:
            return fmt::format("Storage error: {}", message);
        case ErrorKind::Internal:
            return fmt::format("Internal error: {}", message);
    }
    return message;
}

// Only validation errors show their field errors, as Some(...) or None; other kinds print as the
// kind name with the quoted message in parentheses. Doubled braces in the format string stand for
// single ones.
std::string AppError::debug() const {
    if (kind == ErrorKind::Validation) {
        std::string errors =
            field_errors ? fmt::format("Some({})", debug_field_errors(*field_errors)) : "None";
        return fmt::format("Validation {{ message: {}, field_errors: {} }}",
                           text::debug_quote(message), errors);
    }
    return fmt::format("{}({})", error_kind_name(kind), text::debug_quote(message));
}

// Field errors set on an error of another kind are dropped here, so an envelope made this way has
// them for validation errors only.
ErrorEnvelope ErrorEnvelope::from(const AppError& error) {
    ErrorEnvelope envelope{std::string(error_code(error.kind)), error.message, std::nullopt};
    if (error.kind == ErrorKind::Validation) envelope.field_errors = error.field_errors;
    return envelope;
}

std::string ErrorEnvelope::to_json_text() const {
    nlohmann::json object = nlohmann::json::object();
    object["code"] = code;
    object["message"] = message;
    // The field_errors key is left out when there is no map; an empty map still appears as {}.
    if (field_errors) {
        nlohmann::json map = nlohmann::json::object();
        for (const auto& [field, messages] : *field_errors) map[field] = messages;
        object["field_errors"] = std::move(map);
    }
    // Compact output on one line. The replace handler puts U+FFFD in place of invalid UTF-8, where
    // the default handler would throw.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qm
