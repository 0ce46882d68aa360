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
        db::Connection old = lock->replace(qm::testing::fresh_db());
        EXPECT_EQ(qm::testing::query_int(old, "SELECT COUNT(*) FROM ledgers"), 1);
    }
    auto lock = state.lock();
    EXPECT_EQ(qm::testing::query_int(lock->db(), "SELECT COUNT(*) FROM ledgers"), 0);
}

}  // namespace
}  // namespace qm::state
