/*
 * Pins the exact text an AppError turns into: its display line, its debug form and its JSON
 * envelope. The tests build errors directly or through named factories, pass them to display,
 * debug or ErrorEnvelope::from, and compare results as whole strings. A change in spacing, key
 * order or escaping therefore fails here. The tests share no state.
 */
#include "errors.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(AppError, DisplayCodeAndEnvelopePerKind) {
    struct Case {
        ErrorKind kind;
        const char* display;
        const char* envelope;
    };
    const Case cases[] = {
        {ErrorKind::Validation, "Validation error: m", R"({"code":"validation","message":"m"})"},
        {ErrorKind::NotFound, "Not found: m", R"({"code":"not_found","message":"m"})"},
        {ErrorKind::Conflict, "Conflict: m", R"({"code":"conflict","message":"m"})"},
        {ErrorKind::ImportError, "Import error: m", R"({"code":"import_error","message":"m"})"},
        {ErrorKind::StorageError, "Storage error: m", R"({"code":"storage_error","message":"m"})"},
        {ErrorKind::Internal, "Internal error: m", R"({"code":"internal","message":"m"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        AppError error{c.kind, "m", std::nullopt};
        EXPECT_EQ(error.display(), c.display);
        EXPECT_EQ(ErrorEnvelope::from(error).to_json_text(), c.envelope);
    }
}

TEST(AppError, NotFoundEnvelopeHasNoFieldErrorsKey) {
    auto error = AppError::not_found("Account not found: a1");
    EXPECT_EQ(ErrorEnvelope::from(error).to_json_text(),
              R"({"code":"not_found","message":"Account not found: a1"})");
    EXPECT_EQ(error.display(), "Not found: Account not found: a1");
}

// The keys come out alphabetically (code, field_errors, message), but the strings under a field
// keep their given order: "too long" stays before "empty".
TEST(AppError, FieldErrorsSortBetweenCodeAndMessageAndOnlyForValidation) {
    AppError error = AppError::validation("Bad input");
    error.field_errors = FieldErrors{{"name", {"too long", "empty"}}};
    EXPECT_EQ(
        ErrorEnvelope::from(error).to_json_text(),
        R"({"code":"validation","field_errors":{"name":["too long","empty"]},"message":"Bad input"})");
    EXPECT_EQ(error.display(), "Validation error: Bad input");

    // The struct accepts a map with any kind, so it is from that drops it when the kind isn't
    // Validation.
    AppError other{ErrorKind::Conflict, "c", FieldErrors{{"x", {"y"}}}};
    EXPECT_FALSE(ErrorEnvelope::from(other).field_errors.has_value());
}

TEST(AppError, DebugForm) {
    EXPECT_EQ(AppError::storage("Failed to create data directory: File exists").debug(),
              R"(StorageError("Failed to create data directory: File exists"))");
    // The expected raw string holds a visible backslash and n, so the real newline must come out
    // escaped, as must both quotes.
    EXPECT_EQ(AppError::not_found("say \"hi\"\n").debug(), R"(NotFound("say \"hi\"\n"))");
    EXPECT_EQ(AppError::validation("v").debug(),
              R"(Validation { message: "v", field_errors: None })");
    AppError with_map = AppError::validation("v");
    with_map.field_errors = FieldErrors{{"a", {"b"}}};
    EXPECT_EQ(with_map.debug(), R"(Validation { message: "v", field_errors: Some({"a": ["b"]}) })");
}

TEST(AppError, EnvelopeReplacesInvalidUtf8) {
    // The byte 0xFF never occurs in UTF-8; U+FFFD, the bytes EF BF BD, takes its place and the
    // text around it stays.
    auto error = AppError::internal("bad \xff byte");
    EXPECT_EQ(ErrorEnvelope::from(error).to_json_text(),
              "{\"code\":\"internal\",\"message\":\"bad \xEF\xBF\xBD byte\"}");
}

}  // namespace
}  // namespace qm
