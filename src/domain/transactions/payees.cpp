#include "domain/transactions/payees.h"

#include <set>

#include <fmt/format.h>

#include "db/repositories/ledgers.h"
#include "db/repositories/transactions.h"
#include "domain/app/backup/backup.h"
#include "domain/transactions/transactions.h"
#include "types/starting_balance.h"
#include "types/text.h"
#include "types/timestamps.h"

namespace qm::domain::transactions::payees {
namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Rows of the ledger whose payee, trimmed of blanks (space, tab, line feed, carriage return)
// and ASCII-lowered, is ?2 (the lowered source) and is not exactly ?3 (the target), outside
// transfers and the opening rows (payee ?4).
#define QM_PAYEE_MATCH                                                       \
    " t.ledger_id = ?1 AND t.transfer_pair_id IS NULL"                       \
    " AND t.payee <> ?4"                                                     \
    " AND lower(trim(t.payee, ' ' || char(9) || char(10) || char(13))) = ?2" \
    " AND t.payee <> ?3"

#define QM_PAYEE_ELIGIBLE                                                             \
    " AND a.closed_at IS NULL AND NOT EXISTS (SELECT 1 FROM loan_interest_postings p" \
    " WHERE p.transaction_id = t.id)"

constexpr std::string_view matching_rows_sql =
    "SELECT t.id, t.account_id, t.date, t.amount_minor, t.payee, t.reconciled_at IS NOT NULL"
    " FROM transactions t JOIN accounts a ON a.id = t.account_id WHERE" QM_PAYEE_MATCH
        QM_PAYEE_ELIGIBLE " ORDER BY t.date, t.created_at, t.id";

constexpr std::string_view matching_count_sql =
    "SELECT COUNT(*) FROM transactions t WHERE" QM_PAYEE_MATCH;

constexpr std::string_view merges_sql =
    "SELECT EXISTS (SELECT 1 FROM transactions t JOIN accounts a ON a.id = t.account_id"
    " WHERE t.ledger_id = ?1 AND t.transfer_pair_id IS NULL AND t.payee <> ?3"
    " AND t.payee = ?2" QM_PAYEE_ELIGIBLE ")";

#undef QM_PAYEE_MATCH
#undef QM_PAYEE_ELIGIBLE

}  // namespace

Result<RenameResult> rename(db::Connection& db, std::string_view ledger_id,
                            const RenameInput& input) {
    const std::string to(text::trim(input.to));
    if (to.empty()) return fail(ErrorKind::Validation, "to must not be empty");
    if (ascii_lower(to) == ascii_lower(types::starting_balance::payee)) {
        return fail(ErrorKind::Validation, "Starting Balance is a reserved payee name");
    }
    if (input.from.empty() || input.from.size() > max_sources) {
        return fail(ErrorKind::Validation,
                    fmt::format("from must list 1 to {} payee names", max_sources));
    }
    std::vector<std::string> sources;
    std::set<std::string> lowered;
    for (const std::string& name : input.from) {
        const std::string trimmed(text::trim(name));
        if (trimmed.empty()) return fail(ErrorKind::Validation, "from names must not be empty");
        if (lowered.insert(ascii_lower(trimmed)).second) sources.push_back(trimmed);
    }

    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    RenameResult result;
    result.dry_run = input.dry_run;
    result.to = to;
    {
        QM_TRY_ASSIGN(db::Statement stmt, db.prepare_cached(merges_sql));
        stmt.bind_all(ledger_id, to, types::starting_balance::payee);
        QM_TRY(stmt.step());
        QM_TRY_ASSIGN(const int64_t merges, stmt.i64(0));
        result.merges_into_existing = merges != 0;
    }

    std::vector<RenamedRow> rows;
    for (const std::string& source : sources) {
        const std::string key = ascii_lower(source);
        const size_t first = rows.size();
        {
            QM_TRY_ASSIGN(db::Statement stmt, db.prepare_cached(matching_rows_sql));
            stmt.bind_all(ledger_id, key, to, types::starting_balance::payee);
            while (true) {
                QM_TRY_ASSIGN(const bool more, stmt.step());
                if (!more) break;
                RenamedRow row;
                QM_TRY_ASSIGN(row.id, stmt.text(0));
                QM_TRY_ASSIGN(row.account_id, stmt.text(1));
                QM_TRY_ASSIGN(row.date, stmt.text(2));
                QM_TRY_ASSIGN(row.amount_minor, stmt.i64(3));
                QM_TRY_ASSIGN(row.before, stmt.text(4));
                QM_TRY_ASSIGN(row.reconciled, stmt.boolean(5));
                rows.push_back(std::move(row));
            }
        }
        int64_t all = 0;
        {
            QM_TRY_ASSIGN(db::Statement stmt, db.prepare_cached(matching_count_sql));
            stmt.bind_all(ledger_id, key, to, types::starting_balance::payee);
            QM_TRY(stmt.step());
            QM_TRY_ASSIGN(all, stmt.i64(0));
        }
        const uint64_t count = rows.size() - first;
        const uint64_t skipped =
            static_cast<uint64_t>(all) > count ? static_cast<uint64_t>(all) - count : 0;
        result.sources.push_back({source, count, skipped});
    }

    const std::string now = types::timestamps::now_iso();
    std::set<std::pair<int32_t, int32_t>> months;
    for (const RenamedRow& row : rows) {
        QM_TRY(db::repositories::transactions::set_payee(db, row.id, to, now));
        months.insert(transactions::parse_year_month(row.date));
        if (row.reconciled) result.reconciled_ids.push_back(row.id);
    }
    result.months.assign(months.begin(), months.end());
    result.updated = rows.size();
    result.rows_truncated = rows.size() > max_listed_rows;
    if (result.rows_truncated) rows.resize(max_listed_rows);
    result.rows = std::move(rows);

    if (input.dry_run) {
        QM_TRY(tx.rollback());
    } else {
        QM_TRY(tx.commit());
    }
    return result;
}

Result<std::variant<RenameResult, ReconciledIds>> rename_with_snapshot(
    db::Connection& db, std::string_view ledger_id, const RenameInput& input,
    const domain::transactions::edits::BackupFolderFn& backup_folder) {
    RenameInput dry = input;
    dry.dry_run = true;
    QM_TRY_ASSIGN(RenameResult preview, rename(db, ledger_id, dry));
    if (input.dry_run) return preview;
    if (!preview.reconciled_ids.empty() && !input.allow_reconciled) {
        return ReconciledIds{std::move(preview.reconciled_ids)};
    }
    if (preview.updated == 0) {
        preview.dry_run = false;
        return preview;
    }
    QM_TRY_ASSIGN(const auto ledger, db::repositories::ledgers::get(db, ledger_id));
    QM_TRY_ASSIGN(const std::filesystem::path folder, backup_folder());
    QM_TRY(domain::app::backup::create_backup_at(db, ledger.name, folder));
    QM_TRY_ASSIGN(RenameResult done, rename(db, ledger_id, input));
    return done;
}

}  // namespace qm::domain::transactions::payees
