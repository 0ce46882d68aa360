/*
 * Answers the register's reads, either as records or as finished JSON text. The plain list
 * collects whole records, while the compact list, the change reply and the report hand the
 * repository a visitor that receives one row at a time. The compact list sends a log sequence and
 * log id, which a later transaction_changes call takes back to fetch only the differences. Both of
 * these read the log position and the rows in one database transaction under the state lock, and
 * they write their parts straight into one JSON writer, so the order of the statements is the
 * order of the reply.
 */
#include "commands/transactions/reads.h"

#include <limits>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "commands/transactions/compact.h"
#include "db/change_log.h"
#include "db/repositories/ledgers.h"
#include "db/repositories/transactions.h"
#include "db/sqlite.h"

namespace qm::commands::transactions {
namespace {

constexpr int64_t default_payee_suggestion_limit = 12;

// Without a page size the repository still needs a limit: the largest one puts every row on
// page 1.
constexpr int64_t unlimited_page_size = std::numeric_limits<int64_t>::max();

// Expects a page size above 0 when there is one, which Paging ensures; 0 would divide by zero. 25
// rows at 10 a page give 2 full pages plus 1 for the remainder, so 3. An empty result still counts
// as one page.
int64_t page_count(int64_t total_count, std::optional<int64_t> page_size) {
    if (!page_size || total_count == 0 || *page_size >= total_count) return 1;
    // Rounds up without forming total + size − 1, which could leave the 64-bit range.
    return total_count / *page_size + (total_count % *page_size != 0 ? 1 : 0);
}

// The paging rule of "transaction_list": a page size counts only when above 0, and the page
// number only with a page size and when above 1.
struct Paging {
    std::optional<int64_t> page_size;
    int64_t page_number = 1;

    // The size must be settled first, because the page number depends on it. Page 3 with per_page
    // 50 stays page 3; page 3 with per_page 0 has no size and becomes page 1.
    Paging(std::optional<int64_t> page, std::optional<int64_t> per_page) {
        if (per_page && *per_page > 0) page_size = per_page;
        page_number = page_size && page && *page > 1 ? *page : 1;
    }

    int64_t limit() const { return page_size.value_or(unlimited_page_size); }

    // Without a page size, per_page reports the total itself, so 40 rows read as one page of 40.
    // For no rows it is 1, which keeps it above 0.
    types::dto::PaginationDto pagination(int64_t total) const {
        return {.current_page = page_number,
                .total_pages = page_count(total, page_size),
                .total_count = total,
                .per_page = page_size.value_or(total == 0 ? 1 : total)};
    }
};

// Passes rows on to the compact writer and keeps their ids. Beyond `max_rows` rows it stops the
// read (its failure is then `overflowed`, not the database's).
class IdKeepingVisitor final : public db::repositories::transactions::RowVisitor {
  public:
    IdKeepingVisitor(CompactRowWriter& rows, std::optional<int64_t> max_rows)
        : rows_(rows), max_rows_(max_rows) {}
    void expect(size_t rows) override { rows_.expect(rows); }
    Result<void> row(types::dto::TransactionDto&& txn) override {
        // Tested before the row is counted: with a limit of 2 the third row fails and is neither
        // kept nor written. The comparison is by true value across signed and unsigned, so a limit
        // of 0 or below fails on the first row.
        if (max_rows_ && std::cmp_greater_equal(ids_.size(), *max_rows_)) {
            overflowed_ = true;
            return fail(ErrorKind::Conflict, "More rows changed than were asked for");
        }
        // The id has to be copied before the record is moved on to the writer.
        ids_.insert(txn.id);
        return rows_.row(std::move(txn));
    }
    bool has(const std::string& id) const { return ids_.contains(id); }
    bool overflowed() const { return overflowed_; }

  private:
    CompactRowWriter& rows_;
    std::optional<int64_t> max_rows_;
    std::unordered_set<std::string> ids_;
    bool overflowed_ = false;
};

// Expects an open object in `w`. The compact list and both forms of the change reply use it, so a
// client finds its next starting point under the same keys in each.
void write_log_position(qm::json::Writer& w, const db::change_log::LogState& log) {
    w.key("sequence");
    w.integer(log.sequence);
    w.key("log_id");
    w.string(log.log_id);
}

}  // namespace

Result<types::dto::TransactionDto> transaction_get(Context& context, std::string id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return db::repositories::transactions::get(lock.db(), id);
}

Result<types::dto::PaginatedTransactionsDto> transaction_list(
    Context& context, std::string ledger_id, std::optional<std::string> account_id,
    std::optional<std::string> category_id, std::optional<std::string> search,
    std::optional<int64_t> page, std::optional<int64_t> per_page) {
    const Paging paging(page, per_page);
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    QM_TRY_ASSIGN(auto found, db::repositories::transactions::list_filtered(
                                  lock.db(), ledger_id, account_id, category_id, search,
                                  paging.page_number, paging.limit()));
    types::dto::PaginatedTransactionsDto result;
    result.pagination = paging.pagination(found.total_count);
    result.transactions = std::move(found.transactions);
    return result;
}

Result<qm::json::RawJson> transaction_list_reply(
    Context& context, std::string ledger_id, std::optional<std::string> account_id,
    std::optional<std::string> category_id, std::optional<std::string> search,
    std::optional<int64_t> page, std::optional<int64_t> per_page, std::optional<bool> compact) {
    // This branch must come before the lock below, since transaction_list takes the state lock
    // itself and would otherwise ask for it a second time.
    if (!compact.value_or(false)) {
        QM_TRY_ASSIGN(auto result,
                      transaction_list(context, std::move(ledger_id), std::move(account_id),
                                       std::move(category_id), std::move(search), page, per_page));
        return qm::json::RawJson{qm::json::to_json_text(result)};
    }
    const Paging paging(page, per_page);
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    db::Connection& db = lock.db();
    // Ties the log position to the rows. If the sequence were newer than the rows, a client asking
    // later for changes since that sequence would miss those in between.
    QM_TRY_ASSIGN(db::Transaction read, db::Transaction::begin(db));
    QM_TRY_ASSIGN(db::change_log::LogState log, db::change_log::read_state(db));
    qm::json::Writer w;
    w.begin_object();
    // The constructor already writes "columns" and opens "rows", so the enclosing object must be
    // open by now.
    CompactRowWriter rows(w);
    QM_TRY_ASSIGN(int64_t total, db::repositories::transactions::visit_filtered(
                                     db, ledger_id, account_id, category_id, search,
                                     paging.page_number, paging.limit(), rows));
    // Has to come before the next key, because the rows array is still open until then.
    rows.finish();
    w.key("pagination");
    qm::json::write_value(w, paging.pagination(total));
    write_log_position(w, log);
    w.end_object();
    // The text is handed out only after the commit succeeds; a failure here becomes the command's
    // error.
    QM_TRY(read.commit());
    return qm::json::RawJson{w.take()};
}

Result<qm::json::RawJson> transaction_changes(Context& context, std::string ledger_id,
                                              std::optional<std::string> account_id, int64_t since,
                                              std::string log_id, std::optional<int64_t> max_rows) {
    namespace repo = db::repositories::transactions;
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    db::Connection& db = lock.db();
    QM_TRY_ASSIGN(db::Transaction read, db::Transaction::begin(db));
    QM_TRY_ASSIGN(db::change_log::LogState log, db::change_log::read_state(db));

    // Uses a writer of its own, so it also works after part of a full reply has been written: that
    // text is simply dropped. It commits the read transaction, so the caller must return its
    // result at once and read no more.
    auto incomplete = [&]() -> Result<qm::json::RawJson> {
        qm::json::Writer w;
        w.begin_object();
        w.key("complete");
        w.boolean(false);
        write_log_position(w, log);
        w.end_object();
        QM_TRY(read.commit());
        return qm::json::RawJson{w.take()};
    };
    // Sequences can be compared only within one log. With a floor of 10 and a sequence of 50,
    // `since` may be 10 to 50; 9 and 51 are both answered as incomplete. At 50 the log position is
    // current and the reply goes on as usual.
    if (log_id != log.log_id || since > log.sequence || since < log.floor) return incomplete();
    // A ledger's cascading delete logs none of its rows: a page of it reads it afresh.
    auto ledger = db::repositories::ledgers::require(db, ledger_id);
    // Only a missing ledger counts as incomplete. Other failures are passed on, so that a database
    // error does not look like a request to reload.
    if (!ledger && ledger.error().kind != ErrorKind::NotFound) return fail(ledger.error());
    if (!ledger) return incomplete();

    QM_TRY_ASSIGN(db::change_log::ChangeSet changes,
                  db::change_log::changes_since(db, ledger_id, account_id, since));
    qm::json::Writer w;
    w.begin_object();
    w.key("complete");
    w.boolean(true);
    write_log_position(w, log);
    CompactRowWriter rows(w);
    IdKeepingVisitor written(rows, max_rows);
    // The result is kept rather than returned on failure, because an error can also come from the
    // visitor stopping the read at its row limit.
    Result<void> visited = repo::visit_named(db, ledger_id, account_id, changes.transaction_ids,
                                             changes.account_ids, changes.category_ids, written);
    // Must precede the check of `visited`: the limit's Conflict error may sit in there, and it
    // should turn into an incomplete reply instead of reaching the caller.
    if (written.overflowed()) return incomplete();
    QM_TRY(std::move(visited));
    rows.finish();

    // What was or is in the scope and is not in it now: deleted, or moved out. Ids the page
    // never held are harmless to it.
    w.key("removed");
    w.begin_array();
    // If a, b and c changed and only a and c were written as rows, b is listed here. This relies
    // on the visit above having finished, as a row not yet visited would be reported as removed.
    for (const std::string& id : changes.transaction_ids) {
        if (!written.has(id)) w.string(id);
    }
    w.end_array();

    w.key("balances");
    w.begin_array();
    // Each start names an account and a row position (date, creation time, id) from which stored
    // balances are read again. These are sent as pairs of id and balance, so a row whose other
    // values did not change need not be sent in full.
    for (const db::change_log::BalanceStart& start : changes.balance_starts) {
        QM_TRY_ASSIGN(auto balances,
                      repo::stored_balances_from(db, ledger_id, start.account_id, start.date,
                                                 start.created_at, start.id));
        for (const repo::StoredBalance& balance : balances) {
            // A row written whole is in "rows" with its balance.
            if (written.has(balance.id)) continue;
            w.begin_array();
            w.string(balance.id);
            w.integer(balance.running_balance_minor);
            w.end_array();
        }
    }
    w.end_array();
    w.end_object();
    QM_TRY(read.commit());
    return qm::json::RawJson{w.take()};
}

namespace {

// A column of texts as each row's index into the column's dictionary.
class TextColumn {
  public:
    void add(std::string_view text) { rows_.push_back(dictionary_.find_or_add(text)); }
    // Dictionary indexes start at 0, so -1 cannot be mistaken for one. The rows are held as signed
    // 64-bit numbers, which have room for it beside the full range of 32-bit indexes.
    void add_none() { rows_.push_back(-1); }

    void write_texts(qm::json::Writer& w) const {
        w.begin_array();
        for (const std::string* text : dictionary_.texts()) w.string(*text);
        w.end_array();
    }
    const std::vector<int64_t>& rows() const { return rows_; }

  private:
    TextDictionary dictionary_;
    std::vector<int64_t> rows_;
};

class ReportColumns final : public db::repositories::transactions::ReportRowVisitor {
  public:
    // Texts are copied into the dictionaries when first seen, so the views in `row` are not needed
    // after the call.
    void row(const db::repositories::transactions::ReportRowView& row) override {
        dates_.add(row.date);
        accounts_.add(row.account_id);
        if (row.category_id) {
            categories_.add(*row.category_id);
        } else {
            // Skipping the entry instead would shift the categories of all later rows against the
            // other columns.
            categories_.add_none();
        }
        amounts_.push_back(row.amount_minor);
        impacts_.push_back(row.budget_impact ? 1 : 0);
        balances_.push_back(row.running_balance_minor);
    }

    // Plural keys hold the distinct texts and singular keys the indexes per row. Rows dated B, B,
    // A give "dates" as [B, A] and "date" as [0, 0, 1].
    std::string write() const {
        qm::json::Writer w;
        w.reserve(64 + amounts_.size() * 40);
        w.begin_object();
        w.key("dates");
        dates_.write_texts(w);
        w.key("accounts");
        accounts_.write_texts(w);
        w.key("categories");
        categories_.write_texts(w);
        write_numbers(w, "date", dates_.rows());
        write_numbers(w, "account", accounts_.rows());
        write_numbers(w, "category", categories_.rows());
        write_numbers(w, "amount_minor", amounts_);
        write_numbers(w, "budget_impact", impacts_);
        write_numbers(w, "running_balance_minor", balances_);
        w.end_object();
        return w.take();
    }

  private:
    static void write_numbers(qm::json::Writer& w, std::string_view key,
                              const std::vector<int64_t>& values) {
        w.key(key);
        w.begin_array();
        for (int64_t value : values) w.integer(value);
        w.end_array();
    }

    TextColumn dates_;
    TextColumn accounts_;
    TextColumn categories_;
    std::vector<int64_t> amounts_;
    std::vector<int64_t> impacts_;
    std::vector<int64_t> balances_;
};

}  // namespace

Result<qm::json::RawJson> transaction_report_rows(Context& context, std::string ledger_id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    // Rows arrive one by one but the reply is laid out by column, so everything is gathered here
    // before any text is written.
    ReportColumns columns;
    QM_TRY(db::repositories::transactions::visit_report_rows(lock.db(), ledger_id, columns));
    return qm::json::RawJson{columns.write()};
}

Result<std::vector<types::dto::PayeeSuggestionDto>> transaction_payee_suggestions(
    Context& context, std::string ledger_id, std::optional<std::string> search,
    std::optional<int64_t> limit) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return db::repositories::transactions::payee_suggestions(
        lock.db(), ledger_id, search, limit.value_or(default_payee_suggestion_limit));
}

// A payee without a category gives success with an empty optional; an error means that the lock or
// the read failed.
Result<std::optional<std::string>> transaction_payee_last_category(Context& context,
                                                                   std::string ledger_id,
                                                                   std::string payee) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return db::repositories::transactions::last_category_for_payee(lock.db(), ledger_id, payee);
}

}  // namespace qm::commands::transactions
