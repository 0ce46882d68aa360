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
#include <vector>

#include <fmt/format.h>

#include "bench/bench_support.h"
#include "db/connection.h"
#include "db/migrations.h"
#include "domain/money.h"
#include "domain/timestamps.h"
#include "json/reader.h"
#include "mcp/endpoint.h"
#include "mcp/host.h"
#include "mcp/tools/read.h"
#include "runtime.h"
#include "process_memory.h"
#include "types/ids.h"

namespace qm::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The ledger's own "today": its history ends on this day.
constexpr std::string_view ledger_today = "2024-12-31";
constexpr std::string_view nine_years_back = "2015-12-31";

fs::path source_path;
bool smoke = false;

// Ids and texts the benchmarks name, read once from the pristine ledger.
struct Names {
    std::string ledger;
    std::string checking;
    std::string card_alpha;
    std::string card_beta;
    std::string groceries;
    std::string dining;
    std::string utilities;
    std::string bulk_target_a;
    std::string bulk_target_b;
    std::string five_year_row;
    int64_t five_year_amount = 0;
    std::string five_year_date;
    std::string five_year_category;
    std::vector<std::string> bulk_rows;
};
Names names;

void remove_database(const fs::path& path) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix, ec);
}

// One open copy of the ledger with the state, sink and context a command needs.
class Session {
  public:
    explicit Session(std::string name) : path_(source_path.string() + "." + name + ".scratch") {}
    ~Session() {
        close();
        remove_database(path_);
    }

    // A fresh copy of the ledger, opened as the program opens it.
    Result<void> reset() {
        close();
        remove_database(path_);
        std::error_code ec;
        fs::copy_file(source_path, path_, fs::copy_options::overwrite_existing, ec);
        if (ec) return fail(ErrorKind::StorageError, "copy: " + ec.message());
        QM_TRY_ASSIGN(db::Connection connection, db::connection::open_connection(path_));
        QM_TRY(db::migrations::run_all(connection));
        state_ = std::make_unique<state::AppState>(std::move(connection));
        context_ = std::make_unique<commands::Context>(commands::Context{*state_, sink_});
        return {};
    }

    void close() {
        context_.reset();
        state_.reset();
    }

    commands::Context& context() { return *context_; }
    state::AppState& state() { return *state_; }
    db::Connection& db() { return connection_of(*state_); }
    const fs::path& path() const { return path_; }

    // The command as the page sends it: its name and the JSON text of its arguments.
    Result<std::string> invoke(std::string_view name, const std::string& args_text) {
        auto args = json::parse_strict(args_text);
        if (!args) return fail(ErrorKind::Internal, args.error());
        std::optional<commands::Reply> reply = commands::invoke(*context_, name, *args);
        if (!reply) return fail(ErrorKind::NotFound, fmt::format("{} not available", name));
        if (!reply->ok) return fail(ErrorKind::Internal, fmt::format("{}: {}", name, reply->json));
        return std::move(reply->json);
    }

  private:
    fs::path path_;
    SerializingSink sink_;
    std::unique_ptr<state::AppState> state_;
    std::unique_ptr<commands::Context> context_;
};

// How an iteration's change is undone outside the timed region.
enum class Undo { None, Copy };

struct Case {
    // Untimed, once after the ledger is opened.
    std::function<Result<void>(Session&)> setup;
    // The timed work, given the sample's number.
    std::function<Result<void>(Session&, int64_t)> run;
    // Untimed, after each sample.
    std::function<Result<void>(Session&, int64_t)> after;
    Undo undo = Undo::None;
};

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
    if (!command.empty() && !command_exists(command)) {
        state.SkipWithError((command + " not available").c_str());
        return;
    }
    Session session(name);
    if (auto opened = session.reset(); !opened) {
        state.SkipWithError(opened.error().message.c_str());
        return;
    }
    Case c = make();
    if (c.setup) {
        if (auto prepared = c.setup(session); !prepared) {
            state.SkipWithError(prepared.error().message.c_str());
            return;
        }
    }
    for (auto _ : state) {
        std::vector<double> samples;
        double spent = 0;
        Result<void> step = {};
        for (int64_t i = 0; i < (smoke ? 1 : max_samples); ++i) {
            if (c.undo == Undo::Copy && i > 0) step = session.reset();
            if (step) {
                const auto start = Clock::now();
                step = c.run(session, i);
                const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
                samples.push_back(seconds);
                spent += seconds;
            }
            if (step && c.after) step = c.after(session, i);
            if (!step || (spent > time_budget && samples.size() >= 3)) break;
        }
        if (!step) {
            state.SkipWithError(step.error().message.c_str());
            break;
        }
        const double median = median_of(samples);
        state.SetIterationTime(median);
        state.counters["median_ms"] = median * 1000.0;
        state.counters["samples"] = static_cast<double>(samples.size());
    }
}

std::string json_text(std::string_view text) {
    return nlohmann::json(std::string(text)).dump();
}

std::string id_list(const std::vector<std::string>& ids) {
    return nlohmann::json(ids).dump();
}

Result<void> ok(const Result<std::string>& reply) {
    if (!reply) return std::unexpected(reply.error());
    return {};
}

Result<std::string> reply_id(const Result<std::string>& reply) {
    if (!reply) return std::unexpected(reply.error());
    nlohmann::json value = nlohmann::json::parse(*reply, nullptr, false);
    if (!value.is_object() || !value.contains("id") || !value["id"].is_string())
        return fail(ErrorKind::Internal, "reply without id");
    return value["id"].get<std::string>();
}

int64_t wrap_add(int64_t a, int64_t b) {
    return domain::money::wrapping_add(a, b);
}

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
    benchmark::DoNotOptimize(columns);
    stmt.reset();
    return {};
}

// Rewrites the running balances of one account's rows from `from_date` on, by row key, only
// where the stored value changed. The rows are read from the order index before any is written.
Result<int64_t> floor_rebalance(db::Connection& db, std::string_view account,
                                std::string_view from_date) {
    QM_TRY_ASSIGN(db::Statement before,
                  db.prepare_cached("SELECT running_balance_minor FROM transactions WHERE "
                                    "ledger_id = ?1 AND account_id = ?2 AND date < ?3 ORDER BY "
                                    "date DESC, created_at DESC, id DESC LIMIT 1"));
    before.bind_all(names.ledger, account, from_date);
    int64_t balance = 0;
    QM_TRY_ASSIGN(bool has_before, before.step());
    if (has_before) {
        QM_TRY_ASSIGN(balance, before.i64(0));
    }
    before.reset();

    QM_TRY_ASSIGN(db::Statement rows,
                  db.prepare_cached("SELECT rowid, amount_minor, running_balance_minor FROM "
                                    "transactions WHERE ledger_id = ?1 AND account_id = ?2 AND "
                                    "date >= ?3 ORDER BY date, created_at, id"));
    rows.bind_all(names.ledger, account, from_date);
    std::vector<std::pair<int64_t, int64_t>> changed;  // row key, new balance
    while (true) {
        QM_TRY_ASSIGN(bool row, rows.step());
        if (!row) break;
        QM_TRY_ASSIGN(int64_t key, rows.i64(0));
        QM_TRY_ASSIGN(int64_t amount, rows.i64(1));
        QM_TRY_ASSIGN(int64_t stored, rows.i64(2));
        balance = wrap_add(balance, amount);
        if (balance != stored) changed.emplace_back(key, balance);
    }
    rows.reset();
    QM_TRY_ASSIGN(
        db::Statement update,
        db.prepare_cached("UPDATE transactions SET running_balance_minor = ?2 WHERE rowid = ?1"));
    for (const auto& [key, value] : changed) {
        update.bind_all(key, value);
        QM_TRY(update.run());
        update.reset();
    }
    return static_cast<int64_t>(changed.size());
}

// What a balance announcement needs: every row id of the account with its stored balance, in
// running-balance order.
Result<void> floor_announce(db::Connection& db, std::string_view account) {
    QM_TRY_ASSIGN(db::Statement rows,
                  db.prepare_cached("SELECT id, running_balance_minor FROM transactions WHERE "
                                    "ledger_id = ?1 AND account_id = ?2 ORDER BY date, "
                                    "created_at, id"));
    rows.bind_all(names.ledger, account);
    return read_all(rows);
}

// Rewrites activity and available of one category's budget rows from (year, month) on, by
// primary key, from one grouped indexed sum and the month before's stored available.
Result<int64_t> floor_rebudget(db::Connection& db, std::string_view category, int32_t year,
                               int32_t month) {
    const std::string from = fmt::format("{:04}-{:02}-01", year, month);
    QM_TRY_ASSIGN(db::Statement carry,
                  db.prepare_cached("SELECT available_minor FROM budgets WHERE ledger_id = ?1 "
                                    "AND category_id = ?2 AND (year < ?3 OR (year = ?3 AND "
                                    "month < ?4)) ORDER BY year DESC, month DESC LIMIT 1"));
    carry.bind_all(names.ledger, category, year, month);
    int64_t available = 0;
    QM_TRY_ASSIGN(bool has_carry, carry.step());
    if (has_carry) {
        QM_TRY_ASSIGN(available, carry.i64(0));
    }
    carry.reset();

    QM_TRY_ASSIGN(
        db::Statement sums,
        db.prepare_cached("SELECT substr(date, 1, 7), SUM(amount_minor) FROM "
                          "transactions WHERE ledger_id = ?1 AND category_id = ?2 AND "
                          "budget_impact = 1 AND date >= ?3 GROUP BY substr(date, 1, 7)"));
    sums.bind_all(names.ledger, category, from);
    std::map<std::string, int64_t> activity;
    while (true) {
        QM_TRY_ASSIGN(bool row, sums.step());
        if (!row) break;
        QM_TRY_ASSIGN(std::string month_text, sums.text(0));
        QM_TRY_ASSIGN(int64_t sum, sums.i64(1));
        activity[month_text] = sum;
    }
    sums.reset();

    QM_TRY_ASSIGN(db::Statement rows,
                  db.prepare_cached("SELECT id, year, month, budgeted_minor, activity_minor, "
                                    "available_minor FROM budgets WHERE ledger_id = ?1 AND "
                                    "category_id = ?2 AND (year > ?3 OR (year = ?3 AND month >= "
                                    "?4)) ORDER BY year, month"));
    rows.bind_all(names.ledger, category, year, month);
    QM_TRY_ASSIGN(db::Statement update,
                  db.prepare_cached("UPDATE budgets SET activity_minor = ?2, available_minor = "
                                    "?3, updated_at = ?4 WHERE id = ?1"));
    const std::string now = domain::timestamps::now_iso();
    int64_t written = 0;
    while (true) {
        QM_TRY_ASSIGN(bool row, rows.step());
        if (!row) break;
        QM_TRY_ASSIGN(int64_t y, rows.i64(1));
        QM_TRY_ASSIGN(int64_t m, rows.i64(2));
        QM_TRY_ASSIGN(int64_t budgeted, rows.i64(3));
        QM_TRY_ASSIGN(int64_t stored_activity, rows.i64(4));
        QM_TRY_ASSIGN(int64_t stored_available, rows.i64(5));
        auto found = activity.find(fmt::format("{:04}-{:02}", y, m));
        const int64_t month_activity = found == activity.end() ? 0 : found->second;
        available = wrap_add(wrap_add(available, budgeted), month_activity);
        if (month_activity == stored_activity && available == stored_available) continue;
        QM_TRY_ASSIGN(std::string id, rows.text(0));
        update.bind_all(id, month_activity, available, now);
        QM_TRY(update.run());
        update.reset();
        ++written;
    }
    rows.reset();
    return written;
}

std::pair<int32_t, int32_t> year_month(std::string_view date) {
    auto number = [&](size_t from, size_t length) {
        int32_t value = 0;
        for (size_t i = from; i < from + length && i < date.size(); ++i)
            value = value * 10 + (date[i] - '0');
        return value;
    };
    return {number(0, 4), number(5, 2)};
}

struct TouchedSets {
    std::map<std::string, std::string> accounts;                    // earliest date
    std::map<std::string, std::pair<int32_t, int32_t>> categories;  // earliest month
    std::set<std::string> announced;                                // balances sent to the page

    void account(const std::string& id, const std::string& date) {
        auto [it, added] = accounts.emplace(id, date);
        if (!added && date < it->second) it->second = date;
        announced.insert(id);
    }
    void category(const std::string& id, const std::string& date) {
        auto ym = year_month(date);
        auto [it, added] = categories.emplace(id, ym);
        if (!added && ym < it->second) it->second = ym;
    }
    Result<void> recompute(db::Connection& db) {
        for (const auto& [id, date] : accounts) QM_TRY(floor_rebalance(db, id, date));
        for (const auto& [id, ym] : categories) QM_TRY(floor_rebudget(db, id, ym.first, ym.second));
        return {};
    }
    Result<void> announce(db::Connection& db) {
        for (const std::string& id : announced) QM_TRY(floor_announce(db, id));
        return {};
    }
};

struct RowFacts {
    std::string account;
    std::optional<std::string> category;
    std::string date;
    bool budget_impact = false;
    std::optional<std::string> pair;
};

Result<RowFacts> row_facts(db::Connection& db, std::string_view id) {
    QM_TRY_ASSIGN(db::Statement stmt,
                  db.prepare_cached("SELECT account_id, category_id, date, budget_impact, "
                                    "transfer_pair_id FROM transactions WHERE id = ?1"));
    stmt.bind(1, id);
    QM_TRY_ASSIGN(bool row, stmt.step());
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

constexpr std::string_view floor_insert_sql =
    "INSERT INTO transactions (id, ledger_id, account_id, category_id, payee, memo, amount_minor, "
    "date, budget_impact, running_balance_minor, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, "
    "?5, NULL, ?6, ?7, 1, 0, ?8, ?8)";

// A regular row inserted with its balances and budget rows, in one transaction.
Result<void> floor_insert(Session& s, const std::string& id, std::string_view date) {
    db::Connection& db = s.db();
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    const std::string now = domain::timestamps::now_iso();
    QM_TRY(db.execute(floor_insert_sql, id, names.ledger, names.checking, names.groceries,
                      "Maple Grocers", int64_t{-4321}, date, now));
    QM_TRY(floor_rebalance(db, names.checking, date));
    auto [y, m] = year_month(date);
    QM_TRY(floor_rebudget(db, names.groceries, y, m));
    QM_TRY(tx.commit());
    return floor_announce(db, names.checking);
}

Result<void> floor_delete(Session& s, const std::string& id, std::string_view date) {
    db::Connection& db = s.db();
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    QM_TRY(db.execute("DELETE FROM transactions WHERE id = ?1", id));
    QM_TRY(floor_rebalance(db, names.checking, date));
    auto [y, m] = year_month(date);
    QM_TRY(floor_rebudget(db, names.groceries, y, m));
    return tx.commit();
}

std::string create_args(std::string_view date) {
    return fmt::format(
        R"({{"ledgerId":{},"input":{{"account_id":{},"category_id":{},"payee":"Maple Grocers","memo":null,"amount_minor":-4321,"date":{}}}}})",
        json_text(names.ledger), json_text(names.checking), json_text(names.groceries),
        json_text(date));
}

// A regular row created through the page's command; undone by the delete command.
Case create_case(std::string_view date) {
    auto created = std::make_shared<std::string>();
    return Case{.run = [date, created](Session& s, int64_t) -> Result<void> {
                    QM_TRY_ASSIGN(*created, reply_id(s.invoke("transaction_create_regular",
                                                              create_args(date))));
                    return {};
                },
                .after = [created](Session& s, int64_t) -> Result<void> {
                    return ok(s.invoke("transaction_delete",
                                       fmt::format(R"({{"ledgerId":{},"id":{}}})",
                                                   json_text(names.ledger), json_text(*created))));
                }};
}

Case create_floor_case(std::string_view date) {
    auto created = std::make_shared<std::string>();
    return Case{.run = [date, created](Session& s, int64_t) -> Result<void> {
                    *created = types::ids::new_id();
                    return floor_insert(s, *created, date);
                },
                .after = [date, created](Session& s, int64_t) -> Result<void> {
                    return floor_delete(s, *created, date);
                }};
}

int64_t alternate(int64_t iteration, int64_t a, int64_t b) {
    return iteration % 2 == 0 ? a : b;
}

// A month summary's figures from the same file: the month's and the earlier inflow, the
// budgeted amounts before the month, and per category its spending before the previous month,
// in the previous month and in the month and its budgeted amounts, with the listed categories
// in display order. The history has to be summed: a category's available is defined by every
// earlier row, not by the stored budget rows.
Result<void> floor_budget_month(db::Connection& db, int32_t year, int32_t month) {
    auto first_day = [](int32_t y, int32_t m) {
        if (m == 0) return fmt::format("{:04}-12-01", y - 1);
        if (m == 13) return fmt::format("{:04}-01-01", y + 1);
        return fmt::format("{:04}-{:02}-01", y, m);
    };
    const std::string previous = first_day(year, month - 1);
    const std::string current = first_day(year, month);
    const std::string next = first_day(year, month + 1);
    const int32_t previous_year = month == 1 ? year - 1 : year;
    const int32_t previous_month = month == 1 ? 12 : month - 1;

    QM_TRY_ASSIGN(db::Statement inflow,
                  db.prepare_cached("SELECT SUM(CASE WHEN date >= ?2 THEN amount_minor END), "
                                    "SUM(CASE WHEN date < ?2 THEN amount_minor END) FROM "
                                    "transactions WHERE ledger_id = ?1 AND category_id = (SELECT "
                                    "id FROM categories WHERE ledger_id = ?1 AND system_key = "
                                    "'inflow') AND budget_impact = 1 AND date < ?3"));
    inflow.bind_all(names.ledger, current, next);
    QM_TRY(read_all(inflow));
    QM_TRY_ASSIGN(db::Statement budgeted_before,
                  db.prepare_cached("SELECT SUM(budgeted_minor) FROM budgets WHERE ledger_id = "
                                    "?1 AND (year < ?2 OR (year = ?2 AND month < ?3))"));
    budgeted_before.bind_all(names.ledger, year, month);
    QM_TRY(read_all(budgeted_before));
    QM_TRY_ASSIGN(db::Statement history,
                  db.prepare_cached("SELECT category_id, SUM(amount_minor) FROM transactions "
                                    "WHERE ledger_id = ?1 AND budget_impact = 1 AND date < ?2 "
                                    "GROUP BY category_id"));
    history.bind_all(names.ledger, previous);
    QM_TRY(read_all(history));
    QM_TRY_ASSIGN(db::Statement recent,
                  db.prepare_cached("SELECT category_id, SUM(CASE WHEN date < ?3 THEN "
                                    "amount_minor END), SUM(CASE WHEN date >= ?3 THEN amount_minor "
                                    "END) FROM transactions WHERE ledger_id = ?1 AND "
                                    "budget_impact = 1 AND date >= ?2 AND date < ?4 GROUP BY "
                                    "category_id"));
    recent.bind_all(names.ledger, previous, current, next);
    QM_TRY(read_all(recent));
    QM_TRY_ASSIGN(
        db::Statement budgeted,
        db.prepare_cached("SELECT category_id, SUM(CASE WHEN year < ?2 OR (year = ?2 AND month < "
                          "?3) THEN budgeted_minor END), SUM(CASE WHEN year = ?2 AND month = ?3 "
                          "THEN budgeted_minor END), SUM(CASE WHEN year = ?4 AND month = ?5 THEN "
                          "budgeted_minor END) FROM budgets WHERE ledger_id = ?1 AND (year < ?4 "
                          "OR (year = ?4 AND month <= ?5)) GROUP BY category_id"));
    budgeted.bind_all(names.ledger, previous_year, previous_month, year, month);
    QM_TRY(read_all(budgeted));
    QM_TRY_ASSIGN(db::Statement listed,
                  db.prepare_cached("SELECT g.id, g.name, g.is_hidden, c.id, c.name, c.is_hidden "
                                    "FROM categories c JOIN category_groups g ON g.id = "
                                    "c.group_id WHERE c.ledger_id = ?1 AND c.is_system_category = "
                                    "0 AND g.is_system_category_group = 0 ORDER BY g.sort_order, "
                                    "c.sort_order"));
    listed.bind(1, names.ledger);
    return read_all(listed);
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
    std::string where = "WHERE t.ledger_id = ?1";
    if (account) where += " AND t.account_id = ?2";
    if (search) where += " AND t.payee LIKE ?2";
    const std::string second = account ? *account : search ? "%" + *search + "%" : "";
    if (search) {
        // A text search reads the rows whole anyway: one pass gives the count and the page.
        QM_TRY_ASSIGN(db::Statement matches,
                      db.prepare_cached("SELECT t.rowid FROM transactions t " + where +
                                        " ORDER BY t.date DESC, t.created_at DESC, t.id DESC"));
        matches.bind_all(names.ledger, second);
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
    rows.bind(2, second);
    rows.bind(3, (page - 1) * 50);
    return read_all(rows);
}

std::string register_args(std::optional<std::string> account, std::optional<std::string> search,
                          int64_t page) {
    nlohmann::json args = {{"ledgerId", names.ledger}, {"page", page}, {"perPage", 50}};
    if (account) args["accountId"] = *account;
    if (search) args["search"] = *search;
    return args.dump();
}

Case command_case(std::string command, std::function<std::string(int64_t)> args,
                  Undo undo = Undo::None) {
    return Case{.run = [command, args](Session& s, int64_t i) -> Result<void> {
                    return ok(s.invoke(command, args(i)));
                },
                .undo = undo};
}

Case sql_case(std::function<Result<void>(db::Connection&, int64_t)> body, Undo undo = Undo::None) {
    return Case{.run = [body](Session& s, int64_t i) -> Result<void> { return body(s.db(), i); },
                .undo = undo};
}

Result<void> floor_bulk_delete(db::Connection& db, const std::vector<std::string>& ids) {
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    TouchedSets touched;
    for (const std::string& id : ids) {
        QM_TRY_ASSIGN(RowFacts facts, row_facts(db, id));
        touched.account(facts.account, facts.date);
        if (facts.category && facts.budget_impact) touched.category(*facts.category, facts.date);
        QM_TRY(db.execute("DELETE FROM transactions WHERE id = ?1", id));
    }
    QM_TRY(touched.recompute(db));
    QM_TRY(tx.commit());
    return touched.announce(db);
}

Result<void> floor_bulk_update(db::Connection& db, const std::vector<std::string>& ids,
                               const std::string& category) {
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    TouchedSets touched;
    const std::string now = domain::timestamps::now_iso();
    for (const std::string& id : ids) {
        QM_TRY_ASSIGN(RowFacts facts, row_facts(db, id));
        if (facts.category && facts.budget_impact) touched.category(*facts.category, facts.date);
        touched.category(category, facts.date);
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
        if (pair) pairs.push_back(*pair);
    }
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
            touched.account(other_account, date);
            if (category && impact) touched.category(*category, date);
            QM_TRY(db.execute("DELETE FROM transactions WHERE id = ?1", id));
        }
        other.reset();
    }
    QM_TRY(db.execute("DELETE FROM transactions WHERE ledger_id = ?1 AND account_id = ?2",
                      names.ledger, account));
    QM_TRY(db.execute("DELETE FROM accounts WHERE id = ?1", account));
    QM_TRY(touched.recompute(db));
    return tx.commit();
}

Result<void> floor_category_delete(db::Connection& db, const std::string& from,
                                   const std::string& to) {
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    QM_TRY(
        db.execute("UPDATE transactions SET category_id = ?3 WHERE ledger_id = ?1 AND "
                   "category_id = ?2",
                   names.ledger, from, to));
    QM_TRY(
        db.execute("UPDATE budgets SET budgeted_minor = budgeted_minor + COALESCE((SELECT "
                   "s.budgeted_minor FROM budgets s WHERE s.ledger_id = budgets.ledger_id AND "
                   "s.category_id = ?2 AND s.year = budgets.year AND s.month = budgets.month), "
                   "0) WHERE ledger_id = ?1 AND category_id = ?3",
                   names.ledger, from, to));
    QM_TRY(db.execute("DELETE FROM budgets WHERE ledger_id = ?1 AND category_id = ?2", names.ledger,
                      from));
    QM_TRY(floor_rebudget(db, to, 2015, 1));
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
    std::vector<std::string> ids;
    while (true) {
        QM_TRY_ASSIGN(bool row, categories.step());
        if (!row) break;
        QM_TRY_ASSIGN(std::string id, categories.text(0));
        ids.push_back(std::move(id));
    }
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
            total += static_cast<uint64_t>(domain::money::saturating_abs(sum));
        }
        sums.reset();
        const auto average = static_cast<int64_t>(static_cast<double>(total) / 12.0 + 0.5);
        QM_TRY(
            db.execute("UPDATE budgets SET budgeted_minor = ?3 WHERE ledger_id = ?1 AND "
                       "category_id = ?2 AND year = 2024 AND month = 12",
                       names.ledger, id, average));
        QM_TRY(floor_rebudget(db, id, 2024, 12));
    }
    return tx.commit();
}

Result<void> floor_rename(db::Connection& db, const std::string& account, const std::string& name) {
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    const std::string now = domain::timestamps::now_iso();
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

// The assistant endpoint on the session's ledger: a loopback listener with its own token and
// one initialized session, stopped when the case ends.
class EndpointRig {
  public:
    ~EndpointRig() {
        if (!thread_.joinable()) return;
        while (!done_->load()) {
            endpoint_->stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        thread_.join();
    }

    Result<void> start(Session& session) {
        auto host = std::make_shared<mcp::AppHost>(session.state(), sink_);
        auto token = std::make_shared<mcp::auth::LiveToken>();
        token->value = std::string(64, 'a');
        for (uint16_t port = 38100; port < 38200 && !endpoint_; ++port) {
            auto endpoint = std::make_shared<mcp::Endpoint>(
                host, runtime::Runtime::shared(),
                mcp::auth::AuthState{fmt::format("127.0.0.1:{}", port), token,
                                     std::make_shared<mcp::auth::LastRequestAt>()});
            if (!endpoint->bind(port)) {
                endpoint_ = endpoint;
                port_ = port;
            }
        }
        if (!endpoint_) return fail(ErrorKind::Internal, "no free port for the endpoint");
        thread_ = std::thread([endpoint = endpoint_, done = done_] {
            endpoint->serve();
            done->store(true);
        });
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        client_->set_keep_alive(true);
        client_->set_tcp_nodelay(true);
        headers_ = {{"Authorization", "Bearer " + token->value}};
        QM_TRY_ASSIGN(auto answer,
                      post(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{)"
                           R"("protocolVersion":"2025-11-25","capabilities":{},)"
                           R"("clientInfo":{"name":"bench","version":"1"}}})"));
        (void)answer;
        if (session_.empty()) return fail(ErrorKind::Internal, "no session id");
        headers_.emplace("Mcp-Session-Id", session_);
        return {};
    }

    // One tools/call; fails unless the tool answered without error.
    Result<void> call(const std::string& tool, const std::string& arguments) {
        QM_TRY_ASSIGN(std::string body,
                      post(fmt::format(R"({{"jsonrpc":"2.0","id":1,"method":"tools/call",)"
                                       R"("params":{{"name":"{}","arguments":{}}}}})",
                                       tool, arguments)));
        if (body.find("\"isError\":false") == std::string::npos) {
            return fail(ErrorKind::Internal, tool + " failed: " + body.substr(0, 300));
        }
        return {};
    }

  private:
    Result<std::string> post(const std::string& body) {
        auto res = client_->Post("/mcp", headers_, body, "application/json");
        if (!res || res->status != 200) return fail(ErrorKind::Internal, "endpoint request failed");
        if (session_.empty()) session_ = res->get_header_value("Mcp-Session-Id");
        return res->body;
    }

    SerializingSink sink_;
    std::shared_ptr<mcp::Endpoint> endpoint_;
    uint16_t port_ = 0;
    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> done_ = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<httplib::Client> client_;
    httplib::Headers headers_;
    std::string session_;
};

Case endpoint_case(std::string tool, std::function<std::string()> arguments) {
    auto rig = std::make_shared<EndpointRig>();
    return Case{.setup = [rig](Session& s) { return rig->start(s); },
                .run = [rig, tool, arguments](Session&, int64_t) {
                    return rig->call(tool, arguments());
                }};
}

// The same tool run in process on the locked connection: the domain call and the result
// object, without HTTP, JSON-RPC, the worker hop or the result's text.
Case in_process_case(mcp::tools::RunOutcome (*run)(db::Connection&, const nlohmann::json&),
                     std::function<std::string()> arguments) {
    return Case{.run = [run, arguments](Session& s, int64_t) -> Result<void> {
        auto lock = s.state().lock();
        if (!lock) return std::unexpected(lock.error());
        auto outcome = run(lock->db(), nlohmann::json::parse(arguments()));
        if (!outcome) return fail(ErrorKind::Internal, outcome.error().message);
        benchmark::DoNotOptimize(outcome->first);
        return {};
    }};
}

struct Entry {
    std::string name;
    std::string command;  // skipped while the command is not registered
    int64_t max_samples = 20;
    std::function<Case()> make;
    std::function<Case()> make_floor;
};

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
                 QM_TRY(db.execute(
                     "UPDATE transactions SET amount_minor = ?2 WHERE id = ?1", names.five_year_row,
                     alternate(i, names.five_year_amount - 1000, names.five_year_amount)));
                 QM_TRY(floor_rebalance(db, names.checking, names.five_year_date));
                 auto [y, m] = year_month(names.five_year_date);
                 QM_TRY(floor_rebudget(db, names.five_year_category, y, m));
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
                 for (int32_t m = 10; m <= 12; ++m) QM_TRY(floor_budget_month(db, 2024, m));
                 return {};
             });
         }});
    list.push_back(
        {"budget_update_2015_01", "budget_update_amount", 20,
         [] {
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
                 QM_TRY(
                     db.execute("UPDATE budgets SET budgeted_minor = ?3 WHERE ledger_id = ?1 "
                                "AND category_id = ?2 AND year = 2015 AND month = 1",
                                names.ledger, names.utilities, alternate(i, 12345, 23456)));
                 QM_TRY(floor_rebudget(db, names.utilities, 2015, 1));
                 return tx.commit();
             });
         }});
    struct RegisterCase {
        const char* name;
        bool account;
        const char* search;
        int64_t page;
    };
    for (RegisterCase r : {RegisterCase{"register_first_page", true, nullptr, 1},
                           RegisterCase{"register_page_500", true, nullptr, 500},
                           RegisterCase{"register_search_ledger", false, "Grocers", 1}}) {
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
             // One pass over the ledger's rows by payee text with their counts and latest
             // dates and entries; the matching texts are picked from those few sums.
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
                     std::string lower = payee;
                     for (char& c : lower) c = static_cast<char>(std::tolower(c));
                     if (lower.starts_with("ma") || lower.find(" ma") != std::string::npos)
                         matching.emplace_back(count, std::move(payee));
                 }
                 stmt.reset();
                 std::sort(matching.rbegin(), matching.rend());
                 if (matching.size() > 12) matching.resize(12);
                 benchmark::DoNotOptimize(matching);
                 return {};
             });
         }});
    list.push_back(
        {"bulk_delete_500", "transaction_bulk_delete", 5,
         [] {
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
    list.push_back({"open_database", "", 30,
                    [] {
                        return Case{.run = [](Session& s, int64_t) -> Result<void> {
                            QM_TRY_ASSIGN(db::Connection db,
                                          db::connection::open_connection(s.path()));
                            QM_TRY(db::migrations::run_all(db));
                            return db.close();
                        }};
                    },
                    [] {
                        return Case{.run = [](Session& s, int64_t) -> Result<void> {
                            QM_TRY_ASSIGN(db::Connection db, db::Connection::open(s.path()));
                            QM_TRY(query_int(db, "SELECT MAX(version) FROM schema_migrations"));
                            return db.close();
                        }};
                    }});

    // The assistant endpoint: one tools/call through real HTTP beside the same tool in process.
    auto month_arguments = [] {
        return fmt::format(R"({{"ledger_id":{},"month":"2024-06"}})", json_text(names.ledger));
    };
    auto transactions_arguments = [] {
        return fmt::format(R"({{"ledger_id":{},"limit":200}})", json_text(names.ledger));
    };
    list.push_back({"mcp_get_budget_month", "", 50,
                    [=] { return endpoint_case("get_budget_month", month_arguments); },
                    [=] {
                        return in_process_case(mcp::tools::read::run_get_budget_month,
                                               month_arguments);
                    }});
    list.push_back({"mcp_list_transactions_200", "", 50,
                    [=] { return endpoint_case("list_transactions", transactions_arguments); },
                    [=] {
                        return in_process_case(mcp::tools::read::run_list_transactions,
                                               transactions_arguments);
                    }});
    return list;
}

Result<std::string> text_of(db::Connection& db, std::string_view sql) {
    QM_TRY_ASSIGN(std::string value, query_text(db, sql, names.ledger));
    if (value.empty()) return fail(ErrorKind::NotFound, fmt::format("nothing for: {}", sql));
    return value;
}

Result<void> read_names() {
    QM_TRY_ASSIGN(db::Connection db, db::Connection::open(source_path.string()));
    QM_TRY_ASSIGN(names.ledger,
                  query_text(db, "SELECT id FROM ledgers ORDER BY created_at LIMIT 1"));
    auto account = [&](std::string_view name) {
        return text_of(
            db, fmt::format("SELECT id FROM accounts WHERE ledger_id = ?1 AND name = '{}'", name));
    };
    auto category = [&](std::string_view name) {
        return text_of(
            db,
            fmt::format("SELECT id FROM categories WHERE ledger_id = ?1 AND name = '{}'", name));
    };
    QM_TRY_ASSIGN(names.checking, account("Main Checking"));
    QM_TRY_ASSIGN(names.card_alpha, account("Card Alpha"));
    QM_TRY_ASSIGN(names.card_beta, account("Card Beta"));
    QM_TRY_ASSIGN(names.groceries, category("Groceries"));
    QM_TRY_ASSIGN(names.dining, category("Dining Out"));
    QM_TRY_ASSIGN(names.utilities, category("Utilities"));
    QM_TRY_ASSIGN(names.bulk_target_a, category("Category 001"));
    QM_TRY_ASSIGN(names.bulk_target_b, category("Category 002"));

    QM_TRY_ASSIGN(db::Statement row,
                  db.prepare("SELECT id, amount_minor, date, category_id FROM transactions WHERE "
                             "ledger_id = ?1 AND account_id = ?2 AND transfer_pair_id IS NULL AND "
                             "category_id IS NOT NULL AND budget_impact = 1 AND amount_minor < 0 "
                             "AND date >= '2019-12-15' ORDER BY date, created_at, id LIMIT 1"));
    row.bind_all(names.ledger, names.checking);
    QM_TRY_ASSIGN(bool found, row.step());
    if (!found) return fail(ErrorKind::NotFound, "no row five years back");
    db::RowReader r(row);
    names.five_year_row = r.text();
    names.five_year_amount = r.i64();
    names.five_year_date = r.text();
    names.five_year_category = r.text();
    QM_TRY(r.finish());

    // 250 spending rows of each of two accounts, spread evenly over the last five years.
    for (const std::string& account_id : {names.checking, names.card_beta}) {
        QM_TRY_ASSIGN(db::Statement spread,
                      db.prepare("SELECT id FROM (SELECT id, ROW_NUMBER() OVER (ORDER BY date, "
                                 "id) AS rn, COUNT(*) OVER () AS total FROM transactions WHERE "
                                 "ledger_id = ?1 AND account_id = ?2 AND transfer_pair_id IS NULL "
                                 "AND category_id IS NOT NULL AND payee <> 'Starting Balance' AND "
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

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace
}  // namespace qm::bench

int main(int argc, char** argv) {
    qm::process_memory::reuse_large_blocks();
    using namespace qm::bench;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with("--ledger=")) {
            source_path = std::string(arg.substr(9));
        } else if (arg == "--smoke") {
            smoke = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (source_path.empty()) {
        if (const char* env = std::getenv("QM_BENCH_LEDGER")) source_path = env;
    }
    if (source_path.empty()) {
        std::fprintf(stderr, "usage: qm_bench --ledger=path.sqlite [--smoke] [benchmark flags]\n");
        return 2;
    }
    if (auto loaded = read_names(); !loaded) {
        std::fprintf(stderr, "qm_bench: %s\n", loaded.error().debug().c_str());
        return 1;
    }
    for (const Entry& entry : entries()) {
        for (bool floor : {false, true}) {
            std::string name = floor ? entry.name + "_floor" : entry.name;
            std::string command = floor ? std::string() : entry.command;
            std::function<Case()> make = floor ? entry.make_floor : entry.make;
            // The floor of a missing command is skipped too: it has nothing to compare with.
            if (floor && !entry.command.empty() && !command_exists(entry.command))
                command = entry.command;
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
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fprintf(stderr, "qm_bench: peak resident memory %ld KiB\n", peak_rss_kib());
    return 0;
}
