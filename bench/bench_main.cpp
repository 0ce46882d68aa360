// qm_bench: the engine's commands on a large ledger, each beside its floor.
//
//   qm_bench --ledger=path.sqlite [--smoke] [Google Benchmark flags]
//   (or QM_BENCH_LEDGER=path.sqlite)
//
// Every benchmark works on its own copy of the ledger (a scratch file beside it, in WAL mode as
// the program keeps it) and calls its command through the dispatcher with the JSON text the page
// sends, events serialized as the shell serializes them. Its floor, "<name>_floor", is the least
// SQLite work that gives the same stored result or reply on the same file. An iteration's change
// is undone outside the timed region: by the inverse change, or by copying the ledger afresh.
// Each benchmark reports the median of its samples (counter median_ms); --smoke takes one
// sample of each.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_support.h"
#include "db/change_log.h"
#include "db/connection.h"
#include "db/migrations.h"
#include "domain/app/backup/backup.h"
#include "domain/app/backup/zip_archive.h"
#include "domain/imports/csv.h"
#include "domain/imports/revert.h"
#include "domain/imports/snapshot.h"
#include "domain/imports/ynab/records.h"
#include "domain/imports/ynab/run.h"
#include "domain/loan_interest/calculation.h"
#include "domain/recurring/recurrence.h"
#include "domain/recurring/recurring.h"
#include "domain/reports/scheduled.h"
#include "json/reader.h"
#include "mcp/endpoint.h"
#include "mcp/host.h"
#include "mcp/tools/read.h"
#include "process_memory.h"
#include "runtime.h"
#include "types/ids.h"
#include "types/money.h"
#include "types/timestamps.h"

namespace qm::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The ledger's own "today": its history ends on this day.
constexpr std::string_view ledger_today = "2024-12-31";
// Exactly nine years before ledger_today. A row dated here has almost the whole main account after
// it, and its category has 109 months to recompute, from 2015-12 through 2024-12, so the backdated
// cases measure the long walk that the cases dated today avoid.
constexpr std::string_view nine_years_back = "2015-12-31";

// Set once in main, from the flag or the environment, before anything else reads it. Scratch
// copies, the data folder and the generated exports all take their paths by appending a suffix to
// it, so they land on the ledger's own disk. The benchmarks' changes go to the copies and leave
// this file as it was.
fs::path source_path;
// Must be set before the first generated file is made: the sizes of the bank files and exports are
// derived from it when they are built, and the results are then kept for the rest of the process.
bool smoke = false;

// Ids and texts the benchmarks name, read once from the pristine ledger.
struct Names {
    // The oldest ledger in the file. Nearly every floor statement binds it as ?1, so that the
    // floors filter by ledger as part of the same indexes.
    std::string ledger;
    std::string checking;
    std::string card_alpha;
    std::string card_beta;
    std::string groceries;
    std::string dining;
    std::string utilities;
    // Two targets rather than one, because the bulk update alternates between them. With a single
    // target the second sample would write categories that the rows already have.
    std::string bulk_target_a;
    std::string bulk_target_b;
    // One spending row of the main account, the first dated on or after 2019-12-15. Its date,
    // creation time and id are kept together because these three give its place in the
    // running-balance order, which the floor needs without another read.
    std::string five_year_row;
    // The amount as it stands in the pristine ledger. Even samples store this minus 1000 and odd
    // samples store it again, so the row moves by 1000 each time and never drifts further.
    int64_t five_year_amount = 0;
    std::string five_year_date;
    std::string five_year_created_at;
    std::string five_year_category;
    // Up to 250 rows from each of two accounts, so that a bulk change has more than one account to
    // rebalance and announce.
    std::vector<std::string> bulk_rows;
    std::string mortgage;
};
// Filled by read_names before any benchmark is registered and read by the case lambdas when they
// run, which is why those lambdas can use it without capturing anything.
Names names;

// Deletes a database together with the two files SQLite keeps beside it in WAL mode. Errors are
// dropped, since a file that is not there is the usual state before the first copy.
void remove_database(const fs::path& path) {
    std::error_code ec;
    // The suffixes matter as much as the file itself: a "-wal" left from an earlier copy would sit
    // beside a new database file of the same name, and SQLite would treat it as that file's log.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix, ec);
}

// One open copy of the ledger with the state, sink and context a command needs.
class Session {
  public:
    // Only the path is worked out here; no file exists and no accessor may be used until reset()
    // has succeeded. The benchmark's name is part of the path, so "create_today" on "x.sqlite"
    // works on "x.sqlite.create_today.scratch" and two benchmarks never share a copy.
    explicit Session(std::string name) : path_(source_path.string() + "." + name + ".scratch") {}
    // The connection is closed before its files are removed. Anything that still uses the state
    // from another thread, such as an endpoint, has to be stopped before the session goes;
    // run_case gets this by declaring the case after the session.
    ~Session() {
        close();
        remove_database(path_);
    }

    // A fresh copy of the ledger, opened as the program opens it.
    Result<void> reset() {
        // The old connection has to go first, because its database file is about to be deleted and
        // replaced under the same name. It also means that a reset that fails later leaves both
        // pointers null, so the session must not be used after an error.
        close();
        remove_database(path_);
        std::error_code ec;
        fs::copy_file(source_path, path_, fs::copy_options::overwrite_existing, ec);
        if (ec) return fail(ErrorKind::StorageError, "copy: " + ec.message());
        // Opened through the program's own function and then migrated, so a source ledger with an
        // older schema is brought up to date in the copy and not in the source. All of this is
        // outside the timed region, except in the benchmark that measures opening itself.
        QM_TRY_ASSIGN(db::Connection connection, db::connection::open_connection(path_));
        QM_TRY(db::migrations::run_all(connection));
        // The state takes over the connection and lives on the heap, and the context is then built
        // on that state. The order cannot be swapped, and each reset gives a new state object at a
        // new address.
        state_ = std::make_unique<state::AppState>(std::move(connection));
        context_ = std::make_unique<commands::Context>(commands::Context{*state_, sink_});
        return {};
    }

    // The context is built on the state, so it is dropped first. Calling this twice, or before the
    // first reset, does nothing, since resetting an empty pointer has no effect.
    void close() {
        context_.reset();
        state_.reset();
    }

    // The accessors dereference without a check, so they need a successful reset() before them.
    // What they return must not be kept across a reset, which replaces both objects: a case that
    // hands the state to an endpoint in its setup therefore cannot also use Undo::Copy.
    commands::Context& context() { return *context_; }
    state::AppState& state() { return *state_; }
    db::Connection& db() { return connection_of(*state_); }
    const fs::path& path() const { return path_; }

    // The command as the page sends it: its name and the JSON text of its arguments.
    Result<std::string> invoke(std::string_view name, const std::string& args_text) {
        // Parsing the argument text is part of the call and so part of the measured time. The
        // three failures are kept apart: bad JSON is an internal error, an unknown command is "not
        // available", and a command that answers with an error carries its name and reply text
        // into the message.
        auto args = json::parse_strict(args_text);
        if (!args) return fail(ErrorKind::Internal, args.error());
        std::optional<commands::Reply> reply = commands::invoke(*context_, name, *args);
        if (!reply) return fail(ErrorKind::NotFound, fmt::format("{} not available", name));
        if (!reply->ok) return fail(ErrorKind::Internal, fmt::format("{}: {}", name, reply->json));
        // Counted before the text is moved out on the next line, after which its size could no
        // longer be relied on. Failed replies do not reach this point and are not counted.
        reply_bytes_ += reply->json.size();
        return std::move(reply->json);
    }

    // The bytes of every reply since the last call, which starts the count again.
    uint64_t take_reply_bytes() { return std::exchange(reply_bytes_, 0); }

  private:
    // Declaration order matters in this group: members are destroyed in reverse, so the context
    // goes before the state and the state before the sink that the context was built with.
    fs::path path_;
    // Grows with each successful reply until take_reply_bytes() sets it to zero. A timed body that
    // calls a command 120 times therefore reports the sum of all 120 replies.
    uint64_t reply_bytes_ = 0;
    SerializingSink sink_;
    std::unique_ptr<state::AppState> state_;
    std::unique_ptr<commands::Context> context_;
};

// How an iteration's change is undone outside the timed region.
enum class Undo { None, Copy };

// One benchmark's work, split into hooks so that only `run` is timed. The order is setup once,
// then for each sample the fresh copy if asked for, before, run and after. Setup is not repeated
// after a copy, so a case with Undo::Copy must prepare its data in `before`. Designated
// initializers must name the hooks in the order declared here.
struct Case {
    // Untimed, before each sample (after the copy of Undo::Copy).
    std::function<Result<void>(Session&, int64_t)> before;
    // Untimed, once after the ledger is opened.
    std::function<Result<void>(Session&)> setup;
    // The timed work, given the sample's number.
    std::function<Result<void>(Session&, int64_t)> run;
    // Untimed, after each sample.
    std::function<Result<void>(Session&, int64_t)> after;
    // With Copy, the second and later samples start from a new copy; the first uses the one opened
    // before the loop. With None, the case must undo its own change in `after`, alternate between
    // two values, or tolerate what earlier samples left.
    Undo undo = Undo::None;
};

// The resident-memory high-water mark in KiB ("VmHWM") or the current size ("VmRSS").
long status_kib(std::string_view key) {
    // The file is closed by the deleter on every return path, including the early return from
    // inside the loop.
    std::unique_ptr<FILE, int (*)(FILE*)> status(std::fopen("/proc/self/status", "r"),
                                                 &std::fclose);
    // Without this file there are no figures to read, and 0 stands for "unknown". The benchmark
    // still runs; its memory counter then says nothing.
    if (!status) return 0;
    char line[256];
    while (std::fgets(line, sizeof line, status.get()) != nullptr) {
        std::string_view text(line);
        // The colon right after the key makes this a match of the whole name and not of a prefix.
        // For a line like "VmRSS:   51200 kB" the number starts after key and colon, strtol skips
        // the blanks and stops at the unit, giving 51200.
        if (text.starts_with(key) && text.size() > key.size() && text[key.size()] == ':') {
            return std::strtol(line + key.size() + 1, nullptr, 10);
        }
    }
    // The key was not among the lines, which is reported the same way as a missing file.
    return 0;
}

// Starts a new high-water mark, so that each benchmark reports its own peak.
void reset_peak_memory() {
    // Writing 5 here is the kernel's request to set the peak back to the current resident size. If
    // the file cannot be opened nothing is changed, and the peak a benchmark then reads may come
    // from an earlier one.
    if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

// Takes its argument by value because it sorts it. It needs at least one sample, which run_case
// guarantees by calling it only after a step has succeeded. For an even count the two middle
// values are averaged: 3, 1, 10, 2 sorts to 1, 2, 3, 10 and gives 2.5.
double median_of(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const size_t mid = samples.size() / 2;
    return samples.size() % 2 == 1 ? samples[mid] : (samples[mid - 1] + samples[mid]) / 2;
}

// Runs the case up to `max_samples` times, stopping early once the timed work passed
// `time_budget` seconds with at least three samples (one sample in a smoke run). The library
// sees one iteration whose time is the median; the counters carry the median and the count.
void run_case(benchmark::State& state, const std::string& name, const std::string& command,
              int64_t max_samples, const std::function<Case()>& make) {
    constexpr double time_budget = 4.0;
    // An empty command name means there is nothing to look up: the case works through SQL, the
    // domain code or the endpoint. A named command that is not registered skips the benchmark with
    // a message instead of failing the whole run.
    if (!command.empty() && !command_exists(command)) {
        state.SkipWithError((command + " not available").c_str());
        return;
    }
    // This first copy is opened for all cases, whatever their undo mode, and serves the first
    // sample.
    Session session(name);
    if (auto opened = session.reset(); !opened) {
        state.SkipWithError(opened.error().message.c_str());
        return;
    }
    // Declared after the session on purpose. Locals are destroyed in reverse order, so the case
    // and whatever its lambdas hold, such as a running endpoint on the session's state, are gone
    // before the session closes its database.
    Case c = make();
    // The peak is reset and the baseline read after the ledger is open but before setup. Memory
    // that setup takes is therefore part of the reported growth, while the cost of having the
    // ledger open is not.
    reset_peak_memory();
    const long rss_before = status_kib("VmRSS");
    // Called a single time, ahead of the library's loop, so nothing it does is timed.
    if (c.setup) {
        if (auto prepared = c.setup(session); !prepared) {
            state.SkipWithError(prepared.error().message.c_str());
            return;
        }
    }
    // The library's loop goes round once, because main registers one iteration. The samples are
    // taken by the inner loop, where copying and undoing can be kept off the clock.
    for (auto _ : state) {
        std::vector<double> samples;
        double spent = 0;
        Result<void> step = {};
        uint64_t reply_bytes = 0;
        for (int64_t i = 0; i < (smoke ? 1 : max_samples); ++i) {
            // `step` carries the first error through the rest of the turn: once it is set, each
            // later hook is passed over and the loop ends at the bottom. The copy is skipped for
            // sample 0, which has the ledger just opened.
            if (c.undo == Undo::Copy && i > 0) step = session.reset();
            if (step && c.before) step = c.before(session, i);
            if (step) {
                // Throws away the bytes of replies that `before` received, so the count below
                // holds the timed work alone.
                session.take_reply_bytes();
                const auto start = Clock::now();
                step = c.run(session, i);
                // The clock is read before the result is looked at or the reply bytes are taken,
                // so neither is part of the time.
                const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
                reply_bytes = session.take_reply_bytes();
                samples.push_back(seconds);
                spent += seconds;
            }
            // Runs only when the timed work succeeded. After a failure there may be nothing to
            // undo, such as a row id that was never received.
            if (step && c.after) step = c.after(session, i);
            // Both conditions are needed to stop early. Samples of 1.5 s reach 4.5 s at the third
            // and stop there; samples of 5 s pass the budget at once but still go on to three. The
            // budget counts timed work only, so slow copies between samples do not shorten the
            // series.
            if (!step || (spent > time_budget && samples.size() >= 3)) break;
        }
        // One failed sample discards the benchmark's earlier samples too: no median is reported,
        // just the error.
        if (!step) {
            state.SkipWithError(step.error().message.c_str());
            break;
        }
        // A successful step means the loop ran at least once and pushed a sample, which is what
        // median_of needs.
        const double median = median_of(samples);
        // In seconds, as the library expects for manual timing. This is what it prints as the
        // iteration's time, so the library's own column and the median_ms counter show the same
        // figure.
        state.SetIterationTime(median);
        state.counters["median_ms"] = median * 1000.0;
        state.counters["samples"] = static_cast<double>(samples.size());
        // What the page receives: the replies of the timed work (of its last sample).
        if (reply_bytes > 0) state.counters["reply_bytes"] = static_cast<double>(reply_bytes);
        // How far the resident memory rose above where the benchmark started.
        state.counters["peak_growth_mib"] =
            static_cast<double>(status_kib("VmHWM") - rss_before) / 1024.0;
    }
}

// Gives the text as a complete JSON value with its quotes and escapes, so the argument templates
// place it bare: adding quotes around it in a template would produce broken JSON.
std::string json_text(std::string_view text) {
    return nlohmann::json(std::string(text)).dump();
}

// The ids as one JSON array. It serves both as a command argument and as the single bound
// parameter that json_each unfolds in the month floor, which keeps that statement's text the same
// for any number of ids.
std::string id_list(const std::vector<std::string>& ids) {
    return nlohmann::json(ids).dump();
}

// Drops the reply's text and keeps the error, for the many callers that need to know only whether
// a command succeeded.
Result<void> ok(const Result<std::string>& reply) {
    if (!reply) return std::unexpected(reply.error());
    return {};
}

// Takes the new row's id out of a create command's reply, so that a later hook can delete the row
// or build on it.
Result<std::string> reply_id(const Result<std::string>& reply) {
    if (!reply) return std::unexpected(reply.error());
    // Parsed with exceptions off. Text that is not JSON yields a discarded value, which is not an
    // object, and so ends in the same error as a reply without an id.
    nlohmann::json value = nlohmann::json::parse(*reply, nullptr, false);
    if (!value.is_object() || !value.contains("id") || !value["id"].is_string())
        return fail(ErrorKind::Internal, "reply without id");
    return value["id"].get<std::string>();
}

// The floors add through the engine's own money helper, so at the edges of the 64-bit range they
// follow the engine's rule instead of C++ signed overflow, which is undefined.
int64_t wrap_add(int64_t a, int64_t b) {
    return types::money::wrapping_add(a, b);
}

// Runs a bound statement to its end as the reader of a result would. Text cells are copied out
// into strings; for other cells the type is looked up and the cell counted. Parameters must be
// bound before the call.
Result<void> read_all(db::Statement& stmt) {
    int64_t columns = 0;
    while (true) {
        QM_TRY_ASSIGN(bool row, stmt.step());
        if (!row) break;
        for (int c = 0; c < stmt.column_count(); ++c) {
            if (stmt.column_type(c) == SQLITE_TEXT) {
                QM_TRY_ASSIGN(std::string text, stmt.text(c));
                benchmark::DoNotOptimize(text);
            }
            ++columns;
        }
    }
    // Gives the compiler a use for the count. Without it, the loop's results would have no reader
    // and could be optimized away.
    benchmark::DoNotOptimize(columns);
    // Lets the caller bind new values and run the same statement again, as the loops over ids and
    // row keys do. A reset does not clear the bindings, so parameters that stay the same need no
    // second bind.
    stmt.reset();
    return {};
}

// Rewrites the running balances of one account's rows from `from_date` on, for changes of many
// rows: the rows' amounts in order from the order index, then one UPDATE per row by key that
// writes only a balance that changed.
Result<int64_t> floor_rebalance(db::Connection& db, std::string_view account,
                                std::string_view from_date) {
    // The starting balance comes from the amounts and not from a stored balance, so this walk also
    // gives the right result where stored balances are missing or stale. "date <" here and "date
    // >=" below split the account so that each row falls on exactly one side. Dates are ISO text,
    // which sorts in time order.
    QM_TRY_ASSIGN(db::Statement before,
                  db.prepare_cached("SELECT COALESCE(SUM(amount_minor), 0) FROM transactions WHERE "
                                    "ledger_id = ?1 AND account_id = ?2 AND date < ?3"));
    before.bind_all(names.ledger, account, from_date);
    int64_t balance = 0;
    QM_TRY_ASSIGN(bool has_before, before.step());
    // A sum without GROUP BY gives one row even over no rows, and COALESCE turns its NULL into 0,
    // so an account with nothing before the date starts at zero.
    if (has_before) {
        QM_TRY_ASSIGN(balance, before.i64(0));
    }
    before.reset();

    // The id ends the sort, so rows that share date and creation time still have one fixed order.
    // It must be the same order the other balance queries in this file use, or the stored balances
    // would disagree between them.
    QM_TRY_ASSIGN(db::Statement rows,
                  db.prepare_cached("SELECT rowid, amount_minor FROM transactions WHERE "
                                    "ledger_id = ?1 AND account_id = ?2 AND date >= ?3 ORDER BY "
                                    "date, created_at, id"));
    rows.bind_all(names.ledger, account, from_date);
    // The whole window is read into memory before the first UPDATE, so no scan of the table is
    // open while its rows are being rewritten.
    std::vector<std::pair<int64_t, int64_t>> totals;  // row key, balance
    while (true) {
        QM_TRY_ASSIGN(bool row, rows.step());
        if (!row) break;
        QM_TRY_ASSIGN(int64_t key, rows.i64(0));
        QM_TRY_ASSIGN(int64_t amount, rows.i64(1));
        // Each row's balance includes its own amount: starting at 1000, amounts of -300 and 50
        // store 700 and 750.
        balance = wrap_add(balance, amount);
        totals.emplace_back(key, balance);
    }
    rows.reset();
    // IS NOT rather than <> because it also holds against NULL. Rows inserted without a balance
    // would be passed over by <>, which is neither true nor false for NULL.
    QM_TRY_ASSIGN(db::Statement update,
                  db.prepare_cached("UPDATE transactions SET running_balance_minor = ?2 WHERE "
                                    "rowid = ?1 AND running_balance_minor IS NOT ?2"));
    int64_t written = 0;
    for (const auto& [key, value] : totals) {
        update.bind_all(key, value);
        QM_TRY(update.run());
        // 1 when the row's balance differed and 0 when the WHERE clause found it already right, so
        // the sum is the number of balances really changed and not the number visited.
        written += db.changes();
        update.reset();
    }
    return written;
}

// The position of one row in its account's running-balance order.
struct RowPlace {
    // The three fields compare in this order, as the SQL row values (date, created_at, id) do. The
    // creation time settles rows of the same day, and the id settles what is left.
    std::string date;
    std::string created_at;
    std::string id;
};

// The set-based floor of a change to one row's amount: every later row of the account moves by
// the same `delta`, in one UPDATE over the window after the row (the row itself included when
// `inclusive`). It gives the stored result the walk gives, on a file whose balances were right.
Result<void> floor_shift_balances(db::Connection& db, std::string_view account,
                                  const RowPlace& place, bool inclusive, int64_t delta) {
    // The comparison is chosen as text because an operator cannot be bound. Inclusive is for an
    // edited row, whose own balance moves with its amount. Insert and delete use the exclusive
    // form: the new row is written with its balance already right, and the deleted one is gone.
    // For an edit by -1000, the row and those after it each lose 1000.
    QM_TRY(db.execute(std::string("UPDATE transactions SET running_balance_minor = "
                                  "running_balance_minor + ?6 WHERE ledger_id = ?1 AND account_id "
                                  "= ?2 AND (date, created_at, id) ") +
                          (inclusive ? ">=" : ">") + " (?3, ?4, ?5)",
                      names.ledger, account, place.date, place.created_at, place.id, delta));
    return {};
}

// The stored balance of the row just before `place` in its account's order (0 for none).
Result<int64_t> floor_balance_before(db::Connection& db, std::string_view account,
                                     const RowPlace& place) {
    // Reads backwards from the place and stops at the first row, so it costs one index step
    // however long the account is. The strict comparison leaves out a row at the place itself, so
    // the answer is the same whether or not that row has been inserted yet.
    QM_TRY_ASSIGN(db::Statement stmt,
                  db.prepare_cached("SELECT running_balance_minor FROM transactions WHERE "
                                    "ledger_id = ?1 AND account_id = ?2 AND (date, created_at, id) "
                                    "< (?3, ?4, ?5) ORDER BY date DESC, created_at DESC, id DESC "
                                    "LIMIT 1"));
    stmt.bind_all(names.ledger, account, place.date, place.created_at, place.id);
    QM_TRY_ASSIGN(bool row, stmt.step());
    // Stays 0 when no row comes before the place, which makes the first row's balance equal to its
    // amount.
    int64_t balance = 0;
    if (row) {
        QM_TRY_ASSIGN(balance, stmt.i64(0));
    }
    stmt.reset();
    return balance;
}

// What a balance announcement needs: every row id of the account with its balance, in
// running-balance order; the order index holds ids and amounts, and the balances are their sums.
Result<void> floor_announce(db::Connection& db, std::string_view account) {
    // The whole account is read, whatever date the change had, so the sum can start at zero and
    // needs no opening balance.
    QM_TRY_ASSIGN(db::Statement rows,
                  db.prepare_cached("SELECT id, amount_minor FROM transactions WHERE "
                                    "ledger_id = ?1 AND account_id = ?2 ORDER BY date, "
                                    "created_at, id"));
    rows.bind_all(names.ledger, account);
    int64_t balance = 0;
    std::string text;
    while (true) {
        QM_TRY_ASSIGN(bool row, rows.step());
        if (!row) break;
        // The text is appended straight from SQLite's buffer, sparing a string per row. The
        // pointer is good only until the next step or reset, so it must be used before either.
        text.append(reinterpret_cast<const char*>(sqlite3_column_text(rows.handle(), 0)));
        QM_TRY_ASSIGN(int64_t amount, rows.i64(1));
        balance = wrap_add(balance, amount);
        text.append(std::to_string(balance));
    }
    // Marks the built text as used, since nothing else reads it and the appends could otherwise be
    // dropped.
    benchmark::DoNotOptimize(text);
    rows.reset();
    return {};
}

// The changes that the month-sum triggers noted are taken in by the floors themselves.
Result<void> floor_clear_notes(db::Connection& db) {
    // Has no WHERE clause: notes on other categories go too. It must run in the same transaction
    // as the row changes and after the last of them, because a later write could fire the triggers
    // and leave new notes behind.
    QM_TRY(db.execute("DELETE FROM category_month_sums_pending"));
    return {};
}

// Walks one category's month sums and budget rows from (year, month) on by the carry-over rule
// (only a positive available carries into the next month), from the totals and standing of the
// latest month sum before it, with each month's activity and budgeted amount as `sources` gives
// them from the stored ones. One read of the standing before, one of the rows from the month
// on; every budget row from the month on is written, as the recalculation does, and a month sum
// only where it changed, by key. The generated ledger has a budget row for every category and
// month, so every month sum has its budget row.
template <class Sources>
Result<int64_t> floor_walk_budget(db::Connection& db, std::string_view category, int32_t year,
                                  int32_t month, Sources&& sources) {
    // Takes the latest month before the given one, not necessarily the one directly before, by
    // comparing (year, month) as a pair. A plain test on the month alone would go wrong at the
    // turn of the year: (2023, 12) is before (2024, 1).
    QM_TRY_ASSIGN(db::Statement carry,
                  db.prepare_cached("SELECT activity_through_minor, budgeted_through_minor, "
                                    "available_minor, overspent_through_minor FROM "
                                    "category_month_sums WHERE ledger_id = ?1 AND category_id = "
                                    "?2 AND (year, month) < (?3, ?4) ORDER BY year DESC, month "
                                    "DESC LIMIT 1"));
    carry.bind_all(names.ledger, category, year, month);
    // With no earlier month the category starts from nothing: no totals, no carry and no
    // overspending.
    int64_t activity_through = 0;
    int64_t budgeted_through = 0;
    int64_t available = 0;
    int64_t overspent_through = 0;
    QM_TRY_ASSIGN(bool has_carry, carry.step());
    if (has_carry) {
        // The reader takes columns from left to right, so these calls must stay in the order of
        // the SELECT list. A failed read is reported by finish(), which has to be checked before
        // the values are used.
        db::RowReader r(carry);
        activity_through = r.i64();
        budgeted_through = r.i64();
        available = r.i64();
        overspent_through = r.i64();
        QM_TRY(r.finish());
    }
    carry.reset();

    // An inner join, so a month that exists in only one of the two tables is not visited. The
    // budgeted amount is read from both tables because they can differ: a budget change is stored
    // in the budget row first and reaches the month sum in this walk.
    QM_TRY_ASSIGN(db::Statement rows,
                  db.prepare_cached("SELECT b.id, b.year, b.month, b.budgeted_minor, "
                                    "s.activity_minor, s.budgeted_minor, s.activity_through_minor, "
                                    "s.budgeted_through_minor, s.available_minor, "
                                    "s.overspent_through_minor FROM budgets b JOIN "
                                    "category_month_sums s ON s.ledger_id = b.ledger_id AND "
                                    "s.category_id = b.category_id AND s.year = b.year AND "
                                    "s.month = b.month WHERE b.ledger_id = ?1 AND b.category_id = "
                                    "?2 AND (b.year, b.month) >= (?3, ?4) ORDER BY b.year, "
                                    "b.month"));
    rows.bind_all(names.ledger, category, year, month);
    // Run while the scan above is still open. It writes activity, available and the timestamp, and
    // leaves alone the category, year and month that the scan selects and sorts by.
    QM_TRY_ASSIGN(db::Statement update,
                  db.prepare_cached("UPDATE budgets SET activity_minor = ?2, available_minor = "
                                    "?3, updated_at = ?4 WHERE id = ?1"));
    QM_TRY_ASSIGN(db::Statement update_sums,
                  db.prepare_cached("UPDATE category_month_sums SET activity_minor = ?5, "
                                    "budgeted_minor = ?6, activity_through_minor = ?7, "
                                    "budgeted_through_minor = ?8, available_minor = ?9, "
                                    "overspent_through_minor = ?10 WHERE ledger_id = ?1 AND "
                                    "category_id = ?2 AND year = ?3 AND month = ?4"));
    // One timestamp for the whole walk, so the budget rows it writes all carry the same time.
    const std::string now = types::timestamps::now_iso();
    int64_t written = 0;
    while (true) {
        QM_TRY_ASSIGN(bool row, rows.step());
        if (!row) break;
        db::RowReader r(rows);
        const std::string id = r.text();
        const int64_t y = r.i64();
        const int64_t m = r.i64();
        // The amount the budget row holds now; the one read from the month sum two lines below is
        // what the last calculation used. The new standing is built from the first, and the second
        // serves only to see whether the sum has to be written.
        const int64_t row_budgeted = r.i64();
        const int64_t stored_activity = r.i64();
        const int64_t stored_budgeted = r.i64();
        const int64_t stored_activity_through = r.i64();
        const int64_t stored_budgeted_through = r.i64();
        const int64_t stored_available = r.i64();
        const int64_t stored_overspent_through = r.i64();
        QM_TRY(r.finish());
        // The caller decides where a month's figures come from: the stored activity plus a delta,
        // or a fresh sum of the rows. The carry-over rule below is then the same for both.
        const auto [month_activity, budgeted] = sources(y, m, stored_activity, row_budgeted);
        activity_through = wrap_add(activity_through, month_activity);
        budgeted_through = wrap_add(budgeted_through, budgeted);
        // A shortfall is not carried on. With 1000 budgeted and -300 spent, a previous available
        // of 200 gives 900, while a previous -500 counts as 0 and gives 700.
        available = wrap_add(wrap_add(std::max<int64_t>(available, 0), budgeted), month_activity);
        // What is cut off at the month's end is remembered here. A month that ends at -250 adds
        // 250 to the running total, and a month that ends at zero or above leaves it unchanged, so
        // the total never shrinks.
        if (available < 0) overspent_through = wrap_add(overspent_through, -available);
        // Written even when nothing changed, so the number of budget writes depends on the number
        // of months and not on the data.
        update.bind_all(id, month_activity, available, now);
        QM_TRY(update.run());
        update.reset();
        ++written;
        // Six values are compared, the running totals included. A month whose own activity is
        // unchanged can still need a write because an earlier month moved its totals or its carry.
        if (month_activity != stored_activity || budgeted != stored_budgeted ||
            activity_through != stored_activity_through ||
            budgeted_through != stored_budgeted_through || available != stored_available ||
            overspent_through != stored_overspent_through) {
            update_sums.bind_all(names.ledger, category, y, m, month_activity, budgeted,
                                 activity_through, budgeted_through, available,
                                 overspent_through);
            QM_TRY(update_sums.run());
            update_sums.reset();
        }
    }
    rows.reset();
    // After the last month sum is written, since the sums now contain what the notes were about.
    QM_TRY(floor_clear_notes(db));
    // The number of budget rows written, which is the number of months walked.
    return written;
}

// The floor of a change to one category's activity (by `activity_delta`) or budgeted amount (as
// already stored in its budget row) in one month: the month's sums take them, and every later
// month follows by the walk.
Result<void> floor_shift_budget(db::Connection& db, std::string_view category, int32_t year,
                                int32_t month, int64_t activity_delta) {
    // Works from the stored activity and does not read the transactions, so the cost depends on
    // the number of months and not of rows. The stored activity must have been right before the
    // change. For a budget change the caller updates the budget row first and passes a delta of 0.
    QM_TRY(floor_walk_budget(
        db, category, year, month,
        [&](int64_t y, int64_t m, int64_t stored_activity, int64_t budgeted) {
            // The delta belongs to one month. Later months keep their own activity and change only
            // through the totals and the carry that the walk brings to them.
            const bool own = y == year && m == month;
            return std::pair{own ? wrap_add(stored_activity, activity_delta) : stored_activity,
                             budgeted};
        }));
    return {};
}

// Rewrites activity and available of one category's budget rows from (year, month) on, and its
// month sums, from one grouped indexed sum per month and the standing before the month.
Result<int64_t> floor_rebudget(db::Connection& db, std::string_view category, int32_t year,
                               int32_t month) {
    // The first day of the month, so the sum takes in the whole month even when the change was
    // late in it: 2024 and 6 give "2024-06-01".
    const std::string from = fmt::format("{:04}-{:02}-01", year, month);
    QM_TRY_ASSIGN(
        db::Statement sums,
        db.prepare_cached("SELECT substr(date, 1, 7), SUM(amount_minor) FROM "
                          "transactions WHERE ledger_id = ?1 AND category_id = ?2 AND "
                          "budget_impact = 1 AND date >= ?3 GROUP BY substr(date, 1, 7)"));
    sums.bind_all(names.ledger, category, from);
    // Keyed by year and month as numbers, the form in which the walk asks for them.
    std::map<std::pair<int64_t, int64_t>, int64_t> activity;
    while (true) {
        QM_TRY_ASSIGN(bool row, sums.step());
        if (!row) break;
        QM_TRY_ASSIGN(std::string month_text, sums.text(0));
        QM_TRY_ASSIGN(int64_t sum, sums.i64(1));
        // The group key is the first seven characters of the date: "2024-06" is split into 2024
        // and 6, passing over the dash at position 4.
        activity[{std::stoll(month_text.substr(0, 4)), std::stoll(month_text.substr(5, 2))}] = sum;
    }
    sums.reset();
    return floor_walk_budget(db, category, year, month,
                             [&](int64_t y, int64_t m, int64_t, int64_t budgeted) {
                                 // A month without rows is missing from the grouped sums. It has
                                 // to count as 0 and not keep its stored activity, or a month
                                 // whose last row was deleted would go on showing the old amount.
                                 auto found = activity.find({y, m});
                                 return std::pair{found == activity.end() ? 0 : found->second,
                                                  budgeted};
                             });
}

// Reads digits at fixed positions and checks nothing, so it needs a date in the form YYYY-MM-DD:
// "2015-12-31" gives 2015 from position 0 and 12 from position 5. A shorter text ends the loops
// early instead of reading past its end.
std::pair<int32_t, int32_t> year_month(std::string_view date) {
    auto number = [&](size_t from, size_t length) {
        int32_t value = 0;
        for (size_t i = from; i < from + length && i < date.size(); ++i)
            value = value * 10 + (date[i] - '0');
        return value;
    };
    return {number(0, 4), number(5, 2)};
}

// Collects what a batch of row changes affects, so that each account and category is recomputed
// once and not once per row. The caller notes the rows while changing them, calls recompute()
// inside the transaction after the last change, and calls announce() after the commit.
struct TouchedSets {
    std::map<std::string, std::string> accounts;                    // earliest date
    std::map<std::string, std::pair<int32_t, int32_t>> categories;  // earliest month
    std::set<std::string> announced;                                // balances sent to the page

    // Keeps the earliest date per account, since a walk from there covers the later ones too. The
    // account is also marked for the announcement.
    void account(const std::string& id, const std::string& date) {
        auto [it, added] = accounts.emplace(id, date);
        // emplace leaves an existing entry as it is, so the date has to be lowered by hand. After
        // 2024-03-05 and then 2023-11-20 the entry reads 2023-11-20; a third row of 2024-01-01
        // changes nothing.
        if (!added && date < it->second) it->second = date;
        announced.insert(id);
    }
    // The same rule by month. The pairs compare year first, so (2023, 12) counts as earlier than
    // (2024, 1).
    void category(const std::string& id, const std::string& date) {
        auto ym = year_month(date);
        auto [it, added] = categories.emplace(id, ym);
        if (!added && ym < it->second) it->second = ym;
    }
    // Works from the rows as they are stored at this moment. Called before the last change, it
    // would write balances and sums that are already out of date.
    Result<void> recompute(db::Connection& db) {
        for (const auto& [id, date] : accounts) QM_TRY(floor_rebalance(db, id, date));
        for (const auto& [id, ym] : categories) QM_TRY(floor_rebudget(db, id, ym.first, ym.second));
        return {};
    }
    // Uses its own set and not the accounts map, because a change of category leaves balances as
    // they were, yet the page is still sent the accounts of the changed rows.
    Result<void> announce(db::Connection& db) {
        for (const std::string& id : announced) QM_TRY(floor_announce(db, id));
        return {};
    }
};

// What has to be known about a row before it is changed or deleted, to tell afterwards which
// account and which category months to recompute.
struct RowFacts {
    std::string account;
    std::optional<std::string> category;
    std::string date;
    bool budget_impact = false;
    std::optional<std::string> pair;
};

// Must be called before the row is deleted or moved to another category, as it reports what the
// row says now.
Result<RowFacts> row_facts(db::Connection& db, std::string_view id) {
    QM_TRY_ASSIGN(db::Statement stmt,
                  db.prepare_cached("SELECT account_id, category_id, date, budget_impact, "
                                    "transfer_pair_id FROM transactions WHERE id = ?1"));
    stmt.bind(1, id);
    QM_TRY_ASSIGN(bool row, stmt.step());
    // An id that is not there is an error and not a row to pass over, so a floor cannot look fast
    // by doing less work than it should.
    if (!row) return fail(ErrorKind::NotFound, fmt::format("Transaction not found: {}", id));
    RowFacts facts;
    db::RowReader r(stmt);
    facts.account = r.text();
    facts.category = r.opt_text();
    facts.date = r.text();
    facts.budget_impact = r.boolean();
    facts.pair = r.opt_text();
    QM_TRY(r.finish());
    stmt.reset();
    return facts;
}

// The parameter numbers do not follow the column order: ?8 is the one timestamp used for both
// created_at and updated_at, and ?9, the balance, is bound last although its column comes before
// them.
constexpr std::string_view floor_insert_sql =
    "INSERT INTO transactions (id, ledger_id, account_id, category_id, payee, memo, amount_minor, "
    "date, budget_impact, running_balance_minor, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, "
    "?5, NULL, ?6, ?7, 1, ?9, ?8, ?8)";

// Must equal the amount written out in create_args, so that the command and its floor insert the
// same row. floor_delete negates it to take the row's effect out again.
constexpr int64_t created_amount = -4321;

// A regular row inserted with its balance, the later balances moved by its amount, and its
// category's budget rows and month sums moved likewise, in one transaction.
Result<void> floor_insert(Session& s, const std::string& id, std::string_view date) {
    db::Connection& db = s.db();
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    const std::string now = types::timestamps::now_iso();
    // Uses the same timestamp that the row will store as created_at, so the place computed here is
    // exactly where the row ends up among the others of its day.
    const RowPlace place{std::string(date), now, id};
    // Found before the insert so that the row can be written once with its final balance and needs
    // no second UPDATE. With 100000 before it, the row is stored with 95679.
    QM_TRY_ASSIGN(int64_t before, floor_balance_before(db, names.checking, place));
    QM_TRY(db.execute(floor_insert_sql, id, names.ledger, names.checking, names.groceries,
                      "Maple Grocers", created_amount, date, now,
                      wrap_add(before, created_amount)));
    // Exclusive, because the new row already has its balance; including it would count its amount
    // twice.
    QM_TRY(floor_shift_balances(db, names.checking, place, false, created_amount));
    auto [y, m] = year_month(date);
    // The category's month takes the amount as a delta, so none of the category's rows has to be
    // read.
    QM_TRY(floor_shift_budget(db, names.groceries, y, m, created_amount));
    QM_TRY(tx.commit());
    // After the commit and still inside the timed region, since telling the page about the
    // balances is part of what the command does.
    return floor_announce(db, names.checking);
}

// The inverse of floor_insert, used between samples and never timed, which is why it ends at the
// commit and announces nothing.
Result<void> floor_delete(Session& s, const std::string& id, std::string_view date) {
    db::Connection& db = s.db();
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    // Has to be read before the DELETE: the creation time is part of the row's place, and without
    // it the rows of the same day could not be told apart into earlier and later.
    QM_TRY_ASSIGN(std::string created_at,
                  query_text(db, "SELECT created_at FROM transactions WHERE id = ?1", id));
    QM_TRY(db.execute("DELETE FROM transactions WHERE id = ?1", id));
    // The rows after the place lose what the insert gave them, so the sign is turned round:
    // -(-4321) adds 4321 back.
    QM_TRY(floor_shift_balances(db, names.checking, RowPlace{std::string(date), created_at, id},
                                false, -created_amount));
    auto [y, m] = year_month(date);
    QM_TRY(floor_shift_budget(db, names.groceries, y, m, -created_amount));
    return tx.commit();
}

// The doubled braces are literal braces to fmt, and the single ones take values that json_text has
// already quoted. The amount here and created_amount must be changed together.
std::string create_args(std::string_view date) {
    return fmt::format(
        R"({{"ledgerId":{},"input":{{"account_id":{},"category_id":{},"payee":"Maple Grocers","memo":null,"amount_minor":-4321,"date":{}}}}})",
        json_text(names.ledger), json_text(names.checking), json_text(names.groceries),
        json_text(date));
}

// A regular row created through the page's command; undone by the delete command.
Case create_case(std::string_view date) {
    // The new row's id has to get from `run` to `after`. The two lambdas are separate copies
    // inside std::function objects, so they share it through a pointer; a plain captured string
    // would give each its own.
    auto created = std::make_shared<std::string>();
    return Case{.run = [date, created](Session& s, int64_t) -> Result<void> {
                    // Reading the id out of the reply is part of the timed work, but it is small
                    // beside the command.
                    QM_TRY_ASSIGN(*created, reply_id(s.invoke("transaction_create_regular",
                                                              create_args(date))));
                    return {};
                },
                .after = [created](Session& s, int64_t) -> Result<void> {
                    // Deleting through the engine puts balances and month sums back, so each
                    // sample meets the ledger in the same state and no copy is needed.
                    return ok(s.invoke("transaction_delete",
                                       fmt::format(R"({{"ledgerId":{},"id":{}}})",
                                                   json_text(names.ledger), json_text(*created))));
                }};
}

Case create_floor_case(std::string_view date) {
    // The floor makes the id itself and stores it before inserting, so the undo knows the row.
    auto created = std::make_shared<std::string>();
    return Case{.run = [date, created](Session& s, int64_t) -> Result<void> {
                    *created = types::ids::new_id();
                    return floor_insert(s, *created, date);
                },
                .after = [date, created](Session& s, int64_t) -> Result<void> {
                    return floor_delete(s, *created, date);
                }};
}

// Sample 0 takes a, sample 1 takes b, and so on. Writing the same value twice could let the engine
// find nothing to do, so successive samples must differ. After an odd number of samples the value
// is left at a, which concerns this benchmark's copy alone.
int64_t alternate(int64_t iteration, int64_t a, int64_t b) {
    return iteration % 2 == 0 ? a : b;
}

// A month summary's figures from the same file: the ledger's categories with their groups in
// display order, and for each category its latest three month sums up to the month (the month's
// own, the one before and the one carried into the month before), read by key. The categories
// are known from the listing, so no hops along the month sums are needed.
Result<void> floor_budget_month(db::Connection& db, int32_t year, int32_t month) {
    // The sort keys end in the ids, so groups or categories with equal order and name still come
    // out in one fixed sequence.
    QM_TRY_ASSIGN(db::Statement listed,
                  db.prepare_cached("SELECT g.id, g.name, g.is_system_category_group, "
                                    "g.is_hidden, c.id, c.name, c.is_system_category, "
                                    "c.is_hidden, c.system_key FROM categories c JOIN "
                                    "category_groups g ON g.id = c.group_id WHERE c.ledger_id = "
                                    "?1 ORDER BY g.sort_order, g.name, g.id, c.sort_order, "
                                    "c.name, c.id"));
    listed.bind(1, names.ledger);
    std::vector<std::string> categories;
    while (true) {
        QM_TRY_ASSIGN(bool row, listed.step());
        if (!row) break;
        // Column 4 is the category's id; column 0 is that of its group.
        QM_TRY_ASSIGN(std::string id, listed.text(4));
        categories.push_back(std::move(id));
    }
    listed.reset();
    // One statement over the listed ids, each one's three rows picked by key.
    QM_TRY_ASSIGN(db::Statement sums,
                  db.prepare_cached("SELECT s.category_id, s.year, s.month, s.activity_minor, "
                                    "s.budgeted_minor, s.activity_through_minor, "
                                    "s.budgeted_through_minor, s.available_minor, "
                                    "s.overspent_through_minor FROM json_each(?2) c CROSS JOIN "
                                    "category_month_sums s ON s.ledger_id = ?1 AND s.category_id "
                                    "= c.value AND (s.year, s.month) IN (SELECT year, month FROM "
                                    "category_month_sums WHERE ledger_id = ?1 AND category_id = "
                                    "c.value AND (year, month) <= (?3, ?4) ORDER BY year DESC, "
                                    "month DESC LIMIT 3)"));
    // The ids go in as one JSON array that json_each turns into rows, so one statement serves all
    // categories. SQLite keeps a CROSS JOIN in the order written, which makes the ids the outer
    // loop and each category's month sums a lookup by key. For 2024-12 a category with no gaps
    // gives 2024-12, 2024-11 and 2024-10.
    sums.bind_all(names.ledger, id_list(categories), year, month);
    return read_all(sums);
}

constexpr std::string_view floor_page_columns =
    "SELECT t.id, t.ledger_id, t.account_id, t.category_id, t.payee, t.memo, t.amount_minor, "
    "t.date, t.transfer_pair_id, t.transfer_account_id, t.transfer_type, t.budget_impact, "
    "t.running_balance_minor, t.import_id, t.recurring_occurrence_id, t.cleared_at, "
    "t.reconciled_at, t.created_at, t.updated_at, a.name, a.closed_at, c.name, ta.name, "
    "ta.closed_at FROM transactions t JOIN accounts a ON a.id = t.account_id LEFT JOIN "
    "categories c ON c.id = t.category_id LEFT JOIN accounts ta ON ta.id = "
    "t.transfer_account_id ";

// One page of 50 rows picked by an index, with the count.
Result<void> floor_register(db::Connection& db, std::optional<std::string> account,
                            std::optional<std::string> search, int64_t page) {
    // The account filter and the text filter both use ?2, so a caller may give one or the other
    // but not both.
    std::string where = "WHERE t.ledger_id = ?1";
    if (account) where += " AND t.account_id = ?2";
    if (search) where += " AND t.payee LIKE ?2";
    // The value for ?2. The percent signs are in the bound value and not in the SQL, so the
    // statement's text stays the same for any search and can be kept in the cache.
    const std::string second = account ? *account : search ? "%" + *search + "%" : "";
    if (search) {
        // A text search reads the rows whole anyway: one pass gives the count and the page.
        QM_TRY_ASSIGN(db::Statement matches,
                      db.prepare_cached("SELECT t.rowid FROM transactions t " + where +
                                        " ORDER BY t.date DESC, t.created_at DESC, t.id DESC"));
        matches.bind_all(names.ledger, second);
        // Only the row keys of the matches are held, and their number is the count that the page
        // shows. The full rows are fetched for one page alone.
        std::vector<int64_t> keys;
        while (true) {
            QM_TRY_ASSIGN(bool row, matches.step());
            if (!row) break;
            QM_TRY_ASSIGN(int64_t key, matches.i64(0));
            keys.push_back(key);
        }
        matches.reset();
        QM_TRY_ASSIGN(db::Statement one,
                      db.prepare_cached(std::string(floor_page_columns) + "WHERE t.rowid = ?1"));
        // Page 1 starts at 0 and page 3 at 100. Clamping to the number of matches makes a page
        // past the end start and stop at the same index, so it reads nothing.
        const size_t first = std::min(keys.size(), static_cast<size_t>((page - 1) * 50));
        for (size_t i = first; i < std::min(keys.size(), first + 50); ++i) {
            one.bind(1, keys[i]);
            QM_TRY(read_all(one));
        }
        return {};
    }
    QM_TRY_ASSIGN(db::Statement count,
                  db.prepare_cached("SELECT COUNT(*) FROM transactions t " + where));
    count.bind(1, names.ledger);
    // Without a filter the count statement has no second parameter, so there is nothing to bind it
    // to.
    if (account || search) count.bind(2, second);
    QM_TRY(read_all(count));
    // The page's row keys from the index, then those rows joined.
    QM_TRY_ASSIGN(
        db::Statement rows,
        db.prepare_cached(std::string(floor_page_columns) +
                          "WHERE t.rowid IN (SELECT t.rowid FROM transactions t " + where +
                          " ORDER BY t.date DESC, t.created_at DESC, t.id DESC LIMIT 50 "
                          "OFFSET ?3) ORDER BY t.date DESC, t.created_at DESC, t.id "
                          "DESC"));
    rows.bind(1, names.ledger);
    // Here ?2 can be bound in any case: the statement names ?3, and SQLite numbers parameters up
    // to the highest one used, whether or not the filter mentions the second.
    rows.bind(2, second);
    // Rows to skip: 0 for the first page and 24950 for page 500. The skipped keys are still passed
    // over one at a time, which is what the deep page measures.
    rows.bind(3, (page - 1) * 50);
    return read_all(rows);
}

// Every row of the main account as the register shows it, read once.
Result<void> floor_whole_account(db::Connection& db, int64_t) {
    // The second parameter of this function, the sample's number, is not used; it is there so that
    // the function can be handed to sql_case as it is.
    QM_TRY_ASSIGN(db::Statement rows, db.prepare_cached(std::string(floor_page_columns) +
                                                        "WHERE t.ledger_id = ?1 AND t.account_id "
                                                        "= ?2 ORDER BY t.date DESC, t.created_at "
                                                        "DESC, t.id DESC"));
    rows.bind_all(names.ledger, names.checking);
    return read_all(rows);
}

// Every row of the ledger in the register's order, the columns the reports read.
Result<void> floor_whole_ledger(db::Connection& db, int64_t) {
    // Reads six columns and joins nothing: the names of accounts and categories are left out of
    // this floor.
    QM_TRY_ASSIGN(db::Statement rows,
                  db.prepare_cached("SELECT t.date, t.account_id, t.category_id, t.amount_minor, "
                                    "t.budget_impact, t.running_balance_minor FROM transactions t "
                                    "WHERE t.ledger_id = ?1 ORDER BY t.date DESC, t.created_at "
                                    "DESC, t.id DESC"));
    rows.bind_all(names.ledger);
    return read_all(rows);
}

// What the change log holds for the main account after `since`: the rows written after it,
// joined, and the stored balances from the earliest balance rewrite on.
Result<void> floor_changes(db::Connection& db, int64_t since) {
    // The log's sequence tells what is new, and "seq > ?2" leaves out what the reader had already
    // seen. A row noted several times comes back once, because the log is used in an IN list and
    // not joined.
    QM_TRY_ASSIGN(db::Statement rows,
                  db.prepare_cached(std::string(floor_page_columns) +
                                    "WHERE t.id IN (SELECT transaction_id FROM "
                                    "transaction_changes WHERE seq > ?2 AND ledger_id = ?1 AND "
                                    "kind IN ('row', 'gone')) AND t.account_id = ?3 ORDER BY "
                                    "t.date DESC, t.created_at DESC, t.id DESC"));
    rows.bind_all(names.ledger, since, names.checking);
    QM_TRY(read_all(rows));
    // Of the balance rewrites since then, the one that starts earliest in the account is enough: a
    // list of balances from there on contains those of any later start. The order here is the
    // running-balance order.
    QM_TRY_ASSIGN(db::Statement marks,
                  db.prepare_cached("SELECT from_date, from_created_at, transaction_id FROM "
                                    "transaction_changes WHERE seq > ?1 AND kind = 'balances' AND "
                                    "account_id = ?2 ORDER BY from_date, from_created_at, "
                                    "transaction_id LIMIT 1"));
    marks.bind_all(since, names.checking);
    QM_TRY_ASSIGN(bool marked, marks.step());
    // No rewrite touched this account, so the changed rows are the whole answer.
    if (!marked) return {};
    db::RowReader from(marks);
    // Copied out of the row before the statement is reset, after which the values could no longer
    // be read.
    const std::string date = from.text();
    const std::string created_at = from.text();
    const std::string id = from.text();
    QM_TRY(from.finish());
    marks.reset();
    // The start is inclusive, so the row at which the rewrite began is sent too. Dated today this
    // is a handful of rows; dated nine years back it is nearly the whole account.
    QM_TRY_ASSIGN(
        db::Statement balances,
        db.prepare_cached("SELECT id, running_balance_minor FROM transactions WHERE "
                          "ledger_id = ?1 AND account_id = ?2 AND (date, created_at, id) "
                          ">= (?3, ?4, ?5) ORDER BY date DESC, created_at DESC, id DESC"));
    balances.bind_all(names.ledger, names.checking, date, created_at, id);
    return read_all(balances);
}

// The register's read after one new row of the main account dated `date`: the row is made
// through the page's command before the timed read (and deleted after it), the sequence taken
// just before it.
Case changes_case(std::string_view date, bool floor) {
    // What `before` hands to the other two hooks: where the log stood ahead of the new row, and
    // that row's id for the deletion.
    struct Made {
        db::change_log::LogState log;
        std::string created;
    };
    auto made = std::make_shared<Made>();
    return Case{
        .before = [date, made](Session& s, int64_t) -> Result<void> {
            // Must come before the create. Read after it, the sequence would already include the
            // new row, and the timed read would find no changes.
            QM_TRY_ASSIGN(made->log, db::change_log::read_state(s.db()));
            QM_TRY_ASSIGN(made->created,
                          reply_id(s.invoke("transaction_create_regular", create_args(date))));
            return {};
        },
        .run = [made, floor](Session& s, int64_t) -> Result<void> {
            // Both variants share the hooks around this one, so the command and its floor read the
            // same kind of change from the same starting point.
            if (floor) return floor_changes(s.db(), made->log.sequence);
            return ok(
                s.invoke("transaction_changes",
                         fmt::format(R"({{"ledgerId":{},"accountId":{},"since":{},"logId":{}}})",
                                     json_text(names.ledger), json_text(names.checking),
                                     made->log.sequence, json_text(made->log.log_id))));
        },
        .after = [made](Session& s, int64_t) -> Result<void> {
            // The deletion writes log entries of its own. They do no harm to the next sample,
            // which reads the sequence afresh.
            return ok(s.invoke("transaction_delete",
                               fmt::format(R"({{"ledgerId":{},"id":{}}})", json_text(names.ledger),
                                           json_text(made->created))));
        }};
}

// The page size of 50 must match the one written into floor_register. A filter that is not set is
// left out of the object and not sent as null.
std::string register_args(std::optional<std::string> account, std::optional<std::string> search,
                          int64_t page) {
    nlohmann::json args = {{"ledgerId", names.ledger}, {"page", page}, {"perPage", 50}};
    if (account) args["accountId"] = *account;
    if (search) args["search"] = *search;
    return args.dump();
}

Case command_case(std::string command, std::function<std::string(int64_t)> args,
                  Undo undo = Undo::None) {
    // The argument text is built inside the timed call, so a builder should do no more than
    // format. It is given the sample's number so that it can alternate between two values.
    return Case{.run = [command, args](Session& s, int64_t i) -> Result<void> {
                    return ok(s.invoke(command, args(i)));
                },
                .undo = undo};
}

Case sql_case(std::function<Result<void>(db::Connection&, int64_t)> body, Undo undo = Undo::None) {
    // The body gets the connection directly and leaves out the dispatcher, the argument parsing
    // and the reply.
    return Case{.run = [body](Session& s, int64_t i) -> Result<void> { return body(s.db(), i); },
                .undo = undo};
}

Result<void> floor_bulk_delete(db::Connection& db, const std::vector<std::string>& ids) {
    // Everything up to the commit is one transaction, so the 500 deletes share a single commit.
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    TouchedSets touched;
    for (const std::string& id : ids) {
        // Read before the delete below, which would leave nothing to read.
        QM_TRY_ASSIGN(RowFacts facts, row_facts(db, id));
        touched.account(facts.account, facts.date);
        // Rows without a category, or ones that do not count towards the budget, are not part of
        // any month sum, so their removal moves balances alone.
        if (facts.category && facts.budget_impact) touched.category(*facts.category, facts.date);
        QM_TRY(db.execute("DELETE FROM transactions WHERE id = ?1", id));
    }
    // After the loop, so that two accounts are rebalanced twice in all and not 500 times.
    QM_TRY(touched.recompute(db));
    QM_TRY(tx.commit());
    return touched.announce(db);
}

Result<void> floor_bulk_update(db::Connection& db, const std::vector<std::string>& ids,
                               const std::string& category) {
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    TouchedSets touched;
    const std::string now = types::timestamps::now_iso();
    for (const std::string& id : ids) {
        QM_TRY_ASSIGN(RowFacts facts, row_facts(db, id));
        // The category the row is leaving loses its amount from that month on, so it has to be
        // recomputed just like the one the row joins.
        if (facts.category && facts.budget_impact) touched.category(*facts.category, facts.date);
        touched.category(category, facts.date);
        // Marked for the announcement only. Amounts and dates do not change here, so the running
        // balances stay right and no walk is needed.
        touched.announced.insert(facts.account);
        QM_TRY(db.execute("UPDATE transactions SET category_id = ?2, updated_at = ?3 WHERE id = ?1",
                          id, category, now));
    }
    QM_TRY(touched.recompute(db));
    QM_TRY(tx.commit());
    return touched.announce(db);
}

Result<void> floor_account_delete(db::Connection& db, const std::string& account) {
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    TouchedSets touched;
    // Notes the categories the account's rows counted towards and the transfers they belong to,
    // all before anything is deleted. The account's own balances are not noted, since the account
    // is about to go.
    QM_TRY_ASSIGN(db::Statement rows,
                  db.prepare("SELECT category_id, date, budget_impact, transfer_pair_id FROM "
                             "transactions WHERE ledger_id = ?1 AND account_id = ?2"));
    rows.bind_all(names.ledger, account);
    std::vector<std::string> pairs;
    while (true) {
        QM_TRY_ASSIGN(bool row, rows.step());
        if (!row) break;
        db::RowReader r(rows);
        std::optional<std::string> category = r.opt_text();
        std::string date = r.text();
        bool impact = r.boolean();
        std::optional<std::string> pair = r.opt_text();
        QM_TRY(r.finish());
        if (category && impact) touched.category(*category, date);
        // Kept for the loop below, so that the other halves are looked up after this scan has come
        // to its end.
        if (pair) pairs.push_back(*pair);
    }
    // A transfer has a row in another account as well. That row goes with it, and its account
    // needs new balances from the transfer's date on.
    for (const std::string& pair : pairs) {
        QM_TRY_ASSIGN(db::Statement other,
                      db.prepare_cached("SELECT id, account_id, category_id, date, budget_impact "
                                        "FROM transactions WHERE transfer_pair_id = ?1 AND "
                                        "account_id <> ?2"));
        other.bind_all(pair, account);
        while (true) {
            QM_TRY_ASSIGN(bool row, other.step());
            if (!row) break;
            db::RowReader r(other);
            std::string id = r.text();
            std::string other_account = r.text();
            std::optional<std::string> category = r.opt_text();
            std::string date = r.text();
            bool impact = r.boolean();
            QM_TRY(r.finish());
            // The query leaves out the account being deleted, so the map never holds it and
            // recompute() does not rebalance an account that no longer exists.
            touched.account(other_account, date);
            if (category && impact) touched.category(*category, date);
            QM_TRY(db.execute("DELETE FROM transactions WHERE id = ?1", id));
        }
        other.reset();
    }
    // The rows go before the account they refer to.
    QM_TRY(db.execute("DELETE FROM transactions WHERE ledger_id = ?1 AND account_id = ?2",
                      names.ledger, account));
    QM_TRY(db.execute("DELETE FROM accounts WHERE id = ?1", account));
    // After the deletes, so that the sums no longer find the removed rows. Balances of the other
    // accounts and months of the categories are each walked once.
    QM_TRY(touched.recompute(db));
    return tx.commit();
}

Result<void> floor_category_delete(db::Connection& db, const std::string& from,
                                   const std::string& to) {
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    // The rows move first, so that the recalculation further down finds them under the new
    // category.
    QM_TRY(
        db.execute("UPDATE transactions SET category_id = ?3 WHERE ledger_id = ?1 AND "
                   "category_id = ?2",
                   names.ledger, from, to));
    // Adds the amounts of the same month: 400 budgeted in the one and 150 in the other make 550. A
    // month the old category has no budget for adds 0 through COALESCE, where a NULL would wipe
    // out the sum. The old budget rows must still exist at this point.
    QM_TRY(
        db.execute("UPDATE budgets SET budgeted_minor = budgeted_minor + COALESCE((SELECT "
                   "s.budgeted_minor FROM budgets s WHERE s.ledger_id = budgets.ledger_id AND "
                   "s.category_id = ?2 AND s.year = budgets.year AND s.month = budgets.month), "
                   "0) WHERE ledger_id = ?1 AND category_id = ?3",
                   names.ledger, from, to));
    QM_TRY(db.execute("DELETE FROM budgets WHERE ledger_id = ?1 AND category_id = ?2", names.ledger,
                      from));
    // From the first month of the ledger, because the category may have taken in rows and budget
    // amounts from any month.
    QM_TRY(floor_rebudget(db, to, 2015, 1));
    QM_TRY(db.execute("DELETE FROM category_month_sums WHERE ledger_id = ?1 AND category_id = ?2",
                      names.ledger, from));
    // Last, after its rows have been moved and its budgets and month sums deleted, so that nothing
    // refers to it any more.
    QM_TRY(db.execute("DELETE FROM categories WHERE id = ?1", from));
    return tx.commit();
}

// The 12-month average of spending for every visible user category, written as the month's
// budgeted amount.
Result<void> floor_bulk_average(db::Connection& db) {
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    QM_TRY_ASSIGN(db::Statement categories,
                  db.prepare("SELECT id FROM categories WHERE ledger_id = ?1 AND "
                             "is_system_category = 0 AND is_hidden = 0"));
    categories.bind(1, names.ledger);
    // The list is read to its end before the loop that writes, so the categories are not being
    // scanned while budgets change.
    std::vector<std::string> ids;
    while (true) {
        QM_TRY_ASSIGN(bool row, categories.step());
        if (!row) break;
        QM_TRY_ASSIGN(std::string id, categories.text(0));
        ids.push_back(std::move(id));
    }
    // The window is the twelve whole months before December 2024: the first day is included and
    // the last bound is not, so December's own spending does not count. Prepared once and run
    // again for each category.
    QM_TRY_ASSIGN(db::Statement sums,
                  db.prepare("SELECT substr(date, 1, 7), SUM(amount_minor) FROM transactions "
                             "WHERE ledger_id = ?1 AND category_id = ?2 AND budget_impact = 1 AND "
                             "date >= '2023-12-01' AND date < '2024-12-01' GROUP BY "
                             "substr(date, 1, 7)"));
    for (const std::string& id : ids) {
        sums.bind_all(names.ledger, id);
        uint64_t total = 0;
        while (true) {
            QM_TRY_ASSIGN(bool row, sums.step());
            if (!row) break;
            QM_TRY_ASSIGN(int64_t sum, sums.i64(1));
            // The absolute value is taken per month, after that month's rows are summed. A month
            // in which refunds outweighed spending therefore adds to the total and does not reduce
            // it.
            total += static_cast<uint64_t>(types::money::saturating_abs(sum));
        }
        // Ends this category's read before the statement is bound to the next one.
        sums.reset();
        // Divided by twelve whether or not each month had rows. Adding a half before the cast
        // rounds to the nearest whole amount: a total of 120006 gives 10000.5 and so 10001, and a
        // total of 120000 gives 10000.
        const auto average = static_cast<int64_t>(static_cast<double>(total) / 12.0 + 0.5);
        QM_TRY(
            db.execute("UPDATE budgets SET budgeted_minor = ?3 WHERE ledger_id = ?1 AND "
                       "category_id = ?2 AND year = 2024 AND month = 12",
                       names.ledger, id, average));
        // The budget row has to be updated first, because the walk takes the budgeted amount from
        // it. December 2024 is the month that changed, so the walk starts there.
        QM_TRY(floor_rebudget(db, id, 2024, 12));
    }
    return tx.commit();
}

Result<void> floor_rename(db::Connection& db, const std::string& account, const std::string& name) {
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    const std::string now = types::timestamps::now_iso();
    QM_TRY(db.execute("UPDATE accounts SET name = ?2, updated_at = ?3 WHERE id = ?1", account, name,
                      now));
    QM_TRY_ASSIGN(db::Statement rows,
                  db.prepare("SELECT id, transfer_pair_id FROM transactions WHERE ledger_id = ?1 "
                             "AND account_id = ?2 AND transfer_pair_id IS NOT NULL"));
    rows.bind_all(names.ledger, account);
    const std::string payee = "Transfer : " + name;
    while (true) {
        QM_TRY_ASSIGN(bool row, rows.step());
        if (!row) break;
        QM_TRY_ASSIGN(std::string id, rows.text(0));
        QM_TRY_ASSIGN(std::string pair, rows.text(1));
        QM_TRY(db.execute("UPDATE transactions SET payee = ?2 WHERE id = ?1", id, payee));
        QM_TRY(
            db.execute("UPDATE transactions SET payee = ?3 WHERE transfer_pair_id = ?1 AND id "
                       "<> ?2",
                       pair, id, payee));
    }
    return tx.commit();
}

// ---- Backups, restore and export, in a data folder of their own beside the ledger.

fs::path bench_data_dir() {
    // Worked out on each call because it depends on the path given at start-up. Main creates this
    // folder, names it in the environment for the commands, and removes it at the end.
    return fs::path(source_path.string() + ".data.scratch");
}

// For files of a sample that are no longer needed. A removal that fails is not allowed to fail the
// benchmark.
void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// A plain copy of the database file beside the benchmark data, its log emptied into it first:
// the least a backup or safety snapshot of the database can do.
Result<void> copy_database_file(db::Connection& db, const fs::path& copy) {
    // In WAL mode the latest commits may be in the log alone, so a copy of the main file without
    // this step could lack them. TRUNCATE writes them back and empties the log. It cannot do its
    // work inside a write transaction of the same connection, so the callers take their copy
    // before they begin one.
    QM_TRY(db.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
    std::error_code error;
    // The path is asked of the connection itself, so the file copied is the one it really has
    // open.
    fs::copy_file(sqlite3_db_filename(db.handle(), "main"), copy,
                  fs::copy_options::overwrite_existing, error);
    if (error) return fail(ErrorKind::Internal, error.message());
    return {};
}

// One archive of the ledger, made once, that the restore benchmarks restore.
Result<std::string> bench_archive() {
    // An empty string means "not made yet". The path is stored only after the backup has
    // succeeded, so a failed attempt is tried again by the next call. The archive is made from the
    // source ledger and not from a session's copy, which lets all restore samples use the same
    // one.
    static std::string path;
    if (!path.empty()) return path;
    QM_TRY_ASSIGN(db::Connection db, db::Connection::open(source_path.string()));
    QM_TRY_ASSIGN(domain::app::backup::BackupResult made,
                  domain::app::backup::create_backup_at(db, "Bench", bench_data_dir() / "fixture"));
    path = made.path;
    return path;
}

Case backup_case() {
    auto written = std::make_shared<std::string>();
    return Case{.run = [written](Session& s, int64_t) -> Result<void> {
                    // The reply names the file that was written, and that path is what the cleanup
                    // needs.
                    QM_TRY_ASSIGN(std::string reply,
                                  s.invoke("app_backup_now", R"({"ledgerName":"Bench"})"));
                    *written = nlohmann::json::parse(reply)["path"].get<std::string>();
                    return {};
                },
                .after = [written](Session&, int64_t) -> Result<void> {
                    // Without this each sample would leave a whole backup on the disk.
                    remove_quietly(*written);
                    return {};
                }};
}

// A plain copy of the database file on the same disk, nothing else.
Case backup_floor_case() {
    // One fixed name for all samples. The file is removed between them, so each sample writes a
    // new file and does not overwrite an old one.
    const fs::path copy = bench_data_dir() / "floor-copy.sqlite3";
    return Case{.run = [copy](Session& s, int64_t) { return copy_database_file(s.db(), copy); },
                .after = [copy](Session&, int64_t) -> Result<void> {
                    remove_quietly(copy);
                    return {};
                }};
}

Case restore_case() {
    return Case{.run = [](Session& s, int64_t) -> Result<void> {
        // The first call makes the archive and later ones get the stored path. As the same archive
        // is restored each time, one sample's result is also the next one's starting point, and
        // nothing has to be undone.
        QM_TRY_ASSIGN(std::string archive, bench_archive());
        return ok(
            s.invoke("app_restore_from_backup", nlohmann::json{{"backupPath", archive}}.dump()));
    }};
}

// The entry inflated to a file that is renamed into place.
Case restore_floor_case() {
    // Both names are in the same folder, so the rename stays within one file system, where it
    // takes no copying and replaces a target left by an earlier sample in one step.
    const fs::path staged = bench_data_dir() / "floor-restore.tmp";
    const fs::path target = bench_data_dir() / "floor-restored.sqlite3";
    return Case{.run = [staged, target](Session&, int64_t) -> Result<void> {
        QM_TRY_ASSIGN(std::string archive, bench_archive());
        auto reader = domain::app::backup::ZipReader::open(archive);
        if (!reader) return fail(ErrorKind::StorageError, reader.error().text);
        std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(staged.c_str(), "wb"), &std::fclose);
        if (!out) return fail(ErrorKind::StorageError, "open " + staged.string());
        // The entry is handed over in chunks that go straight to the file, so the whole database
        // is never held in memory. The size bound is the engine's own.
        auto streamed = reader->stream_entry(
            domain::app::backup::database_entry, domain::app::backup::max_database_bytes,
            [&](std::string_view chunk) -> std::expected<void, std::string> {
                std::fwrite(chunk.data(), 1, chunk.size(), out.get());
                return {};
            });
        if (!streamed) return fail(ErrorKind::StorageError, streamed.error().text);
        // Closes the file before it is renamed. Bytes still in the stream's buffer would otherwise
        // be missing from the file that takes the final name.
        out.reset();
        std::error_code ec;
        fs::rename(staged, target, ec);
        if (ec) return fail(ErrorKind::StorageError, ec.message());
        return {};
    }};
}

Case export_case() {
    // Here the reply is a plain JSON string holding the path, unlike the backup's reply, which is
    // an object with a "path" field.
    auto written = std::make_shared<std::string>();
    return Case{
        .run = [written](Session& s, int64_t) -> Result<void> {
            QM_TRY_ASSIGN(
                std::string reply,
                s.invoke("app_export_data",
                         nlohmann::json{{"ledgerId", names.ledger},
                                        {"exportDir", (bench_data_dir() / "exports").string()}}
                             .dump()));
            *written = nlohmann::json::parse(reply).get<std::string>();
            return {};
        },
        .after = [written](Session&, int64_t) -> Result<void> {
            remove_quietly(*written);
            return {};
        }};
}

// The seven queries of the export with every column read; no CSV text and no archive.
Case export_floor_case() {
    return sql_case([](db::Connection& db, int64_t) -> Result<void> {
        // Each statement has the ledger as its one parameter, so the loop can treat them alike. A
        // query added here must keep to that.
        for (const char* sql : {
                 "SELECT a.id, a.name, a.account_type, a.closed_at, COALESCE((SELECT "
                 "t.running_balance_minor FROM transactions t WHERE t.ledger_id = a.ledger_id AND "
                 "t.account_id = a.id ORDER BY t.date DESC, t.created_at DESC, t.id DESC LIMIT 1), "
                 "0) FROM accounts a WHERE a.ledger_id = ?1 ORDER BY a.name, a.id",
                 "SELECT c.id, g.name, c.name, c.sort_order, c.is_hidden FROM categories c JOIN "
                 "category_groups g ON g.id = c.group_id WHERE c.ledger_id = ?1 ORDER BY "
                 "g.sort_order, c.sort_order, c.id",
                 "SELECT t.id, t.date, a.name, t.payee, c.name, t.amount_minor, t.memo FROM "
                 "transactions t JOIN accounts a ON a.id = t.account_id LEFT JOIN categories c ON "
                 "c.id = t.category_id WHERE t.ledger_id = ?1 ORDER BY t.date, t.created_at, t.id",
                 "SELECT * FROM loan_interest_settings WHERE ledger_id = ?1 ORDER BY account_id",
                 "SELECT r.* FROM loan_interest_rates r JOIN loan_interest_settings s ON "
                 "s.account_id = r.account_id WHERE s.ledger_id = ?1 ORDER BY r.account_id, "
                 "r.effective_date",
                 "SELECT * FROM loan_interest_postings WHERE ledger_id = ?1 ORDER BY account_id, "
                 "year, month",
                 "SELECT b.year, b.month, c.name, b.budgeted_minor, b.activity_minor, "
                 "b.available_minor FROM budgets b JOIN categories c ON c.id = b.category_id WHERE "
                 "b.ledger_id = ?1 ORDER BY b.year, b.month, c.name, c.id",
             }) {
            // Prepared afresh for each query and each sample, so the time includes compiling the
            // SQL.
            QM_TRY_ASSIGN(db::Statement stmt, db.prepare(sql));
            stmt.bind(1, names.ledger);
            QM_TRY(read_all(stmt));
        }
        return {};
    });
}

// A daily rule on the main account whose next `due` dates end on the ledger's last day, stored
// directly; the rule's id.
Result<std::string> insert_daily_rule(db::Connection& db, int64_t due) {
    // Counts back from the last day so that the last of the dates is the last day itself, hence
    // the minus one. With 100 due, 99 days before 2024-12-31 is 2024-09-23, and the dates from
    // there through the end are 100.
    const auto last = std::chrono::sys_days{*domain::recurring::parse_date(ledger_today)};
    const std::string next = domain::recurring::format_date(
        std::chrono::year_month_day{last - std::chrono::days{due - 1}});
    const std::string id = types::ids::new_id();
    const std::string now = types::timestamps::now_iso();
    // Start and next date are the same value, ?5, as the rule has generated nothing yet. Storing
    // the rule directly keeps the preparation independent of what the create command accepts.
    QM_TRY(db.execute(
        "INSERT INTO recurring_transactions (id, ledger_id, rule_kind, source_account_id, "
        "category_id, payee, amount_minor, start_date, next_date, interval_count, "
        "interval_unit, "
        "anchor_day, anchor_is_month_end, revision, created_at, updated_at) VALUES (?1, ?2, "
        "'regular', ?3, ?4, 'Maple Grocers', -4321, ?5, ?5, 1, 'day', 1, 0, 1, ?6, ?6)",
        id, names.ledger, names.checking, names.groceries, next, now));
    return id;
}

// The stored result of 100 occurrences of that rule: the occurrence and row inserts, the
// rule's one move to its next date, and the account and category recomputed once each from the
// first date.
Result<void> floor_materialize(db::Connection& db, const std::string& rule_id) {
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    // The first date is read from the rule and not computed again, so the floor follows whatever
    // insert_daily_rule stored.
    QM_TRY_ASSIGN(std::string first, query_text(db,
                                                "SELECT next_date FROM recurring_transactions "
                                                "WHERE id = ?1",
                                                rule_id));
    const auto start = std::chrono::sys_days{*domain::recurring::parse_date(first)};
    const std::string now = types::timestamps::now_iso();
    for (int day = 0; day < 100; ++day) {
        const std::string date = domain::recurring::format_date(
            std::chrono::year_month_day{start + std::chrono::days{day}});
        // The occurrence is inserted before its transaction, because the transaction refers to it
        // by id.
        const std::string occurrence = types::ids::new_id();
        QM_TRY(
            db.execute("INSERT INTO recurring_occurrences (id, ledger_id, "
                       "recurring_transaction_id, scheduled_date, created_at) VALUES (?1, ?2, "
                       "?3, ?4, ?5)",
                       occurrence, names.ledger, rule_id, date, now));
        // The balance is written as 0 and corrected by the one walk after the loop. Working out
        // each balance here would mean a lookup per row.
        QM_TRY(
            db.execute("INSERT INTO transactions (id, ledger_id, account_id, category_id, "
                       "payee, amount_minor, date, budget_impact, running_balance_minor, "
                       "recurring_occurrence_id, created_at, updated_at) VALUES (?1, ?2, ?3, "
                       "?4, 'Maple Grocers', -4321, ?5, 1, 0, ?6, ?7, ?7)",
                       types::ids::new_id(), names.ledger, names.checking, names.groceries, date,
                       occurrence, now));
    }
    // The day after the last one generated: 100 days after 2024-09-23 is 2025-01-01.
    const std::string next =
        domain::recurring::format_date(std::chrono::year_month_day{start + std::chrono::days{100}});
    // One update that raises the revision by 100, giving the figure that 100 single steps of one
    // would have left.
    QM_TRY(
        db.execute("UPDATE recurring_transactions SET next_date = ?2, revision = revision + "
                   "100, updated_at = ?3 WHERE id = ?1",
                   rule_id, next, now));
    // From the first new date, so the rows that are older keep their balances without being read
    // one by one.
    QM_TRY(floor_rebalance(db, names.checking, first));
    const auto [y, m] = year_month(first);
    QM_TRY(floor_rebudget(db, names.groceries, y, m));
    return tx.commit();
}

// 100 due occurrences of a daily rule generated by the page's command, the rule having
// generated `earlier` occurrences before (untimed, through the same engine). The ledger is
// copied afresh for each sample.
Case materialize_case(int64_t earlier) {
    return Case{
        .before = [earlier](Session& s, int64_t) -> Result<void> {
            // The rule gets the earlier dates and the 100 timed ones together; those meant as
            // history are then generated below and leave exactly 100 due.
            QM_TRY(insert_daily_rule(s.db(), earlier + 100));
            if (earlier == 0) return {};
            const auto last = std::chrono::sys_days{*domain::recurring::parse_date(ledger_today)};
            // The last day of the history. 100 days before 2024-12-31 is 2024-09-22, so the dates
            // from 2024-09-23 on stay due for the timed call.
            const domain::recurring::Date until{last - std::chrono::days{100}};
            // A single call may generate only a part of what is due, so the loop goes on until the
            // history is complete.
            for (int64_t made = 0; made < earlier;) {
                QM_TRY_ASSIGN(auto result,
                              domain::recurring::materialize_due(s.db(), names.ledger, until));
                // A call that generates nothing would keep the count where it is and the loop
                // running for ever, so it is turned into an error.
                if (result.generated_occurrence_count == 0)
                    return fail(ErrorKind::Internal, "rule generated nothing");
                made += result.generated_occurrence_count;
            }
            return {};
        },
        .run = [](Session& s, int64_t) -> Result<void> {
            // Due is judged against the ledger's own last day.
            types::timestamps::ScopedToday today(*domain::recurring::parse_date(ledger_today));
            return ok(s.invoke("recurring_transaction_materialize_due",
                               fmt::format(R"({{"ledgerId":{}}})", json_text(names.ledger))));
        },
        .undo = Undo::Copy};
}

Case materialize_floor_case() {
    auto rule = std::make_shared<std::string>();
    return Case{.before = [rule](Session& s, int64_t) -> Result<void> {
                    // The rule has 100 due dates and no history. This floor stands beside both
                    // versions of the benchmark, with and without 2000 earlier occurrences, which
                    // shows what the history costs.
                    QM_TRY_ASSIGN(*rule, insert_daily_rule(s.db(), 100));
                    return {};
                },
                .run = [rule](Session& s, int64_t) { return floor_materialize(s.db(), *rule); },
                .undo = Undo::Copy};
}

// The ledger's 60 rules: monthly regular rules on each account and category pairs, and
// transfers between the first accounts, stored once before the first sample.
Result<void> insert_listed_rules(db::Connection& db) {
    // Closed accounts are left out. The order is fixed by creation time and id, so the rules fall
    // on the same accounts in each run.
    QM_TRY_ASSIGN(db::Statement accounts,
                  db.prepare("SELECT id FROM accounts WHERE ledger_id = ?1 AND closed_at IS NULL "
                             "ORDER BY created_at, id"));
    accounts.bind(1, names.ledger);
    std::vector<std::string> ids;
    while (true) {
        QM_TRY_ASSIGN(bool row, accounts.step());
        if (!row) break;
        QM_TRY_ASSIGN(std::string id, accounts.text(0));
        ids.push_back(std::move(id));
    }
    // A transfer needs two different accounts. Source and destination are neighbours in the list,
    // and with a single account they would be the same one.
    if (ids.size() < 2) return fail(ErrorKind::NotFound, "too few open accounts");
    const std::string now = types::timestamps::now_iso();
    for (int i = 0; i < 60; ++i) {
        // Goes round the accounts in turn, so the rules are shared out evenly whatever their
        // number.
        const std::string& source = ids[static_cast<size_t>(i) % ids.size()];
        // Days 1 to 28 exist in each month, so no rule ever has to move to a month's end: rule 27
        // falls on the 28th and rule 28 on the 1st again.
        const std::string next = fmt::format("2025-01-{:02}", i % 28 + 1);
        // Every third rule is a transfer, which makes 20 transfers and 40 regular rules. Transfers
        // name a destination and no category; regular rules are the other way round.
        if (i % 3 == 2) {
            const std::string& destination = ids[static_cast<size_t>(i + 1) % ids.size()];
            QM_TRY(db.execute(
                "INSERT INTO recurring_transactions (id, ledger_id, rule_kind, "
                "source_account_id, destination_account_id, payee, amount_minor, start_date, "
                "next_date, interval_count, interval_unit, anchor_day, anchor_is_month_end, "
                "revision, created_at, updated_at) VALUES (?1, ?2, 'transfer', ?3, ?4, '', "
                "25000, ?5, ?5, 1, 'month', ?6, 0, 1, ?7, ?7)",
                types::ids::new_id(), names.ledger, source, destination, next, i % 28 + 1, now));
        } else {
            // Groceries and utilities alternate with the rule's number, so the list has more than
            // one category name to join.
            QM_TRY(db.execute(
                "INSERT INTO recurring_transactions (id, ledger_id, rule_kind, "
                "source_account_id, category_id, payee, memo, amount_minor, start_date, "
                "next_date, interval_count, interval_unit, anchor_day, anchor_is_month_end, "
                "revision, created_at, updated_at) VALUES (?1, ?2, 'regular', ?3, ?4, "
                "'Maple Grocers', 'weekly', -4321, ?5, ?5, 1, 'month', ?6, 0, 1, ?7, ?7)",
                types::ids::new_id(), names.ledger, source,
                i % 2 == 0 ? names.groceries : names.utilities, next, i % 28 + 1, now));
        }
    }
    return {};
}

// Loan interest on the ledger's mortgage: ten years of months, 2015-01 through 2024-12,
// are due on the ledger's "today" after its last day.
constexpr std::string_view loan_as_of = "2025-01-15";
// Used twice: given to the configure command and to the floor's own calculation. The two have to
// agree for command and floor to store the same interest.
constexpr int64_t loan_rate = 6'000'000;

// Run on each fresh copy, as the settings are part of the ledger and are lost with it. The start
// date here is also the date of the floor's single rate.
Result<void> configure_mortgage_interest(Session& s) {
    return ok(
        s.invoke("loan_interest_configure",
                 fmt::format(R"({{"ledgerId":{},"input":{{"account_id":{},"accrual_start_date":)"
                             R"("2015-01-01","payee":"Bank","initial_rate_micropct":{}}}}})",
                             json_text(names.ledger), json_text(names.mortgage), loan_rate)));
}

// The as-of date is passed with the command, so this call does not depend on the machine's
// calendar.
std::string materialize_mortgage_args() {
    return fmt::format(R"({{"accountId":{},"asOf":{}}})", json_text(names.mortgage),
                       json_text(loan_as_of));
}

// A payment in the loan's second year, so that every later month's interest moves.
Result<void> backdated_mortgage_payment(Session& s) {
    // Dated in the middle of June 2016, it first shows in the opening balance of July. That leaves
    // 102 months, July 2016 through December 2024, whose interest changes.
    return ok(s.invoke("transaction_create_regular",
                       fmt::format(R"({{"ledgerId":{},"input":{{"account_id":{},"payee":)"
                                   R"("Extra payment","amount_minor":2500000,)"
                                   R"("date":"2016-06-15"}}}})",
                                   json_text(names.ledger), json_text(names.mortgage))));
}

// The refresh command takes no as-of argument, so "today" has to be set for the process. The
// setting outlives the call, and the case that uses it clears it again after the sample.
void fix_loan_today() {
    types::timestamps::set_today_for_tests(
        domain::loan_interest::calculation::read_date(loan_as_of));
}

// A month opens with everything dated before its first day, plus a "Starting Balance" row dated on
// that very day. Without the second part, a loan that starts on 2015-01-01 would open its first
// month at zero.
constexpr std::string_view floor_opening_sql =
    "SELECT COALESCE((SELECT SUM(amount_minor) FROM transactions WHERE ledger_id = ?1 "
    "AND "
    "account_id = ?2 AND date < ?3), 0) + COALESCE((SELECT SUM(amount_minor) FROM "
    "transactions "
    "WHERE ledger_id = ?1 AND account_id = ?2 AND date = ?3 AND payee = 'Starting "
    "Balance' AND "
    "transfer_pair_id IS NULL), 0)";

// One interest period with its first and last day as text, ready to be bound.
struct FloorMonth {
    int32_t year = 0;
    uint32_t month = 0;
    std::string start;
    std::string end;
};

// The 120 months from 2015-01 to 2024-12 in time order. The callers depend on that order, because
// each month's interest is part of the next month's opening balance.
std::vector<FloorMonth> loan_months() {
    std::vector<FloorMonth> months;
    for (int32_t y = 2015; y <= 2024; ++y) {
        for (uint32_t m = 1; m <= 12; ++m) {
            // The calendar type finds the last day, so February ends on the 29th in 2016 and on
            // the 28th in 2015.
            const auto last = std::chrono::year_month_day_last{
                std::chrono::year{y}, std::chrono::month_day_last{std::chrono::month{m}}};
            months.push_back(
                {y, m, fmt::format("{:04}-{:02}-01", y, m),
                 fmt::format("{:04}-{:02}-{:02}", y, m, static_cast<unsigned>(last.day()))});
        }
    }
    return months;
}

Result<domain::loan_interest::calculation::LoanInterestCalculation> floor_loan_month(
    db::Connection& db, const FloorMonth& m) {
    // Sums the rows as they are stored now. Interest rows of earlier months must already be in
    // place, which they are when the months are handled in order inside the transaction.
    QM_TRY_ASSIGN(db::Statement opening, db.prepare_cached(floor_opening_sql));
    opening.bind_all(names.ledger, names.mortgage, m.start);
    // Two sums joined by COALESCE always give one row, so there is no need to look at whether a
    // row came.
    QM_TRY(opening.step());
    QM_TRY_ASSIGN(int64_t balance, opening.i64(0));
    opening.reset();
    // A single rate that holds from the first day of 2015, so no month is split between two rates.
    const std::vector<domain::loan_interest::calculation::LoanInterestRatePoint> rates{
        {loan_rate, std::chrono::year{2015} / 1 / 1}};
    // The arithmetic is the engine's own function. The floor saves database work and not
    // calculation, and its amounts cannot differ from the engine's through rounding.
    auto calculation = domain::loan_interest::calculation::calculate_monthly_interest(
        m.year, m.month, balance, rates);
    if (!calculation) return fail(ErrorKind::Internal, calculation.error().display());
    return std::move(*calculation);
}

// Every month's opening sum, interest row and posting, then one balance walk.
Result<void> floor_materialize_mortgage(db::Connection& db) {
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    // Looked up by its system key and not by its name, which a user could have changed.
    QM_TRY_ASSIGN(std::string fees, query_text(db,
                                               "SELECT id FROM categories WHERE ledger_id = ?1 AND "
                                               "system_key = 'loan_interest_fees'",
                                               names.ledger));
    // The order is essential: January's interest row has to be inserted before February's opening
    // sum is read, or interest would not be charged on interest.
    for (const FloorMonth& m : loan_months()) {
        QM_TRY_ASSIGN(auto calculation, floor_loan_month(db, m));
        const std::string now = types::timestamps::now_iso();
        // Stays empty in a month without interest. The posting below is written all the same, with
        // NULL as its transaction.
        std::optional<std::string> txn;
        if (calculation.interest_amount_minor != 0) {
            txn = types::ids::new_id();
            // The interest is negated because it adds to what is owed. The row is dated on the
            // month's last day and does not count towards the budget; its balance is left to the
            // walk at the end.
            QM_TRY(db.execute(
                "INSERT INTO transactions (id, ledger_id, account_id, category_id, "
                "payee, memo, amount_minor, date, budget_impact, created_at, "
                "updated_at) VALUES (?1, ?2, ?3, ?4, 'Bank', ?5, ?6, ?7, 0, ?8, ?8)",
                *txn, names.ledger, names.mortgage, fees,
                fmt::format("Automatically calculated interest for {:04}-{:02}", m.year, m.month),
                -calculation.interest_amount_minor, m.end, now));
        }
        // One posting per month, whether or not it has a transaction, so each month is on record
        // with its opening balance and its calculation.
        QM_TRY(db.execute(
            "INSERT INTO loan_interest_postings (id, account_id, ledger_id, year, "
            "month, "
            "period_start, period_end, opening_balance_minor, interest_amount_minor, "
            "calculation_json, calculation_version, transaction_id, created_at, "
            "updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 1, ?11, ?12, ?12)",
            types::ids::new_id(), names.mortgage, names.ledger, m.year,
            static_cast<int32_t>(m.month), m.start, m.end, calculation.opening_balance_minor,
            calculation.interest_amount_minor,
            domain::loan_interest::calculation::calculation_json(calculation.to_dto()), txn, now));
    }
    // 2015-01-31 is the date of the first interest row. Balances before it cannot have changed.
    QM_TRY(floor_rebalance(db, names.mortgage, "2015-01-31"));
    return tx.commit();
}

// Every month recomputed: changed interest rows rewritten, every posting rewritten, one
// balance walk, then each month's projection for the reply.
Result<void> floor_refresh_mortgage(db::Connection& db) {
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    // In time order for the same reason as when the rows were first made: a rewritten amount has
    // to be stored before the next month's opening sum reads it.
    for (const FloorMonth& m : loan_months()) {
        QM_TRY_ASSIGN(auto calculation, floor_loan_month(db, m));
        // The transaction is found through the month's posting. The last condition leaves rows
        // alone whose amount is already right, such as those before the backdated payment, and a
        // posting without a transaction matches no row.
        QM_TRY(
            db.execute("UPDATE transactions SET amount_minor = ?2, updated_at = ?3 WHERE id = "
                       "(SELECT "
                       "transaction_id FROM loan_interest_postings WHERE account_id = ?1 AND year "
                       "= ?4 AND "
                       "month = ?5) AND amount_minor <> ?2",
                       names.mortgage, -calculation.interest_amount_minor,
                       types::timestamps::now_iso(), m.year, static_cast<int32_t>(m.month)));
        // Written for all 120 months without comparing, so this part costs the same wherever the
        // backdated change was.
        QM_TRY(
            db.execute("UPDATE loan_interest_postings SET opening_balance_minor = ?4, "
                       "interest_amount_minor "
                       "= ?5, calculation_json = ?6, updated_at = ?7 WHERE account_id = ?1 AND "
                       "year = ?2 "
                       "AND month = ?3",
                       names.mortgage, m.year, static_cast<int32_t>(m.month),
                       calculation.opening_balance_minor, calculation.interest_amount_minor,
                       domain::loan_interest::calculation::calculation_json(calculation.to_dto()),
                       types::timestamps::now_iso()));
    }
    QM_TRY(floor_rebalance(db, names.mortgage, "2015-01-31"));
    QM_TRY(tx.commit());
    // Computed once more after the commit, since the reply is made from what is stored. Nothing is
    // written here.
    for (const FloorMonth& m : loan_months()) {
        QM_TRY_ASSIGN(auto calculation, floor_loan_month(db, m));
        benchmark::DoNotOptimize(calculation.interest_amount_minor);
    }
    return {};
}

Case with_listed_rules(Case c) {
    // Replaces the case's `before` hook, so the case passed in must not have one of its own.
    c.before = [](Session& s, int64_t i) -> Result<void> {
        // The rules are inserted for the first sample and stay for the others. That holds only for
        // cases without Undo::Copy, where a fresh copy would drop them again.
        if (i > 0) return {};
        return insert_listed_rules(s.db());
    };
    return c;
}

Result<void> schedule_setup(Session& s) {
    // The order matters for the second and third step: interest can be applied only after it has
    // been configured. The hook is used as `setup`, so the timed reads share one prepared ledger.
    QM_TRY(insert_listed_rules(s.db()));
    QM_TRY(configure_mortgage_interest(s));
    return ok(s.invoke("loan_interest_recalculate_apply", materialize_mortgage_args()));
}

// The rows the schedule must read: the generated rows of the range, the active rules and the
// mortgage's postings with their transactions.
Result<void> floor_schedule_reads(db::Connection& db) {
    // Starts from the ledger's occurrences and looks up each one's row; the CROSS JOIN holds
    // SQLite to that order.
    QM_TRY_ASSIGN(db::Statement entered,
                  db.prepare_cached("SELECT t.id, t.date FROM recurring_occurrences o CROSS JOIN "
                                    "transactions t ON t.recurring_occurrence_id = o.id "
                                    "WHERE o.ledger_id = ?1 AND t.date BETWEEN ?2 AND ?3"));
    // The same year that the benchmark asks list_scheduled for. The two ranges have to be changed
    // together.
    entered.bind_all(names.ledger, "2024-07-01", "2025-06-30");
    QM_TRY(read_all(entered));
    QM_TRY_ASSIGN(db::Statement rules,
                  db.prepare_cached("SELECT * FROM recurring_transactions WHERE ledger_id = ?1 "
                                    "AND stopped_at IS NULL ORDER BY next_date, id"));
    rules.bind(1, names.ledger);
    QM_TRY(read_all(rules));
    // A LEFT JOIN, so a month whose posting has no transaction is still read.
    QM_TRY_ASSIGN(db::Statement postings,
                  db.prepare_cached("SELECT p.year, p.month, t.id, t.date, t.amount_minor FROM "
                                    "loan_interest_postings p LEFT JOIN transactions t ON t.id = "
                                    "p.transaction_id WHERE p.account_id = ?1 ORDER BY p.year, "
                                    "p.month"));
    postings.bind(1, names.mortgage);
    return read_all(postings);
}

// The assistant endpoint on the session's ledger: a loopback listener with its own token and
// one initialized session, stopped when the case ends.
class EndpointRig {
  public:
    // Also runs when start() failed halfway: without a serving thread there is nothing to stop,
    // and the early return leaves.
    ~EndpointRig() {
        if (!thread_.joinable()) return;
        // Stopping is asked for again every 20 ms until the thread reports that serve() has
        // returned. A request made once, before serving had properly begun, might go unheard, and
        // the join would then wait for ever.
        while (!done_->load()) {
            endpoint_->stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A std::thread must be joined before it is destroyed, or the program is terminated. After
        // this the endpoint's serving thread no longer touches the session.
        thread_.join();
    }

    Result<void> start(Session& session) {
        // The host is given the session's state, so the session must outlive this rig and must not
        // be reset while it runs.
        auto host = std::make_shared<mcp::AppHost>(session.state(), sink_);
        auto token = std::make_shared<mcp::auth::LiveToken>();
        token->value = std::string(64, 'a');
        // Tries the ports one after another until one can be bound. The address with its port is
        // part of the authentication state, so each attempt needs an endpoint of its own.
        for (uint16_t port = 38100; port < 38200 && !endpoint_; ++port) {
            auto endpoint = std::make_shared<mcp::Endpoint>(
                host, runtime::Runtime::shared(),
                mcp::auth::AuthState{fmt::format("127.0.0.1:{}", port), token,
                                     std::make_shared<mcp::auth::LastRequestAt>()});
            // bind() returns something that tests false when it succeeds. The first success sets
            // endpoint_, which also ends the loop.
            if (!endpoint->bind(port)) {
                endpoint_ = endpoint;
                port_ = port;
            }
        }
        if (!endpoint_) return fail(ErrorKind::Internal, "no free port for the endpoint");
        // The thread gets its own references to the endpoint and the flag, and none to the rig
        // itself, so it does not depend on where the rig's members are.
        thread_ = std::thread([endpoint = endpoint_, done = done_] {
            endpoint->serve();
            done->store(true);
        });
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        // One connection serves all calls, so the samples do not include connecting. With
        // TCP_NODELAY small requests leave at once and are not held back to be joined with later
        // data.
        client_->set_keep_alive(true);
        client_->set_tcp_nodelay(true);
        // Never before the tool call's own 30-second bound: a call still running on the
        // session's ledger must not outlive the case.
        client_->set_read_timeout(60, 0);
        // Must be set before the first request, because initialize goes through the same
        // authorization as the later calls.
        headers_ = {{"Authorization", "Bearer " + token->value}};
        // The protocol's opening request. Its answer carries the session id in a header, which
        // post() picks up; the body itself is not needed.
        QM_TRY_ASSIGN(auto answer,
                      post(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{)"
                           R"("protocolVersion":"2025-11-25","capabilities":{},)"
                           R"("clientInfo":{"name":"bench","version":"1"}}})"));
        (void)answer;
        // Without the id the calls that follow could not name their session, so the case ends here
        // with a clear message.
        if (session_.empty()) return fail(ErrorKind::Internal, "no session id");
        headers_.emplace("Mcp-Session-Id", session_);
        return {};
    }

    // One tools/call; fails unless the tool answered without error.
    Result<void> call(const std::string& tool, const std::string& arguments) {
        // The tool's name is placed between quotes as it is, while the arguments go in as finished
        // JSON text.
        QM_TRY_ASSIGN(std::string body,
                      post(fmt::format(R"({{"jsonrpc":"2.0","id":1,"method":"tools/call",)"
                                       R"("params":{{"name":"{}","arguments":{}}}}})",
                                       tool, arguments)));
        // A tool that fails still answers with HTTP status 200 and says so in the body, so the
        // status checked by post() is not enough. The search expects the compact spelling without
        // a space after the colon.
        if (body.find("\"isError\":false") == std::string::npos) {
            return fail(ErrorKind::Internal, tool + " failed: " + body.substr(0, 300));
        }
        return {};
    }

  private:
    Result<std::string> post(const std::string& body) {
        // The result tests false when the request never got an answer, as after a timeout or a
        // broken connection; only then may the status be read, hence the order of the test below.
        auto res = client_->Post("/mcp", headers_, body, "application/json");
        if (!res || res->status != 200) return fail(ErrorKind::Internal, "endpoint request failed");
        // Taken from the first answer that carries it, and kept from then on.
        if (session_.empty()) session_ = res->get_header_value("Mcp-Session-Id");
        return res->body;
    }

    // Declared first and so destroyed last, after the endpoint whose host was given it.
    SerializingSink sink_;
    std::shared_ptr<mcp::Endpoint> endpoint_;
    uint16_t port_ = 0;
    std::thread thread_;
    // Shared with the serving thread, which sets it as its last act. It is atomic because two
    // threads use it.
    std::shared_ptr<std::atomic<bool>> done_ = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<httplib::Client> client_;
    httplib::Headers headers_;
    std::string session_;
};

Case endpoint_case(std::string tool, std::function<std::string()> arguments) {
    // Held by pointer because std::function needs copyable lambdas and the rig, which owns a
    // thread, cannot be copied. It goes away with the last lambda, that is, with the case.
    auto rig = std::make_shared<EndpointRig>();
    return Case{
        .setup = [rig](Session& s) { return rig->start(s); },
        .run = [rig, tool, arguments](Session&, int64_t) { return rig->call(tool, arguments()); }};
}

// The same tool run in process on the locked connection: the domain call and the result
// object, without HTTP, JSON-RPC, the worker hop or the result's text.
Case in_process_case(mcp::tools::RunOutcome (*run)(db::Connection&, const nlohmann::json&),
                     std::function<std::string()> arguments) {
    return Case{.run = [run, arguments](Session& s, int64_t) -> Result<void> {
        // Takes the state's lock inside the timed region, as a caller in the program would have
        // to.
        auto lock = s.state().lock();
        if (!lock) return std::unexpected(lock.error());
        // The argument text is the same as the endpoint's, and parsing it is counted here too. The
        // difference between the two figures is then what the transport and the protocol add.
        auto outcome = run(lock->db(), nlohmann::json::parse(arguments()));
        if (!outcome) return fail(ErrorKind::Internal, outcome.error().message);
        benchmark::DoNotOptimize(outcome->first);
        return {};
    }};
}

// ---- Imports: a 10,000-row bank file and a 500-row statement on the main account.

constexpr size_t statement_rows = 500;

// The smoke run checks that each import works on a file a tenth of the size: the sanitizer
// build it runs on takes seconds per thousand rows.
int smoke_scaled(int rows) {
    // Integer division, so 10000 becomes 1000 and 4000 becomes 400. Both the engine's case and its
    // floor take their sizes through this, which keeps them comparable in a smoke run.
    return smoke ? rows / 10 : rows;
}

// A bank file of `rows` rows on the main account, dated evenly over `days` days from `first`.
struct BankFileSpec {
    // The defaults describe the file of the whole year: 2024 is a leap year, hence 366 days.
    int rows = 10000;
    std::chrono::sys_days first = std::chrono::sys_days{std::chrono::year{2024} / 1 / 1};
    int days = 366;

    // Gives the spec an order, so that it can be the key of the two maps that keep rows and file
    // paths.
    friend auto operator<=>(const BankFileSpec&, const BankFileSpec&) = default;
};

// The 10,000-row file of the ledger's last year.
BankFileSpec year_file() {
    // Sized at the time of the call, which is after main has read the flags.
    return BankFileSpec{.rows = smoke_scaled(10000)};
}

// Every row of a file that falls within four weeks meets the others in its window of days.
BankFileSpec four_weeks_file(int rows) {
    // 28 days from 1 December 2024, so the last rows are dated the 28th and the file stays within
    // the ledger's history.
    return BankFileSpec{.rows = smoke_scaled(rows),
                        .first = std::chrono::sys_days{std::chrono::year{2024} / 12 / 1},
                        .days = 28};
}

// Rows spread over the file's days, every fiftieth with a cell the import repairs.
struct BankRow {
    // A row as it should be stored after the import: an ISO date and a signed amount. bank_file
    // turns it into the bank's notation.
    std::string date;
    std::string payee;
    int64_t amount_minor = 0;
    std::string memo;
};

// Returns a reference into a map kept for the whole process. A std::map does not move its entries
// when others are added, so the reference stays good while other specs are built.
const std::vector<BankRow>& bank_rows_parsed(const BankFileSpec& spec) {
    static std::map<BankFileSpec, std::vector<BankRow>> made;
    auto [it, added] = made.try_emplace(spec);
    if (!added) return it->second;
    std::vector<BankRow>& out = it->second;
    for (int i = 0; i < spec.rows; ++i) {
        // Multiplies before dividing, which spreads the rows evenly and keeps the dates rising. In
        // the year's file, row 0 falls on 1 January and row 9999 on day 365 counted from 0, which
        // is 31 December.
        const std::chrono::year_month_day day{
            spec.first + std::chrono::days{static_cast<int64_t>(i) * spec.days / spec.rows}};
        // The payees repeat after 500 rows. The amount is never zero, since the last part adds
        // between 1 and 100: row 123 gives -(12300 + 23 + 1) = -12324.
        out.push_back({domain::recurring::format_date(day), fmt::format("Bank payee {}", i % 500),
                       -(static_cast<int64_t>(i % 9000) * 100 + i % 100 + 1),
                       fmt::format("ref {}", i)});
    }
    return out;
}

Result<std::string> bank_file(const BankFileSpec& spec) {
    static std::map<BankFileSpec, std::string> paths;
    // The file is written once per spec and used by all samples and benchmarks that ask for it.
    if (auto found = paths.find(spec); found != paths.end()) return found->second;
    std::error_code ec;
    fs::create_directories(bench_data_dir(), ec);
    // The spec's three values are in the name, so files of different specs lie side by side and
    // none overwrites another.
    const fs::path file =
        bench_data_dir() / fmt::format("bank-{}-{}-{}.csv", spec.rows,
                                       spec.first.time_since_epoch().count(), spec.days);
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(file.c_str(), "wb"), &std::fclose);
    if (!out) return fail(ErrorKind::StorageError, "cannot write " + file.string());
    std::fputs("Date,Description,Amount,Memo\r\n", out.get());
    int i = 0;
    for (const BankRow& row : bank_rows_parsed(spec)) {
        // Turned from 2024-03-05 into 03/05/2024, to match the "MDY" format that the import is
        // told to expect.
        const std::string date = fmt::format("{}/{}/{}", row.date.substr(5, 2),
                                             row.date.substr(8, 2), row.date.substr(0, 4));
        const int64_t cents = -row.amount_minor;
        // Row 7, 57, 107 and so on get a cell that is not a number. The other amounts have a
        // thousands separator and are quoted, because their comma would otherwise split the cell:
        // 12324 is written as "-$0,123.24", and 900000 as "-$9,000.00".
        const std::string amount = i % 50 == 7 ? std::string("n/a")
                                               : fmt::format("\"-${},{:03}.{:02}\"", cents / 100000,
                                                             cents / 100 % 1000, cents % 100);
        std::fputs(fmt::format("{},\"{}\",{},{}\r\n", date, row.payee, amount, row.memo).c_str(),
                   out.get());
        ++i;
    }
    // The path is noted after the rows have been written. The stream closes as the function
    // returns, so its buffer is in the file before the caller opens it.
    return paths.emplace(spec, file.string()).first->second;
}

// Takes the whole folder, since the names of the snapshots in it are not known here. A folder that
// does not exist is no error.
void remove_snapshots() {
    std::error_code ec;
    fs::remove_all(bench_data_dir() / "backups", ec);
}

// The safety snapshot's least work: a plain copy of the database file.
Result<void> floor_snapshot(db::Connection& db) {
    const fs::path copy = bench_data_dir() / "floor-snapshot.sqlite3";
    // Must be called outside a transaction, because the copy begins with a checkpoint. The removal
    // that follows is part of the timed work, but it is small beside the copying.
    QM_TRY(copy_database_file(db, copy));
    remove_quietly(copy);
    return {};
}

Case csv_execute_case() {
    return Case{
        .run = [](Session& s, int64_t) -> Result<void> {
            // The rows' dates are month first, so the file and the "MDY" below belong together.
            QM_TRY_ASSIGN(std::string file, bank_file(year_file()));
            return ok(s.invoke("import_csv_execute", nlohmann::json{{"ledgerId", names.ledger},
                                                                    {"accountId", names.checking},
                                                                    {"filePath", file},
                                                                    {"dateFormat", "MDY"}}
                                                         .dump()));
        },
        .after = [](Session&, int64_t) -> Result<void> {
            // A new copy of the ledger does not touch the data folder, so the snapshots have to be
            // removed separately.
            remove_snapshots();
            return {};
        },
        .undo = Undo::Copy};
}

// The file's rows inserted with few statements of many rows each (a statement that fires
// triggers journals every page it changes, so a row at a time journals the same pages again and
// again), after one read of the generated rows their windows could meet; then one balance walk.
Result<void> floor_bank_rows(db::Connection& db, const BankFileSpec& spec) {
    // The rows are taken ready made, so this floor includes neither reading nor parsing the file.
    const std::vector<BankRow>& rows = bank_rows_parsed(spec);
    // Three days on either side of the file's range, so that one read covers the windows of all
    // its rows. For the year's file that is 2023-12-29 through 2025-01-04.
    const std::string first = domain::recurring::format_date(spec.first - std::chrono::days{3});
    const std::string last =
        domain::recurring::format_date(spec.first + std::chrono::days{spec.days + 3});
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    QM_TRY_ASSIGN(db::Statement find,
                  db.prepare("SELECT id, amount_minor, date FROM transactions WHERE ledger_id = "
                             "?1 AND account_id = ?2 AND date BETWEEN ?3 AND ?4 AND "
                             "recurring_occurrence_id IS NOT NULL AND import_id IS NULL AND "
                             "cleared_at IS NULL"));
    find.bind_all(names.ledger, names.checking, first, last);
    QM_TRY(read_all(find));
    constexpr size_t per_statement = 128;
    // Builds an INSERT for any number of rows with unnumbered parameters, ten to a row. The budget
    // flag is a constant in the text and takes none of them.
    auto insert_sql = [](size_t count) {
        std::string sql =
            "INSERT INTO transactions (id, ledger_id, account_id, payee, memo, amount_minor, "
            "date, budget_impact, import_id, created_at, updated_at) VALUES ";
        for (size_t i = 0; i < count; ++i)
            sql += i == 0 ? "(?,?,?,?,?,?,?,1,?,?,?)" : ",(?,?,?,?,?,?,?,1,?,?,?)";
        return sql;
    };
    QM_TRY_ASSIGN(db::Statement many, db.prepare(insert_sql(per_statement)));
    QM_TRY_ASSIGN(db::Statement one, db.prepare(insert_sql(1)));
    // One import id for all rows, as they come from one file.
    const std::string import_id = types::ids::new_id();
    const std::string now = types::timestamps::now_iso();
    size_t next = 0;
    // First as many full groups of 128 as fit, then the rest one at a time. `next` carries on from
    // the one to the other: 10000 rows make 78 groups, which is 9984 rows, and 16 single ones.
    for (db::Statement* stmt : {&many, &one}) {
        const size_t count = stmt == &many ? per_statement : 1;
        for (; rows.size() - next >= count; next += count) {
            // The parameters are numbered from 1 and run on through all rows of the statement, so
            // the binds below must follow the column list exactly.
            int index = 1;
            for (size_t i = next; i < next + count; ++i) {
                const BankRow& row = rows[i];
                for (const std::string& text :
                     {types::ids::new_id(), names.ledger, names.checking, row.payee, row.memo}) {
                    stmt->bind(index++, text);
                }
                stmt->bind(index++, row.amount_minor);
                stmt->bind(index++, row.date);
                stmt->bind(index++, import_id);
                stmt->bind(index++, now);
                stmt->bind(index++, now);
            }
            QM_TRY(stmt->run());
            // The statement has to be reset before it can be bound to the next group.
            stmt->reset();
        }
    }
    // The inserts give no balance, so the walk fills them in. The rows are in date order, which
    // makes the first one's date the earliest.
    QM_TRY(floor_rebalance(db, names.checking, rows.front().date));
    return tx.commit();
}

// The snapshot, then the rows.
Case csv_execute_floor_case() {
    return Case{.run = [](Session& s, int64_t) -> Result<void> {
                    // Ahead of the transaction that floor_bank_rows begins, for the checkpoint's
                    // sake.
                    QM_TRY(floor_snapshot(s.db()));
                    return floor_bank_rows(s.db(), year_file());
                },
                .undo = Undo::Copy};
}

// The import alone, without the command's snapshot: the rows per second of the engine.
Case csv_rows_case(BankFileSpec spec) {
    // Calls the domain function on the connection and leaves out the dispatcher. As no snapshot is
    // taken, there is no folder to clear afterwards.
    return Case{.run = [spec](Session& s, int64_t) -> Result<void> {
                    QM_TRY_ASSIGN(std::string file, bank_file(spec));
                    QM_TRY(domain::imports::csv::execute_csv_import(s.db(), names.ledger,
                                                                    names.checking, file, "MDY"));
                    return {};
                },
                .undo = Undo::Copy};
}

Case csv_rows_floor_case(BankFileSpec spec) {
    // The same rows as the engine's case for this spec, since both draw on the one cached list.
    return Case{.run = [spec](Session& s, int64_t) { return floor_bank_rows(s.db(), spec); },
                .undo = Undo::Copy};
}

Case csv_preview_case() {
    return Case{.run = [](Session& s, int64_t) -> Result<void> {
        // The same file that the full import reads, so the two benchmarks can be set against each
        // other.
        QM_TRY_ASSIGN(std::string file, bank_file(year_file()));
        return ok(s.invoke("import_csv_preview",
                           nlohmann::json{{"ledgerId", names.ledger}, {"filePath", file}}.dump()));
    }};
}

// The ledger read and the file read, without any parsing.
Case csv_preview_floor_case() {
    return Case{.run = [](Session& s, int64_t) -> Result<void> {
        QM_TRY_ASSIGN(std::string file, bank_file(year_file()));
        QM_TRY(query_text(s.db(), "SELECT currency FROM ledgers WHERE id = ?1", names.ledger));
        std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(file.c_str(), "rb"), &std::fclose);
        if (!in) return fail(ErrorKind::StorageError, "open " + file);
        // Read in pieces of 1 MiB, so that the number of read calls stays small for a file of this
        // size.
        std::vector<char> buffer(1 << 20);
        size_t total = 0;
        for (size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0;) {
            total += got;
        }
        benchmark::DoNotOptimize(total);
        return {};
    }};
}

// Half the statement matches rows of the main account's last month, half is new.
Result<domain::imports::statement::StatementImportInput> statement_input(db::Connection& db) {
    // Built from the ledger as it stands, so it is called anew for each sample. The floors use it
    // too, and so work on the same statement.
    domain::imports::statement::StatementImportInput input;
    input.account_id = names.checking;
    input.mark_cleared = true;
    input.acknowledge_warnings = true;
    // The newest rows that a bank statement could show: no transfers, no zero amounts and no
    // opening balance. Sorting by id within a day keeps the choice the same from run to run.
    QM_TRY_ASSIGN(db::Statement rows,
                  db.prepare("SELECT date, amount_minor, payee FROM transactions WHERE "
                             "ledger_id = ?1 AND account_id = ?2 AND transfer_pair_id IS NULL "
                             "AND amount_minor <> 0 AND payee <> 'Starting Balance' ORDER BY "
                             "date DESC, id LIMIT ?3"));
    // At most 250. If the account has fewer, the loop below fills the gap with new rows, and the
    // statement still has 500.
    rows.bind_all(names.ledger, names.checking, static_cast<int64_t>(statement_rows / 2));
    while (true) {
        QM_TRY_ASSIGN(bool row, rows.step());
        if (!row) break;
        db::RowReader r(rows);
        domain::imports::statement::StatementRow statement;
        statement.date = r.text();
        statement.amount_minor = r.i64();
        statement.payee = r.text();
        QM_TRY(r.finish());
        input.rows.push_back(std::move(statement));
    }
    // Starts where the matches ended. Each new row has an amount of its own, 987650 plus its
    // number, so two new rows never share one: row 250 is -987900, dated 2024-12-27.
    for (size_t i = input.rows.size(); i < statement_rows; ++i) {
        input.rows.push_back(
            {fmt::format("2024-12-{:02}", i % 28 + 1), fmt::format("Statement payee {}", i),
             -static_cast<int64_t>(987650 + i), std::nullopt, std::nullopt, std::nullopt});
    }
    return input;
}

Result<void> statement_import_once(Session& s) {
    // Reading the rows for the statement is part of this function and so of the time, where it is
    // used as the timed work. The revert cases call it untimed, to have something to revert.
    QM_TRY_ASSIGN(auto input, statement_input(s.db()));
    auto done = domain::imports::statement_import_with_snapshot(
        s.db(), names.ledger, std::move(input), bench_data_dir() / "backups");
    if (!done) return fail(ErrorKind::Internal, "statement import failed");
    return {};
}

Case statement_import_case() {
    // Each sample needs a ledger into which the statement has not been imported yet, hence the
    // fresh copy. The snapshots lie in the data folder and are removed by hand.
    return Case{.run = [](Session& s, int64_t) { return statement_import_once(s); },
                .after = [](Session&, int64_t) -> Result<void> {
                    remove_snapshots();
                    return {};
                },
                .undo = Undo::Copy};
}

// The snapshot, then per row one candidate query and one write, one journal row each, and one
// balance walk from the earliest row.
Case statement_import_floor_case() {
    return Case{
        .run = [](Session& s, int64_t) -> Result<void> {
            db::Connection& db = s.db();
            QM_TRY_ASSIGN(auto input, statement_input(db));
            // Before the transaction begins, because the copy starts with a checkpoint.
            QM_TRY(floor_snapshot(db));
            QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
            const std::string import_id = types::ids::new_id();
            const std::string now = types::timestamps::now_iso();
            QM_TRY(
                db.execute("INSERT INTO imports (id, ledger_id, filename, status, total_rows, "
                           "created_at, updated_at) VALUES (?1, ?2, 'floor', 'completed', "
                           "500, ?3, ?3)",
                           import_id, names.ledger, now));
            QM_TRY_ASSIGN(db::Statement find,
                          db.prepare("SELECT id FROM transactions WHERE ledger_id = ?1 AND "
                                     "account_id = ?2 AND amount_minor = ?3 AND date BETWEEN ?4 "
                                     "AND ?5 LIMIT 1"));
            // Greater than any ISO date, so the first row's date always replaces it.
            std::string earliest = "9999";
            for (size_t i = 0; i < input.rows.size(); ++i) {
                const auto& row = input.rows[i];
                earliest = std::min(earliest, row.date);
                // Both ends of the range are the row's own date, so only a row of the same day and
                // amount is a candidate.
                find.bind_all(names.ledger, names.checking, row.amount_minor, row.date, row.date);
                QM_TRY_ASSIGN(bool found, find.step());
                std::string id;
                if (found) {
                    QM_TRY_ASSIGN(id, find.text(0));
                }
                // Ends the search before the table is written to, and frees the statement for the
                // next row. The id has been copied out by now.
                find.reset();
                // A match keeps its amount and date and is merely tagged and marked as cleared;
                // otherwise a new row is inserted. `id` then names the affected row in either
                // case, for the journal.
                if (found) {
                    QM_TRY(
                        db.execute("UPDATE transactions SET import_id = ?2, cleared_at = ?3, "
                                   "updated_at = ?3 WHERE id = ?1",
                                   id, import_id, now));
                } else {
                    id = types::ids::new_id();
                    QM_TRY(
                        db.execute("INSERT INTO transactions (id, ledger_id, account_id, "
                                   "payee, amount_minor, date, budget_impact, import_id, "
                                   "cleared_at, created_at, updated_at) VALUES (?1, ?2, ?3, "
                                   "?4, ?5, ?6, 1, ?7, ?8, ?8, ?8)",
                                   id, names.ledger, names.checking, row.payee, row.amount_minor,
                                   row.date, import_id, now));
                }
                QM_TRY(
                    db.execute("INSERT INTO statement_import_journal (import_id, ledger_id, "
                               "seq, kind, transaction_id, after_json) VALUES (?1, ?2, ?3, "
                               "'created', ?4, '{}')",
                               import_id, names.ledger, static_cast<int64_t>(i), id));
            }
            // One walk from the earliest date in the statement. The new rows were inserted without
            // a balance and get theirs here.
            QM_TRY(floor_rebalance(db, names.checking, earliest));
            return tx.commit();
        },
        .undo = Undo::Copy};
}

Result<std::string> latest_import(db::Connection& db) {
    // The newest import by creation time. In the revert cases that is the one `before` has just
    // made.
    return query_text(db,
                      "SELECT id FROM imports WHERE ledger_id = ?1 ORDER BY created_at DESC "
                      "LIMIT 1",
                      names.ledger);
}

Case import_revert_case() {
    // The import to be reverted is made on each fresh copy, untimed. It writes a snapshot as well,
    // which `after` removes along with the revert's own.
    return Case{.before = [](Session& s, int64_t) { return statement_import_once(s); },
                .run = [](Session& s, int64_t) -> Result<void> {
                    QM_TRY_ASSIGN(std::string id, latest_import(s.db()));
                    // The folder is given as a function, which the engine calls when it wants to
                    // write its snapshot.
                    auto undone = domain::imports::revert::revert_with_snapshot(
                        s.db(), names.ledger, id, false,
                        [] { return Result<fs::path>(bench_data_dir() / "backups"); });
                    if (!undone) return fail(ErrorKind::Internal, "revert failed");
                    return {};
                },
                .after = [](Session&, int64_t) -> Result<void> {
                    remove_snapshots();
                    return {};
                },
                .undo = Undo::Copy};
}

// The snapshot, the created rows deleted, the matched rows untagged and uncleared, one walk.
Case import_revert_floor_case() {
    return Case{.before = [](Session& s, int64_t) { return statement_import_once(s); },
                .run = [](Session& s, int64_t) -> Result<void> {
                    db::Connection& db = s.db();
                    QM_TRY_ASSIGN(std::string id, latest_import(db));
                    // Taken with the import still in place, as a snapshot made before a revert has
                    // to be.
                    QM_TRY(floor_snapshot(db));
                    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
                    // The journal says what the import did to which row. Its entries are read by
                    // both statements and are left in the table.
                    QM_TRY(
                        db.execute("DELETE FROM transactions WHERE id IN (SELECT "
                                   "transaction_id FROM statement_import_journal WHERE "
                                   "import_id = ?1 AND kind = 'created')",
                                   id));
                    QM_TRY(
                        db.execute("UPDATE transactions SET import_id = NULL, cleared_at = "
                                   "NULL, updated_at = 'x' WHERE id IN (SELECT transaction_id "
                                   "FROM statement_import_journal WHERE import_id = ?1 AND "
                                   "kind = 'matched')",
                                   id));
                    QM_TRY(db.execute("UPDATE imports SET status = 'reverted' WHERE id = ?1", id));
                    // An early enough start: the new rows of the statement are dated in December
                    // 2024. Starting too early costs time but leaves the result the same, as
                    // balances already right are not written.
                    QM_TRY(floor_rebalance(db, names.checking, "2024-11-01"));
                    return tx.commit();
                },
                .after = [](Session&, int64_t) -> Result<void> {
                    remove_snapshots();
                    return {};
                },
                .undo = Undo::Copy};
}

// ---- The assistant's write tools through the endpoint

// Backups that the tools wrote into the data folder are removed after each sample, so the
// runs do not fill the disk.
Result<void> remove_tool_backups(Session&, int64_t) {
    // The parameters are unnamed because they are not needed; the signature is that of the `after`
    // hook, so the function can be assigned to it directly.
    std::error_code ec;
    fs::remove_all(bench_data_dir() / "backups", ec);
    return {};
}

// 200 regular rows of open accounts spread over the ledger's accounts and years (ids are
// random), each with its amount, for the batch edit.
struct EditRows {
    // The amounts are those from before the first sample. Each sample's new value is worked out
    // from them and not from what the last one stored.
    std::vector<std::pair<std::string, int64_t>> rows;
};

Result<EditRows> edit_rows(db::Connection& db) {
    EditRows out;
    // Leaves out rows that carry rules of their own: transfers with a second half, opening
    // balances and calculated loan interest, as well as anything in a closed account.
    QM_TRY_ASSIGN(db::Statement stmt,
                  db.prepare("SELECT t.id, t.amount_minor FROM transactions t JOIN accounts a ON "
                             "a.id = t.account_id WHERE t.ledger_id = ?1 AND t.transfer_pair_id "
                             "IS NULL AND a.closed_at IS NULL AND t.payee <> 'Starting Balance' "
                             "AND NOT EXISTS (SELECT 1 FROM loan_interest_postings p WHERE "
                             "p.transaction_id = t.id) ORDER BY t.id LIMIT ?2"));
    // The smoke run only checks that the case works, on a build too slow for 200 edits
    // within the tool call's 30-second bound.
    const int64_t wanted = smoke ? 20 : 200;
    stmt.bind_all(names.ledger, wanted);
    while (true) {
        QM_TRY_ASSIGN(bool more, stmt.step());
        if (!more) break;
        QM_TRY_ASSIGN(std::string id, stmt.text(0));
        QM_TRY_ASSIGN(int64_t amount, stmt.i64(1));
        out.rows.emplace_back(std::move(id), amount);
    }
    // Demands the exact number, so that a small ledger gives an error and not a figure for less
    // work.
    if (static_cast<int64_t>(out.rows.size()) != wanted) {
        return fail(ErrorKind::NotFound, "too few rows to edit");
    }
    return out;
}

// Sample i moves every amount by i + 1 from the original, so each sample changes every row.
std::string edit_arguments(const EditRows& rows, int64_t i) {
    // An amount of -5000 is sent as -5001 in sample 0 and as -5002 in sample 1. Without the extra
    // one, sample 0 would send the amounts already stored and change nothing.
    nlohmann::json edits = nlohmann::json::array();
    for (const auto& [id, amount] : rows.rows) {
        edits.push_back({{"transaction_id", id}, {"changes", {{"amount_minor", amount - i - 1}}}});
    }
    return nlohmann::json{{"ledger_id", names.ledger},
                          {"dry_run", false},
                          {"allow_reconciled", true},
                          {"rows", edits}}
        .dump();
}

Case edit_tool_case() {
    auto rows = std::make_shared<EditRows>();
    auto rig = std::make_shared<EndpointRig>();
    return Case{.setup = [rig, rows](Session& s) -> Result<void> {
                    // The rows are picked before the endpoint starts, while nothing else is using
                    // the ledger.
                    QM_TRY_ASSIGN(*rows, edit_rows(s.db()));
                    return rig->start(s);
                },
                .run =
                    [rig, rows](Session&, int64_t i) {
                        // The argument text is put together within the timed call. Nothing is
                        // undone between samples: the endpoint holds the session's state, which a
                        // fresh copy would replace.
                        return rig->call("edit_transactions", edit_arguments(*rows, i));
                    },
                .after = remove_tool_backups};
}

// The backup, one UPDATE per row, and each touched account and category recomputed once from
// its earliest date.
Case edit_tool_floor_case() {
    auto rows = std::make_shared<EditRows>();
    return Case{.setup = [rows](Session& s) -> Result<void> {
                    QM_TRY_ASSIGN(*rows, edit_rows(s.db()));
                    return {};
                },
                .run = [rows](Session& s, int64_t i) -> Result<void> {
                    db::Connection& db = s.db();
                    // First the copy, then the transaction, as the checkpoint requires.
                    QM_TRY(floor_snapshot(db));
                    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
                    TouchedSets touched;
                    const std::string now = types::timestamps::now_iso();
                    for (const auto& [id, amount] : rows->rows) {
                        QM_TRY_ASSIGN(RowFacts facts, row_facts(db, id));
                        // An edit of the amount moves the balances from the row's own date on, so
                        // the date is noted as for a deletion.
                        touched.account(facts.account, facts.date);
                        if (facts.category && facts.budget_impact) {
                            touched.category(*facts.category, facts.date);
                        }
                        // The same arithmetic as in edit_arguments, so both sides store the same
                        // amounts for the same sample.
                        QM_TRY(
                            db.execute("UPDATE transactions SET amount_minor = ?2, updated_at "
                                       "= ?3 WHERE id = ?1",
                                       id, amount - i - 1, now));
                    }
                    QM_TRY(touched.recompute(db));
                    QM_TRY(tx.commit());
                    return touched.announce(db);
                }};
}

// 200 visible user categories: the ledger's own, and as many more as needed in a group of their
// own, made once.
Result<std::vector<std::string>> assign_categories(db::Connection& db) {
    std::vector<std::string> ids;
    // Used twice: to see how many there are, and again after the missing ones have been added. It
    // empties the list first, so the second reading does not append to the first.
    auto read = [&]() -> Result<void> {
        ids.clear();
        QM_TRY_ASSIGN(db::Statement stmt,
                      db.prepare("SELECT c.id FROM categories c JOIN category_groups g ON g.id = "
                                 "c.group_id WHERE c.ledger_id = ?1 AND c.is_system_category = 0 "
                                 "AND c.is_hidden = 0 AND g.is_hidden = 0 AND "
                                 "g.is_system_category_group = 0 ORDER BY c.id LIMIT 200"));
        stmt.bind(1, names.ledger);
        while (true) {
            QM_TRY_ASSIGN(bool more, stmt.step());
            if (!more) break;
            QM_TRY_ASSIGN(std::string id, stmt.text(0));
            ids.push_back(std::move(id));
        }
        return {};
    };
    QM_TRY(read());
    // The added group and its categories are visible and not system ones, so they meet the
    // conditions of the query above.
    if (ids.size() < 200) {
        const std::string group = types::ids::new_id();
        const std::string now = types::timestamps::now_iso();
        QM_TRY(
            db.execute("INSERT INTO category_groups (id, ledger_id, name, sort_order, "
                       "is_hidden, is_system_category_group, created_at, updated_at) VALUES "
                       "(?1, ?2, 'Bench extra', 900, 0, 0, ?3, ?3)",
                       group, names.ledger, now));
        // Adds just as many as are missing: with 150 found, the numbers 150 to 199.
        for (size_t i = ids.size(); i < 200; ++i) {
            QM_TRY(
                db.execute("INSERT INTO categories (id, ledger_id, group_id, name, sort_order, "
                           "is_hidden, is_system_category, created_at, updated_at) VALUES "
                           "(?1, ?2, ?3, ?4, ?5, 0, 0, ?6, ?6)",
                           types::ids::new_id(), names.ledger, group, fmt::format("Extra {}", i),
                           static_cast<int64_t>(i), now));
        }
        // Read again and not appended by hand, so the list is in id order with old and new ones
        // mixed.
        QM_TRY(read());
    }
    return ids;
}

std::string assign_arguments(const std::vector<std::string>& ids, int64_t i) {
    nlohmann::json rows = nlohmann::json::array();
    for (size_t k = 0; k < ids.size(); ++k) {
        // Category k gets 10000 + 100k + i + 1: in sample 0 that is 10001, 10101, 10201, and in
        // sample 1 each is one more. No sample repeats the amount before it, so each one is a real
        // change.
        rows.push_back({{"category_id", ids[k]},
                        {"assigned_minor", 10000 + static_cast<int64_t>(k) * 100 + i + 1}});
    }
    return nlohmann::json{
        {"ledger_id", names.ledger}, {"month", "2024-06"}, {"dry_run", false}, {"rows", rows}}
        .dump();
}

Case assign_tool_case() {
    auto ids = std::make_shared<std::vector<std::string>>();
    auto rig = std::make_shared<EndpointRig>();
    return Case{.setup = [rig, ids](Session& s) -> Result<void> {
                    // Categories may have to be inserted here, so this comes before the endpoint
                    // begins to serve the same ledger.
                    QM_TRY_ASSIGN(*ids, assign_categories(s.db()));
                    return rig->start(s);
                },
                .run =
                    [rig, ids](Session&, int64_t i) {
                        return rig->call("set_budget_amounts", assign_arguments(*ids, i));
                    }};
}

// One upsert per category and its budget rows recomputed from the month, and the month's
// summary read before and after.
Case assign_tool_floor_case() {
    auto ids = std::make_shared<std::vector<std::string>>();
    return Case{.setup = [ids](Session& s) -> Result<void> {
                    QM_TRY_ASSIGN(*ids, assign_categories(s.db()));
                    return {};
                },
                .run = [ids](Session& s, int64_t i) -> Result<void> {
                    db::Connection& db = s.db();
                    // The month as it was before the change; the second reading below shows it
                    // afterwards.
                    QM_TRY(floor_budget_month(db, 2024, 6));
                    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
                    const std::string now = types::timestamps::now_iso();
                    for (size_t k = 0; k < ids->size(); ++k) {
                        // The new id is used only if the month has no budget row yet; on a
                        // conflict the existing row keeps its id and takes the new amount.
                        // Activity and available go in as 0 and are worked out by the next
                        // statement.
                        QM_TRY(db.execute(
                            "INSERT INTO budgets (id, ledger_id, category_id, year, month, "
                            "budgeted_minor, activity_minor, available_minor, created_at, "
                            "updated_at) VALUES (?1, ?2, ?3, 2024, 6, ?4, 0, 0, ?5, ?5) ON "
                            "CONFLICT(ledger_id, category_id, year, month) DO UPDATE SET "
                            "budgeted_minor = excluded.budgeted_minor, updated_at = "
                            "excluded.updated_at",
                            types::ids::new_id(), names.ledger, (*ids)[k],
                            10000 + static_cast<int64_t>(k) * 100 + i + 1, now));
                        // Sums the category's rows from June 2024 on and does not rely on stored
                        // sums, and so also covers months that had no budget row before.
                        QM_TRY(floor_rebudget(db, (*ids)[k], 2024, 6));
                    }
                    // Still inside the transaction, where the connection sees its own uncommitted
                    // changes.
                    QM_TRY(floor_budget_month(db, 2024, 6));
                    return tx.commit();
                }};
}

// The statement of statement_import_500 as the assistant sends it.
// The endpoint holds the session's state, so samples are not undone by a fresh copy: each
// sample's new rows carry payees of their own instead.
Result<std::string> import_arguments(db::Connection& db, int64_t sample) {
    // The statement is drawn from the ledger as the last sample left it.
    QM_TRY_ASSIGN(auto input, statement_input(db));
    nlohmann::json rows = nlohmann::json::array();
    for (auto& row : input.rows) {
        // Row 250 of sample 3 becomes "Statement payee 250 #3", which sets it apart from the row
        // 250 of the samples before.
        if (row.payee.starts_with("Statement payee ")) row.payee += fmt::format(" #{}", sample);
        rows.push_back(
            {{"date", row.date}, {"payee", row.payee}, {"amount_minor", row.amount_minor}});
    }
    return nlohmann::json{{"ledger_id", names.ledger},
                          {"account_id", input.account_id},
                          {"dry_run", false},
                          {"acknowledge_warnings", true},
                          {"rows", rows}}
        .dump();
}

Case import_tool_case() {
    auto rig = std::make_shared<EndpointRig>();
    auto arguments = std::make_shared<std::string>();
    return Case{
        .before = [arguments](Session& s, int64_t i) -> Result<void> {
            // Made in `before` and so not timed, unlike the arguments of the other tool cases:
            // building this text includes a query.
            QM_TRY_ASSIGN(*arguments, import_arguments(s.db(), i));
            return {};
        },
        .setup = [rig](Session& s) { return rig->start(s); },
        .run = [rig, arguments](Session&,
                                int64_t) { return rig->call("import_transactions", *arguments); },
        .after = remove_tool_backups};
}

// One benchmark and its floor. The functions build a new Case on each call, so the pointers their
// lambdas share belong to one benchmark and are not carried over to another.
struct Entry {
    std::string name;
    std::string command;  // skipped while the command is not registered
    // An upper bound: run_case stops earlier when its time is used up. Slow cases have small
    // numbers here.
    int64_t max_samples = 20;
    std::function<Case()> make;
    std::function<Case()> make_floor;
};

// ---- The YNAB import and the sample ledger

// A ten-year register export of 40,000 rows (five accounts, transfers in pairs) and its plan.
struct YnabExports {
    // Both files lie beside the ledger and not in the data folder, so main removes them by name at
    // the end.
    fs::path register_path;
    fs::path plan_path;
    // The number of register lines written, without the heading. The floor of the import inserts
    // as many rows.
    uint64_t rows = 0;
};

const YnabExports& ynab_exports() {
    // A static initialized by a lambda: the files are written on the first call, and later calls
    // only return the paths. The size of the run must be settled before that.
    static const YnabExports exports = [] {
        YnabExports made;
        made.register_path = fs::path(source_path.string() + ".ynab-register.scratch.csv");
        made.plan_path = fs::path(source_path.string() + ".ynab-plan.scratch.csv");
        // Ordinary spending uses the first eight, by k % 8. The last two belong to the car loan
        // and the brokerage account, which the execute input names as their transfer categories.
        static const std::vector<std::pair<std::string, std::string>> categories = {
            {"Bills", "Rent"},         {"Bills", "Power"},     {"Bills", "Phone"},
            {"Everyday", "Groceries"}, {"Everyday", "Dining"}, {"Everyday", "Fuel"},
            {"Fun", "Movies"},         {"Fun", "Travel"},      {"Debt", "Car Payment"},
            {"Savings", "Brokerage"}};
        // Begins with the three bytes of the UTF-8 byte order mark, so the parser meets them ahead
        // of the first quote.
        std::string out =
            "\xEF\xBB\xBF\"Account\",\"Flag\",\"Date\",\"Payee\",\"Category Group/"
            "Category\",\"Category Group\",\"Category\",\"Memo\",\"Outflow\","
            "\"Inflow\",\"Cleared\"\n";
        // Writes one line of eleven fields. The sign decides the column: -2500 becomes an outflow
        // of $25.00 with an inflow of $0.00, and a positive amount the other way round. The joint
        // field of group and category gets its ": " only when there is a group.
        auto line = [&](std::string_view account, int y, int m, int d, std::string_view payee,
                        std::string_view group, std::string_view category, int64_t amount) {
            const std::string money =
                fmt::format("${}.{:02}", std::llabs(amount) / 100, std::llabs(amount) % 100);
            out += fmt::format(
                "\"{}\",\"\",\"{:02}/{:02}/{}\",\"{}\",\"{}{}{}\",\"{}\",\"{}\","
                "\"\",\"{}\",\"{}\",\"Cleared\"\n",
                account, m, d, y, payee, group, group.empty() ? "" : ": ", category, group,
                category, amount < 0 ? money : "$0.00", amount < 0 ? "$0.00" : money);
            ++made.rows;
        };
        // Five lines that open the accounts. The loan and the brokerage account have no category.
        line("Checking", 2015, 1, 1, "Starting Balance", "Inflow", "Ready to Assign", 500000);
        line("Savings", 2015, 1, 1, "Starting Balance", "Inflow", "Ready to Assign", 1000000);
        line("Visa", 2015, 1, 1, "Starting Balance", "Inflow", "Ready to Assign", -20000);
        line("Car Loan", 2015, 1, 1, "Starting Balance", "", "", -1500000);
        line("Brokerage", 2015, 1, 1, "Starting Balance", "", "", 800000);
        uint64_t k = 0;
        // A smoke run imports a tenth (see smoke_scaled).
        const uint64_t wanted = smoke ? 4000 : 40000;
        // Eleven steps write thirteen lines, as two of them are transfers with two lines each. The
        // five opening lines, 3076 rounds and seven further steps make exactly 40000.
        while (made.rows < wanted) {
            // Eleven steps share a day, and the calendar has 28 days to a month, so 336 to a year;
            // each date is valid without looking at the month's length. 40000 rows reach day 3076,
            // which lies in the tenth year, 2024.
            const uint64_t day_index = k / 11;
            const int y = 2015 + static_cast<int>(day_index / 336 % 10);
            const int m = static_cast<int>(day_index / 28 % 12) + 1;
            const int d = static_cast<int>(day_index % 28) + 1;
            const auto& [group, category] = categories[k % 8];
            switch (k % 11) {
                case 8:
                    // The two lines of a transfer name each other's accounts, share the date and
                    // have opposite amounts, which is what the pairing goes by later.
                    line("Checking", y, m, d, "Transfer : Savings", "", "", -2500);
                    line("Savings", y, m, d, "Transfer : Checking", "", "", 2500);
                    break;
                case 9:
                    line("Checking", y, m, d, "Transfer : Car Loan", "", "", -3000);
                    line("Car Loan", y, m, d, "Transfer : Checking", "", "", 3000);
                    break;
                case 10:
                    line("Checking", y, m, d, "Employer", "Inflow", "Ready to Assign", 45000);
                    break;
                default:
                    // Every third step is paid by card, the rest from the checking account.
                    line(k % 3 == 0 ? "Visa" : "Checking", y, m, d, "Shop", group, category,
                         -static_cast<int64_t>(500 + k % 4000));
            }
            ++k;
        }
        // A file that cannot be written is not reported here; the read that follows then finds it
        // missing.
        std::FILE* file = std::fopen(made.register_path.c_str(), "wb");
        if (file != nullptr) {
            std::fwrite(out.data(), 1, out.size(), file);
            std::fclose(file);
        }
        std::string plan =
            "\"Month\",\"Category Group/Category\",\"Category Group\",\"Category\","
            "\"Assigned\",\"Activity\",\"Available\"\n";
        static const char* const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        // Ten years of twelve months with ten categories each: 1200 lines, each with the same
        // assigned amount.
        for (int y = 2015; y <= 2024; ++y) {
            for (int m = 0; m < 12; ++m) {
                for (const auto& [group, category] : categories) {
                    plan += fmt::format(
                        "\"{} {}\",\"{}: {}\",\"{}\",\"{}\",\"$250.00\",\"$0.00\","
                        "\"$0.00\"\n",
                        month_names[m], y, group, category, group, category);
                }
            }
        }
        file = std::fopen(made.plan_path.c_str(), "wb");
        if (file != nullptr) {
            std::fwrite(plan.data(), 1, plan.size(), file);
            std::fclose(file);
        }
        return made;
    }();
    return exports;
}

// The first call of all also writes the two export files.
std::string ynab_parse_args(const std::string& ledger) {
    return fmt::format(
        R"({{"ledgerId":{},"registerCsvPath":{},"planCsvPath":{},"dateFormat":"MDY"}})",
        json_text(ledger), json_text(ynab_exports().register_path.string()),
        json_text(ynab_exports().plan_path.string()));
}

// The execute input as the wizard builds it from the parse: rows sorted by kind, transfer
// halves paired by account, counterpart and date.
std::string ynab_execute_input(const nlohmann::json& parsed, const std::string& ledger) {
    // The plan's groups, categories and budgets are passed on as parsed. The accounts are written
    // out here because their types are a choice that the wizard leaves to the user.
    const nlohmann::json& plan = parsed["plan"];
    nlohmann::json input = {{"ledger_id", ledger},
                            {"category_groups", plan["category_groups"]},
                            {"categories", plan["categories"]},
                            {"accounts",
                             {{{"name", "Checking"}, {"detected_type", "cash"}},
                              {{"name", "Savings"}, {"detected_type", "cash"}},
                              {{"name", "Visa"}, {"detected_type", "credit"}},
                              {{"name", "Car Loan"},
                               {"detected_type", "loan"},
                               {"transfer_category_key", "Debt:Car Payment"}},
                              {{"name", "Brokerage"},
                               {"detected_type", "tracking"},
                               {"transfer_category_key", "Savings:Brokerage"}}}},
                            {"transactions", nlohmann::json::array()},
                            {"starting_balances", nlohmann::json::array()},
                            {"transfer_pairs", nlohmann::json::array()},
                            {"unmatched_transfers", nlohmann::json::array()},
                            {"budgets", plan["budgets"]}};
    // The incoming halves, found by account, counterpart and date. The pointers refer into
    // `parsed`, which must stay unchanged until the input is complete. Several transfers of the
    // same day share one list.
    std::map<std::string, std::vector<const nlohmann::json*>> inflows;
    const nlohmann::json& rows = parsed["register"]["transactions"];
    for (const nlohmann::json& row : rows) {
        if (row["is_transfer"] == true && row["amount_minor"].get<int64_t>() > 0) {
            inflows[row["account"].get<std::string>() + "|" +
                    row["transfer_to_account"].get<std::string>() + "|" +
                    row["date"].get<std::string>()]
                .push_back(&row);
        }
    }
    for (const nlohmann::json& row : rows) {
        if (row["is_starting_balance"] == true) {
            input["starting_balances"].push_back(row);
        } else if (row["is_transfer"] == true) {
            // An incoming half is added along with its outgoing one and must not be listed a
            // second time.
            if (row["amount_minor"].get<int64_t>() > 0) continue;
            // The two accounts are swapped against the key above: a transfer from Checking to
            // Savings looks under Savings, then Checking, because that is how its incoming half
            // names itself and its counterpart.
            auto& candidates =
                inflows[row["transfer_to_account"].get<std::string>() + "|" +
                        row["account"].get<std::string>() + "|" + row["date"].get<std::string>()];
            if (candidates.empty()) {
                input["unmatched_transfers"].push_back(row);
            } else {
                // The outgoing half comes first in the pair.
                input["transfer_pairs"].push_back(nlohmann::json::array({row, *candidates.back()}));
                // Taken off the list so that a second transfer of the same day and accounts gets a
                // half of its own.
                candidates.pop_back();
            }
        } else {
            input["transactions"].push_back(row);
        }
    }
    return nlohmann::json{{"input", input}}.dump();
}

Result<std::string> new_pending_ledger(Session& s) {
    // A ledger that has been created for an import but holds none yet. Each import sample gets a
    // new one, so the samples can share one copy of the file.
    return reply_id(
        s.invoke("ledger_create", R"({"input":{"name":"Moved"},"setupMethod":"ynab"})"));
}

Case ynab_parse_case() {
    auto ledger = std::make_shared<std::string>();
    return Case{.setup = [ledger](Session& s) -> Result<void> {
                    // One ledger for all samples, since they only parse.
                    QM_TRY_ASSIGN(*ledger, new_pending_ledger(s));
                    return {};
                },
                .run = [ledger](Session& s, int64_t) -> Result<void> {
                    return ok(s.invoke("import_ynab_parse", ynab_parse_args(*ledger)));
                }};
}

// The floor of parsing: reading both files whole and splitting them into fields.
Case ynab_parse_floor_case() {
    return Case{.run = [](Session&, int64_t) -> Result<void> {
        uint64_t fields = 0;
        for (const fs::path& path : {ynab_exports().register_path, ynab_exports().plan_path}) {
            std::FILE* file = std::fopen(path.c_str(), "rb");
            if (file == nullptr) return fail(ErrorKind::StorageError, "cannot open export");
            std::string text;
            char buffer[1 << 16];
            for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
                text.append(buffer, got);
            }
            std::fclose(file);
            // Each field ends with a comma or a line end, so counting both gives the number of
            // fields: a register line has ten commas and one line end for its eleven fields. That
            // works because the generated fields contain neither.
            fields += static_cast<uint64_t>(std::count(text.begin(), text.end(), ',')) +
                      static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
        }
        benchmark::DoNotOptimize(fields);
        return {};
    }};
}

Result<void> ynab_run_once(Session& s, const std::string& ledger,
                           const domain::imports::ynab::YnabImportData& data) {
    // The lock is held until the function returns, so the whole import runs under it, and taking
    // it counts as timed work.
    auto lock = s.state().lock();
    if (!lock) return std::unexpected(lock.error());
    QM_TRY_ASSIGN(auto result,
                  domain::imports::ynab::execute_ynab_import(lock->db(), ledger, data));
    // The import reports failure in two ways: as an error of the call, and as a result whose
    // success flag is false. Both have to be looked at, or a failed import would pass for a fast
    // one.
    if (!result.success) {
        return fail(ErrorKind::Internal,
                    "import failed: " + (result.errors.empty() ? "" : result.errors.front()));
    }
    return {};
}

// Each sample imports into a new pending ledger; the parse and the input text are made once.
Case ynab_import_case() {
    auto parsed = std::make_shared<nlohmann::json>();
    auto args = std::make_shared<std::string>();
    return Case{.before = [parsed, args](Session& s, int64_t) -> Result<void> {
                    QM_TRY_ASSIGN(std::string ledger, new_pending_ledger(s));
                    // A default JSON value is null, which marks the first sample. The export is
                    // parsed once and reused; the execute text is put together again for each
                    // sample because it contains the new ledger's id.
                    if (parsed->is_null()) {
                        QM_TRY_ASSIGN(std::string reply,
                                      s.invoke("import_ynab_parse", ynab_parse_args(ledger)));
                        *parsed = nlohmann::json::parse(reply);
                    }
                    *args = ynab_execute_input(*parsed, ledger);
                    return {};
                },
                .run = [args](Session& s, int64_t) -> Result<void> {
                    QM_TRY_ASSIGN(std::string reply, s.invoke("import_ynab_execute", *args));
                    // The command can answer properly and still report that the import failed, so
                    // the reply itself is searched.
                    if (reply.find("\"success\":true") == std::string::npos) {
                        return fail(ErrorKind::Internal, "import failed: " + reply.substr(0, 300));
                    }
                    return {};
                }};
}

// The floor of the import: the same number of transaction rows inserted with one prepared
// statement of 128 rows in one transaction, running balances computed on the way.
Case ynab_import_floor_case() {
    auto account = std::make_shared<std::string>();
    return Case{
        .before = [account](Session& s, int64_t) -> Result<void> {
            // The account is made before the timing starts; what is left to measure is the
            // insertion of the rows.
            QM_TRY_ASSIGN(std::string ledger, new_pending_ledger(s));
            *account = types::ids::new_id();
            QM_TRY(s.db().execute(
                "INSERT INTO accounts (id, ledger_id, name, account_type, created_at, "
                "updated_at) VALUES (?1, ?2, 'Checking', 'cash', 'x', 'x')",
                *account, ledger));
            return {};
        },
        .run = [account](Session& s, int64_t) -> Result<void> {
            db::Connection& db = s.db();
            QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
            QM_TRY_ASSIGN(std::string ledger,
                          query_text(db, "SELECT ledger_id FROM accounts WHERE id = ?1", *account));
            // Four values per row are bound, 512 in all; the others are constants in the text.
            constexpr uint64_t per_statement = 128;
            std::string sql =
                "INSERT INTO transactions (id, ledger_id, account_id, payee, amount_minor, date, "
                "budget_impact, running_balance_minor, created_at, updated_at) VALUES ";
            for (uint64_t i = 0; i < per_statement; ++i) {
                sql += i == 0 ? "" : ",";
                sql += "(?, ?, ?, 'Shop', -100, '2020-01-01', 0, ?, 'x', 'x')";
            }
            QM_TRY_ASSIGN(db::Statement many, db.prepare(sql));
            int64_t balance = 0;
            uint64_t i = 0;
            // Goes on while a full group still fits: 40000 rows make 312 groups, which is 39936
            // rows, and the loop after it inserts the other 64 singly.
            for (; i + per_statement <= ynab_exports().rows; i += per_statement) {
                int index = 1;
                for (uint64_t k = 0; k < per_statement; ++k) {
                    // Each row takes 100 off, so the balance is known without a read and no walk
                    // has to follow.
                    balance -= 100;
                    many.bind(index++, types::ids::new_id());
                    many.bind(index++, ledger);
                    many.bind(index++, *account);
                    many.bind(index++, balance);
                }
                QM_TRY(many.run());
                many.reset();
            }
            for (; i < ynab_exports().rows; ++i) {
                balance -= 100;
                QM_TRY(
                    db.execute("INSERT INTO transactions (id, ledger_id, account_id, payee, "
                               "amount_minor, date, budget_impact, running_balance_minor, "
                               "created_at, updated_at) VALUES (?1, ?2, ?3, 'Shop', -100, "
                               "'2020-01-01', 0, ?4, 'x', 'x')",
                               types::ids::new_id(), ledger, *account, balance));
            }
            return tx.commit();
        }};
}

// The import alone, without the command's snapshot: the rows per second of the engine. The
// parse and the input are made once, untimed; each sample imports into a new pending ledger.
Case ynab_rows_case() {
    auto data = std::make_shared<domain::imports::ynab::YnabImportData>();
    auto ledger = std::make_shared<std::string>();
    return Case{.before = [data, ledger](Session& s, int64_t) -> Result<void> {
                    QM_TRY_ASSIGN(*ledger, new_pending_ledger(s));
                    // Empty until the first sample has filled it. The data carries no ledger that
                    // matters later, as the ledger of each sample is passed to the import
                    // separately.
                    if (data->transactions.empty()) {
                        QM_TRY_ASSIGN(std::string reply,
                                      s.invoke("import_ynab_parse", ynab_parse_args(*ledger)));
                        const nlohmann::json args = nlohmann::json::parse(
                            ynab_execute_input(nlohmann::json::parse(reply), *ledger));
                        domain::imports::ynab::YnabExecuteInput input;
                        // read_value returns an error text when the input does not fit the type,
                        // and nothing when it does.
                        if (auto error = json::read_value(args["input"], input)) {
                            return fail(ErrorKind::Internal, *error);
                        }
                        *data = domain::imports::ynab::to_import_data(std::move(input));
                    }
                    return {};
                },
                .run = [data, ledger](Session& s, int64_t) -> Result<void> {
                    return ynab_run_once(s, *ledger, *data);
                }};
}

// A plan of `groups` groups of one category each, assigned in January and February 2024, with
// 2,000 register rows on one cash account spread over the categories: the groups dominate.
domain::imports::ynab::YnabImportData ynab_plan_data(int groups) {
    domain::imports::ynab::YnabImportData data;
    for (int g = 0; g < groups; ++g) {
        // Five digits with leading zeros, so that sorting by name gives the same order as by
        // number.
        std::string group = fmt::format("Group {:05}", g);
        data.categories[group] = {fmt::format("Category {:05}", g)};
        data.category_groups.push_back(std::move(group));
    }
    data.accounts.push_back({.name = "Checking", .account_type = "cash"});
    data.starting_balances.push_back({.row_number = 2,
                                      .account = "Checking",
                                      .date = "2024-01-01",
                                      .payee = "Starting Balance",
                                      .category_group = "Inflow",
                                      .category = "Ready to Assign",
                                      .amount_minor = 500000,
                                      .is_starting_balance = true,
                                      .is_inflow = true});
    for (int i = 0; i < 2000; ++i) {
        // 7919 is a prime that shares no factor with the group counts used here, so the rows jump
        // about the categories and do not come in order. With 1000 groups each gets two of the
        // 2000 rows; with 4000 groups the rows fall in 2000 different ones.
        const int g = i * 7919 % groups;
        data.transactions.push_back(
            {.row_number = static_cast<uint64_t>(i) + 3,
             .account = "Checking",
             .date = fmt::format("2024-{:02}-{:02}", 1 + i % 12, 1 + i % 28),
             .payee = fmt::format("Shop {}", i % 100),
             .category_group = fmt::format("Group {:05}", g),
             .category = fmt::format("Category {:05}", g),
             .amount_minor = -(500 + i % 4000)});
    }
    for (int g = 0; g < groups; ++g) {
        // Two budget entries per group, so the number of budget rows grows with the groups while
        // that of the transactions stays at 2000.
        for (int32_t month : {1, 2}) {
            data.budgets.push_back({.category_group = fmt::format("Group {:05}", g),
                                    .category = fmt::format("Category {:05}", g),
                                    .year = 2024,
                                    .month = month,
                                    .budgeted_minor = 1000 + g});
        }
    }
    return data;
}

Case ynab_plan_case(int groups) {
    // Made when the case is built, before any sample, and only read afterwards.
    auto data = std::make_shared<domain::imports::ynab::YnabImportData>(ynab_plan_data(groups));
    auto ledger = std::make_shared<std::string>();
    return Case{.before = [ledger](Session& s, int64_t) -> Result<void> {
                    QM_TRY_ASSIGN(*ledger, new_pending_ledger(s));
                    return {};
                },
                .run = [data, ledger](Session& s, int64_t) -> Result<void> {
                    return ynab_run_once(s, *ledger, *data);
                }};
}

// The plan's least work: its groups, categories, register rows and budget rows, each table
// written with one prepared statement in one transaction, the balances summed on the way.
Case ynab_plan_floor_case(int groups) {
    // The same data as the engine gets, so both insert the same plan.
    auto data = std::make_shared<domain::imports::ynab::YnabImportData>(ynab_plan_data(groups));
    auto ledger = std::make_shared<std::string>();
    return Case{
        .before = [ledger](Session& s, int64_t) -> Result<void> {
            QM_TRY_ASSIGN(*ledger, new_pending_ledger(s));
            return {};
        },
        .run = [data, ledger](Session& s, int64_t) -> Result<void> {
            db::Connection& db = s.db();
            const std::string now = types::timestamps::now_iso();
            QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
            QM_TRY_ASSIGN(db::Statement group,
                          db.prepare("INSERT INTO category_groups (id, ledger_id, name, "
                                     "sort_order, is_hidden, is_system_category_group, "
                                     "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 0, 0, ?5, "
                                     "?5)"));
            QM_TRY_ASSIGN(db::Statement category,
                          db.prepare("INSERT INTO categories (id, ledger_id, group_id, name, "
                                     "sort_order, is_hidden, is_system_category, created_at, "
                                     "updated_at) VALUES (?1, ?2, ?3, ?4, 0, 0, 0, ?5, ?5)"));
            // From a group's name to its one category's id. Rows and budgets name their group, so
            // this spares a query for each of them.
            std::map<std::string, std::string> category_ids;
            int32_t order = 1;
            for (const std::string& name : data->category_groups) {
                const std::string group_id = types::ids::new_id();
                group.bind_all(group_id, *ledger, name, order++, now);
                QM_TRY(group.run());
                group.reset();
                const std::string category_id = types::ids::new_id();
                // The generated plan has one category to a group, so the first is the only one.
                const std::string& category_name = data->categories.at(name).front();
                category.bind_all(category_id, *ledger, group_id, category_name, now);
                QM_TRY(category.run());
                category.reset();
                category_ids[name] = category_id;
            }
            const std::string account = types::ids::new_id();
            QM_TRY(
                db.execute("INSERT INTO accounts (id, ledger_id, name, account_type, "
                           "created_at, updated_at) VALUES (?1, ?2, 'Checking', 'cash', ?3, "
                           "?3)",
                           account, *ledger, now));
            QM_TRY_ASSIGN(db::Statement row,
                          db.prepare("INSERT INTO transactions (id, ledger_id, account_id, "
                                     "category_id, payee, amount_minor, date, budget_impact, "
                                     "running_balance_minor, created_at, updated_at) VALUES (?1, "
                                     "?2, ?3, ?4, ?5, ?6, ?7, 1, ?8, ?9, ?9)"));
            int64_t balance = 0;
            for (const auto& txn : data->transactions) {
                // The rows are inserted in the order of the list, and each stores the sum so far,
                // with no later correction.
                balance += txn.amount_minor;
                row.bind_all(types::ids::new_id(), *ledger, account,
                             category_ids.at(*txn.category_group), txn.payee, txn.amount_minor,
                             txn.date, balance, now);
                QM_TRY(row.run());
                row.reset();
            }
            QM_TRY_ASSIGN(db::Statement budget,
                          db.prepare("INSERT INTO budgets (id, ledger_id, category_id, year, "
                                     "month, budgeted_minor, activity_minor, available_minor, "
                                     "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, "
                                     "0, ?7, ?7)"));
            for (const auto& entry : data->budgets) {
                budget.bind_all(types::ids::new_id(), *ledger,
                                category_ids.at(entry.category_group), entry.year, entry.month,
                                entry.budgeted_minor, now);
                QM_TRY(budget.run());
                budget.reset();
            }
            // After the last insert and before the commit, so that no notes of the triggers are
            // left in the stored result.
            QM_TRY(floor_clear_notes(db));
            return tx.commit();
        }};
}

Case sample_ledger_case() {
    return Case{.run = [](Session& s, int64_t) -> Result<void> {
        // Each sample adds another ledger to the same copy. Nothing is undone, as the ledgers do
        // not touch each other's rows.
        return ok(s.invoke("ledger_create_sample", R"({"input":{"name":"Demo"}})"));
    }};
}

// The floor of the sample ledger: its row count inserted in one transaction.
Case sample_ledger_floor_case() {
    return Case{.run = [](Session& s, int64_t) -> Result<void> {
        db::Connection& db = s.db();
        // Called before the transaction is opened, so that the command's own writes are not made
        // inside it. Creating the ledger is counted, as the real command has to do it too.
        QM_TRY_ASSIGN(std::string ledger,
                      reply_id(s.invoke("ledger_create",
                                        R"({"input":{"name":"Floor"},"setupMethod":"ynab"})")));
        const std::string account = types::ids::new_id();
        QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
        QM_TRY(
            db.execute("INSERT INTO accounts (id, ledger_id, name, account_type, created_at, "
                       "updated_at) VALUES (?1, ?2, 'Checking', 'cash', 'x', 'x')",
                       account, ledger));
        for (int i = 0; i < 650; ++i) {
            QM_TRY(
                db.execute("INSERT INTO transactions (id, ledger_id, account_id, payee, "
                           "amount_minor, date, budget_impact, running_balance_minor, "
                           "created_at, updated_at) VALUES (?1, ?2, ?3, 'Shop', -100, "
                           "'2020-01-01', 0, 0, 'x', 'x')",
                           types::ids::new_id(), ledger, account));
        }
        return tx.commit();
    }};
}

// The list in the order in which the benchmarks are registered. Each entry gives a name, the
// command it needs or an empty text, the most samples to take, and two functions for the case and
// its floor. Nothing is run while the list is built, so the lambdas may rely on files and names
// that are read later.
std::vector<Entry> entries() {
    std::vector<Entry> list;
    list.push_back({"create_today", "transaction_create_regular", 30,
                    [] { return create_case(ledger_today); },
                    [] { return create_floor_case(ledger_today); }});
    list.push_back({"create_backdated_9y", "transaction_create_regular", 8,
                    [] { return create_case(nine_years_back); },
                    [] { return create_floor_case(nine_years_back); }});
    list.push_back(
        {"edit_amount_5y", "transaction_update_regular", 10,
         [] {
             // Even samples store the amount less 1000 and odd ones put it back, so the undo is
             // itself a timed sample.
             return command_case("transaction_update_regular", [](int64_t i) {
                 return fmt::format(
                     R"({{"ledgerId":{},"id":{},"input":{{"amount_minor":{}}}}})",
                     json_text(names.ledger), json_text(names.five_year_row),
                     alternate(i, names.five_year_amount - 1000, names.five_year_amount));
             });
         },
         [] {
             return sql_case([](db::Connection& db, int64_t i) -> Result<void> {
                 QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
                 // The difference to what is stored now, which has to go with the amount below:
                 // sample 0 goes down by 1000, and sample 1 comes back up.
                 const int64_t delta = alternate(i, -1000, 1000);
                 QM_TRY(
                     db.execute("UPDATE transactions SET amount_minor = ?2, updated_at "
                                "= ?3 WHERE id = ?1",
                                names.five_year_row,
                                alternate(i, names.five_year_amount - 1000, names.five_year_amount),
                                types::timestamps::now_iso()));
                 // Inclusive, because the edited row stays in place and its own balance moves too.
                 QM_TRY(
                     floor_shift_balances(db, names.checking,
                                          RowPlace{names.five_year_date, names.five_year_created_at,
                                                   names.five_year_row},
                                          true, delta));
                 auto [y, m] = year_month(names.five_year_date);
                 // The activity of the row's month changes by the same difference, and later
                 // months follow through the carry.
                 QM_TRY(floor_shift_budget(db, names.five_year_category, y, m, delta));
                 QM_TRY(tx.commit());
                 return floor_announce(db, names.checking);
             });
         }});
    list.push_back({"budget_month", "budget_get_month", 50,
                    [] {
                        return command_case("budget_get_month", [](int64_t) {
                            return fmt::format(R"({{"ledgerId":{},"year":2024,"month":12}})",
                                               json_text(names.ledger));
                        });
                    },
                    [] {
                        return sql_case([](db::Connection& db, int64_t) {
                            return floor_budget_month(db, 2024, 12);
                        });
                    }});
    list.push_back(
        {"budget_month_range_3", "budget_get_month_range", 30,
         [] {
             return command_case("budget_get_month_range", [](int64_t) {
                 return fmt::format(
                     R"({{"ledgerId":{},"input":{{"start_year":2024,"start_month":10,"end_year":2024,"end_month":12}}}})",
                     json_text(names.ledger));
             });
         },
         [] {
             return sql_case([](db::Connection& db, int64_t) -> Result<void> {
                 // Three separate months, each with its own listing of the categories.
                 for (int32_t m = 10; m <= 12; ++m) QM_TRY(floor_budget_month(db, 2024, m));
                 return {};
             });
         }});
    // Paging back through the budget: every month of the ten years in turn, newest
    // first.
    list.push_back(
        {"budget_every_month_120", "budget_get_month", 5,
         [] {
             return Case{.run = [](Session& s, int64_t) -> Result<void> {
                 // Year and month are folded into one number so that counting down crosses the
                 // turn of the year: 2024 * 12 + 11 is 24299 and stands for December 2024, and
                 // 2015 * 12 is 24180 and stands for January 2015, which makes 120 months. All 120
                 // calls together are one sample.
                 for (int32_t index = 2024 * 12 + 11; index >= 2015 * 12; --index) {
                     QM_TRY(ok(s.invoke(
                         "budget_get_month",
                         fmt::format(R"({{"ledgerId":{},"year":{},"month":{}}})",
                                     json_text(names.ledger), index / 12, index % 12 + 1))));
                 }
                 return {};
             }};
         },
         [] {
             return sql_case([](db::Connection& db, int64_t) -> Result<void> {
                 for (int32_t index = 2024 * 12 + 11; index >= 2015 * 12; --index) {
                     QM_TRY(floor_budget_month(db, index / 12, index % 12 + 1));
                 }
                 return {};
             });
         }});
    list.push_back(
        {"budget_update_2015_01", "budget_update_amount", 20,
         [] {
             // The first month of the ledger, so that the change runs through all 120 months. Two
             // amounts alternate to make each call a change.
             return command_case("budget_update_amount", [](int64_t i) {
                 return fmt::format(
                     R"({{"ledgerId":{},"categoryId":{},"year":2015,"month":1,"budgetedMinor":{}}})",
                     json_text(names.ledger), json_text(names.utilities),
                     alternate(i, 12345, 23456));
             });
         },
         [] {
             return sql_case([](db::Connection& db, int64_t i) -> Result<void> {
                 QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
                 const int64_t amount = alternate(i, 12345, 23456);
                 // Stored first, because the walk takes the month's budgeted amount from this row.
                 // The activity does not change, so its difference is 0.
                 QM_TRY(
                     db.execute("UPDATE budgets SET budgeted_minor = ?3 WHERE ledger_id = ?1 "
                                "AND category_id = ?2 AND year = 2015 AND month = 1",
                                names.ledger, names.utilities, amount));
                 QM_TRY(floor_shift_budget(db, names.utilities, 2015, 1, 0));
                 return tx.commit();
             });
         }});
    // The three lists differ only in these values, so one loop builds them. The account is a yes
    // or no and not an id, which keeps the name lookup until the case runs.
    struct RegisterCase {
        const char* name;
        bool account;
        const char* search;
        int64_t page;
    };
    for (RegisterCase r : {RegisterCase{"register_first_page", true, nullptr, 1},
                           RegisterCase{"register_page_500", true, nullptr, 500},
                           RegisterCase{"register_search_ledger", false, "Grocers", 1}}) {
        // Lambdas are used so that the optional values are made inside each call. They copy r, as
        // the loop's variable is gone by the time a benchmark runs.
        auto account = [r]() -> std::optional<std::string> {
            return r.account ? std::optional(names.checking) : std::nullopt;
        };
        auto search = [r]() -> std::optional<std::string> {
            return r.search ? std::optional<std::string>(r.search) : std::nullopt;
        };
        list.push_back({r.name, "transaction_list", 30,
                        [=] {
                            return command_case("transaction_list", [=](int64_t) {
                                return register_args(account(), search(), r.page);
                            });
                        },
                        [=] {
                            return sql_case([=](db::Connection& db, int64_t) {
                                return floor_register(db, account(), search(), r.page);
                            });
                        }});
    }
    // What the register reads when an account is opened: every row of the 40,000-row account in
    // one reply.
    list.push_back({"register_whole_account", "transaction_list", 10,
                    [] {
                        // No page is asked for, which makes the command return the whole account.
                        return command_case("transaction_list", [](int64_t) {
                            return fmt::format(R"({{"ledgerId":{},"accountId":{}}})",
                                               json_text(names.ledger), json_text(names.checking));
                        });
                    },
                    [] { return sql_case(floor_whole_account); }});
    // The same rows in the compact form the register reads, and what it reads after a change:
    // the delta since its last read, after a row dated on the last day and after one dated nine
    // years back (whose later balances all move).
    list.push_back({"register_whole_account_compact", "transaction_list", 10,
                    [] {
                        // The same request with "compact" added. Its floor is the same as for the
                        // full form, so the two can be compared directly.
                        return command_case("transaction_list", [](int64_t) {
                            return fmt::format(R"({{"ledgerId":{},"accountId":{},"compact":true}})",
                                               json_text(names.ledger), json_text(names.checking));
                        });
                    },
                    [] { return sql_case(floor_whole_account); }});
    // The whole ledger, as the all-accounts register reads it and as the reports do.
    list.push_back({"register_whole_ledger_compact", "transaction_list", 5,
                    [] {
                        return command_case("transaction_list", [](int64_t) {
                            return fmt::format(R"({{"ledgerId":{},"compact":true}})",
                                               json_text(names.ledger));
                        });
                    },
                    [] { return sql_case(floor_whole_ledger); }});
    list.push_back({"report_rows_whole_ledger", "transaction_report_rows", 10,
                    [] {
                        return command_case("transaction_report_rows", [](int64_t) {
                            return fmt::format(R"({{"ledgerId":{}}})", json_text(names.ledger));
                        });
                    },
                    [] { return sql_case(floor_whole_ledger); }});
    // The floor runs through the same function with the flag set, so that its preparation, too,
    // goes through the real create command.
    list.push_back({"register_changes_after_create_today", "transaction_changes", 20,
                    [] { return changes_case(ledger_today, false); },
                    [] { return changes_case(ledger_today, true); }});
    list.push_back({"register_changes_after_create_9y", "transaction_changes", 10,
                    [] { return changes_case(nine_years_back, false); },
                    [] { return changes_case(nine_years_back, true); }});
    list.push_back(
        {"account_list", "account_list", 50,
         [] {
             return command_case("account_list", [](int64_t) {
                 return fmt::format(R"({{"ledgerId":{}}})", json_text(names.ledger));
             });
         },
         [] {
             return sql_case([](db::Connection& db, int64_t) -> Result<void> {
                 QM_TRY_ASSIGN(db::Statement accounts,
                               db.prepare_cached("SELECT id, ledger_id, name, account_type, "
                                                 "closed_at, transfer_category_id, created_at, "
                                                 "updated_at FROM accounts WHERE ledger_id = ?1 "
                                                 "ORDER BY created_at"));
                 accounts.bind(1, names.ledger);
                 // The ids are collected first and the sums run afterwards, with one statement
                 // that is bound anew for each account.
                 std::vector<std::string> ids;
                 while (true) {
                     QM_TRY_ASSIGN(bool row, accounts.step());
                     if (!row) break;
                     QM_TRY_ASSIGN(std::string id, accounts.text(0));
                     ids.push_back(std::move(id));
                 }
                 accounts.reset();
                 QM_TRY_ASSIGN(db::Statement sum,
                               db.prepare_cached("SELECT SUM(amount_minor) FROM transactions "
                                                 "WHERE ledger_id = ?1 AND account_id = ?2"));
                 for (const std::string& id : ids) {
                     sum.bind_all(names.ledger, id);
                     QM_TRY(read_all(sum));
                 }
                 return {};
             });
         }});
    list.push_back(
        {"payee_suggestions_2_letters", "transaction_payee_suggestions", 30,
         [] {
             return command_case("transaction_payee_suggestions", [](int64_t) {
                 return fmt::format(R"({{"ledgerId":{},"search":"ma","limit":12}})",
                                    json_text(names.ledger));
             });
         },
         [] {
             // One pass over the ledger's rows by payee text with their counts and
             // latest dates and entries; the matching texts are picked from those few
             // sums.
             return sql_case([](db::Connection& db, int64_t) -> Result<void> {
                 QM_TRY_ASSIGN(
                     db::Statement stmt,
                     db.prepare_cached("SELECT payee, COUNT(*), MAX(date), MAX(created_at) FROM "
                                       "transactions WHERE ledger_id = ?1 AND transfer_pair_id IS "
                                       "NULL GROUP BY payee"));
                 stmt.bind(1, names.ledger);
                 std::vector<std::pair<int64_t, std::string>> matching;
                 while (true) {
                     QM_TRY_ASSIGN(bool row, stmt.step());
                     if (!row) break;
                     QM_TRY_ASSIGN(std::string payee, stmt.text(0));
                     QM_TRY_ASSIGN(int64_t count, stmt.i64(1));
                     // Compared in lower case, while the text itself is kept as stored. A payee
                     // matches at its beginning or at the start of a later word, so "Maple
                     // Grocers" and "Corner Market" both fit "ma".
                     std::string lower = payee;
                     for (char& c : lower) c = static_cast<char>(std::tolower(c));
                     if (lower.starts_with("ma") || lower.find(" ma") != std::string::npos)
                         matching.emplace_back(count, std::move(payee));
                 }
                 stmt.reset();
                 // Sorting through reverse iterators puts the largest first: the most frequent
                 // payees lead, and equal counts are ordered by text, descending.
                 std::sort(matching.rbegin(), matching.rend());
                 // The same limit of 12 as the command is given.
                 if (matching.size() > 12) matching.resize(12);
                 benchmark::DoNotOptimize(matching);
                 return {};
             });
         }});
    list.push_back(
        {"bulk_delete_500", "transaction_bulk_delete", 5,
         [] {
             // Deleted rows cannot be brought back by a simple inverse command, so each sample
             // starts from a new copy.
             return command_case(
                 "transaction_bulk_delete",
                 [](int64_t) {
                     return fmt::format(R"({{"ledgerId":{},"transactionIds":{}}})",
                                        json_text(names.ledger), id_list(names.bulk_rows));
                 },
                 Undo::Copy);
         },
         [] {
             return sql_case(
                 [](db::Connection& db, int64_t) { return floor_bulk_delete(db, names.bulk_rows); },
                 Undo::Copy);
         }});
    list.push_back(
        {"bulk_update_500", "transaction_bulk_update", 6,
         [] {
             return command_case("transaction_bulk_update", [](int64_t i) {
                 // The first target in even samples, the second in odd ones. The rows thus always
                 // change category, and no copy is needed.
                 nlohmann::json input = {
                     {"transaction_ids", names.bulk_rows},
                     {"category_id", i % 2 == 0 ? names.bulk_target_a : names.bulk_target_b}};
                 return nlohmann::json{{"ledgerId", names.ledger}, {"input", input}}.dump();
             });
         },
         [] {
             return sql_case([](db::Connection& db, int64_t i) {
                 return floor_bulk_update(db, names.bulk_rows,
                                          i % 2 == 0 ? names.bulk_target_a : names.bulk_target_b);
             });
         }});
    list.push_back(
        {"account_delete_card", "account_delete", 4,
         [] {
             // Needs a fresh copy, as the account and the other halves of its transfers are gone
             // after one sample.
             return command_case(
                 "account_delete",
                 [](int64_t) { return fmt::format(R"({{"id":{}}})", json_text(names.card_alpha)); },
                 Undo::Copy);
         },
         [] {
             return sql_case([](db::Connection& db,
                                int64_t) { return floor_account_delete(db, names.card_alpha); },
                             Undo::Copy);
         }});
    list.push_back({"category_delete_reassign", "category_delete", 5,
                    [] {
                        // The rows of the one category end up in the other and could not be told
                        // apart afterwards, so this case copies the ledger, too.
                        return command_case(
                            "category_delete",
                            [](int64_t) {
                                return fmt::format(R"({{"id":{},"reassignToCategoryId":{}}})",
                                                   json_text(names.groceries),
                                                   json_text(names.dining));
                            },
                            Undo::Copy);
                    },
                    [] {
                        return sql_case(
                            [](db::Connection& db, int64_t) {
                                return floor_category_delete(db, names.groceries, names.dining);
                            },
                            Undo::Copy);
                    }});
    list.push_back(
        {"bulk_historical_avg_12m", "budget_bulk_calculate_historical", 5,
         [] {
             return command_case(
                 "budget_bulk_calculate_historical",
                 [](int64_t) {
                     return fmt::format(
                         R"({{"ledgerId":{},"calculationType":"avg_spent_12m","year":2024,"month":12}})",
                         json_text(names.ledger));
                 },
                 Undo::Copy);
         },
         [] {
             return sql_case([](db::Connection& db, int64_t) { return floor_bulk_average(db); },
                             Undo::Copy);
         }});
    list.push_back({"rename_checking", "account_update", 10,
                    [] {
                        // Two names in turn. The other benchmarks are not affected: they have
                        // copies of their own and use the account's id.
                        return command_case("account_update", [](int64_t i) {
                            return fmt::format(
                                R"({{"id":{},"input":{{"name":{}}}}})", json_text(names.checking),
                                json_text(i % 2 == 0 ? "Everyday Checking" : "Main Checking"));
                        });
                    },
                    [] {
                        return sql_case([](db::Connection& db, int64_t i) {
                            return floor_rename(db, names.checking,
                                                i % 2 == 0 ? "Everyday Checking" : "Main Checking");
                        });
                    }});
    list.push_back({"recurring_materialize_100", "recurring_transaction_materialize_due", 8,
                    [] { return materialize_case(0); }, [] { return materialize_floor_case(); }});
    list.push_back({"recurring_materialize_100_after_2000", "recurring_transaction_materialize_due",
                    5, [] { return materialize_case(2000); },
                    [] { return materialize_floor_case(); }});
    list.push_back(
        {"recurring_list", "recurring_transaction_list", 30,
         [] {
             // Both sides get the 60 rules through the same wrapper, so the command and its floor
             // list the same data.
             return with_listed_rules(command_case("recurring_transaction_list", [](int64_t) {
                 return fmt::format(R"({{"ledgerId":{}}})", json_text(names.ledger));
             }));
         },
         [] {
             return with_listed_rules(sql_case([](db::Connection& db, int64_t) -> Result<void> {
                 QM_TRY_ASSIGN(
                     db::Statement rules,
                     db.prepare_cached("SELECT r.*, s.name, s.closed_at, d.name, d.closed_at, "
                                       "c.name FROM "
                                       "recurring_transactions r JOIN accounts s ON s.id = "
                                       "r.source_account_id "
                                       "LEFT JOIN accounts d ON d.id = "
                                       "r.destination_account_id LEFT JOIN "
                                       "categories c ON c.id = r.category_id WHERE "
                                       "r.ledger_id = ?1 AND "
                                       "r.stopped_at IS NULL ORDER BY r.next_date, r.id"));
                 rules.bind(1, names.ledger);
                 return read_all(rules);
             }));
         }});
    list.push_back(
        {"loan_interest_materialize_10y", "loan_interest_recalculate_apply", 10,
         [] {
             // The interest is configured in `before` and not in `setup`, because each sample's
             // copy begins without it.
             return Case{
                 .before = [](Session& s, int64_t) { return configure_mortgage_interest(s); },
                 .run = [](Session& s, int64_t) -> Result<void> {
                     return ok(
                         s.invoke("loan_interest_recalculate_apply", materialize_mortgage_args()));
                 },
                 .undo = Undo::Copy};
         },
         [] {
             return Case{
                 .before = [](Session& s, int64_t) { return configure_mortgage_interest(s); },
                 .run = [](Session& s, int64_t) { return floor_materialize_mortgage(s.db()); },
                 .undo = Undo::Copy};
         }});
    list.push_back(
        {"loan_interest_refresh_backdated", "loan_interest_refresh", 10,
         [] {
             // The order makes the case: the interest is first applied for all months, and the
             // payment then comes in behind it, so that the stored months are out of date when the
             // refresh begins.
             return Case{.before = [](Session& s, int64_t) -> Result<void> {
                             QM_TRY(configure_mortgage_interest(s));
                             QM_TRY(ok(s.invoke("loan_interest_recalculate_apply",
                                                materialize_mortgage_args())));
                             QM_TRY(backdated_mortgage_payment(s));
                             fix_loan_today();
                             return {};
                         },
                         .run = [](Session& s, int64_t) -> Result<void> {
                             return ok(s.invoke(
                                 "loan_interest_refresh",
                                 fmt::format(R"({{"accountId":{}}})", json_text(names.mortgage))));
                         },
                         .after = [](Session&, int64_t) -> Result<void> {
                             // Clears the date set in `before`. It applies to the whole process,
                             // and a benchmark that follows would otherwise work with it.
                             types::timestamps::set_today_for_tests(std::nullopt);
                             return {};
                         },
                         .undo = Undo::Copy};
         },
         [] {
             // Needs no date set: the months of the floor are fixed by loan_months and do not
             // depend on today.
             return Case{.before = [](Session& s, int64_t) -> Result<void> {
                             QM_TRY(configure_mortgage_interest(s));
                             QM_TRY(ok(s.invoke("loan_interest_recalculate_apply",
                                                materialize_mortgage_args())));
                             return backdated_mortgage_payment(s);
                         },
                         .run = [](Session& s, int64_t) { return floor_refresh_mortgage(s.db()); },
                         .undo = Undo::Copy};
         }});
    // The assistant's schedule of a year on the ledger with its 60 rules and ten years of
    // mortgage interest: half a year posted, half a year upcoming and projected.
    list.push_back(
        {"schedule_list_year", "", 20,
         [] {
             return Case{.setup = schedule_setup, .run = [](Session& s, int64_t) -> Result<void> {
                             QM_TRY_ASSIGN(auto rows, domain::reports::scheduled::list_scheduled(
                                                          s.db(), names.ledger, std::nullopt,
                                                          "2024-07-01", "2025-06-30"));
                             // A check on the result's size. The 60 rules are monthly and begin in
                             // January 2025, so the six months to the end of June give 360
                             // entries, and the mortgage adds to them. Fewer would mean that the
                             // setup did not take.
                             if (rows.size() < 360)
                                 return fail(ErrorKind::Internal, "too few rows");
                             return {};
                         }};
         },
         [] {
             return Case{.setup = schedule_setup,
                         .run = [](Session& s, int64_t) { return floor_schedule_reads(s.db()); }};
         }});
    list.push_back({"open_database", "", 30,
                    [] {
                        // Opens a second connection to the session's file while the first stays
                        // open. Migrations have been run on the file already, so what is measured
                        // is finding that nothing is left to do.
                        return Case{.run = [](Session& s, int64_t) -> Result<void> {
                            QM_TRY_ASSIGN(db::Connection db,
                                          db::connection::open_connection(s.path()));
                            QM_TRY(db::migrations::run_all(db));
                            // Closing is part of the time, and an error from it fails the sample.
                            return db.close();
                        }};
                    },
                    [] {
                        return Case{.run = [](Session& s, int64_t) -> Result<void> {
                            // A plain open and one query for the newest migration, the least that
                            // tells whether the schema is up to date.
                            QM_TRY_ASSIGN(db::Connection db, db::Connection::open(s.path()));
                            QM_TRY(query_int(db, "SELECT MAX(version) FROM schema_migrations"));
                            return db.close();
                        }};
                    }});
    list.push_back({"backup_now", "app_backup_now", 5, [] { return backup_case(); },
                    [] { return backup_floor_case(); }});
    list.push_back({"restore_backup", "app_restore_from_backup", 5, [] { return restore_case(); },
                    [] { return restore_floor_case(); }});
    list.push_back({"export_data", "app_export_data", 5, [] { return export_case(); },
                    [] { return export_floor_case(); }});

    // The assistant endpoint: one tools/call through real HTTP beside the same tool in process.
    auto month_arguments = [] {
        // Used for the endpoint and the direct call alike, so both tools get the same request.
        return fmt::format(R"({{"ledger_id":{},"month":"2024-06"}})", json_text(names.ledger));
    };
    auto transactions_arguments = [] {
        return fmt::format(R"({{"ledger_id":{},"limit":200}})", json_text(names.ledger));
    };
    list.push_back(
        {"mcp_get_budget_month", "", 50,
         [=] { return endpoint_case("get_budget_month", month_arguments); },
         [=] { return in_process_case(mcp::tools::read::run_get_budget_month, month_arguments); }});
    list.push_back({"mcp_list_transactions_200", "", 50,
                    [=] { return endpoint_case("list_transactions", transactions_arguments); },
                    [=] {
                        return in_process_case(mcp::tools::read::run_list_transactions,
                                               transactions_arguments);
                    }});
    // Imports on the main account.
    list.push_back({"csv_preview_10000", "import_csv_preview", 10,
                    [] { return csv_preview_case(); }, [] { return csv_preview_floor_case(); }});
    list.push_back({"csv_import_10000", "import_csv_execute", 5, [] { return csv_execute_case(); },
                    [] { return csv_execute_floor_case(); }});
    list.push_back({"csv_import_rows_10000", "", 5, [] { return csv_rows_case(year_file()); },
                    [] { return csv_rows_floor_case(year_file()); }});
    // Files whose rows all fall within four weeks, a quarter and the whole size: the cost per
    // row must not grow with the rows that share a window.
    for (int rows : {10000, 40000}) {
        // The name gives the full number even in a smoke run, where the file is a tenth of it, so
        // names do not depend on the mode. The lambdas copy `rows`, which changes with the loop.
        list.push_back({fmt::format("csv_import_rows_{}_in_28_days", rows), "", 5,
                        [rows] { return csv_rows_case(four_weeks_file(rows)); },
                        [rows] { return csv_rows_floor_case(four_weeks_file(rows)); }});
    }
    list.push_back({"statement_import_500", "", 5, [] { return statement_import_case(); },
                    [] { return statement_import_floor_case(); }});
    list.push_back({"import_revert_500", "", 5, [] { return import_revert_case(); },
                    [] { return import_revert_floor_case(); }});
    // The YNAB import and the sample ledger.
    list.push_back({"ynab_parse_40000", "import_ynab_parse", 10, [] { return ynab_parse_case(); },
                    [] { return ynab_parse_floor_case(); }});
    list.push_back({"ynab_import_40000", "import_ynab_execute", 3,
                    [] { return ynab_import_case(); }, [] { return ynab_import_floor_case(); }});
    list.push_back({"ynab_import_rows_40000", "", 3, [] { return ynab_rows_case(); },
                    [] { return ynab_import_floor_case(); }});
    // Plans of many groups, a quarter and the whole size: the cost per group must not grow
    // with the groups already written.
    for (int groups : {1000, 4000}) {
        // As above, the name has the full number of groups while the case may use fewer. Comparing
        // the two sizes shows whether the cost per group stays level.
        list.push_back({fmt::format("ynab_import_plan_{}_groups", groups), "", 3,
                        [groups] { return ynab_plan_case(smoke_scaled(groups)); },
                        [groups] { return ynab_plan_floor_case(smoke_scaled(groups)); }});
    }
    list.push_back({"ledger_create_sample", "ledger_create_sample", 5,
                    [] { return sample_ledger_case(); },
                    [] { return sample_ledger_floor_case(); }});

    // The assistant's write tools: one committed call through real HTTP beside its floor.
    list.push_back({"mcp_edit_transactions_200", "", 8, [] { return edit_tool_case(); },
                    [] { return edit_tool_floor_case(); }});
    list.push_back({"mcp_set_budget_amounts_200", "", 10, [] { return assign_tool_case(); },
                    [] { return assign_tool_floor_case(); }});
    list.push_back({"mcp_import_transactions_500", "", 5, [] { return import_tool_case(); },
                    [] { return statement_import_floor_case(); }});
    return list;
}

// Runs a query whose single parameter is the ledger. An empty answer becomes an error that shows
// the query, so a ledger without one of the expected names stops the program at the start and not
// in the middle of a benchmark.
Result<std::string> text_of(db::Connection& db, std::string_view sql) {
    QM_TRY_ASSIGN(std::string value, query_text(db, sql, names.ledger));
    if (value.empty()) return fail(ErrorKind::NotFound, fmt::format("nothing for: {}", sql));
    return value;
}

Result<void> read_names() {
    // Opened plainly, without running migrations, so the source file keeps its schema. The
    // connection is closed when the function returns, before the first copy is made.
    QM_TRY_ASSIGN(db::Connection db, db::Connection::open(source_path.string()));
    // Must come first: the lookups that follow all filter by this id.
    QM_TRY_ASSIGN(names.ledger,
                  query_text(db, "SELECT id FROM ledgers ORDER BY created_at LIMIT 1"));
    // The name is put into the SQL text itself, which works for the plain names given below; one
    // with an apostrophe would break the query.
    auto account = [&](std::string_view name) {
        return text_of(
            db, fmt::format("SELECT id FROM accounts WHERE ledger_id = ?1 AND name = '{}'", name));
    };
    auto category = [&](std::string_view name) {
        return text_of(db, fmt::format("SELECT id FROM categories WHERE "
                                       "ledger_id = ?1 AND name = '{}'",
                                       name));
    };
    QM_TRY_ASSIGN(names.checking, account("Main Checking"));
    QM_TRY_ASSIGN(names.card_alpha, account("Card Alpha"));
    QM_TRY_ASSIGN(names.card_beta, account("Card Beta"));
    QM_TRY_ASSIGN(names.groceries, category("Groceries"));
    QM_TRY_ASSIGN(names.dining, category("Dining Out"));
    QM_TRY_ASSIGN(names.utilities, category("Utilities"));
    QM_TRY_ASSIGN(names.mortgage, account("Mortgage"));
    QM_TRY_ASSIGN(names.bulk_target_a, category("Category 001"));
    QM_TRY_ASSIGN(names.bulk_target_b, category("Category 002"));

    // The first spending row from the middle of December 2019 on. The conditions pick one that
    // counts towards a budget and is no transfer, so that editing it moves both balances and month
    // sums.
    QM_TRY_ASSIGN(db::Statement row,
                  db.prepare("SELECT id, amount_minor, date, category_id, created_at FROM "
                             "transactions WHERE "
                             "ledger_id = ?1 AND account_id = ?2 AND transfer_pair_id IS NULL "
                             "AND "
                             "category_id IS NOT NULL AND budget_impact = 1 AND amount_minor < "
                             "0 "
                             "AND date >= '2019-12-15' ORDER BY date, created_at, id LIMIT 1"));
    row.bind_all(names.ledger, names.checking);
    QM_TRY_ASSIGN(bool found, row.step());
    if (!found) return fail(ErrorKind::NotFound, "no row five years back");
    // Read in the order of the SELECT list, in which the creation time comes last.
    db::RowReader r(row);
    names.five_year_row = r.text();
    names.five_year_amount = r.i64();
    names.five_year_date = r.text();
    names.five_year_category = r.text();
    names.five_year_created_at = r.text();
    QM_TRY(r.finish());

    // 250 spending rows of each of two accounts, spread evenly over the last
    // five years.
    for (const std::string& account_id : {names.checking, names.card_beta}) {
        // Numbers the rows by date and takes every nth, so the choice is spread over the years.
        // 5000 rows give a step of 20 and exactly 250. 600 rows give a step of 2 and would yield
        // 300, which the limit cuts to 250. MAX keeps the step from being 0 when there are fewer
        // than 250 rows; all of them are then taken.
        QM_TRY_ASSIGN(db::Statement spread,
                      db.prepare("SELECT id FROM (SELECT id, ROW_NUMBER() OVER (ORDER BY date, "
                                 "id) AS rn, COUNT(*) OVER () AS total FROM transactions WHERE "
                                 "ledger_id = ?1 AND account_id = ?2 AND transfer_pair_id IS "
                                 "NULL "
                                 "AND category_id IS NOT NULL AND payee <> 'Starting Balance' "
                                 "AND "
                                 "amount_minor < 0 AND date >= '2020-01-01') WHERE rn % MAX(1, "
                                 "total / 250) = 0 LIMIT 250"));
        spread.bind_all(names.ledger, account_id);
        while (true) {
            QM_TRY_ASSIGN(bool next, spread.step());
            if (!next) break;
            QM_TRY_ASSIGN(std::string id, spread.text(0));
            names.bulk_rows.push_back(std::move(id));
        }
    }
    return {};
}

// The system's own figure for the process, which Linux gives in KiB. It is printed as one last
// line and is separate from the growth that each benchmark reports.
long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace
}  // namespace qm::bench

// Reads the two flags of its own, looks up the names in the ledger, registers each entry beside
// its floor and leaves the running to the library. Exit code 2 stands for a missing ledger path
// and 1 for a ledger that could not be read.
int main(int argc, char** argv) {
    qm::process_memory::reuse_large_blocks();
    using namespace qm::bench;
    // The program's name and all flags that are not handled here, in their order. The library gets
    // these alone and so never sees the two it does not know.
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with("--ledger=")) {
            // 9 is the length of "--ledger=".
            source_path = std::string(arg.substr(9));
        } else if (arg == "--smoke") {
            smoke = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (source_path.empty()) {
        // Looked at only when the flag was not given, so the flag wins.
        if (const char* env = std::getenv("QM_BENCH_LEDGER")) source_path = env;
    }
    if (source_path.empty()) {
        std::fprintf(stderr, "usage: qm_bench --ledger=path.sqlite [--smoke] [benchmark flags]\n");
        return 2;
    }
    // The backup, restore and export commands work in a data folder of their own.
    const std::string data_dir = bench_data_dir().string();
    // Set before any command runs, so that backups and exports go to the benchmark's folder. The
    // last argument makes these values replace ones already in the environment.
    setenv("QUILLMARSH_SERVICE_MODE", "codex-test", 1);
    setenv("QUILLMARSH_TEST_DATA_DIR", data_dir.c_str(), 1);
    std::error_code made;
    fs::create_directories(data_dir, made);
    // Before the registration, so that a ledger without the expected accounts and categories ends
    // the program with one message and not with one for each benchmark.
    if (auto loaded = read_names(); !loaded) {
        std::fprintf(stderr, "qm_bench: %s\n", loaded.error().debug().c_str());
        return 1;
    }
    for (const Entry& entry : entries()) {
        // The engine's case and then its floor, so the two lines stand together in the report.
        for (bool floor : {false, true}) {
            std::string name = floor ? entry.name + "_floor" : entry.name;
            // A floor calls no command of its own, so by default there is nothing to check before
            // it runs.
            std::string command = floor ? std::string() : entry.command;
            std::function<Case()> make = floor ? entry.make_floor : entry.make;
            // The floor of a missing command is skipped too: it has nothing to compare
            // with.
            if (floor && !entry.command.empty() && !command_exists(entry.command))
                command = entry.command;
            // Everything the benchmark needs is copied into the lambda, because the list of
            // entries is gone when the benchmarks run. One iteration with manual time makes the
            // library take the median from run_case as it is, without choosing a number of
            // repetitions itself.
            benchmark::RegisterBenchmark(
                name.c_str(),
                [name, command, make, samples = entry.max_samples](benchmark::State& state) {
                    run_case(state, name, command, samples, make);
                })
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    }
    int count = static_cast<int>(rest.size());
    // Takes the flags it knows out of the list and lowers the count. The benchmarks can be
    // registered before it, since it is the call below that selects and runs them.
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    // The archive, bank files and exports of the run go together. The scratch copies of the ledger
    // have been removed by their sessions by now.
    fs::remove_all(data_dir, ignored);
    // The generated exports lie beside the ledger and outside the data folder, so they are removed
    // singly. If no benchmark needed them they do not exist, which is no error here.
    fs::remove(source_path.string() + ".ynab-register.scratch.csv", ignored);
    fs::remove(source_path.string() + ".ynab-plan.scratch.csv", ignored);
    // Written to stderr, so that the report on stdout stays readable by other programs.
    std::fprintf(stderr, "qm_bench: peak resident memory %ld KiB\n", peak_rss_kib());
    return 0;
}
