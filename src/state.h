#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "db/sqlite.h"
#include "errors.h"

namespace qm::state {

// The shared application state: one mutex around the single database connection. Every
// command and assistant tool call that touches the database holds the lock for its whole
// operation. A holder that leaves by an exception poisons the state, and every later lock
// answers Internal "poisoned lock: another task failed inside" instead of handing out a
// connection that may be half-way through a change.
//
// A restore that could not leave a database open marks the state unavailable: every later lock
// first tries to open the database again and, while that fails, answers StorageError with the
// sentence the restore gave (which data is where) instead of handing out the empty stand-in.
class AppState {
  public:
    explicit AppState(db::Connection connection) : connection_(std::move(connection)) {}
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    class Lock {
      public:
        Lock(Lock&& other) noexcept = default;
        Lock& operator=(Lock&&) = delete;
        ~Lock();

        db::Connection& db() { return state_->connection_; }
        // Puts `next` in place of the connection (restore and reset do this under the lock)
        // and returns the old one.
        db::Connection replace(db::Connection next);
        // Marks the state unavailable until `reopen` gives a connection: see the class.
        void mark_unavailable(std::string why, std::function<Result<db::Connection>()> reopen);

      private:
        friend class AppState;
        Lock(AppState& state, std::unique_lock<std::mutex> lock)
            : state_(&state), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}

        AppState* state_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    // Waits for the lock (never with a time-out).
    [[nodiscard]] Result<Lock> lock();

    bool is_poisoned() const { return poisoned_.load(); }
    // Whether some holder has the lock right now (tests check that events leave unlocked).
    bool is_locked() {
        std::unique_lock probe(mutex_, std::try_to_lock);
        return !probe.owns_lock();
    }

  private:
    struct Unavailable {
        std::string why;
        std::function<Result<db::Connection>()> reopen;
    };

    std::mutex mutex_;
    db::Connection connection_;
    std::atomic<bool> poisoned_{false};
    std::optional<Unavailable> unavailable_;
};

}  // namespace qm::state
