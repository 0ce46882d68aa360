#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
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

    // Queues `job`, called `name` in the report of a job that never ran; after finish() or
    // stop() it is destroyed at once and never run.
    void submit(std::function<void()> job, std::string name = {});
    // At quit, without waiting: refuses later submissions and lets the running job and then the
    // queued ones run to their ends, in order, after which the thread ends. The queued jobs share
    // a bound of `per_job` each, counted from the end of the job that was running: a job not
    // begun once it is spent is destroyed unrun, with a line on standard error naming it. A job
    // that has begun is always waited for. Once only; later calls change nothing.
    void finish(std::chrono::milliseconds per_job);
    // Waits until the thread has ended, after finish() or stop(); how many jobs finish() left
    // unrun. Not from a job.
    size_t join();
    // Lets the running job finish, destroys the queued ones unrun and joins the thread; must
    // happen before the process returns from main. Idempotent; not from a job.
    void stop();

  private:
    struct Job {
        std::function<void()> run;
        std::string name;
    };

    void run();
    // Once quitting has spent the queued jobs' bound: true, with the jobs not begun moved into
    // `left`. Under mutex_.
    bool past_bound(std::deque<Job>& left);

    std::mutex mutex_;
    // State below is protected by mutex_.
    std::condition_variable wakeup_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    bool finishing_ = false;
    std::chrono::milliseconds per_job_{0};
    std::optional<std::chrono::steady_clock::time_point> bound_ends_;
    size_t left_unrun_ = 0;
    std::thread thread_;
};

}  // namespace qm::commands
