/*
 * Writes a prepared YNAB import into one ledger inside a single transaction, so either the whole
 * import lands or none of it does. A WriteOut goes from groups to categories, accounts,
 * transaction rows, transfers and budgets, and each step looks up ids that earlier steps stored in
 * its maps. Failures of single items are collected as messages while the work goes on, and a
 * non-empty list leads to a rollback and an unsuccessful result. A failed system category lookup
 * or final step comes back as an error instead. Balances and budgets are recalculated once the
 * rows are in place.
 */
#include "domain/ynab_import/write_out.h"

#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <set>
#include <unordered_map>

#include "db/month_sums.h"
#include "db/repositories/categories.h"
#include "db/repositories/transactions.h"
#include "domain/budgets.h"
#include "domain/categories.h"
#include "domain/running_balances.h"
#include "domain/timestamps.h"
#include "domain/transactions.h"
#include "types/enums.h"
#include "types/ids.h"

namespace qm::domain::ynab_import {
namespace {

using db::repositories::accounts::AccountRow;
using types::dto::TransactionDto;
using types::enums::AccountType;
using types::enums::TransferType;

constexpr std::string_view hidden_group_name = "Hidden Categories";

// The account starts open, with closed_at NULL, and ?6 fills both timestamps. ?4 is the type as
// text, which create_accounts parses first, and ?5 stays empty for types other than loan and
// tracking.
constexpr std::string_view insert_account_sql =
    "INSERT INTO accounts (id, ledger_id, name, account_type, closed_at, transfer_category_id, "
    "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, NULL, ?5, ?6, ?6)";

// Activity and available go in as 0, on update as well as on insert, so recalculate_budgets has to
// run after the last of these writes. A month that already has an entry for the category keeps its
// id and created_at; if the import lists 2024-03 twice with 100 and then 250, the stored budget is
// 250, not 350.
constexpr std::string_view upsert_budget_sql =
    "INSERT INTO budgets (id, ledger_id, category_id, year, month, budgeted_minor, "
    "activity_minor, available_minor, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, 0, ?7, ?7) "
    "ON CONFLICT (ledger_id, category_id, year, month) DO UPDATE SET "
    "budgeted_minor = excluded.budgeted_minor, activity_minor = 0, available_minor = 0, "
    "updated_at = excluded.updated_at";

// The status condition makes this a check as well as an update: a ledger in another state, or a
// missing one, changes 0 rows, which finish turns into an error.
constexpr std::string_view mark_ready_sql =
    "UPDATE ledgers SET setup_status = 'ready' WHERE id = ?1 AND "
    "setup_status = 'ynab_import_pending'";

using CategoryKey = std::pair<std::string, std::string>;

// Year must stay declared before month, because the defaulted comparison works in declaration
// order: 2023-12 sorts before 2024-01. The recalculation start months and the ordered affected_
// set depend on it.
struct Month {
    int32_t year = 0;
    int32_t month = 0;
    friend auto operator<=>(const Month&, const Month&) = default;
};

// State for a single import run. The maps fill as the steps proceed and run moves the error list
// out, so an object isn't reusable. It holds the connection and data by reference and the ledger
// id as a view, so the caller must keep all three alive until run returns.
class WriteOut {
public:
    WriteOut(db::Connection& db, std::string_view ledger_id, const YnabImportData& data)
        : db_(db), ledger_id_(ledger_id), data_(data) {}

    // There are two ways to fail. An error Result means that a system category lookup, the
    // transaction or the final step failed; a Result holding success false carries the collected
    // messages, and one bad date among 500 good rows is enough for that. Neither case commits
    // anything, and stats and affected months are filled in only after the commit.
    Result<YnabImportResult> run() {
        QM_TRY_ASSIGN(auto tx, db::Transaction::begin(db_));
        auto outcome = write_all();
        if (!outcome) {
            (void)tx.rollback();
            return fail(std::move(outcome).error());
        }
        YnabImportResult result;
        if (!errors_.empty()) {
            (void)tx.rollback();
            result.success = false;
            result.errors = std::move(errors_);
            return result;
        }
        auto finished = finish(tx);
        if (!finished) {
            (void)tx.rollback();
            return fail(std::move(finished).error());
        }
        result.success = true;
        result.stats = stats_;
        result.affected_months.reserve(affected_.size());
        for (const Month& m : affected_) result.affected_months.push_back({m.year, m.month});
        return result;
    }

private:
    void problem(std::string message) { errors_.push_back(std::move(message)); }

    // The order matters: categories need group ids, accounts may need a category id for their
    // transfer category, and rows need account ids, account types and the system category ids.
    // now_ must be set before the first row is built. Both recalculations come after all rows and
    // budgets are stored. Only the system category lookups return early; other failures go through
    // problem.
    Result<void> write_all() {
        create_groups();
        create_categories();
        namespace category_repo = db::repositories::categories;
        using Key = category_repo::SystemCategoryKey;
        QM_TRY_ASSIGN(auto inflow, category_repo::find_system_category(db_, ledger_id_, Key::Inflow));
        QM_TRY_ASSIGN(auto asset,
                      category_repo::find_system_category(db_, ledger_id_, Key::AssetAdjustment));
        QM_TRY_ASSIGN(auto transfer,
                      category_repo::find_system_category(db_, ledger_id_, Key::Transfer));
        inflow_id_ = inflow.id;
        asset_adjustment_id_ = asset.id;
        transfer_id_ = transfer.id;
        create_accounts();
        now_ = timestamps::now_iso();
        write_regular_rows();
        write_starting_balances();
        write_transfer_pairs();
        write_unmatched_transfers();
        write_budgets();
        recalculate_running_balances();
        recalculate_budgets();
        collect_affected_months();
        return {};
    }

    // Runs while the transaction is still open, so a failure in the refresh, in the status change
    // or in the commit itself lets run roll everything back.
    Result<void> finish(db::Transaction& tx) {
        QM_TRY(db::month_sums::refresh(db_));
        QM_TRY_ASSIGN(int64_t changed, db_.execute(mark_ready_sql, ledger_id_));
        if (changed != 1) {
            return fail(ErrorKind::ImportError,
                        "Budget setup state changed before the YNAB import could commit.");
        }
        return tx.commit();
    }

    void create_groups() {
        for (const std::string& name : data_.category_groups) {
            auto group = categories::create_category_group(db_, ledger_id_, name);
            if (!group) {
                problem(fmt::format("Failed to create group '{}': {}", name,
                                    group.error().display()));
                continue;
            }
            // Hiding is a second call after creation. If it fails, the group still keeps its id
            // and is counted, which avoids follow-up messages about its categories; the recorded
            // problem already prevents the commit.
            if (name == hidden_group_name) {
                types::dto::UpdateCategoryGroupInput hide{.name = std::nullopt,
                                                          .sort_order = std::nullopt,
                                                          .is_hidden = true};
                auto hidden = categories::update_category_group(db_, group->id, hide);
                if (!hidden) {
                    problem(fmt::format("Failed to mark group '{}' hidden: {}", name,
                                        hidden.error().display()));
                }
            }
            group_ids_.insert_or_assign(name, group->id);
            ++stats_.groups_created;
        }
    }

    // Goes through data_.categories by group name, so a group that appears there but has no id
    // from create_groups is reported and its categories are skipped. The new ids are keyed by
    // group and name together, so that two groups can each have a category called Other.
    void create_categories() {
        for (const auto& [group_name, names] : data_.categories) {
            auto group = group_ids_.find(group_name);
            if (group == group_ids_.end()) {
                problem(fmt::format("Group '{}' not found, skipping its categories", group_name));
                continue;
            }
            for (const std::string& name : names) {
                auto category = categories::create_category(db_, ledger_id_, group->second, name);
                if (!category) {
                    problem(fmt::format("Failed to create category '{}/{}': {}", group_name, name,
                                        category.error().display()));
                    continue;
                }
                if (group_name == hidden_group_name) {
                    types::dto::UpdateCategoryInput hide{.name = std::nullopt,
                                                         .group_id = std::nullopt,
                                                         .sort_order = std::nullopt,
                                                         .is_hidden = true};
                    auto hidden = categories::update_category(db_, category->id, hide);
                    if (!hidden) {
                        problem(fmt::format("Failed to mark category '{}/{}' hidden: {}",
                                            group_name, name, hidden.error().display()));
                    }
                }
                category_ids_.insert_or_assign(CategoryKey{group_name, name}, category->id);
                ++stats_.categories_created;
            }
        }
    }

    // Runs after create_categories because a loan or tracking account names its transfer category
    // by a key that is looked up in category_ids_. An account that fails one of the checks gets no
    // entry in account_ids_, so later steps report or pass over the rows that refer to it.
    void create_accounts() {
        for (const YnabAccountConfig& config : data_.accounts) {
            // Stored unvalidated, an unknown type would break every later reader of the account.
            auto type = types::enums::parse_account_type(config.account_type);
            if (!type) {
                problem(fmt::format("Failed to create account '{}': {}", config.name,
                                    type.error().display()));
                continue;
            }
            std::optional<std::string> transfer_category;
            // Loan and tracking accounts can't do without a category here, since
            // resolve_transfer_category fails for an account that has none. For other types a
            // supplied key is ignored.
            if (*type == AccountType::Loan || *type == AccountType::Tracking) {
                if (!config.transfer_category_key) {
                    problem(fmt::format("Account '{}' requires a transfer category", config.name));
                    continue;
                }
                const std::string& key = *config.transfer_category_key;
                // The key is split at the first colon, so later colons belong to the category
                // name: Debt:Car:Blue gives group Debt and category Car:Blue. A key without a
                // colon is rejected.
                const size_t colon = key.find(':');
                if (colon == std::string::npos) {
                    problem(fmt::format("Invalid transfer category key '{}' for account '{}'", key,
                                        config.name));
                    continue;
                }
                auto found =
                    category_ids_.find(CategoryKey{key.substr(0, colon), key.substr(colon + 1)});
                if (found == category_ids_.end()) {
                    problem(fmt::format("Transfer category '{}' was not found for account '{}'",
                                        key, config.name));
                    continue;
                }
                transfer_category = found->second;
            }
            const std::string id = types::ids::new_id();
            auto inserted = db_.execute(insert_account_sql, id, ledger_id_, config.name,
                                        config.account_type, transfer_category,
                                        timestamps::now_iso());
            if (!inserted) {
                problem(fmt::format("Failed to create account '{}': {}", config.name,
                                    inserted.error().display()));
                continue;
            }
            // Both maps are filled together and only after the insert succeeded, so a name that
            // has an id also has its real type, and the cash default in account_type isn't used
            // for it.
            account_ids_.insert_or_assign(config.name, id);
            account_types_.insert_or_assign(config.name, *type);
            ++stats_.accounts_created;
        }
    }

    const std::string* account_id(const std::string& name) const {
        auto found = account_ids_.find(name);
        return found == account_ids_.end() ? nullptr : &found->second;
    }

    // The recorded type, cash for a name without one.
    AccountType account_type(const std::string& name) const {
        auto found = account_types_.find(name);
        return found == account_types_.end() ? AccountType::Cash : found->second;
    }

    const std::string* named_category(const YnabTransaction& row) const {
        if (!row.category_group || !row.category) return nullptr;
        auto found = category_ids_.find(CategoryKey{*row.category_group, *row.category});
        return found == category_ids_.end() ? nullptr : &found->second;
    }

    // Row dates come from the page; a bad one would be stored as is and break month reads.
    bool check_date(const YnabTransaction& row) {
        auto valid = transactions::validate_date_format(row.date);
        if (!valid) {
            problem(fmt::format("Row {}: {}", row.row_number, valid.error().display()));
            return false;
        }
        return true;
    }

    // Builds a row without storing it. Amount, date and memo come from the import row unchanged;
    // write_transfer_pairs afterwards replaces the amount and sets the transfer fields.
    TransactionDto row_for(const YnabTransaction& row, const std::string& account,
                           std::optional<std::string> category, std::string payee,
                           bool budget_impact) const {
        TransactionDto txn;
        txn.id = types::ids::new_id();
        txn.ledger_id = std::string(ledger_id_);
        txn.account_id = account;
        txn.category_has_value = category.has_value();
        txn.category_id = std::move(category);
        txn.payee = std::move(payee);
        txn.memo = row.memo;
        txn.amount_minor = row.amount_minor;
        txn.date = row.date;
        txn.budget_impact = budget_impact;
        txn.created_at = now_;
        txn.updated_at = now_;
        return txn;
    }

    // Inserts ordinary rows one at a time. The inflow flag wins over a category named in the row.
    // A row with neither the flag nor a known category is still inserted, without a category and
    // without a message.
    void write_regular_rows() {
        for (const YnabTransaction& row : data_.transactions) {
            const std::string* account = account_id(row.account);
            if (!account) {
                problem(fmt::format("Row {}: Account '{}' not found", row.row_number, row.account));
                continue;
            }
            if (!check_date(row)) continue;
            std::optional<std::string> category;
            if (row.is_inflow) {
                category = inflow_id_;
            } else if (const std::string* named = named_category(row)) {
                category = *named;
            }
            // The engine's rule for regular rows, from the type recorded a moment ago.
            const AccountType type = account_type(row.account);
            // Worked out before category is moved into row_for below. A cash or credit row without
            // a category counts, since an empty optional differs from the asset adjustment id; a
            // loan or tracking row doesn't.
            const bool impact = (type == AccountType::Cash || type == AccountType::Credit) &&
                                category != asset_adjustment_id_;
            auto inserted = db::repositories::transactions::insert(
                db_, row_for(row, *account, std::move(category),
                             row.payee.empty() ? "(no payee)" : row.payee, impact));
            if (!inserted) {
                problem(fmt::format("Row {}: Failed to insert transaction: {}", row.row_number,
                                    inserted.error().display()));
                continue;
            }
            ++stats_.transactions_created;
        }
    }

    // Opening amounts of cash and credit accounts go to the inflow category and affect the budget;
    // those of loan and tracking accounts go to asset adjustment and don't. The payee of the
    // imported row is replaced with a fixed text.
    void write_starting_balances() {
        for (const YnabTransaction& row : data_.starting_balances) {
            const std::string* account = account_id(row.account);
            if (!account) {
                problem(fmt::format("Row {}: Account '{}' not found for starting balance",
                                    row.row_number, row.account));
                continue;
            }
            if (!check_date(row)) continue;
            const AccountType type = account_type(row.account);
            const bool off_budget = type == AccountType::Loan || type == AccountType::Tracking;
            auto inserted = db::repositories::transactions::insert(
                db_, row_for(row, *account, off_budget ? asset_adjustment_id_ : inflow_id_,
                             "Starting Balance", !off_budget));
            if (!inserted) {
                problem(fmt::format("Row {}: Failed to insert starting balance: {}",
                                    row.row_number, inserted.error().display()));
                continue;
            }
            ++stats_.starting_balances_created;
        }
    }

    Result<AccountRow> account_row(const std::string& id) {
        return db::repositories::accounts::get_row(db_, id);
    }

    // Turns each matched pair into two linked rows that share a pair id, point at each other's
    // account and carry opposite amounts of equal size. The checks come first, so neither row is
    // inserted if an account, date, category or amount is unusable.
    void write_transfer_pairs() {
        for (const YnabTransferPair& pair : data_.transfer_pairs) {
            const YnabTransaction& out = pair.from;
            const YnabTransaction& in = pair.to;
            const std::string* from_id = account_id(out.account);
            if (!from_id) {
                problem(fmt::format("Row {}: From account '{}' not found for transfer",
                                    out.row_number, out.account));
                continue;
            }
            const std::string* to_id = account_id(in.account);
            if (!to_id) {
                problem(fmt::format("Row {}: To account '{}' not found for transfer",
                                    in.row_number, in.account));
                continue;
            }
            // If both dates are bad, only the outgoing row is reported, because the second check
            // isn't reached.
            if (!check_date(out) || !check_date(in)) continue;
            const AccountType from_type = account_type(out.account);
            const AccountType to_type = account_type(in.account);
            // Read back inside the open transaction, since the code below needs the stored name
            // and transfer category id, while the maps hold only ids and types.
            auto from_row = account_row(*from_id);
            if (!from_row) {
                problem(fmt::format("Row {}: {}", out.row_number, from_row.error().display()));
                continue;
            }
            auto to_row = account_row(*to_id);
            if (!to_row) {
                problem(fmt::format("Row {}: {}", in.row_number, to_row.error().display()));
                continue;
            }

            // The defaults describe a transfer in which no loan or tracking account takes part:
            // both sides use the system transfer category.
            TransferType type = TransferType::RegularTransfer;
            TransferCategorySource out_source = TransferCategorySource::SystemTransfer;
            TransferCategorySource in_source = TransferCategorySource::SystemTransfer;
            const bool from_tracking = from_type == AccountType::Tracking;
            const bool to_tracking = to_type == AccountType::Tracking;
            // Loans are tested before tracking accounts, so a transfer from tracking to loan is a
            // LoanPayment. For a payment from cash to a loan, the outgoing row takes the loan's
            // transfer category and the incoming row keeps the system one; between two loans each
            // side uses its own account's category.
            if (to_type == AccountType::Loan) {
                if (from_type == AccountType::Loan) {
                    type = TransferType::LoanToLoan;
                    out_source = TransferCategorySource::FromAccount;
                    in_source = TransferCategorySource::ToAccount;
                } else {
                    type = TransferType::LoanPayment;
                    out_source = TransferCategorySource::ToAccount;
                }
            } else if (from_type == AccountType::Loan) {
                type = TransferType::LoanDraw;
                in_source = TransferCategorySource::FromAccount;
            } else if (from_tracking && to_tracking) {
                type = TransferType::TrackingToTracking;
                out_source = TransferCategorySource::FromAccount;
                in_source = TransferCategorySource::ToAccount;
            } else if (to_tracking) {
                type = TransferType::TrackingDeposit;
                out_source = TransferCategorySource::ToAccount;
            } else if (from_tracking) {
                type = TransferType::TrackingWithdrawal;
                out_source = TransferCategorySource::FromAccount;
            }
            auto [out_payee, in_payee] =
                types::enums::payee_format(type, from_row->name, to_row->name);
            auto out_category =
                resolve_transfer_category(*from_row, *to_row, out_source, transfer_id_);
            if (!out_category) {
                problem(fmt::format("Row {}: {}", out.row_number, out_category.error().display()));
                continue;
            }
            auto in_category = resolve_transfer_category(*from_row, *to_row, in_source, transfer_id_);
            if (!in_category) {
                problem(fmt::format("Row {}: {}", in.row_number, in_category.error().display()));
                continue;
            }
            // The larger of the two magnitudes; the smallest 64-bit amount has none.
            if (out.amount_minor == std::numeric_limits<int64_t>::min() ||
                in.amount_minor == std::numeric_limits<int64_t>::min()) {
                const YnabTransaction& bad =
                    out.amount_minor == std::numeric_limits<int64_t>::min() ? out : in;
                problem(fmt::format("Row {}: Amount is out of range", bad.row_number));
                continue;
            }
            // Both rows get the same size even if the imported amounts differ: -5000 and 4990 are
            // stored as -5000 and 5000. Signs come from the direction of the pair, not from the
            // import. The range check above has to come first, as llabs has no valid result for
            // the smallest value.
            const int64_t magnitude = std::max(std::llabs(out.amount_minor),
                                               std::llabs(in.amount_minor));
            const std::string pair_id = types::ids::new_id();
            const std::string type_text(types::enums::to_text(type));

            // A side that uses an account's own transfer category affects the budget; a side with
            // the system transfer category doesn't.
            TransactionDto out_txn =
                row_for(out, *from_id, *out_category, std::move(out_payee),
                        out_source != TransferCategorySource::SystemTransfer);
            out_txn.amount_minor = -magnitude;
            out_txn.transfer_pair_id = pair_id;
            out_txn.transfer_account_id = *to_id;
            out_txn.transfer_type = type_text;
            TransactionDto in_txn = row_for(in, *to_id, *in_category, std::move(in_payee),
                                            in_source != TransferCategorySource::SystemTransfer);
            in_txn.amount_minor = magnitude;
            in_txn.transfer_pair_id = pair_id;
            in_txn.transfer_account_id = *from_id;
            in_txn.transfer_type = type_text;

            if (auto inserted = db::repositories::transactions::insert(db_, out_txn); !inserted) {
                problem(fmt::format("Row {}: Failed to insert outflow transfer: {}",
                                    out.row_number, inserted.error().display()));
                continue;
            }
            // If this insert fails, the outgoing row is already in the table; the recorded problem
            // makes run roll back, so half a pair is never committed.
            if (auto inserted = db::repositories::transactions::insert(db_, in_txn); !inserted) {
                problem(fmt::format("Row {}: Failed to insert inflow transfer: {}", in.row_number,
                                    inserted.error().display()));
                continue;
            }
            ++stats_.transfers_created;
        }
    }

    // Stores one side alone, with its own amount, under the system transfer category and without
    // budget effect. No pair id or opposite account is set, and the rows count towards
    // transactions_created rather than transfers_created.
    void write_unmatched_transfers() {
        for (const YnabTransaction& row : data_.unmatched_transfers) {
            const std::string* account = account_id(row.account);
            if (!account) continue;
            if (!check_date(row)) continue;
            auto inserted = db::repositories::transactions::insert(
                db_, row_for(row, *account, transfer_id_,
                             row.payee.empty() ? "(unmatched transfer)" : row.payee, false));
            if (!inserted) {
                problem(fmt::format("Row {}: Failed to insert unmatched transfer: {}",
                                    row.row_number, inserted.error().display()));
                continue;
            }
            ++stats_.transactions_created;
        }
    }

    const std::string* entry_category(const YnabBudgetEntry& entry) const {
        auto found = category_ids_.find(CategoryKey{entry.category_group, entry.category});
        return found == category_ids_.end() ? nullptr : &found->second;
    }

    // Returns the text of the problem, or nothing if the month is usable. Writing, recalculating
    // and collecting months all use it, so a refused entry is left out of each.
    static std::optional<std::string> budget_month_problem(const YnabBudgetEntry& entry) {
        // The engine's own rules for a budget month.
        if (entry.month < 1 || entry.month > 12) {
            return AppError::validation("Month must be between 1 and 12").display();
        }
        if (entry.year < 2000) return AppError::validation("Year must be 2000 or later").display();
        return std::nullopt;
    }

    void write_budgets() {
        for (const YnabBudgetEntry& entry : data_.budgets) {
            // A zero amount is neither written nor counted, but its month still takes part in the
            // recalculation, if the category is known, and in the affected months.
            if (entry.budgeted_minor == 0) continue;
            const std::string* category = entry_category(entry);
            if (!category) continue;
            // Builds messages such as: Failed to set budget for 'Bills/Rent' 1999-03: Validation
            // error: Year must be 2000 or later. The month is padded to two digits.
            auto failure = [&](const std::string& reason) {
                problem(fmt::format("Failed to set budget for '{}/{}' {}-{:02}: {}",
                                    entry.category_group, entry.category, entry.year, entry.month,
                                    reason));
            };
            if (auto bad = budget_month_problem(entry)) {
                failure(*bad);
                continue;
            }
            auto written = db_.execute(upsert_budget_sql, types::ids::new_id(), ledger_id_,
                                       *category, entry.year, entry.month, entry.budgeted_minor,
                                       now_);
            if (!written) {
                failure(written.error().display());
                continue;
            }
            ++stats_.budgets_set;
        }
    }

    void recalculate_running_balances() {
        for (const auto& [name, id] : account_ids_) {
            auto done = running_balances::recalculate(db_, id, std::nullopt);
            if (!done) {
                problem(fmt::format("Failed to recalculate running balance for account: {}",
                                    done.error().display()));
            }
        }
    }

    // Yields nothing for an invalid date and records no message. The validation comes first so
    // that parse_year_month only sees a well-formed date.
    static std::optional<Month> month_of(std::string_view date) {
        if (!transactions::validate_date_format(date)) return std::nullopt;
        auto [year, month] = transactions::parse_year_month(date);
        return Month{year, month};
    }

    // Collects the earliest month per category first, then recalculates each category once from
    // there. With rows in 2024-03 and 2024-05 and a budget entry in 2024-01, the category is
    // recalculated a single time, from 2024-01.
    void recalculate_budgets() {
        std::map<std::string, Month> earliest;
        auto note = [&](const std::string& category, Month month) {
            auto [it, inserted] = earliest.try_emplace(category, month);
            if (!inserted && month < it->second) it->second = month;
        };
        for (const YnabTransaction& row : data_.transactions) {
            const std::string* named = named_category(row);
            if (!named) continue;
            if (auto month = month_of(row.date)) note(*named, *month);
        }
        // Starting balances of cash and credit accounts were stored under the inflow category, so
        // their earliest month is noted for that category. Loan and tracking openings went to
        // asset adjustment and are passed over, as are dates in year 9999.
        std::optional<Month> opening;
        for (const YnabTransaction& row : data_.starting_balances) {
            const AccountType type = account_type(row.account);
            if (type != AccountType::Cash && type != AccountType::Credit) continue;
            auto month = month_of(row.date);
            if (!month || month->year >= 9999) continue;
            if (!opening || *month < *opening) opening = month;
        }
        if (opening) note(inflow_id_, *opening);
        for (const YnabBudgetEntry& entry : data_.budgets) {
            const std::string* category = entry_category(entry);
            if (!category || budget_month_problem(entry)) continue;
            note(*category, Month{entry.year, entry.month});
        }
        for (const auto& [category, month] : earliest) {
            auto done = budgets::recalculate_from(db_, ledger_id_, category, month.year,
                                                  month.month);
            if (!done) {
                problem(fmt::format("Failed to recalculate budget for category: {}",
                                    done.error().display()));
            }
        }
    }

    // Works from the import data, not from what was stored. Invalid dates and months are left out,
    // and the set keeps each month once, oldest first.
    void collect_affected_months() {
        auto add = [&](const YnabTransaction& row) {
            if (auto month = month_of(row.date)) affected_.insert(*month);
        };
        for (const auto& row : data_.transactions) add(row);
        for (const auto& row : data_.starting_balances) add(row);
        for (const auto& pair : data_.transfer_pairs) {
            add(pair.from);
            add(pair.to);
        }
        for (const auto& row : data_.unmatched_transfers) add(row);
        for (const auto& entry : data_.budgets) {
            if (!budget_month_problem(entry)) affected_.insert(Month{entry.year, entry.month});
        }
    }

    db::Connection& db_;
    std::string_view ledger_id_;
    const YnabImportData& data_;
    std::vector<std::string> errors_;
    ImportStats stats_;
    std::string now_;
    std::string inflow_id_;
    std::string asset_adjustment_id_;
    std::string transfer_id_;
    std::unordered_map<std::string, std::string> group_ids_;
    std::map<CategoryKey, std::string> category_ids_;
    std::unordered_map<std::string, std::string> account_ids_;
    std::unordered_map<std::string, AccountType> account_types_;
    std::set<Month> affected_;
};

}  // namespace

// Gives the category id for one side of a transfer. The source is independent of the side being
// written: the incoming row of a LoanDraw asks for FromAccount, the loan it came from. The system
// choice can't fail, while an account without a transfer category gives an ImportError that names
// it.
Result<std::string> resolve_transfer_category(const AccountRow& from, const AccountRow& to,
                                              TransferCategorySource source,
                                              std::string_view system_transfer_category_id) {
    if (source == TransferCategorySource::SystemTransfer) {
        return std::string(system_transfer_category_id);
    }
    const AccountRow& account = source == TransferCategorySource::FromAccount ? from : to;
    if (!account.transfer_category_id) {
        return fail(ErrorKind::ImportError,
                    fmt::format("Account '{}' is missing a transfer category", account.name));
    }
    return *account.transfer_category_id;
}

Result<YnabImportResult> execute_ynab_import_inner(db::Connection& db, std::string_view ledger_id,
                                                   const YnabImportData& data) {
    return WriteOut(db, ledger_id, data).run();
}

// Takes the input by value and moves its contents over, so a caller that passes an rvalue avoids
// copying the lists. Nothing is validated: an unknown account type travels on as text until
// create_accounts rejects it.
YnabImportData to_import_data(YnabExecuteInput input) {
    YnabImportData data;
    data.category_groups = std::move(input.category_groups);
    data.categories = std::move(input.categories);
    data.accounts.reserve(input.accounts.size());
    for (YnabAccountInput& account : input.accounts) {
        data.accounts.push_back(YnabAccountConfig{.name = std::move(account.name),
                                                  .account_type = std::move(account.detected_type),
                                                  .transfer_category_key =
                                                      std::move(account.transfer_category_key)});
    }
    data.transactions = std::move(input.transactions);
    data.starting_balances = std::move(input.starting_balances);
    data.transfer_pairs = std::move(input.transfer_pairs);
    data.unmatched_transfers = std::move(input.unmatched_transfers);
    data.budgets = std::move(input.budgets);
    return data;
}

}  // namespace qm::domain::ynab_import
