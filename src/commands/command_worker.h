#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace qm::commands {

// Carries work to one consumer thread (the window's main thread) in the order it was posted,
// from any number of threads. `wake` is called, on the posting thread and outside the queue's
// lock, each time the queue turns from empty to non-empty; the owner answers it by arranging one
// drain() on the consumer thread. Events and replies of the page's commands share one queue,
// so the page sees them in the order each command made them.
class DeliveryQueue {
  public:
    explicit DeliveryQueue(std::function<void()> wake) : wake_(std::move(wake)) {}
    DeliveryQueue(const DeliveryQueue&) = delete;
    DeliveryQueue& operator=(const DeliveryQueue&) = delete;

    // Queues `item`; after close() it is destroyed at once and never run.
    void post(std::function<void()> item);
    // Runs what is queued now, in order; what the items post runs at the next drain. Consumer
    // thread only.
    void drain();
    // Drops what is queued and refuses later posts. Called when the consumer stops for good.
    void close();

  private:
    std::function<void()> wake_;
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool closed_ = false;
};

// Runs jobs one at a time on a thread of its own, in the order they were submitted, so the
// thread that submits (the window's main loop) stays free meanwhile. A job that throws is
// reported on standard error and the worker goes on.
class CommandWorker {
  public:
    CommandWorker();
    ~CommandWorker();
    CommandWorker(const CommandWorker&) = delete;
    CommandWorker& operator=(const CommandWorker&) = delete;

    // Queues `job`; after stop() it is destroyed at once and never run.
    void submit(std::function<void()> job);
    // Lets the running job finish, destroys the queued ones unrun and joins the thread; must
    // happen before the process returns from main. Idempotent; not from a job.
    void stop();

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable wakeup_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace qm::commands
