#pragma once

#include <functional>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace qm::runtime {

// The process's multi-threaded asynchronous runtime (the assistant server, its start-up task,
// the one asynchronous page command) with a separate pool for blocking work (assistant tool
// calls). Created on first use; shutdown() stops and joins every thread, which must happen
// before the process returns from main.
class Runtime {
  public:
    static Runtime& shared();

    Runtime(unsigned io_threads, unsigned blocking_threads);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& io() { return io_; }
    boost::asio::thread_pool& blocking_pool() { return blocking_; }

    // Runs `task` on a runtime thread; a task that throws is caught and reported.
    void spawn(std::function<void()> task);
    // Runs `task` on the blocking pool.
    void spawn_blocking(std::function<void()> task);

    // Stops accepting work, finishes what runs and joins the threads. Idempotent.
    void shutdown();

  private:
    struct Threads;

    boost::asio::io_context io_;
    boost::asio::thread_pool blocking_;
    std::unique_ptr<Threads> threads_;
};

}  // namespace qm::runtime
