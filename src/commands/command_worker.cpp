/*
 * Runs page commands one at a time on a dedicated thread and queues callbacks for whoever drains
 * them. Both queues swap or move their work out under the mutex and run it unlocked, so running
 * work may add more. The worker ends in one of two ways: finish() refuses new jobs but works off
 * the queue within a time bound, while stop() drops what is waiting.
 */
#include "commands/command_worker.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <utility>

namespace qm::commands {

void DeliveryQueue::post(std::function<void()> item) {
    bool was_empty = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        was_empty = queue_.empty();
        queue_.push_back(std::move(item));
    }
    // Only the step from empty to non-empty wakes: three posts before a drain give one wake.
    // Called unlocked, so wake_ may itself reach drain() without deadlocking.
    if (was_empty) wake_();
}

void DeliveryQueue::drain() {
    std::deque<std::function<void()>> pending;
    {
        std::lock_guard lock(mutex_);
        // Leaves the queue empty, so an item that posts during the loop below triggers a fresh
        // wake.
        pending.swap(queue_);
    }
    for (auto& item : pending) item();
}

void DeliveryQueue::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(queue_);
    }
    // The dropped items are destroyed here, outside the lock: their destructors may post.
}

CommandWorker::CommandWorker() : thread_([this] { run(); }) {}

CommandWorker::~CommandWorker() {
    stop();
}

void CommandWorker::submit(std::function<void()> job, std::string name) {
    {
        std::lock_guard lock(mutex_);
        if (finishing_ || stopping_) return;
        jobs_.push_back(Job{std::move(job), std::move(name)});
    }
    wakeup_.notify_one();
}

void CommandWorker::finish(std::chrono::milliseconds per_job) {
    {
        std::lock_guard lock(mutex_);
        if (finishing_ || stopping_) return;
        finishing_ = true;
        per_job_ = per_job;
    }
    wakeup_.notify_one();
}

size_t CommandWorker::join() {
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return left_unrun_;
}

void CommandWorker::stop() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
    }
    wakeup_.notify_one();
    // A job already running is waited for, not interrupted.
    join();
}

// The caller must hold mutex_. The bound is fixed once, at the first check after finish(): 3
// waiting jobs at 2000 ms each give 6 s for all together, not 2 s apiece.
bool CommandWorker::past_bound(std::deque<Job>& left) {
    auto now = std::chrono::steady_clock::now();
    if (!bound_ends_) {
        bound_ends_ = now + per_job_ * static_cast<int64_t>(jobs_.size());
    }
    if (now < *bound_ends_) return false;
    left.swap(jobs_);
    left_unrun_ = left.size();
    return true;
}

void CommandWorker::run() {
    pthread_setname_np(pthread_self(), "qm-commands");
    for (;;) {
        std::function<void()> job;
        std::deque<Job> unrun;
        {
            std::unique_lock lock(mutex_);
            wakeup_.wait(lock, [&] { return stopping_ || finishing_ || !jobs_.empty(); });
            // An empty queue here means finish() has nothing left to wait for.
            if (stopping_ || jobs_.empty()) return;
            if (finishing_ && past_bound(unrun)) {
                lock.unlock();
                for (const Job& left : unrun) {
                    std::fprintf(stderr,
                                 "Quillmarsh quit before the page command \"%s\" could run; it "
                                 "was not carried out.\n",
                                 left.name.empty() ? "unnamed" : left.name.c_str());
                }
                return;
            }
            job = std::move(jobs_.front().run);
            jobs_.pop_front();
        }
        // An exception leaving the thread function would terminate the process, so a failed job is
        // logged and the next one runs.
        try {
            job();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "[commands] a command failed: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "[commands] a command failed: unknown exception\n");
        }
    }
}

}  // namespace qm::commands
