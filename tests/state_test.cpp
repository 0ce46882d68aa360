/*
 * Checks how the application state guards its database connection. A lock gives access to the
 * connection, an exception that unwinds through a held lock poisons the state, and a state marked
 * unavailable runs a reopen callback at later locks. Each test builds its own state on a fresh
 * database and releases one lock before it takes the next.
 */
#include "state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "support/matchers.h"
#include "support/test_db.h"

namespace qm::state {
namespace {

using qm::testing::IsError;

TEST(AppState, ExceptionWhileHoldingTheLockPoisonsIt) {
    AppState state(qm::testing::fresh_db());
    {
        auto lock = state.lock();
        ASSERT_TRUE(lock.has_value());
        EXPECT_EQ(qm::testing::query_int(lock->db(), "SELECT COUNT(*) FROM ledgers"), 0);
    }
    EXPECT_FALSE(state.is_poisoned());

    // The lock is a local of the throwing block, so unwinding destroys it while the exception is
    // still in flight.
    EXPECT_THROW(
        {
            auto lock = state.lock();
            throw std::runtime_error("handler failed");
        },
        std::runtime_error);
    EXPECT_TRUE(state.is_poisoned());
    EXPECT_THAT(state.lock(),
                IsError(ErrorKind::Internal, "poisoned lock: another task failed inside"));
}

// An unavailable state opens the database again at every lock, and says why until it can.
TEST(AppState, AnUnavailableStateReopensOrSaysWhy) {
    AppState state(qm::testing::fresh_db());
    bool opens = false;
    {
        auto lock = state.lock();
        ASSERT_TRUE(lock.has_value());
        lock->mark_unavailable("The data is kept in x.", [&]() -> Result<db::Connection> {
            if (!opens) return fail(ErrorKind::StorageError, "disk I/O error");
            return qm::testing::fresh_db();
        });
    }
    // Two rounds show that a failed reopen leaves the state unavailable. The expected error pairs
    // the callback's kind with the text given to mark_unavailable.
    for (int i = 0; i < 2; ++i) {
        EXPECT_THAT(state.lock(), IsError(ErrorKind::StorageError, "The data is kept in x."));
    }
    opens = true;
    auto lock = state.lock();
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(qm::testing::query_int(lock->db(), "SELECT COUNT(*) FROM ledgers"), 0);
}

TEST(AppState, ExceptionAfterTheLockWasReleasedDoesNotPoison) {
    AppState state(qm::testing::fresh_db());
    EXPECT_THROW(
        {
            { auto lock = state.lock(); }
            throw std::runtime_error("later");
        },
        std::runtime_error);
    EXPECT_FALSE(state.is_poisoned());
}

TEST(AppState, ReplaceSwapsTheConnectionUnderTheLock) {
    AppState state(qm::testing::fresh_db());
    {
        auto lock = state.lock();
        ASSERT_TRUE(lock.has_value());
        ASSERT_TRUE(lock->db()
                        .execute("INSERT INTO ledgers (id, name, created_at, updated_at) "
                                 "VALUES ('l1', 'Old', 'c', 'u')")
                        .has_value());
        // The former connection comes back to the caller and still sees the inserted row, so
        // counts of 1 and 0 tell the two databases apart.
        db::Connection old = lock->replace(qm::testing::fresh_db());
        EXPECT_EQ(qm::testing::query_int(old, "SELECT COUNT(*) FROM ledgers"), 1);
    }
    auto lock = state.lock();
    EXPECT_EQ(qm::testing::query_int(lock->db(), "SELECT COUNT(*) FROM ledgers"), 0);
}

}  // namespace
}  // namespace qm::state
