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
    if (was_empty) wake_();
}

void DeliveryQueue::drain() {
    std::deque<std::function<void()>> pending;
    {
        std::lock_guard lock(mutex_);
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

void CommandWorker::submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        jobs_.push_back(std::move(job));
    }
    wakeup_.notify_one();
}

void CommandWorker::stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
    }
    wakeup_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void CommandWorker::run() {
    pthread_setname_np(pthread_self(), "qm-commands");
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wakeup_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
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
