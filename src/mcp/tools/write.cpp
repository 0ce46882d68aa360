/*
 * Runs the tools that change a ledger: importing and reverting statements, editing, renaming
 * payees, budgeting, adding a category, clearing and reconciling. Each handler decodes its
 * arguments into one of the structs below, resolves the ledger, calls the domain layer and turns
 * the outcome into either a JSON result paired with a change record or a ToolError. Refusals that
 * concern particular rows carry those rows in the error, so the caller can correct them and retry.
 * Import, revert, edit and rename also take a function that yields the backups folder; import
 * calls it itself before decoding, while the other three pass it on.
 */
#include "mcp/tools/write.h"

#include <array>
#include <exception>
#include <set>
#include <string_view>

#include "db/repositories/categories.h"
#include "db/repositories/category_groups.h"
#include "db/repositories/transactions.h"
#include "domain/budgets/assignment.h"
#include "domain/categories/categories.h"
#include "domain/imports/revert.h"
#include "domain/imports/snapshot.h"
#include "domain/transactions/edits.h"
#include "domain/transactions/payees.h"
#include "domain/transactions/statement_previews.h"
#include "json/reader.h"
#include "json/record.h"
#include "mcp/tools/edit_arguments.h"
#include "mcp/tools/read.h"
#include "types/text.h"

namespace qm::mcp::tools::write {

struct ImportArgs {
    // May be absent; resolve_ledger then settles which ledger is meant or gives the error to
    // return.
    std::optional<std::string> ledger_id;
    std::string account_id;
    std::optional<std::string> source;
    bool dry_run = false;
    // Starts as true, unlike the other flags here, so the struct's own default is to import rows
    // as cleared.
    bool mark_cleared = true;
    // Set on a retry, after a first call was refused with warnings_unacknowledged and the user has
    // seen the listed rows.
    bool acknowledge_warnings = false;
    // Read row by row, refusing members a statement row does not declare.
    nlohmann::json rows;
    static constexpr std::array<std::string_view, 2> defaulted_keys{"mark_cleared",
                                                                    "acknowledge_warnings"};
};
QM_RECORD(ImportArgs, ledger_id, account_id, source, dry_run, mark_cleared, acknowledge_warnings,
          rows)

struct RevertArgs {
    std::optional<std::string> ledger_id;
    // Handed to the domain layer as it came; a wrong id shows up as an error from there, not from
    // decoding.
    std::string import_id;
    bool dry_run = false;
};
QM_RECORD(RevertArgs, ledger_id, import_id, dry_run)

struct EditArgs {
    std::optional<std::string> ledger_id;
    bool dry_run = false;
    // Has to be true for a commit to touch reconciled transactions; otherwise the edit comes back
    // as ReconciledLocked and nothing is updated.
    bool allow_reconciled = false;
    // Read by the edit reader of its own (a category_id of null is not an absent one).
    nlohmann::json rows;
    static constexpr std::array<std::string_view, 1> defaulted_keys{"allow_reconciled"};
};
QM_RECORD(EditArgs, ledger_id, dry_run, allow_reconciled, rows)

struct RenameArgs {
    std::optional<std::string> ledger_id;
    // Several old names can go to one new name in a single call, which is how different spellings
    // of a payee are merged.
    std::vector<std::string> from;
    std::string to;
    bool dry_run = false;
    bool allow_reconciled = false;
    static constexpr std::array<std::string_view, 1> defaulted_keys{"allow_reconciled"};
};
QM_RECORD(RenameArgs, ledger_id, from, to, dry_run, allow_reconciled)

struct AssignArgs {
    std::optional<std::string> ledger_id;
    // Stays text through decoding and becomes a year and month only in read::parse_month, so
    // "2024-05" turns into 2024 and 5 there.
    std::string month;
    bool dry_run = false;
    // Held as generic JSON so that the handler can read its elements one at a time and strictly,
    // as the import does.
    nlohmann::json rows;
};
QM_RECORD(AssignArgs, ledger_id, month, dry_run, rows)

struct CategoryArgs {
    std::optional<std::string> ledger_id;
    // There is no dry_run among these arguments: a call that passes the checks creates the
    // category at once.
    std::string group_id;
    std::string name;
};
QM_RECORD(CategoryArgs, ledger_id, group_id, name)

struct ClearArgs {
    std::optional<std::string> ledger_id;
    std::vector<std::string> transaction_ids;
    // The state wanted for all the listed ids, so the same tool both clears and unclears.
    bool cleared = false;
    bool dry_run = false;
};
QM_RECORD(ClearArgs, ledger_id, transaction_ids, cleared, dry_run)

struct ReconcileArgs {
    std::optional<std::string> ledger_id;
    std::string account_id;
    // Compared with the cleared balance as a whole number of minor units, so no rounding enters
    // the match.
    int64_t statement_balance_minor = 0;
    bool dry_run = false;
};
QM_RECORD(ReconcileArgs, ledger_id, account_id, statement_balance_minor, dry_run)

namespace {

// The refusal text in run_set_cleared spells this limit out as 1000, so the two have to change
// together.
constexpr size_t max_clear_ids = 1000;

// Wrapping in std::unexpected lets a handler write "return failed(...)" and have it convert to the
// error side of RunOutcome.
std::unexpected<ToolError> failed(ToolError error) {
    return std::unexpected(std::move(error));
}

std::unexpected<ToolError> failed(std::string code, std::string message) {
    return failed(ToolError::create(std::move(code), std::move(message)));
}

// For refusals whose rows the record converter can turn into JSON in one go. Import and revert
// fill error.rows themselves, because their rows go through a to_json of their own.
template <class Rows>
std::unexpected<ToolError> failed_with_rows(std::string code, std::string message,
                                            const Rows& rows) {
    ToolError error = ToolError::create(std::move(code), std::move(message));
    error.rows = qm::json::to_generic(rows);
    return failed(std::move(error));
}

// The result as a generic object; "internal" with the converter's text should that fail.
template <class Result>
RunOutcome done(const Result& result, domain::ChangeRecord changes) {
    // Only the conversion is guarded here: the change record is an argument, so the caller has
    // already built it by the time this block is entered.
    try {
        return std::pair<nlohmann::json, domain::ChangeRecord>{qm::json::to_generic(result),
                                                               std::move(changes)};
    } catch (const std::exception& error) {
        return failed("internal", error.what());
    }
}

}  // namespace

RunOutcome run_import_transactions(db::Connection& db, const nlohmann::json& arguments,
                                   SnapshotDirFn snapshot_dir) {
    namespace statement = domain::imports::statement;
    // The folder is asked for before anything is read, unless the call is literally a dry run,
    // so a commit learns of an unusable backups folder before its rows are even checked.
    std::filesystem::path folder;
    // Looks at the raw JSON because decoding has not happened yet. Calling find only on an object,
    // and falling back to end(), lets arguments of the wrong type pass through to args, which
    // reports them.
    const auto dry = arguments.is_object() ? arguments.find("dry_run") : arguments.end();
    // Only the boolean true skips the folder. A missing dry_run, false, or the string "true" all
    // count as a possible commit and ask for it.
    if (!(dry != arguments.end() && dry->is_boolean() && dry->get<bool>())) {
        auto got = snapshot_dir();
        if (!got) return failed(ToolError::from(got.error()));
        // Stays an empty path for a dry run, so nothing below may use folder unless the call is a
        // commit.
        folder = std::move(*got);
    }
    auto decoded = args<ImportArgs>(arguments);
    if (!decoded) return failed(decoded.error());
    std::vector<statement::StatementRow> rows;
    if (!decoded->rows.is_array()) {
        return failed("invalid_arguments", qm::json::invalid_type(decoded->rows, "a sequence"));
    }
    // The first element that cannot be read ends the call with invalid_arguments. Rows that read
    // well but have bad contents are gathered later and reported together as invalid_rows.
    for (const auto& element : decoded->rows) {
        auto row = qm::json::read_record_strict<statement::StatementRow>(element);
        if (!row) return failed("invalid_arguments", std::move(row).error());
        rows.push_back(std::move(*row));
    }
    auto ledger_id = resolve_ledger(db, decoded->ledger_id);
    if (!ledger_id) return failed(ledger_id.error());

    statement::StatementImportInput input;
    input.account_id = decoded->account_id;
    input.source = decoded->source;
    input.dry_run = decoded->dry_run;
    input.mark_cleared = decoded->mark_cleared;
    input.acknowledge_warnings = decoded->acknowledge_warnings;
    input.rows = std::move(rows);
    // The folder goes along even when it is empty; input.dry_run is true in that case, since the
    // folder is skipped only for a literal dry_run of true.
    auto outcome =
        domain::imports::statement_import_with_snapshot(db, *ledger_id, std::move(input), folder);
    if (!outcome) {
        const auto& failure = outcome.error();
        using Kind = statement::StatementImportError::Kind;
        // The kind decides which part of the failure is read: problems for invalid rows,
        // warned_rows for unacknowledged warnings, and app for whatever remains.
        if (failure.kind == Kind::invalid_rows) {
            ToolError error = ToolError::create(
                "invalid_rows", fmt::format("{} row problem(s) found; nothing was imported. Fix "
                                            "every listed row and retry.",
                                            failure.problems.size()));
            // Starts as an empty array so that the rows can be appended. The count in the message
            // comes from the same list, so 3 problems give "3 row problem(s) found" and three
            // entries here.
            error.rows = nlohmann::json::array();
            for (const auto& problem : failure.problems)
                error.rows->push_back(statement::to_json(problem));
            return failed(std::move(error));
        }
        // Not a fault in the rows themselves: the same rows can be sent again with
        // acknowledge_warnings set, which reaches the domain layer through input.
        if (failure.kind == Kind::warnings_unacknowledged) {
            ToolError error = ToolError::create(
                "warnings_unacknowledged",
                "Some rows may duplicate existing transactions; nothing was imported. Show them "
                "to the user, drop rows they want skipped, then retry with "
                "acknowledge_warnings=true.");
            error.rows = nlohmann::json::array();
            for (const auto& row : failure.warned_rows)
                error.rows->push_back(statement::to_json(row));
            return failed(std::move(error));
        }
        return failed(ToolError::from(failure.app));
    }
    // Does not go through done, as the outcome has its own to_json. Both the result and the change
    // record are built inside the try, so an exception from either becomes an "internal" error.
    try {
        return std::pair<nlohmann::json, domain::ChangeRecord>{
            statement::to_json(*outcome), statement::changes_of(*ledger_id, *outcome)};
    } catch (const std::exception& error) {
        return failed("internal", error.what());
    }
}

RunOutcome run_revert_import(db::Connection& db, const nlohmann::json& arguments,
                             SnapshotDirFn snapshot_dir) {
    namespace revert = domain::imports::revert;
    auto decoded = args<RevertArgs>(arguments);
    if (!decoded) return failed(decoded.error());
    auto ledger_id = resolve_ledger(db, decoded->ledger_id);
    if (!ledger_id) return failed(ledger_id.error());
    // snapshot_dir is passed on uncalled, so unlike in the import, bad arguments or an unknown
    // ledger are reported before the backups folder comes up.
    auto outcome = revert::revert_with_snapshot(db, *ledger_id, decoded->import_id,
                                                decoded->dry_run, snapshot_dir);
    if (!outcome) {
        const auto& failure = outcome.error();
        // Blocked means that later changes stand in the way, and each is listed for the user to
        // resolve. Other failures leave through app_error below.
        if (failure.kind == revert::RevertError::Kind::blocked) {
            ToolError error = ToolError::create(
                "revert_blocked",
                "This import cannot be reverted because rows changed after it; nothing was "
                "changed. Resolve each listed row, or revert the later import it names, then "
                "retry; otherwise restore the backup taken before the import.");
            error.rows = nlohmann::json::array();
            for (const auto& problem : failure.problems)
                error.rows->push_back(revert::to_json(problem));
            return failed(std::move(error));
        }
        return failed(app_error(failure.app, "not_revertible"));
    }
    try {
        return std::pair<nlohmann::json, domain::ChangeRecord>{
            revert::to_json(*outcome), revert::changes_of(*ledger_id, *outcome)};
    } catch (const std::exception& error) {
        return failed("internal", error.what());
    }
}

RunOutcome run_edit_transactions(db::Connection& db, const nlohmann::json& arguments,
                                 SnapshotDirFn snapshot_dir) {
    namespace edits = domain::transactions::edits;
    auto decoded = args<EditArgs>(arguments);
    if (!decoded) return failed(decoded.error());
    // Uses a reader of its own instead of the strict record reader, because an edit that sets
    // category_id to null must stay distinct from one that does not mention it.
    auto rows = read_edits(decoded->rows);
    if (!rows) return failed("invalid_arguments", std::move(rows).error());
    // Checked before the rows are moved into the input, after which rows is no longer usable. The
    // message spells the limit out as 200, so a change to edits::max_edits needs this text changed
    // too.
    if (rows->empty() || rows->size() > edits::max_edits) {
        return failed("invalid_arguments", "rows must contain 1 to 200 edits");
    }
    auto ledger_id = resolve_ledger(db, decoded->ledger_id);
    if (!ledger_id) return failed(ledger_id.error());

    edits::EditInput input{std::move(*rows), decoded->dry_run, decoded->allow_reconciled};
    auto outcome = edits::edit_with_snapshot(db, *ledger_id, input, snapshot_dir);
    if (!outcome) return failed(ToolError::from(outcome.error()));
    // A successful call can still be a refusal: the outcome is a variant of row problems, a
    // reconciled lock or a result. Both refusals have to be returned before the std::get below,
    // which throws if the variant holds anything but an EditResult.
    if (auto* problems = std::get_if<edits::RowProblems>(&*outcome)) {
        return failed_with_rows(
            "invalid_rows",
            "Some edits cannot be applied; nothing was updated. Fix every listed row and retry.",
            problems->rows);
    }
    // Carries the warnings back so that they can be shown to the user, whose agreement is needed
    // before a retry with allow_reconciled.
    if (auto* locked = std::get_if<edits::ReconciledLocked>(&*outcome)) {
        return failed_with_rows(
            "reconciled_locked",
            "Some affected transactions are reconciled; nothing was updated. Show the preview "
            "and warnings, obtain the user's agreement, then commit with allow_reconciled=true.",
            locked->warnings);
    }
    const auto& result = std::get<edits::EditResult>(*outcome);
    return done(result, edits::changes_of(db, *ledger_id, result));
}

RunOutcome run_rename_payee(db::Connection& db, const nlohmann::json& arguments,
                            SnapshotDirFn snapshot_dir) {
    namespace payees = domain::transactions::payees;
    auto decoded = args<RenameArgs>(arguments);
    if (!decoded) return failed(decoded.error());
    auto ledger_id = resolve_ledger(db, decoded->ledger_id);
    if (!ledger_id) return failed(ledger_id.error());

    // Moves the names out of decoded, so from and to must not be read from it after this point;
    // the two flags are copied.
    domain::transactions::payees::RenameInput input{std::move(decoded->from),
                                                    std::move(decoded->to), decoded->dry_run,
                                                    decoded->allow_reconciled};
    auto outcome =
        domain::transactions::payees::rename_with_snapshot(db, *ledger_id, input, snapshot_dir);
    if (!outcome) return failed(app_error(outcome.error(), "invalid_arguments"));
    // Only ids are returned here, where an edit returns full warnings; the message sends the
    // caller to the preview for the details.
    if (auto* locked = std::get_if<domain::transactions::payees::ReconciledIds>(&*outcome)) {
        return failed_with_rows(
            "reconciled_locked",
            "Some rows to rename are reconciled; nothing was changed. Show the preview, obtain "
            "the user's agreement, then commit with allow_reconciled=true.",
            locked->ids);
    }
    const auto& result = std::get<domain::transactions::payees::RenameResult>(*outcome);
    return done(result, payees::changes_of(*ledger_id, result));
}

RunOutcome run_set_budget_amounts(db::Connection& db, const nlohmann::json& arguments) {
    namespace budgets = domain::budgets;
    auto decoded = args<AssignArgs>(arguments);
    if (!decoded) return failed(decoded.error());
    // A lambda called on the spot, so that a wrong type and an unreadable row can both leave early
    // with plain text, which one line below turns into invalid_arguments. An empty array passes
    // and is left to assign_budgets to judge.
    auto rows = [&]() -> std::expected<std::vector<budgets::AssignRow>, std::string> {
        if (!decoded->rows.is_array())
            return std::unexpected(qm::json::invalid_type(decoded->rows, "a sequence"));
        std::vector<budgets::AssignRow> out;
        for (const auto& element : decoded->rows) {
            auto row = qm::json::read_record_strict<budgets::AssignRow>(element);
            if (!row) return std::unexpected(std::move(row).error());
            out.push_back(std::move(*row));
        }
        return out;
    }();
    if (!rows) return failed("invalid_arguments", std::move(rows).error());
    auto ledger_id = resolve_ledger(db, decoded->ledger_id);
    if (!ledger_id) return failed(ledger_id.error());
    // Parsed after the ledger is resolved, so when both are wrong the ledger error is the one
    // reported. The pair is year first, month second, and it is passed on in that order both to
    // assign_budgets and to changes_of.
    auto month = read::parse_month(decoded->month);
    if (!month) return failed(month.error());

    auto outcome = budgets::assign_budgets(db, *ledger_id, month->first, month->second, *rows,
                                           decoded->dry_run);
    if (!outcome) return failed(app_error(outcome.error(), "invalid_arguments"));
    // Row problems arrive inside a successful outcome, so they must be handled before the std::get
    // below, which would throw on them.
    if (auto* problems = std::get_if<budgets::AssignProblems>(&*outcome)) {
        return failed_with_rows("invalid_rows",
                                "Some rows cannot be assigned; nothing was changed. Fix every "
                                "listed row and retry.",
                                problems->rows);
    }
    const auto& result = std::get<budgets::AssignResult>(*outcome);
    return done(result, budgets::changes_of(*ledger_id, month->first, month->second, result));
}

RunOutcome run_create_category(db::Connection& db, const nlohmann::json& arguments) {
    auto decoded = args<CategoryArgs>(arguments);
    if (!decoded) return failed(decoded.error());
    auto ledger_id = resolve_ledger(db, decoded->ledger_id);
    if (!ledger_id) return failed(ledger_id.error());
    // The lookup is by id alone and can find a group of any ledger, which is why the ledger is
    // compared in the next check.
    auto group = db::repositories::category_groups::get(db, decoded->group_id);
    if (!group) {
        return failed(
            "invalid_arguments",
            fmt::format("group_id '{}' not found; call list_categories", decoded->group_id));
    }
    // Without the ledger comparison, a category could be asked for in one ledger under a group
    // that belongs to another. Hidden and built-in groups are turned away with the same message.
    if (group->ledger_id != *ledger_id || group->is_hidden || group->is_system_category_group) {
        return failed("invalid_arguments",
                      "group_id must be a visible, non-built-in group in this budget; call "
                      "list_categories");
    }
    // The key serves only for comparing: " Food " and "food" both give "food" and so count as the
    // same name. A name of nothing but spaces gives an empty key and is refused.
    const std::string key = text::unicode_lower(text::trim(decoded->name));
    if (key.empty()) return failed("invalid_arguments", "name must not be empty");
    auto siblings = db::repositories::categories::list_by_group(db, group->id);
    if (!siblings) return failed(ToolError::from(siblings.error()));
    for (const auto& category : *siblings) {
        // Both sides must be normalised in the same way, or names that differ only in case or
        // outer spaces would slip past as new.
        if (text::unicode_lower(text::trim(category.name)) != key) continue;
        ToolError error = ToolError::create(
            "already_exists",
            fmt::format("Category '{}' already exists in this group (id {}); use it instead.",
                        category.name, category.id));
        // A single object with the existing id, not an array of rows, so that the caller can go on
        // with that category.
        error.rows = nlohmann::json{{"id", category.id}};
        return failed(std::move(error));
    }
    // Receives the name as it was sent, not the lowercased key, so the user's capitals are kept.
    auto created = domain::categories::create_category(db, *ledger_id, group->id, decoded->name);
    if (!created) return failed(ToolError::from(created.error()));
    // Filled from the created category and not from the arguments, so the answer shows what
    // create_category returned.
    nlohmann::json out = {
        {"group_id", created->group_id}, {"id", created->id}, {"name", created->name}};
    return std::pair<nlohmann::json, domain::ChangeRecord>{
        std::move(out), domain::categories::category_created(*ledger_id)};
}

RunOutcome run_set_cleared(db::Connection& db, const nlohmann::json& arguments) {
    namespace txns = domain::transactions;
    auto decoded = args<ClearArgs>(arguments);
    if (!decoded) return failed(decoded.error());
    const auto& ids = decoded->transaction_ids;
    // Counts the ids as sent, before repeats are dropped: 1001 copies of one id are refused,
    // although only one distinct id is among them.
    if (ids.empty() || ids.size() > max_clear_ids) {
        return failed("invalid_arguments", "transaction_ids must contain 1 to 1000 IDs");
    }
    auto ledger_id = resolve_ledger(db, decoded->ledger_id);
    if (!ledger_id) return failed(ledger_id.error());
    // The back end passes over repeats itself; removing them first keeps its reads to one per
    // distinct id.
    std::vector<std::string> distinct;
    {
        // The views point into the strings held by decoded, which outlives this block, so no id is
        // copied just for the lookup.
        std::set<std::string_view> seen;
        for (const auto& id : ids) {
            // insert reports true only for an id not seen before, so the order of first appearance
            // is kept: a, b, a becomes a, b.
            if (seen.insert(id).second) distinct.push_back(id);
        }
    }
    auto outcome = txns::set_cleared_preview_checked(db, *ledger_id, distinct, decoded->cleared,
                                                     decoded->dry_run);
    if (!outcome) return failed(ToolError::from(outcome.error()));
    // Reached for a dry run as well as a commit, so a preview also names the ids that cannot
    // change.
    if (auto* problems = std::get_if<txns::IdProblems>(&*outcome)) {
        return failed_with_rows(
            "invalid_rows",
            "Some transactions cannot change; nothing was updated. Remove the listed IDs and "
            "retry.",
            problems->rows);
    }
    auto& cleared = std::get<txns::ClearOutcome>(*outcome);
    // Only the inner result goes to the caller, while the change record is worked out from the
    // whole outcome.
    return done(cleared.result, txns::changes_of(cleared));
}

RunOutcome run_reconcile(db::Connection& db, const nlohmann::json& arguments) {
    namespace txns = domain::transactions;
    auto decoded = args<ReconcileArgs>(arguments);
    if (!decoded) return failed(decoded.error());
    auto ledger_id = resolve_ledger(db, decoded->ledger_id);
    if (!ledger_id) return failed(ledger_id.error());
    auto outcome = txns::reconcile_to_statement_preview(
        db, *ledger_id, decoded->account_id, decoded->statement_balance_minor, decoded->dry_run);
    if (!outcome) return failed(ToolError::from(outcome.error()));
    const auto& result = outcome->result;
    // A mismatch is an error only on a commit. With a cleared balance of 12500 against a statement
    // of 12000, a dry run returns the result normally, with balances_match false and the
    // difference, while a commit is refused with balance_mismatch.
    if (!decoded->dry_run && !result.balances_match) {
        ToolError error = ToolError::create(
            "balance_mismatch",
            "Cleared balance does not equal the statement balance; nothing was locked. Find "
            "missing or extra cleared rows with list_transactions and preview corrections with "
            "set_cleared.");
        // One object with the three amounts, since the mismatch concerns the account as a whole
        // and no single row can be blamed.
        error.rows = nlohmann::json{{"cleared_balance_minor", result.cleared_balance_minor},
                                    {"difference_minor", result.difference_minor},
                                    {"statement_balance_minor", result.statement_balance_minor}};
        return failed(std::move(error));
    }
    return done(result, txns::changes_of(*outcome));
}

}  // namespace qm::mcp::tools::write
