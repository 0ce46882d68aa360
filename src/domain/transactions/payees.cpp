/*
 * Rewrites the payee text of matching rows in one transaction and reports per source name how many
 * rows were taken and how many were passed over. Names are trimmed and lowered before they are
 * compared, and all matching is done before the first write. A dry run performs the same writes
 * and rolls them back, so its figures come from the same path. The snapshot variant previews,
 * applies the reconciled gate, makes a backup and then renames.
 */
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

namespace repo = db::repositories::transactions;

// Changes only the bytes A to Z, so the bytes of other UTF-8 letters stay as they are: "CAFÉ"
// becomes "cafÉ".
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

// Does not look at allow_reconciled; it only lists the reconciled ids, and the gate is in
// rename_with_snapshot.
Result<RenameResult> rename(db::Connection& db, std::string_view ledger_id,
                            const RenameInput& input) {
    const std::string to(text::trim(input.to));
    if (to.empty()) return fail(ErrorKind::Validation, "to must not be empty");
    if (ascii_lower(to) == ascii_lower(types::starting_balance::payee)) {
        return fail(ErrorKind::Validation, "Starting Balance is a reserved payee name");
    }
    // Counts the names as given, before repeats are dropped, so 51 spellings of one payee are
    // refused.
    if (input.from.empty() || input.from.size() > max_sources) {
        return fail(ErrorKind::Validation,
                    fmt::format("from must list 1 to {} payee names", max_sources));
    }
    std::vector<std::string> sources;
    std::set<std::string> lowered;
    for (const std::string& name : input.from) {
        const std::string trimmed(text::trim(name));
        if (trimmed.empty()) return fail(ErrorKind::Validation, "from names must not be empty");
        // "Shop" and " shop " give one source, kept as "Shop". Without this the same rows would be
        // matched and counted twice, since nothing is written between the queries.
        if (lowered.insert(ascii_lower(trimmed)).second) sources.push_back(trimmed);
    }

    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    RenameResult result;
    result.dry_run = input.dry_run;
    result.to = to;
    // Asked before any row is rewritten, so the answer is about the ledger as it was.
    QM_TRY_ASSIGN(result.merges_into_existing, repo::payee_rename_merges(db, ledger_id, to));

    std::vector<RenamedRow> rows;
    for (const std::string& source : sources) {
        const std::string key = ascii_lower(source);
        const size_t first = rows.size();
        QM_TRY_ASSIGN(std::vector<repo::PayeeRenameRow> matched,
                      repo::payee_rename_rows(db, ledger_id, key, to));
        for (repo::PayeeRenameRow& match : matched) {
            rows.push_back({std::move(match.id), std::move(match.account_id), std::move(match.date),
                            match.amount_minor, std::move(match.payee), match.reconciled});
        }
        QM_TRY_ASSIGN(const int64_t all, repo::payee_rename_count(db, ledger_id, key, to));
        // Only this source's share: with 3 rows collected before and 5 after, the count is 2.
        const uint64_t count = rows.size() - first;
        // With 7 counted and 5 collected, 2 are skipped. The comparison keeps the unsigned
        // subtraction from wrapping below zero.
        const uint64_t skipped =
            static_cast<uint64_t>(all) > count ? static_cast<uint64_t>(all) - count : 0;
        result.sources.push_back({source, count, skipped});
    }

    // Taken once, so all rows of a rename carry the same time.
    const std::string now = types::timestamps::now_iso();
    std::set<std::pair<int32_t, int32_t>> months;
    for (const RenamedRow& row : rows) {
        QM_TRY(repo::set_payee(db, row.id, to, now));
        months.insert(transactions::parse_year_month(row.date));
        if (row.reconciled) result.reconciled_ids.push_back(row.id);
    }
    result.months.assign(months.begin(), months.end());
    // Taken before the list is cut: 250 rows give updated 250, 200 listed rows and rows_truncated
    // true, while exactly 200 are not truncated. The months and reconciled ids also cover all
    // rows.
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
    // Checked before the backup, so a refused rename leaves none behind.
    if (!preview.reconciled_ids.empty() && !input.allow_reconciled) {
        return ReconciledIds{std::move(preview.reconciled_ids)};
    }
    if (preview.updated == 0) {
        // No row matched, so the preview already is the real outcome and only its flag has to
        // change.
        preview.dry_run = false;
        return preview;
    }
    QM_TRY_ASSIGN(const auto ledger, db::repositories::ledgers::get(db, ledger_id));
    QM_TRY_ASSIGN(const std::filesystem::path folder, backup_folder());
    QM_TRY(domain::app::backup::create_backup_at(db, ledger.name, folder));
    // Matches the rows afresh in its own transaction, and its result replaces the preview's.
    QM_TRY_ASSIGN(RenameResult done, rename(db, ledger_id, input));
    return done;
}

ChangeRecord changes_of(std::string_view ledger_id, const RenameResult& result) {
    ChangeRecord changes;
    if (result.dry_run || result.updated == 0) return changes;
    // Uses the months rather than the listed rows, which may have been cut.
    changes.import = ImportChange{std::string(ledger_id), result.months};
    return changes;
}

}  // namespace qm::domain::transactions::payees
