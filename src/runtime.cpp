/*
 * Runs posted tasks on two sets of threads: plain threads that all drive one io_context, and a
 * Boost pool for work that blocks. Both ways in wrap the task, so an exception ends as a line on
 * standard error instead of leaving the thread. A work guard keeps the io_context's threads
 * waiting while nothing is queued, until shutdown.
 */
#include "runtime.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qm::runtime {
namespace {

std::function<void()> guarded(std::function<void()> task) {
    return [task = std::move(task)] {
        try {
            task();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "[runtime] task failed: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "[runtime] task failed\n");
        }
    };
}

}  // namespace

struct Runtime::Threads {
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::vector<std::thread> threads;
    std::once_flag stopped;
};

Runtime& Runtime::shared() {
    // hardware_concurrency() may answer 0, which becomes 2 threads here; 8 stays 8.
    static Runtime runtime(std::max(2U, std::thread::hardware_concurrency()), 4);
    return runtime;
}

Runtime::Runtime(unsigned io_threads, unsigned blocking_threads)
    : blocking_(blocking_threads), threads_(std::make_unique<Threads>()) {
    threads_->work.emplace(boost::asio::make_work_guard(io_));
    for (unsigned i = 0; i < io_threads; ++i) {
        threads_->threads.emplace_back([this] { io_.run(); });
    }
}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::spawn(std::function<void()> task) {
    boost::asio::post(io_, guarded(std::move(task)));
}

void Runtime::spawn_blocking(std::function<void()> task) {
    boost::asio::post(blocking_, guarded(std::move(task)));
}

void Runtime::shutdown() {
    // call_once lets the destructor repeat an explicit shutdown without effect, and a second
    // caller waits until the first has joined the threads.
    std::call_once(threads_->stopped, [this] {
        threads_->work.reset();
        io_.stop();
        for (auto& thread : threads_->threads) {
            if (thread.joinable()) thread.join();
        }
        blocking_.stop();
        blocking_.join();
    });
}

}  // namespace qm::runtime
