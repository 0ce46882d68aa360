/*
 * Turns one ledger's database rows into CSV text, and either packs these texts with a JSON
 * manifest into a ZIP file or writes the transactions alone as a plain CSV file. Each CSV builder
 * writes its header, then gives each_row a callback that reads one row's columns by position,
 * checks the reader and appends one record to a CsvWriter in memory. Amounts pass through
 * format_minor_units with the digits of the ledger's currency, except in the loan CSVs, which keep
 * the stored integers. Errors travel up as Result values, and a CSV text is complete before it
 * goes to the archive or the file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "db/repositories/exports.h"
#include "domain/app/backup/backup.h"
#include "domain/app/backup/zip_archive.h"
#include "domain/app/updates.h"
#include "files/private_files.h"
#include "types/money.h"
#include "types/text.h"

namespace qm::domain::app::backup {
namespace {

namespace fs = std::filesystem;
namespace exports_repo = db::repositories::exports;

AppError ledger_not_found(std::string_view ledger_id) {
    return AppError::not_found(fmt::format("Ledger not found: {}", ledger_id));
}

// CSV with LF record ends; a field is quoted only when it holds a comma, a quote, CR or LF.
class CsvWriter {
  public:
    CsvWriter() { out_.reserve(8192); }

    // The comma goes before a field rather than after it, so a record needs no trimming at its
    // end. An empty value writes nothing between its commas. Inside quotes a quote is doubled: a"b
    // becomes "a""b".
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
    // The formatted temporary lives until the inner call returns, and by then its characters are
    // copied into out_.
    CsvWriter& field(int64_t value) { return field(std::string_view(fmt::format("{}", value))); }
    // Has a name of its own because a bool given to field would convert to int64_t and come out as
    // 1 or 0.
    CsvWriter& boolean(bool value) { return field(std::string_view(value ? "true" : "false")); }

    // Setting first_ again keeps the next record from starting with a comma. A callback that left
    // this call out would run two rows together on one line.
    void end_record() {
        out_ += '\n';
        first_ = true;
    }

    // The names must stand in the same order as the field calls of the row callback; nothing
    // checks that the two agree.
    void header(std::initializer_list<std::string_view> names) {
        for (std::string_view name : names) field(name);
        end_record();
    }

    // Moves the buffer out instead of copying it, so it has to be the last call on the writer.
    std::string take() { return std::move(out_); }

  private:
    std::string out_;
    bool first_ = true;
};

// The system clock counts from 1970 in UTC, so no time zone enters. Flooring, unlike a cast that
// cuts towards zero, keeps the time of day from going negative for moments before 1970.
std::string utc_stamp(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    auto seconds_part = floor<seconds>(moment);
    auto days_part = floor<days>(seconds_part);
    year_month_day date{days_part};
    // What is left after whole days is the time of day: 7 h 8 min 9 s into 5 March 2024 gives
    // 20240305_070809. The zero padding makes names sort by time.
    hh_mm_ss<seconds> time{seconds_part - days_part};
    return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count());
}

// The literals hold no quotes around the three values; those are left to append_escaped, as is the
// escaping of a ledger name with quotes or line breaks in it.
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

// Keeps two failures apart: a query that fails passes its own error on, while a query that
// succeeds without a value becomes the not-found error for this ledger.
Result<std::string> stored_ledger_text(db::Connection& db, exports_repo::LedgerColumn column,
                                       std::string_view ledger_id) {
    QM_TRY_ASSIGN(std::optional<std::string> text,
                  exports_repo::ledger_text(db, column, ledger_id));
    if (!text) return fail(ledger_not_found(ledger_id));
    return std::move(*text);
}
// A new private file at `path` (an existing one is replaced).
Result<int> create_file(const fs::path& path, std::string_view what) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so that
    // the truncation cannot hit the link's target. The mode passed here counts only for a newly
    // created file, and the umask narrows it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                    files::private_file_mode);
    if (fd < 0) return fail(AppError::storage(what, errno_text(errno)));
    ::fchmod(fd, files::private_file_mode);
    // The caller owns the descriptor and has to close it.
    return fd;
}

}  // namespace

// Places the decimal point by cutting the digit string, so no floating-point rounding can occur.
// With two digits 1234 gives 12.34 and -5 gives -0.05; with none, 1234 stays as it is, without a
// point.
std::string format_minor_units(int64_t amount, uint32_t digits) {
    // The magnitude in unsigned arithmetic, so that the smallest amount has one.
    const uint64_t magnitude =
        amount < 0 ? uint64_t{0} - static_cast<uint64_t>(amount) : static_cast<uint64_t>(amount);
    std::string number = fmt::format("{}", magnitude);
    std::string out = amount < 0 ? "-" : "";
    if (digits == 0) return out + number;
    // Pads to one digit more than the fraction, so that something stands before the point: 5 with
    // two digits gets two zeros and becomes 005, which is then cut into 0 and 05. Without this the
    // subtraction below would wrap around for short numbers.
    if (number.size() <= digits) number.insert(0, digits + 1 - number.size(), '0');
    out.append(number, 0, number.size() - digits);
    out += '.';
    out.append(number, number.size() - digits);
    return out;
}

// Gives the number of decimals for the ledger's amounts. It fails for a ledger without a stored
// currency code and for a code that lookup_currency rejects, so a caller never formats amounts
// with guessed digits.
Result<uint32_t> ledger_minor_unit(db::Connection& db, std::string_view ledger_id) {
    QM_TRY_ASSIGN(std::string code,
                  stored_ledger_text(db, exports_repo::LedgerColumn::Currency, ledger_id));
    QM_TRY_ASSIGN(types::money::CurrencyInfo currency, types::money::lookup_currency(code));
    return currency.minor_unit;
}

Result<std::string> export_accounts_csv(db::Connection& db, std::string_view ledger_id) {
    // Looked up once, before any row is read, since all balances of the ledger share the same
    // digits.
    QM_TRY_ASSIGN(uint32_t digits, ledger_minor_unit(db, ledger_id));
    CsvWriter csv;
    csv.header({"id", "name", "account_type", "closed_at", "balance"});
    Result<void> rows = exports_repo::each_row(
        db, exports_repo::Table::Accounts, ledger_id, [&](db::RowReader& row) -> Result<void> {
            // Columns are read by position. Declarators in one declaration are initialised from
            // left to right, so their order here must be the column order of the query behind
            // each_row.
            std::string id = row.text(), name = row.text(), type = row.text();
            std::optional<std::string> closed_at = row.opt_text();
            int64_t balance = row.i64();
            // Comes before the first field call, so a row that fails to read leaves no partial
            // record in csv.
            QM_TRY(row.finish());
            // A null closed_at becomes an empty field, which a reader of the CSV cannot tell from
            // an empty text.
            csv.field(id).field(name).field(type).field(closed_at.value_or(""));
            csv.field(format_minor_units(balance, digits));
            csv.end_record();
            return {};
        });
    // The records gathered so far are dropped with csv; a caller gets the whole table or an error.
    if (!rows) return fail(rows.error());
    return csv.take();
}

// Has no amounts, so it needs no currency lookup and, unlike the accounts, does not itself report
// an unknown ledger.
Result<std::string> export_categories_csv(db::Connection& db, std::string_view ledger_id) {
    CsvWriter csv;
    csv.header({"id", "group_name", "name", "sort_order", "is_hidden"});
    Result<void> rows = exports_repo::each_row(
        db, exports_repo::Table::Categories, ledger_id, [&](db::RowReader& row) -> Result<void> {
            std::string id = row.text(), group = row.text(), name = row.text();
            int64_t sort_order = row.i64();
            bool hidden = row.boolean();
            QM_TRY(row.finish());
            // sort_order takes the integer overload of field, while hidden goes through boolean to
            // come out as true or false.
            csv.field(id).field(group).field(name).field(sort_order).boolean(hidden);
            csv.end_record();
            return {};
        });
    if (!rows) return fail(rows.error());
    return csv.take();
}

// Shared by the ZIP export and the single-file export, so a change of columns here shows in both.
Result<std::string> export_transactions_csv(db::Connection& db, std::string_view ledger_id) {
    QM_TRY_ASSIGN(uint32_t digits, ledger_minor_unit(db, ledger_id));
    CsvWriter csv;
    csv.header({"id", "date", "account_name", "payee", "category_name", "amount", "memo"});
    Result<void> rows = exports_repo::each_row(
        db, exports_repo::Table::Transactions, ledger_id, [&](db::RowReader& row) -> Result<void> {
            std::string id = row.text(), date = row.text(), account = row.text(),
                        payee = row.text();
            std::optional<std::string> category = row.opt_text();
            int64_t amount = row.i64();
            std::optional<std::string> memo = row.opt_text();
            QM_TRY(row.finish());
            csv.field(id).field(date).field(account).field(payee).field(category.value_or(""));
            // A null memo is written as an empty field, like a null category above.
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
    Result<void> rows = exports_repo::each_row(
        db, exports_repo::Table::LoanSettings, ledger_id, [&](db::RowReader& row) -> Result<void> {
            std::string account = row.text(), method = row.text(), start = row.text(),
                        payee = row.text();
            bool enabled = row.boolean();
            std::string created = row.text(), updated = row.text();
            QM_TRY(row.finish());
            // The fields follow the header's order, which here is also the order in which the
            // columns were read.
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
    Result<void> rows = exports_repo::each_row(
        db, exports_repo::Table::LoanRates, ledger_id, [&](db::RowReader& row) -> Result<void> {
            std::string account = row.text(), effective = row.text();
            int64_t rate = row.i64();
            std::string created = row.text(), updated = row.text();
            QM_TRY(row.finish());
            // The rate goes out as the stored integer, with no decimal point placed; the unit is
            // left to the column name.
            csv.field(account).field(effective).field(rate).field(created).field(updated);
            csv.end_record();
            return {};
        });
    if (!rows) return fail(rows.error());
    return csv.take();
}

// The two _minor columns hold plain integers in minor units, unlike the balance in the accounts
// CSV: in a currency with two digits, 1234 stays 1234 here and would be 12.34 there.
Result<std::string> export_loan_interest_postings_csv(db::Connection& db,
                                                      std::string_view ledger_id) {
    CsvWriter csv;
    csv.header({"id", "account_id", "year", "month", "period_start", "period_end",
                "opening_balance_minor", "interest_amount_minor", "calculation_version",
                "transaction_id", "calculation_json", "created_at", "updated_at"});
    Result<void> rows = exports_repo::each_row(
        db, exports_repo::Table::LoanPostings, ledger_id, [&](db::RowReader& row) -> Result<void> {
            std::string id = row.text(), account = row.text();
            int64_t year = row.i64(), month = row.i64();
            std::string start = row.text(), end = row.text();
            int64_t opening = row.i64(), interest = row.i64(), version = row.i64();
            std::optional<std::string> transaction = row.opt_text();
            std::string calculation = row.text(), created = row.text(), updated = row.text();
            QM_TRY(row.finish());
            csv.field(id).field(account).field(year).field(month).field(start).field(end);
            csv.field(opening).field(interest).field(version).field(transaction.value_or(""));
            // JSON text with quotes in it makes the writer quote the field and double them:
            // {"a":1} is written as "{""a"":1}".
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
    Result<void> rows = exports_repo::each_row(
        db, exports_repo::Table::BudgetRows, ledger_id, [&](db::RowReader& row) -> Result<void> {
            int64_t year = row.i64(), month = row.i64();
            std::string category = row.text();
            // All three amounts are signed minor units of the same currency, so one digits value
            // serves them.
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

// Returns the path of the finished ZIP file. Every step returns at its first error, and the path
// is handed out only after finish has succeeded.
Result<std::string> export_data(db::Connection& db, std::string_view ledger_id,
                                const fs::path& folder) {
    QM_TRY(files::create_private_dir(folder, "Failed to create export dir"));
    // Read before the file is created, so an unknown ledger ends the export with no ZIP file made.
    QM_TRY_ASSIGN(std::string ledger_name,
                  stored_ledger_text(db, exports_repo::LedgerColumn::Name, ledger_id));
    const fs::path path = folder / fmt::format("quillmarsh_export_{}.zip",
                                               utc_stamp(std::chrono::system_clock::now()));
    // The descriptor serves only to create the file with its private mode; it is closed at once,
    // and ZipWriter opens the same path by name.
    QM_TRY_ASSIGN(int fd, create_file(path, "Failed to create export file"));
    ::close(fd);
    auto writer = ZipWriter::open(path);
    if (!writer) return fail(AppError::storage("Failed to create export file", writer.error()));

    // Takes the text by value and moves it on, so a large CSV is handed over without a copy.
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

    // All three loan texts are built before the first of them is added, so a failing query among
    // them stops the export before any loan entry is in the archive.
    QM_TRY_ASSIGN(std::string settings, export_loan_interest_settings_csv(db, ledger_id));
    QM_TRY_ASSIGN(std::string rates, export_loan_interest_rates_csv(db, ledger_id));
    QM_TRY_ASSIGN(std::string postings, export_loan_interest_postings_csv(db, ledger_id));
    // The elements of a braced list are const, so the pairs carry pointers: through them the
    // strings can still be moved out. The first pair spells out its type because the list's
    // element type is deduced from it alone.
    for (auto& [name, text] :
         {std::pair<std::string_view, std::string*>{"loan_interest_settings.csv", &settings},
          {"loan_interest_rates.csv", &rates},
          {"loan_interest_postings.csv", &postings}}) {
        if (auto added = writer->add_bytes(name, std::move(*text)); !added) {
            // Unlike add, this message names the entry that failed.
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
        // Checked before the rows are queried and before a file is created, so an unknown ledger
        // leaves no CSV behind.
        QM_TRY_ASSIGN(const bool exists, exports_repo::ledger_exists(db, ledger_id));
        if (!exists) return fail(ledger_not_found(ledger_id));
    }
    // The whole text exists before create_file truncates anything, so a failed query leaves a file
    // already at that path untouched.
    QM_TRY_ASSIGN(std::string text, export_transactions_csv(db, ledger_id));
    const fs::path path = folder / fmt::format("quillmarsh_transactions_{}.csv",
                                               utc_stamp(std::chrono::system_clock::now()));
    QM_TRY_ASSIGN(int fd, create_file(path, "Failed to write CSV"));
    std::string_view rest = text;
    // write may take fewer bytes than offered, so the loop goes on with what is left: if 4096 of
    // 10000 bytes are taken, the next call offers 5904.
    while (!rest.empty()) {
        ssize_t wrote = ::write(fd, rest.data(), rest.size());
        if (wrote < 0) {
            // An interrupted call has written nothing, so the same bytes are offered again.
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno and the message would then give the
            // wrong cause.
            int error = errno;
            ::close(fd);
            return fail(AppError::storage("Failed to write CSV", errno_text(error)));
        }
        rest.remove_prefix(static_cast<size_t>(wrote));
    }
    // Some file systems report a failed write only on close, so success is not claimed before this
    // call has returned 0.
    if (::close(fd) != 0) return fail(AppError::storage("Failed to write CSV", errno_text(errno)));
    return text::path_text(path);
}

}  // namespace qm::domain::app::backup
