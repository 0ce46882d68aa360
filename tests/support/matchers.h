/*
 * Lets tests state the outcome they expect of a Result. The matchers check for success or for one
 * exact error and describe the actual outcome on a mismatch, while the macro at the end unwraps a
 * value or ends the test.
 */
#pragma once

#include <gmock/gmock.h>

#include <string>

#include "errors.h"

namespace qm::testing {

// EXPECT_THAT(result, IsError(ErrorKind::NotFound, "Account not found: x"));
MATCHER_P2(IsError, kind, message,
           std::string("fails with ") + std::string(::qm::error_kind_name(kind)) + " \"" +
               std::string(message) + "\"") {
    if (arg.has_value()) {
        *result_listener << "succeeded";
        return false;
    }
    const ::qm::AppError& error = arg.error();
    // The whole message must be equal; a matching part is not enough.
    if (error.kind != kind || error.message != std::string(message)) {
        *result_listener << "failed with " << ::qm::error_kind_name(error.kind) << " \""
                         << error.message << "\"";
        return false;
    }
    return true;
}

// EXPECT_THAT(result, IsOk());
MATCHER(IsOk, "succeeds") {
    if (!arg.has_value()) {
        *result_listener << "failed with " << ::qm::error_kind_name(arg.error().kind) << " \""
                         << arg.error().message << "\"";
        return false;
    }
    return true;
}

}  // namespace qm::testing

// Unwraps a Result in a test, failing the test (and returning) when it holds an error.
#define QM_ASSERT_OK_AND_ASSIGN(lhs, expr) \
    QM_ASSERT_OK_AND_ASSIGN_IMPL_(QM_CONCAT_(qm_assert_tmp_, __LINE__), lhs, expr)
// The statements stand without a block so that `lhs` can declare a variable for the rest of the
// test. ASSERT_TRUE returns without a value, so the macro fits only functions returning void.
#define QM_ASSERT_OK_AND_ASSIGN_IMPL_(tmp, lhs, expr)                               \
    auto tmp = (expr);                                                              \
    ASSERT_TRUE(tmp.has_value()) << ::qm::error_kind_name(tmp.error().kind) << ": " \
                                 << tmp.error().message;                            \
    lhs = std::move(*tmp)
