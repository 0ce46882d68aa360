/*
 * Checks that an exception thrown in a callback stops at the barrier, leaves one line on stderr
 * and becomes the failure answer. The first test calls both barrier forms directly; the second
 * registers a throwing function with SQLite and runs it from a statement.
 */
#include "callback_barrier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "support/test_db.h"

namespace qm {
namespace {

TEST(CallbackBarrier, AThrowingBodyAnswersTheFailureAndLogsOneLine) {
    const struct {
        const char* name;
        std::function<int()> body;
        int answer;
        std::string log;
    } cases[] = {
        {"returns", [] { return 7; }, 7, ""},
        {"standard exception", []() -> int { throw std::runtime_error("disk gone"); }, -1,
         "[callback] probe failed: disk gone\n"},
        {"anything else", []() -> int { throw 42; }, -1,
         "[callback] probe failed: unknown exception\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        int answer = callback_barrier("probe", -1, c.body);
        // Reading the captured text also ends the capture, so it has to happen once per round
        // before the next capture starts.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log);
        EXPECT_EQ(answer, c.answer);
    }

    ::testing::internal::CaptureStderr();
    bool refused = false;
    // This form takes a function for the failure answer instead of a value, so it can act before
    // it answers; refused shows that it ran.
    bool answer = callback_barrier_with(
        "probe", []() -> bool { throw std::bad_alloc(); },
        [&] {
            refused = true;
            return false;
        });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[callback] probe failed: std::bad_alloc\n");
    EXPECT_FALSE(answer);
    EXPECT_TRUE(refused);
}

// Through a real C library: a throwing SQL function is answered as a failed statement, and the
// connection goes on serving.
void throwing_function(sqlite3_context* context, int, sqlite3_value**) {
    // SQLite calls this from C code, which an exception must not unwind through. The failure
    // function therefore reports the error through the context.
    callback_barrier_with(
        "sql function", []() -> int { throw std::runtime_error("no answer"); },
        [&] {
            sqlite3_result_error(context, "the function failed", -1);
            // Only matches the int of the body; the result of the barrier is dropped here.
            return 0;
        });
}

TEST(CallbackBarrier, AThrowingSqliteCallbackFailsItsStatementOnly) {
    db::Connection db = qm::testing::fresh_db();
    ASSERT_EQ(sqlite3_create_function(db.handle(), "qm_throws", 0, SQLITE_UTF8, nullptr,
                                      throwing_function, nullptr, nullptr),
              SQLITE_OK);
    ::testing::internal::CaptureStderr();
    auto failed = db.execute_batch("SELECT qm_throws()");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[callback] sql function failed: no answer\n");
    // Has to hold before error() is read below.
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), AppError::storage("the function failed"));
    EXPECT_EQ(qm::testing::query_int(db, "SELECT 1 + 1"), 2);
}

}  // namespace
}  // namespace qm
