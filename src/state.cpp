/*
 * Holders leave failure marks while they still own the mutex, and the next lock() reads them
 * before handing out the connection.
 */
#include "state.h"

namespace qm::state {

AppState::Lock::~Lock() {
    // A moved-from lock owns nothing and is skipped; comparing counts lets a lock taken during
    // unwinding (1 then, 1 now) end normally.
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) {
        state_->poisoned_.store(true);
    }
}

db::Connection AppState::Lock::replace(db::Connection next) {
    db::Connection old = std::move(state_->connection_);
    state_->connection_ = std::move(next);
    return old;
}

void AppState::Lock::mark_unavailable(std::string why,
                                      std::function<Result<db::Connection>()> reopen) {
    state_->unavailable_ = Unavailable{std::move(why), std::move(reopen)};
}

Result<AppState::Lock> AppState::lock() {
    std::unique_lock<std::mutex> guard(mutex_);
    if (poisoned_.load()) {
        return fail(ErrorKind::Internal, "poisoned lock: another task failed inside");
    }
    if (unavailable_) {
        auto reopened = unavailable_->reopen();
        // The mark stays set, so the next lock() tries `reopen` again.
        if (!reopened) return fail(ErrorKind::StorageError, unavailable_->why);
        connection_ = std::move(*reopened);
        unavailable_.reset();
    }
    return Lock(*this, std::move(guard));
}

}  // namespace qm::state
