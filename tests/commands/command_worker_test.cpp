/*
 * Exercises the worker that runs page commands off the calling thread and the queue that carries
 * their events and replies back. The ordering test runs one burst of commands twice: inline to get
 * the expected lines, then through the worker, whose events and replies are posted to a queue that
 * the test thread drains. The other worker tests block the worker with a job they control, so that
 * they can check what becomes of the jobs behind it. Jobs capture test locals by reference, so the
 * worker has to be done with them before those locals go.
 */
#include "commands/command_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "db/connection.h"
#include "support/matchers.h"
#include "support/recording_sink.h"
#include "support/test_db.h"

namespace qm::commands {
namespace {

using nlohmann::json;

// Bounds a hang only; the waits end as soon as their condition holds.
constexpr auto hang_limit = std::chrono::minutes(2);

// The window's side of the deliveries: the queue wakes this "main thread", which drains it and
// keeps what reached the page, in order.
class Page {
  public:
    Page() : queue_([this] { wake(); }) {}

    DeliveryQueue& queue() { return queue_; }

    // Takes no lock, because the posted deliveries that call it run inside drain(), on the same
    // thread that later reads seen_.
    void record(std::string line) { seen_.push_back(std::move(line)); }

    // Drains on the calling thread until `replies` replies have arrived; what reached the page.
    std::vector<std::string> serve_until(size_t replies) {
        // One deadline covers the whole loop, so the replies share the two minutes instead of each
        // getting a fresh two.
        auto deadline = std::chrono::steady_clock::now() + hang_limit;
        while (count_replies() < replies) {
            std::unique_lock lock(mutex_);
            // The predicate looks at the flag before sleeping, so a wake that came before this
            // wait is not lost. A false result means that the deadline passed with the flag still
            // clear.
            if (!woken_.wait_until(lock, deadline, [&] { return awake_; })) {
                ADD_FAILURE() << "the deliveries stopped coming";
                break;
            }
            // Cleared before the drain, not after it: a post that arrives during the drain sets
            // the flag again and gets another pass. Clearing it afterwards could erase that wake
            // and leave the loop asleep until the deadline.
            awake_ = false;
            // Released before draining, since a delivery may itself post, and wake() would then
            // lock this non-recursive mutex a second time on the same thread.
            lock.unlock();
            queue_.drain();
        }
        return seen_;
    }

  private:
    // May run on the worker's thread. Setting the flag under the mutex keeps it from slipping in
    // between the waiter's check and its sleep.
    void wake() {
        {
            std::lock_guard lock(mutex_);
            awake_ = true;
        }
        woken_.notify_one();
    }

    size_t count_replies() const {
        size_t n = 0;
        // Counts replies and not events, as the number of events is not known to the caller. With
        // "event a", "reply 0 ok" and "event b" recorded, the count is 1.
        for (const std::string& line : seen_) n += line.starts_with("reply ") ? 1 : 0;
        return n;
    }

    std::mutex mutex_;
    std::condition_variable woken_;
    bool awake_ = false;
    // Declared after the mutex, the condition variable and the flag, so they exist before the
    // queue can call wake() and are destroyed after it.
    DeliveryQueue queue_;
    std::vector<std::string> seen_;
};

// Hands each event to the page's queue, as the window's sink does.
class QueuedSink final : public events::EventSink {
  public:
    explicit QueuedSink(Page& page) : page_(page) {}
    std::optional<std::string> deliver(std::string_view name, std::string) override {
        // The name is copied into the line at once, because the view need not outlive this call
        // while the posted job runs later. The payload is left out, so the test compares names and
        // order only.
        page_.queue().post([this, line = "event " + std::string(name)] { page_.record(line); });
        return std::nullopt;
    }

  private:
    Page& page_;
};

struct Step {
    std::string name;
    json args;
};

// Runs a setup command inline and returns its parsed reply. An unknown or failed command is
// recorded as a test failure and yields a null value, on which the callers' value("id", "")
// throws, so preparation goes no further.
json must(Context& context, const std::string& name, const json& args) {
    auto reply = invoke(context, name, args);
    EXPECT_TRUE(reply && reply->ok) << name << ": " << (reply ? reply->json : "unknown");
    return reply && reply->ok ? json::parse(reply->json) : json();
}

// A ledger with one account and one category; the burst of commands that follows writes,
// fails and reads, so its events and replies interleave.
std::vector<Step> prepare(Context& context) {
    std::string ledger =
        must(context, "ledger_create", {{"input", {{"name", "Home"}}}, {"setupMethod", "template"}})
            .value("id", "");
    std::string account =
        must(context, "account_create",
             {{"ledgerId", ledger},
              {"input",
               {{"name", "Cash"}, {"account_type", "cash"}, {"opening_balance_minor", 10000}}}})
            .value("id", "");
    std::string group =
        must(context, "category_group_create", {{"ledgerId", ledger}, {"name", "Bills"}})
            .value("id", "");
    std::string category = must(context, "category_create",
                                {{"ledgerId", ledger}, {"groupId", group}, {"name", "Power"}})
                               .value("id", "");
    // Captures the ids by reference, which is sound because it is called only before prepare()
    // returns; each Step holds its own copies in its JSON.
    auto spend = [&](int64_t amount, const char* date) {
        return Step{"transaction_create_regular",
                    {{"ledgerId", ledger},
                     {"input",
                      {{"account_id", account},
                       {"category_id", category},
                       {"payee", "Grid"},
                       {"amount_minor", amount},
                       {"date", date}}}}};
    };
    // The second step passes 7 where an object belongs, so that one reply is a failure. The quit
    // test takes the first step and later looks for its row by payee, amount and date, so keep
    // that one first.
    return {spend(-2500, "2024-03-05"),
            Step{"transaction_create_regular", {{"ledgerId", ledger}, {"input", 7}}},
            spend(-100, "2024-01-02"),
            Step{"transaction_list", {{"ledgerId", ledger}, {"accountId", account}}},
            spend(4000, "2024-03-01"),
            Step{"budget_update_amount",
                 {{"ledgerId", ledger},
                  {"categoryId", category},
                  {"year", 2024},
                  {"month", 3},
                  {"budgetedMinor", 5000}}}};
}

// Keeps the position and the outcome but not the reply's body, so two databases can be compared.
// The "reply " prefix is what Page counts by; a failed second step gives "reply 1 failed".
std::string reply_line(size_t index, const Reply& reply) {
    return "reply " + std::to_string(index) + (reply.ok ? " ok" : " failed");
}

TEST(CommandWorker, EachCommandsEventsAndReplyReachThePageInTheOrderTheCommandMadeThem) {
    // The same burst, run inline: the order the page saw when commands ran on its thread.
    state::AppState inline_state(testing::fresh_db());
    testing::RecordingSink recorded;
    Context inline_context{inline_state, recorded};
    std::vector<Step> steps = prepare(inline_context);
    std::vector<std::string> expected;
    for (size_t i = 0; i < steps.size(); ++i) {
        // Also drops the events of the preparation on the first pass, so names() holds just this
        // step's events, which go before its reply.
        recorded.clear();
        auto reply = invoke(inline_context, steps[i].name, steps[i].args);
        ASSERT_TRUE(reply) << steps[i].name;
        for (const std::string& name : recorded.names()) expected.push_back("event " + name);
        expected.push_back(reply_line(i, *reply));
    }
    // Guards against a burst too quiet to prove any ordering: six steps give six replies, so more
    // than twelve lines means at least seven events.
    ASSERT_GT(expected.size(), 2 * steps.size()) << "the burst should emit events";

    Page page;
    QueuedSink sink(page);
    state::AppState state(testing::fresh_db());
    Context context{state, sink};
    {
        testing::RecordingSink quiet;
        Context setup{state, quiet};
        // Prepared again, since the steps carry ids returned by their own database. The quiet sink
        // keeps the setup's events off the page.
        steps = prepare(setup);
    }
    CommandWorker worker;
    for (size_t i = 0; i < steps.size(); ++i) {
        // The step and the index are copied into the job, which runs after the loop has moved on.
        worker.submit([&context, &page, step = steps[i], i] {
            // A failed assertion leaves only this job. No reply would be posted for the step, and
            // serve_until() would then run to its deadline.
            ASSERT_TRUE(dispatch(context, step.name, step.args, [&page, i](Reply reply) {
                page.queue().post([&page, line = reply_line(i, reply)] { page.record(line); });
            }));
        });
    }
    EXPECT_EQ(page.serve_until(steps.size()), expected);
    worker.stop();
}

TEST(CommandWorker, RunsOffTheSubmittingThreadAndStopDropsWhatIsQueued) {
    CommandWorker worker;
    std::promise<std::thread::id> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Reports its thread and then blocks, which keeps the next job waiting in the queue.
    worker.submit([&started, released] {
        started.set_value(std::this_thread::get_id());
        released.wait();
    });
    auto queued = std::make_shared<int>(0);
    // Taken before the pointer moves into the job, which then is the sole owner. The watch expires
    // once the job itself is destroyed.
    std::weak_ptr<int> watch = queued;
    bool ran_queued = false;
    worker.submit([queued = std::move(queued), &ran_queued] { ran_queued = true; });

    auto running_on = started.get_future();
    // A bounded wait comes before get(), which would otherwise block for good if the job never
    // started.
    ASSERT_EQ(running_on.wait_for(hang_limit), std::future_status::ready);
    EXPECT_NE(running_on.get(), std::this_thread::get_id());

    // stop() waits for the running job, so it must be released from another thread.
    std::thread releaser([&release] { release.set_value(); });
    worker.stop();
    releaser.join();
    EXPECT_FALSE(ran_queued);
    EXPECT_TRUE(watch.expired()) << "a dropped job keeps what it holds";

    bool ran_late = false;
    // A job submitted after stop() is dropped too, and stop() can be called again.
    worker.submit([&ran_late] { ran_late = true; });
    worker.stop();
    EXPECT_FALSE(ran_late);
}

// Holds the worker, as a long import does, until released.
class LongCommand {
  public:
    // The job refers to this object, which must therefore outlive it. Use one job per object: a
    // second set_value() on the same promise throws.
    std::function<void()> job() {
        return [this] {
            started_.set_value();
            released_.wait();
        };
    }
    void wait_until_running() {
        // Call it once per object, as a promise hands out its future only once.
        ASSERT_EQ(started_.get_future().wait_for(hang_limit), std::future_status::ready);
    }
    void release() { release_.set_value(); }

  private:
    std::promise<void> started_;
    std::promise<void> release_;
    // Must stay below release_, whose future its initializer takes.
    std::shared_future<void> released_ = release_.get_future().share();
};

// The quit comes while a save waits behind a long command: the save still runs, and the
// database opened again (the next start) holds its row.
TEST(CommandWorker, AtQuitTheQueuedCommandsRunAndTheirWritesAreStored) {
    testing::TempDir temp;
    // Both variables stay set to the end of the test, because the database is opened twice and the
    // second opening must find the same one.
    testing::ScopedEnv mode("QUILLMARSH_SERVICE_MODE", "codex-test");
    testing::ScopedEnv folder("QUILLMARSH_TEST_DATA_DIR", temp.path().string());
    {
        // The enclosing block destroys the state, and with it this connection, before the database
        // is opened again.
        QM_ASSERT_OK_AND_ASSIGN(db::Connection connection,
                                db::connection::open_default_connection());
        state::AppState state(std::move(connection));
        testing::RecordingSink sink;
        Context context{state, sink};
        const Step save = prepare(context).front();
        CommandWorker worker;
        LongCommand import;
        worker.submit(import.job(), "import_csv");
        // Written on the worker's thread and read here only after join().
        std::optional<Reply> saved;
        worker.submit(
            [&] { dispatch(context, save.name, save.args, [&](Reply reply) { saved = reply; }); },
            save.name);
        import.wait_until_running();
        // Called while the import still holds the worker, so the save is certain to be waiting. It
        // must return without waiting for the import, which this same thread releases further
        // down.
        worker.finish(hang_limit);
        worker.submit([] { ADD_FAILURE() << "a command sent after the quit ran"; });
        import.release();
        // join() returns how many commands were left unrun.
        EXPECT_EQ(worker.join(), 0u);
        ASSERT_TRUE(saved);
        EXPECT_TRUE(saved->ok) << saved->json;
    }
    QM_ASSERT_OK_AND_ASSIGN(db::Connection reopened, db::connection::open_default_connection());
    EXPECT_EQ(testing::query_text(reopened,
                                  "SELECT count(*) FROM transactions WHERE payee = 'Grid' AND "
                                  "amount_minor = -2500 AND date = '2024-03-05'"),
              "1");
}

// With the bound spent, the commands not begun are named on standard error and never run; the
// one running at the quit is waited for.
TEST(CommandWorker, QueuedCommandsBeyondTheQuitsBoundAreReportedUnrun) {
    CommandWorker worker;
    LongCommand running;
    bool ran_queued = false;
    worker.submit(running.job(), "import_csv");
    worker.submit([&ran_queued] { ran_queued = true; }, "transaction_create_regular");
    // Submitted without a name, so the report calls it "unnamed".
    worker.submit([&ran_queued] { ran_queued = true; });
    running.wait_until_running();
    worker.finish(std::chrono::milliseconds(0));
    ::testing::internal::CaptureStderr();
    // Released only after finish() has set the bound and the capture has begun, so neither queued
    // job can start early and no report line is missed.
    running.release();
    size_t left = worker.join();
    std::string report = ::testing::internal::GetCapturedStderr();
    // Counts the two queued jobs and not the one that was running.
    EXPECT_EQ(left, 2u);
    EXPECT_FALSE(ran_queued);
    EXPECT_EQ(report,
              "Quillmarsh quit before the page command \"transaction_create_regular\" could run; "
              "it was not carried out.\n"
              "Quillmarsh quit before the page command \"unnamed\" could run; it was not carried "
              "out.\n");
}

TEST(DeliveryQueue, WakesOncePerTurnAndDropsEverythingAfterClose) {
    int wakes = 0;
    DeliveryQueue queue([&wakes] { ++wakes; });
    std::vector<int> ran;
    queue.post([&] { ran.push_back(1); });
    queue.post([&] { ran.push_back(2); });
    // The second post finds a wake already asked for and adds none.
    EXPECT_EQ(wakes, 1);
    queue.post([&] {
        ran.push_back(3);
        // Posted while draining: waits for the next turn, which it asks for.
        queue.post([&] { ran.push_back(4); });
    });
    queue.drain();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    // The second wake comes from the post made during the drain. Had the drain also run that job,
    // a delivery that keeps posting could hold the thread forever.
    EXPECT_EQ(wakes, 2);
    queue.drain();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));

    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    queue.post([held = std::move(held), &ran] { ran.push_back(5); });
    queue.close();
    // close() destroys the queued jobs at once instead of keeping them until the queue itself
    // goes.
    EXPECT_TRUE(watch.expired());
    queue.post([&] { ran.push_back(6); });
    queue.drain();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace qm::commands
