#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "domain/app/backup/backup.h"
#include "domain/app/backup/zip_archive.h"
#include "domain/app/updates.h"
#include "files/private_files.h"
#include "types/money.h"
#include "types/text.h"

namespace qm::domain::app::backup {
namespace {

namespace fs = std::filesystem;

constexpr const char* ledger_currency_sql = "SELECT currency FROM ledgers WHERE id = ?1";
constexpr const char* ledger_name_sql = "SELECT name FROM ledgers WHERE id = ?1";
constexpr const char* ledger_exists_sql = "SELECT 1 FROM ledgers WHERE id = ?1";

// The balance is the one stored on the account's last row in running-balance order.
constexpr const char* accounts_sql = R"sql(
SELECT a.id, a.name, a.account_type, a.closed_at,
       COALESCE((SELECT t.running_balance_minor FROM transactions t
                 WHERE t.ledger_id = a.ledger_id AND t.account_id = a.id
                 ORDER BY t.date DESC, t.created_at DESC, t.id DESC LIMIT 1), 0)
FROM accounts a WHERE a.ledger_id = ?1 ORDER BY a.name, a.id)sql";

constexpr const char* categories_sql = R"sql(
SELECT c.id, g.name, c.name, c.sort_order, c.is_hidden
FROM categories c JOIN category_groups g ON g.id = c.group_id
WHERE c.ledger_id = ?1 ORDER BY g.sort_order, c.sort_order, c.id)sql";

constexpr const char* transactions_sql = R"sql(
SELECT t.id, t.date, a.name, t.payee, c.name, t.amount_minor, t.memo
FROM transactions t JOIN accounts a ON a.id = t.account_id
LEFT JOIN categories c ON c.id = t.category_id
WHERE t.ledger_id = ?1 ORDER BY t.date, t.created_at, t.id)sql";

constexpr const char* settings_sql = R"sql(
SELECT account_id, method, accrual_start_date, payee, enabled, created_at, updated_at
FROM loan_interest_settings WHERE ledger_id = ?1 ORDER BY account_id)sql";

constexpr const char* rates_sql = R"sql(
SELECT r.account_id, r.effective_date, r.annual_rate_micropct, r.created_at, r.updated_at
FROM loan_interest_rates r JOIN loan_interest_settings s ON s.account_id = r.account_id
WHERE s.ledger_id = ?1 ORDER BY r.account_id, r.effective_date)sql";

constexpr const char* postings_sql = R"sql(
SELECT id, account_id, year, month, period_start, period_end, opening_balance_minor,
       interest_amount_minor, calculation_version, transaction_id, calculation_json, created_at,
       updated_at
FROM loan_interest_postings WHERE ledger_id = ?1 ORDER BY account_id, year, month)sql";

constexpr const char* budget_rows_sql = R"sql(
SELECT b.year, b.month, c.name, b.budgeted_minor, b.activity_minor, b.available_minor
FROM budgets b JOIN categories c ON c.id = b.category_id
WHERE b.ledger_id = ?1 ORDER BY b.year, b.month, c.name, c.id)sql";

AppError ledger_not_found(std::string_view ledger_id) {
    return AppError::not_found(fmt::format("Ledger not found: {}", ledger_id));
}

// CSV with LF record ends; a field is quoted only when it holds a comma, a quote, CR or LF.
class CsvWriter {
  public:
    CsvWriter() { out_.reserve(8192); }

    CsvWriter& field(std::string_view value) {
        if (!first_) out_ += ',';
        first_ = false;
        if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
            out_ += value;
            return *this;
        }
        out_ += '"';
        for (char c : value) {
            if (c == '"') out_ += '"';
            out_ += c;
        }
        out_ += '"';
        return *this;
    }
    CsvWriter& field(int64_t value) { return field(std::string_view(fmt::format("{}", value))); }
    CsvWriter& boolean(bool value) { return field(std::string_view(value ? "true" : "false")); }

    void end_record() {
        out_ += '\n';
        first_ = true;
    }

    void header(std::initializer_list<std::string_view> names) {
        for (std::string_view name : names) field(name);
        end_record();
    }

    std::string take() { return std::move(out_); }

  private:
    std::string out_;
    bool first_ = true;
};

// Runs `sql` for the ledger and hands each row to `write`, which reads it with a RowReader.
template <class WriteRow>
Result<void> each_row(db::Connection& db, const char* sql, std::string_view ledger_id,
                      WriteRow&& write) {
    QM_TRY_ASSIGN(db::Statement stmt, db.prepare(sql));
    stmt.bind(1, ledger_id);
    while (true) {
        QM_TRY_ASSIGN(bool row, stmt.step());
        if (!row) return {};
        db::RowReader reader(stmt);
        QM_TRY(write(reader));
    }
}

std::string utc_stamp(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    auto seconds_part = floor<seconds>(moment);
    auto days_part = floor<days>(seconds_part);
    year_month_day date{days_part};
    hh_mm_ss<seconds> time{seconds_part - days_part};
    return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count());
}

std::string export_manifest_text(std::string_view ledger_name) {
    std::string out;
    out.reserve(128);
    out += "{\n  \"app_version\": ";
    json::append_escaped(out, domain::app::updates::current_version);
    out += ",\n  \"exported_at\": ";
    json::append_escaped(out, rfc3339_utc(std::chrono::system_clock::now()));
    out += ",\n  \"ledger_name\": ";
    json::append_escaped(out, ledger_name);
    out += "\n}";
    return out;
}

Result<std::string> single_text(db::Connection& db, const char* sql, std::string_view ledger_id) {
    QM_TRY_ASSIGN(db::Statement stmt, db.prepare(sql));
    stmt.bind(1, ledger_id);
    auto row = stmt.step();
    if (!row || !*row) return fail(ledger_not_found(ledger_id));
    return stmt.text(0);
}

// A new private file at `path` (an existing one is replaced).
Result<int> create_file(const fs::path& path, std::string_view what) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                    files::private_file_mode);
    if (fd < 0) return fail(AppError::storage(what, errno_text(errno)));
    ::fchmod(fd, files::private_file_mode);
    return fd;
}

}  // namespace

std::string format_minor_units(int64_t amount, uint32_t digits) {
    // The magnitude in unsigned arithmetic, so that the smallest amount has one.
    const uint64_t magnitude =
        amount < 0 ? uint64_t{0} - static_cast<uint64_t>(amount) : static_cast<uint64_t>(amount);
    std::string number = fmt::format("{}", magnitude);
    std::string out = amount < 0 ? "-" : "";
    if (digits == 0) return out + number;
    if (number.size() <= digits) number.insert(0, digits + 1 - number.size(), '0');
    out.append(number, 0, number.size() - digits);
    out += '.';
    out.append(number, number.size() - digits);
    return out;
}

Result<uint32_t> ledger_minor_unit(db::Connection& db, std::string_view ledger_id) {
    QM_TRY_ASSIGN(std::string code, single_text(db, ledger_currency_sql, ledger_id));
    QM_TRY_ASSIGN(types::money::CurrencyInfo currency, types::money::lookup_currency(code));
    return currency.minor_unit;
}

Result<std::string> export_accounts_csv(db::Connection& db, std::string_view ledger_id) {
    QM_TRY_ASSIGN(uint32_t digits, ledger_minor_unit(db, ledger_id));
    CsvWriter csv;
    csv.header({"id", "name", "account_type", "closed_at", "balance"});
    Result<void> rows =
        each_row(db, accounts_sql, ledger_id, [&](db::RowReader& row) -> Result<void> {
            std::string id = row.text(), name = row.text(), type = row.text();
            std::optional<std::string> closed_at = row.opt_text();
            int64_t balance = row.i64();
            QM_TRY(row.finish());
            csv.field(id).field(name).field(type).field(closed_at.value_or(""));
            csv.field(format_minor_units(balance, digits));
            csv.end_record();
            return {};
        });
    if (!rows) return fail(rows.error());
    return csv.take();
}

Result<std::string> export_categories_csv(db::Connection& db, std::string_view ledger_id) {
    CsvWriter csv;
    csv.header({"id", "group_name", "name", "sort_order", "is_hidden"});
    Result<void> rows =
        each_row(db, categories_sql, ledger_id, [&](db::RowReader& row) -> Result<void> {
            std::string id = row.text(), group = row.text(), name = row.text();
            int64_t sort_order = row.i64();
            bool hidden = row.boolean();
            QM_TRY(row.finish());
            csv.field(id).field(group).field(name).field(sort_order).boolean(hidden);
            csv.end_record();
            return {};
        });
    if (!rows) return fail(rows.error());
    return csv.take();
}

Result<std::string> export_transactions_csv(db::Connection& db, std::string_view ledger_id) {
    QM_TRY_ASSIGN(uint32_t digits, ledger_minor_unit(db, ledger_id));
    CsvWriter csv;
    csv.header({"id", "date", "account_name", "payee", "category_name", "amount", "memo"});
    Result<void> rows =
        each_row(db, transactions_sql, ledger_id, [&](db::RowReader& row) -> Result<void> {
            std::string id = row.text(), date = row.text(), account = row.text(),
                        payee = row.text();
            std::optional<std::string> category = row.opt_text();
            int64_t amount = row.i64();
            std::optional<std::string> memo = row.opt_text();
            QM_TRY(row.finish());
            csv.field(id).field(date).field(account).field(payee).field(category.value_or(""));
            csv.field(format_minor_units(amount, digits)).field(memo.value_or(""));
            csv.end_record();
            return {};
        });
    if (!rows) return fail(rows.error());
    return csv.take();
}

Result<std::string> export_loan_interest_settings_csv(db::Connection& db,
                                                      std::string_view ledger_id) {
    CsvWriter csv;
    csv.header({"account_id", "method", "accrual_start_date", "payee", "enabled", "created_at",
                "updated_at"});
    Result<void> rows =
        each_row(db, settings_sql, ledger_id, [&](db::RowReader& row) -> Result<void> {
            std::string account = row.text(), method = row.text(), start = row.text(),
                        payee = row.text();
            bool enabled = row.boolean();
            std::string created = row.text(), updated = row.text();
            QM_TRY(row.finish());
            csv.field(account).field(method).field(start).field(payee).boolean(enabled);
            csv.field(created).field(updated);
            csv.end_record();
            return {};
        });
    if (!rows) return fail(rows.error());
    return csv.take();
}

Result<std::string> export_loan_interest_rates_csv(db::Connection& db, std::string_view ledger_id) {
    CsvWriter csv;
    csv.header(
        {"account_id", "effective_date", "annual_rate_micropct", "created_at", "updated_at"});
    Result<void> rows = each_row(db, rates_sql, ledger_id, [&](db::RowReader& row) -> Result<void> {
        std::string account = row.text(), effective = row.text();
        int64_t rate = row.i64();
        std::string created = row.text(), updated = row.text();
        QM_TRY(row.finish());
        csv.field(account).field(effective).field(rate).field(created).field(updated);
        csv.end_record();
        return {};
    });
    if (!rows) return fail(rows.error());
    return csv.take();
}

Result<std::string> export_loan_interest_postings_csv(db::Connection& db,
                                                      std::string_view ledger_id) {
    CsvWriter csv;
    csv.header({"id", "account_id", "year", "month", "period_start", "period_end",
                "opening_balance_minor", "interest_amount_minor", "calculation_version",
                "transaction_id", "calculation_json", "created_at", "updated_at"});
    Result<void> rows =
        each_row(db, postings_sql, ledger_id, [&](db::RowReader& row) -> Result<void> {
            std::string id = row.text(), account = row.text();
            int64_t year = row.i64(), month = row.i64();
            std::string start = row.text(), end = row.text();
            int64_t opening = row.i64(), interest = row.i64(), version = row.i64();
            std::optional<std::string> transaction = row.opt_text();
            std::string calculation = row.text(), created = row.text(), updated = row.text();
            QM_TRY(row.finish());
            csv.field(id).field(account).field(year).field(month).field(start).field(end);
            csv.field(opening).field(interest).field(version).field(transaction.value_or(""));
            csv.field(calculation).field(created).field(updated);
            csv.end_record();
            return {};
        });
    if (!rows) return fail(rows.error());
    return csv.take();
}

Result<std::string> export_budget_rows_csv(db::Connection& db, std::string_view ledger_id) {
    QM_TRY_ASSIGN(uint32_t digits, ledger_minor_unit(db, ledger_id));
    CsvWriter csv;
    csv.header({"year", "month", "category_name", "budgeted", "activity", "available"});
    Result<void> rows =
        each_row(db, budget_rows_sql, ledger_id, [&](db::RowReader& row) -> Result<void> {
            int64_t year = row.i64(), month = row.i64();
            std::string category = row.text();
            int64_t budgeted = row.i64(), activity = row.i64(), available = row.i64();
            QM_TRY(row.finish());
            csv.field(year).field(month).field(category);
            csv.field(format_minor_units(budgeted, digits))
                .field(format_minor_units(activity, digits));
            csv.field(format_minor_units(available, digits));
            csv.end_record();
            return {};
        });
    if (!rows) return fail(rows.error());
    return csv.take();
}

Result<std::string> export_data(db::Connection& db, std::string_view ledger_id,
                                const fs::path& folder) {
    QM_TRY(files::create_private_dir(folder, "Failed to create export dir"));
    QM_TRY_ASSIGN(std::string ledger_name, single_text(db, ledger_name_sql, ledger_id));
    const fs::path path = folder / fmt::format("quillmarsh_export_{}.zip",
                                               utc_stamp(std::chrono::system_clock::now()));
    QM_TRY_ASSIGN(int fd, create_file(path, "Failed to create export file"));
    ::close(fd);
    auto writer = ZipWriter::open(path);
    if (!writer) return fail(AppError::storage("Failed to create export file", writer.error()));

    auto add = [&](std::string_view name, std::string text) -> Result<void> {
        if (auto added = writer->add_bytes(name, std::move(text)); !added) {
            return fail(AppError::storage("Zip error", added.error()));
        }
        return {};
    };
    QM_TRY(add(manifest_entry, export_manifest_text(ledger_name)));
    QM_TRY_ASSIGN(std::string accounts, export_accounts_csv(db, ledger_id));
    QM_TRY(add("accounts.csv", std::move(accounts)));
    QM_TRY_ASSIGN(std::string categories, export_categories_csv(db, ledger_id));
    QM_TRY(add("categories.csv", std::move(categories)));
    QM_TRY_ASSIGN(std::string transactions, export_transactions_csv(db, ledger_id));
    QM_TRY(add("transactions.csv", std::move(transactions)));

    QM_TRY_ASSIGN(std::string settings, export_loan_interest_settings_csv(db, ledger_id));
    QM_TRY_ASSIGN(std::string rates, export_loan_interest_rates_csv(db, ledger_id));
    QM_TRY_ASSIGN(std::string postings, export_loan_interest_postings_csv(db, ledger_id));
    for (auto& [name, text] :
         {std::pair<std::string_view, std::string*>{"loan_interest_settings.csv", &settings},
          {"loan_interest_rates.csv", &rates},
          {"loan_interest_postings.csv", &postings}}) {
        if (auto added = writer->add_bytes(name, std::move(*text)); !added) {
            return fail(AppError::storage(fmt::format("Zip error ({}): {}", name, added.error())));
        }
    }

    QM_TRY_ASSIGN(std::string budget_rows, export_budget_rows_csv(db, ledger_id));
    QM_TRY(add("budget_rows.csv", std::move(budget_rows)));
    if (auto finished = writer->finish(); !finished) {
        return fail(AppError::storage("Zip finish error", finished.error()));
    }
    return text::path_text(path);
}

Result<std::string> export_transactions_csv_file(db::Connection& db, std::string_view ledger_id,
                                                 const fs::path& folder) {
    QM_TRY(files::create_private_dir(folder, "Failed to create export dir"));
    {
        QM_TRY_ASSIGN(db::Statement stmt, db.prepare(ledger_exists_sql));
        stmt.bind(1, ledger_id);
        auto row = stmt.step();
        if (!row || !*row) return fail(ledger_not_found(ledger_id));
    }
    QM_TRY_ASSIGN(std::string text, export_transactions_csv(db, ledger_id));
    const fs::path path = folder / fmt::format("quillmarsh_transactions_{}.csv",
                                               utc_stamp(std::chrono::system_clock::now()));
    QM_TRY_ASSIGN(int fd, create_file(path, "Failed to write CSV"));
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t wrote = ::write(fd, rest.data(), rest.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            ::close(fd);
            return fail(AppError::storage("Failed to write CSV", errno_text(error)));
        }
        rest.remove_prefix(static_cast<size_t>(wrote));
    }
    if (::close(fd) != 0) return fail(AppError::storage("Failed to write CSV", errno_text(errno)));
    return text::path_text(path);
}

}  // namespace qm::domain::app::backup
