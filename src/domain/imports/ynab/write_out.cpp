/*
 * Writes a confirmed YNAB import into a ledger within one database transaction, all or nothing.
 * Groups, categories and accounts come first and leave name-to-id maps, which the later steps use
 * to place transactions, transfers and budgets. Rows and budget entries are collected in batches,
 * and balances and budgets are recalculated once everything is stored. Problems with single items
 * are gathered as messages so that one run reports many of them, yet a single message is enough to
 * roll the whole import back.
 */
#include "domain/imports/ynab/write_out.h"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

#include "db/month_sums.h"
#include "db/repositories/accounts.h"
#include "db/repositories/budgets.h"
#include "db/repositories/categories.h"
#include "db/repositories/category_groups.h"
#include "db/repositories/ledgers.h"
#include "db/repositories/transactions.h"
#include "domain/budgets/budgets.h"
#include "domain/categories/categories.h"
#include "domain/transactions/running_balances.h"
#include "domain/transactions/transactions.h"
#include "types/enums.h"
#include "types/ids.h"
#include "types/months.h"
#include "types/starting_balance.h"
#include "types/text.h"
#include "types/timestamps.h"

namespace qm::domain::imports::ynab {
namespace {

namespace budget_repo = db::repositories::budgets;

using db::repositories::accounts::AccountRow;
using types::dto::TransactionDto;
using types::enums::AccountType;
using types::enums::TransferType;

// Compared exactly with the imported group name; the group and the categories created in it are
// marked hidden after creation.
constexpr std::string_view hidden_group_name = "Hidden Categories";

// Rows and budget entries held before they are written together.
constexpr size_t row_batch_rows = 1024;

using CategoryKey = std::pair<std::string, std::string>;

// Orders by year, then month, so 2023-12 comes before 2024-01. Both the search for the earliest
// month and the sorted set of affected months depend on this.
struct Month {
    int32_t year = 0;
    int32_t month = 0;
    friend auto operator<=>(const Month&, const Month&) = default;
};

// Holds the state of a single run. It keeps a view of the ledger id and references to the
// connection and the data, so all three must outlive it. It is meant to run once: the maps,
// counters and messages are not reset, and a run with problems moves its messages out.
class WriteOut {
  public:
    WriteOut(db::Connection& db, std::string_view ledger_id, const YnabImportData& data)
        : db_(db), ledger_id_(ledger_id), data_(data) {}

    // Ends in one of three ways: an error result when a step cannot go on, a result with success
    // unset when messages were collected, or a committed import. The first two roll back, so no
    // group or account is left over from them.
    Result<YnabImportResult> run() {
        QM_TRY_ASSIGN(auto tx, db::Transaction::begin(db_));
        auto outcome = write_all();
        if (!outcome) {
            (void)tx.rollback();
            return fail(std::move(outcome).error());
        }
        YnabImportResult result;
        // Checked only after all steps have run, so messages from groups, rows, budgets and
        // recalculation reach the user together instead of one per attempt.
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
        // The set has already removed duplicates and sorted the months, so the list comes out in
        // ascending order.
        for (const Month& m : affected_) result.affected_months.push_back({m.year, m.month});
        return result;
    }

  private:
    // Written rows and entries wait in batches; a message is added only after the waiting
    // ones were written, so that the messages keep the order of the items they are about.
    void problem(std::string message) {
        flush_rows();
        flush_budgets();
        errors_.push_back(std::move(message));
    }

    // The order is a chain of dependencies: categories need group ids, accounts may need category
    // ids, rows need account ids and the system categories, and the recalculations need stored
    // rows. Only a failed lookup of a system category ends it early; other faults become messages.
    Result<void> write_all() {
        create_groups();
        create_categories();
        namespace category_repo = db::repositories::categories;
        using Key = category_repo::SystemCategoryKey;
        QM_TRY_ASSIGN(auto inflow,
                      category_repo::find_system_category(db_, ledger_id_, Key::Inflow));
        QM_TRY_ASSIGN(auto asset,
                      category_repo::find_system_category(db_, ledger_id_, Key::AssetAdjustment));
        QM_TRY_ASSIGN(auto transfer,
                      category_repo::find_system_category(db_, ledger_id_, Key::Transfer));
        inflow_id_ = inflow.id;
        asset_adjustment_id_ = asset.id;
        transfer_id_ = transfer.id;
        create_accounts();
        // Set once before the first row, so the rows and budget entries of a run share one
        // timestamp. Groups, categories and accounts take their own.
        now_ = types::timestamps::now_iso();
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

    // Still inside the transaction: the month sums and the ledger's ready state become visible
    // together with the imported rows, or not at all.
    Result<void> finish(db::Transaction& tx) {
        QM_TRY(db::month_sums::refresh(db_));
        QM_TRY_ASSIGN(int64_t changed, db::repositories::ledgers::mark_ready(db_, ledger_id_));
        // Exactly one ledger row must change state. With 0 changed, the error makes run() roll
        // everything back, even though every item was written.
        if (changed != 1) {
            return fail(ErrorKind::ImportError,
                        "Budget setup state changed before the YNAB import could commit.");
        }
        return tx.commit();
    }

    // A group at the end of the ledger's list, as categories::create_category_group makes it.
    // The siblings' largest sort order is read once and then kept, so a group costs one insert
    // rather than a read of all the groups before it; anything out of the ordinary (a blank
    // name, no room after the largest sort order, a failed read) is left to the domain
    // operation, which also renumbers.
    Result<types::dto::CategoryGroupDto> create_group(const std::string& name) {
        const std::string_view trimmed = qm::text::trim(name);
        // Reads the order on first use, and again after the fallback below has cleared it. A
        // failed read leaves it empty, which also leads to the fallback.
        if (!largest_group_order_ && !trimmed.empty()) largest_group_order_ = read_group_order();
        const bool room =
            largest_group_order_ && (!*largest_group_order_ ||
                                     **largest_group_order_ < std::numeric_limits<int32_t>::max());
        if (trimmed.empty() || !room) {
            // The domain operation may renumber the groups, so the remembered value can no longer
            // be relied on and the next call reads it afresh.
            largest_group_order_.reset();
            return categories::create_category_group(db_, ledger_id_, name);
        }
        // With a largest sort order of 4 the new group gets 5; in a ledger without groups it gets
        // 0. The check for room above keeps the addition from overflowing.
        const int32_t order = *largest_group_order_ ? **largest_group_order_ + 1 : 0;
        const std::string now = types::timestamps::now_iso();
        types::dto::CategoryGroupDto group{.id = types::ids::new_id(),
                                           .ledger_id = std::string(ledger_id_),
                                           .name = std::string(trimmed),
                                           .sort_order = order,
                                           .is_hidden = false,
                                           .is_system_category_group = false,
                                           .categories = std::nullopt,
                                           .created_at = now,
                                           .updated_at = now};
        QM_TRY(db::repositories::category_groups::insert(db_, group));
        // Updated only after the insert succeeded, so a failed group does not use up a position.
        largest_group_order_.emplace(order);
        return group;
    }

    // The largest sort order among the ledger's groups, read as create_category_group reads
    // it (none inside when the ledger has no group yet); none when the reads fail.
    std::optional<std::optional<int32_t>> read_group_order() {
        if (!db::repositories::ledgers::require(db_, ledger_id_)) return std::nullopt;
        auto siblings = db::repositories::category_groups::list(db_, ledger_id_);
        if (!siblings) return std::nullopt;
        std::optional<int32_t> largest;
        for (const auto& group : *siblings) {
            if (!largest || group.sort_order > *largest) largest = group.sort_order;
        }
        // The outer optional is set even when `largest` is empty: a ledger without groups counts
        // as read and is not queried again for that reason.
        return std::optional<std::optional<int32_t>>(std::in_place, largest);
    }

    // A category at the end of a group created by this run, as categories::create_category
    // makes it: the group's categories are those this run created in it, so their largest
    // sort order is kept here instead of read.
    Result<types::dto::CategoryDto> create_category_in(const std::string& group_id,
                                                       const std::string& name) {
        const std::string_view trimmed = qm::text::trim(name);
        auto largest = largest_category_order_.find(group_id);
        // No entry means that nothing has been created in the group yet, so there is room and the
        // first category gets 0, the next one 1.
        const bool room = largest == largest_category_order_.end() ||
                          largest->second < std::numeric_limits<int32_t>::max();
        if (trimmed.empty() || !room) {
            auto category = categories::create_category(db_, ledger_id_, group_id, name);
            // Takes over the position chosen by the domain operation, so that later categories of
            // this group continue after it.
            if (category) largest_category_order_[group_id] = category->sort_order;
            return category;
        }
        const int32_t order = largest == largest_category_order_.end() ? 0 : largest->second + 1;
        const std::string now = types::timestamps::now_iso();
        types::dto::CategoryDto category{.id = types::ids::new_id(),
                                         .ledger_id = std::string(ledger_id_),
                                         .group_id = group_id,
                                         .name = std::string(trimmed),
                                         .sort_order = order,
                                         .is_hidden = false,
                                         .is_system_category = false,
                                         .system_key = std::nullopt,
                                         .created_at = now,
                                         .updated_at = now};
        QM_TRY(db::repositories::categories::insert(db_, category));
        largest_category_order_[group_id] = order;
        return category;
    }

    void create_groups() {
        for (const std::string& name : data_.category_groups) {
            auto group = create_group(name);
            if (!group) {
                problem(
                    fmt::format("Failed to create group '{}': {}", name, group.error().display()));
                continue;
            }
            if (name == hidden_group_name) {
                // Only the hidden flag is set; the empty fields carry no new name or sort order.
                types::dto::UpdateCategoryGroupInput hide{
                    .name = std::nullopt, .sort_order = std::nullopt, .is_hidden = true};
                auto hidden = categories::update_category_group(db_, group->id, hide);
                if (!hidden) {
                    problem(fmt::format("Failed to mark group '{}' hidden: {}", name,
                                        hidden.error().display()));
                }
            }
            // Keyed by the name as imported, not the trimmed one that is stored, because the
            // category lists use the imported spelling. A repeated name leads to the group created
            // last. A group that could not be hidden is registered too, which spares its
            // categories a misleading "not found".
            group_ids_.insert_or_assign(name, group->id);
            ++stats_.groups_created;
        }
    }

    void create_categories() {
        for (const auto& [group_name, names] : data_.categories) {
            auto group = group_ids_.find(group_name);
            // Happens when the group's creation failed or when the category list names a group
            // that was not in the group list. One message then stands for all its categories.
            if (group == group_ids_.end()) {
                problem(fmt::format("Group '{}' not found, skipping its categories", group_name));
                continue;
            }
            for (const std::string& name : names) {
                auto category = create_category_in(group->second, name);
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
                // The key combines group and category name, so "Home/Other" and "Work/Other" stay
                // apart. Regular rows, budget entries and transfer category keys are all looked up
                // here with the imported spelling.
                category_ids_.insert_or_assign(CategoryKey{group_name, name}, category->id);
                ++stats_.categories_created;
            }
        }
    }

    // Creates the accounts and records the id and parsed type of each. Must run after
    // create_categories, because a loan or tracking account stores the id of one of the imported
    // categories.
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
            // Just these two types need a category for their transfers. For other types the key is
            // not looked at and the account is stored without one.
            if (*type == AccountType::Loan || *type == AccountType::Tracking) {
                if (!config.transfer_category_key) {
                    problem(fmt::format("Account '{}' requires a transfer category", config.name));
                    continue;
                }
                const std::string& key = *config.transfer_category_key;
                // Splits at the first colon: "Debt:Car" gives group "Debt" and category "Car", and
                // further colons stay in the category name.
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
            const std::string now = types::timestamps::now_iso();
            auto inserted =
                db::repositories::accounts::insert(db_, {.id = id,
                                                         .ledger_id = std::string(ledger_id_),
                                                         .name = config.name,
                                                         .account_type = config.account_type,
                                                         .closed_at = std::nullopt,
                                                         .transfer_category_id = transfer_category,
                                                         .current_balance_minor = std::nullopt,
                                                         .created_at = now,
                                                         .updated_at = now});
            if (!inserted) {
                problem(fmt::format("Failed to create account '{}': {}", config.name,
                                    inserted.error().display()));
                continue;
            }
            // Registered only after the insert succeeded. Rows that name a failed account then
            // find no id and cannot refer to an account that does not exist.
            account_ids_.insert_or_assign(config.name, id);
            account_types_.insert_or_assign(config.name, *type);
            ++stats_.accounts_created;
        }
    }

    // The pointer leads into the map and stays valid during the write steps, since no account is
    // added after create_accounts. Null means that no account of that name was created.
    const std::string* account_id(const std::string& name) const {
        auto found = account_ids_.find(name);
        return found == account_ids_.end() ? nullptr : &found->second;
    }

    // The recorded type, cash for a name without one.
    AccountType account_type(const std::string& name) const {
        auto found = account_types_.find(name);
        return found == account_types_.end() ? AccountType::Cash : found->second;
    }

    // Null covers both a row without complete category names and names that match no created
    // category; callers do not tell the two apart.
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

    // Fills in what all kinds of rows share. Transfer rows start from the same result and then
    // replace the amount and add the pair's fields.
    TransactionDto row_for(const YnabTransaction& row, const std::string& account,
                           std::optional<std::string> category, std::string payee,
                           bool budget_impact) const {
        TransactionDto txn;
        txn.id = types::ids::new_id();
        txn.ledger_id = std::string(ledger_id_);
        txn.account_id = account;
        // Must be read before the next line moves the category away.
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

    // Queues one row; a failed insert of it adds "Row {}: Failed to insert {}: {}" with its row
    // number, `what` and the error. The inflow row of a pair is not attempted when its outflow
    // row fails.
    void queue_row(TransactionDto txn, uint64_t row_number, std::string_view what,
                   bool outflow_of_pair = false) {
        // The two lists run in parallel: entry i of one describes entry i of the other, so they
        // must grow and be cleared together. `what` is kept as a view until the flush, which the
        // string literals passed by the callers outlast.
        pending_rows_.push_back(std::move(txn));
        pending_row_failures_.push_back({row_number, what, outflow_of_pair});
    }

    // Called after each whole item (a pair's two rows together).
    void maybe_flush_rows() {
        // Because the check follows whole items, a batch can exceed the limit by one: 1023 waiting
        // rows plus a transfer pair make 1025. Checking between the two rows could split a pair
        // over two flushes, and a failed outflow could then no longer hold back its inflow.
        if (pending_rows_.size() >= row_batch_rows) flush_rows();
    }

    // Writes the waiting rows. When a statement fails, its rows and the later ones are written
    // one at a time, so that each failing row adds its own message, as a row-by-row write does.
    void flush_rows() {
        if (pending_rows_.empty()) return;
        size_t written = 0;
        // `written` tells how many rows from the front are already stored, so the retry starts
        // there and does not insert them twice. If each retried row goes in singly, no message is
        // added and the import carries on.
        if (!db::repositories::transactions::insert_many(db_, pending_rows_, written)) {
            for (size_t i = written; i < pending_rows_.size(); ++i) {
                auto inserted = db::repositories::transactions::insert(db_, pending_rows_[i]);
                if (inserted) continue;
                const RowFailure& failure = pending_row_failures_[i];
                // Adds to the list directly: problem() would call this function again while the
                // batch is still full and never come to an end.
                errors_.push_back(fmt::format("Row {}: Failed to insert {}: {}", failure.row_number,
                                              failure.what, inserted.error().display()));
                // Steps over the partner, which sits directly behind. If the outflow at index 6
                // fails, the loop goes on with index 8.
                if (failure.outflow_of_pair) ++i;
            }
        }
        pending_rows_.clear();
        pending_row_failures_.clear();
    }

    // Stores ordinary income and spending rows. A row whose category names match nothing is stored
    // without a category, while an unknown account or a bad date gives a message.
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
            // Only cash and credit accounts affect the budget. A row without a category compares
            // as different from the asset adjustment id, so on a cash account it still has budget
            // impact.
            const bool impact = (type == AccountType::Cash || type == AccountType::Credit) &&
                                category != asset_adjustment_id_;
            queue_row(row_for(row, *account, std::move(category),
                              row.payee.empty() ? "(no payee)" : row.payee, impact),
                      row.row_number, "transaction");
            maybe_flush_rows();
            // Counted when queued, before the insert is known to work. The figure is still right
            // on success, because a failed insert leaves a message and the stats are then not
            // returned.
            ++stats_.transactions_created;
        }
    }

    // Writes each opening amount under a fixed payee instead of the imported one. On cash and
    // credit accounts it counts as inflow and affects the budget; on loan and tracking accounts it
    // goes to asset adjustment and does not.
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
            queue_row(row_for(row, *account, off_budget ? asset_adjustment_id_ : inflow_id_,
                              std::string(types::starting_balance::payee), !off_budget),
                      row.row_number, "starting balance");
            maybe_flush_rows();
            ++stats_.starting_balances_created;
        }
    }

    // The accounts do not change during the run, so each is read once.
    const Result<AccountRow>& account_row(const std::string& id) {
        auto found = account_rows_.find(id);
        if (found == account_rows_.end()) {
            found = account_rows_.emplace(id, db::repositories::accounts::get_row(db_, id)).first;
        }
        return found->second;
    }

    // Stores each matched transfer as two linked rows. All checks and both category lookups come
    // before the first row is queued, so a pair with a problem adds one message and no half
    // transfer.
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
                problem(fmt::format("Row {}: To account '{}' not found for transfer", in.row_number,
                                    in.account));
                continue;
            }
            if (!check_date(out) || !check_date(in)) continue;
            const AccountType from_type = account_type(out.account);
            const AccountType to_type = account_type(in.account);
            const auto& from_row = account_row(*from_id);
            if (!from_row) {
                problem(fmt::format("Row {}: {}", out.row_number, from_row.error().display()));
                continue;
            }
            const auto& to_row = account_row(*to_id);
            if (!to_row) {
                problem(fmt::format("Row {}: {}", in.row_number, to_row.error().display()));
                continue;
            }

            // The two account types decide the kind of transfer and, for each side, where its
            // category comes from. The payees, categories and budget impact below follow from
            // this.
            const types::enums::TransferRule rule = types::enums::transfer_rule(from_type, to_type);
            const TransferType type = rule.type;
            const TransferCategorySource out_source = rule.outflow;
            const TransferCategorySource in_source = rule.inflow;
            auto [out_payee, in_payee] =
                types::enums::payee_format(type, from_row->name, to_row->name);
            auto out_category =
                resolve_transfer_category(*from_row, *to_row, out_source, transfer_id_);
            if (!out_category) {
                problem(fmt::format("Row {}: {}", out.row_number, out_category.error().display()));
                continue;
            }
            auto in_category =
                resolve_transfer_category(*from_row, *to_row, in_source, transfer_id_);
            if (!in_category) {
                problem(fmt::format("Row {}: {}", in.row_number, in_category.error().display()));
                continue;
            }
            // The larger of the two magnitudes; the smallest 64-bit amount has none.
            if (out.amount_minor == std::numeric_limits<int64_t>::min() ||
                in.amount_minor == std::numeric_limits<int64_t>::min()) {
                // Names the outflow row if its amount is the one out of range, otherwise the
                // inflow row. The test has to come before llabs, whose result is undefined for the
                // smallest value.
                const YnabTransaction& bad =
                    out.amount_minor == std::numeric_limits<int64_t>::min() ? out : in;
                problem(fmt::format("Row {}: Amount is out of range", bad.row_number));
                continue;
            }
            // Gives both sides the same size so that the transfer balances: an outflow of -5000
            // and an inflow of 4990 are stored as -5000 and 5000.
            const int64_t magnitude =
                std::max(std::llabs(out.amount_minor), std::llabs(in.amount_minor));
            const std::string pair_id = types::ids::new_id();
            const std::string type_text(types::enums::to_text(type));

            TransactionDto out_txn = row_for(out, *from_id, *out_category, std::move(out_payee),
                                             types::enums::has_budget_impact(out_source));
            // The sign comes from the row's place in the pair, not from the imported amount; each
            // side then points to the other account and shares the pair id.
            out_txn.amount_minor = -magnitude;
            out_txn.transfer_pair_id = pair_id;
            out_txn.transfer_account_id = *to_id;
            out_txn.transfer_type = type_text;
            TransactionDto in_txn = row_for(in, *to_id, *in_category, std::move(in_payee),
                                            types::enums::has_budget_impact(in_source));
            in_txn.amount_minor = magnitude;
            in_txn.transfer_pair_id = pair_id;
            in_txn.transfer_account_id = *from_id;
            in_txn.transfer_type = type_text;

            // The outflow must be queued first with its flag set, directly followed by the inflow,
            // because flush_rows skips the entry behind a failed outflow.
            queue_row(std::move(out_txn), out.row_number, "outflow transfer", true);
            queue_row(std::move(in_txn), in.row_number, "inflow transfer");
            maybe_flush_rows();
            ++stats_.transfers_created;
        }
    }

    // Stores transfers whose other half was not found as single rows in the system transfer
    // category, without budget impact or link to another account. A row whose account has no id is
    // passed over without a message.
    void write_unmatched_transfers() {
        for (const YnabTransaction& row : data_.unmatched_transfers) {
            const std::string* account = account_id(row.account);
            if (!account) continue;
            if (!check_date(row)) continue;
            queue_row(row_for(row, *account, transfer_id_,
                              row.payee.empty() ? "(unmatched transfer)" : row.payee, false),
                      row.row_number, "unmatched transfer");
            maybe_flush_rows();
            ++stats_.transactions_created;
        }
        // Last flush of the row writers: it stores what is left from all four, so that budgets and
        // recalculations start from complete data.
        flush_rows();
    }

    const std::string* entry_category(const YnabBudgetEntry& entry) const {
        auto found = category_ids_.find(CategoryKey{entry.category_group, entry.category});
        return found == category_ids_.end() ? nullptr : &found->second;
    }

    // Gives the reason why an entry's month is refused, or none when it is valid. Writing,
    // recalculation and the affected months all ask here, so they agree on which entries count.
    static std::optional<std::string> budget_month_problem(const YnabBudgetEntry& entry) {
        // The engine's own rules for a budget month.
        if (auto checked = types::months::check_budget_month(entry.year, entry.month); !checked) {
            return checked.error().display();
        }
        return std::nullopt;
    }

    void write_budgets() {
        for (const YnabBudgetEntry& entry : data_.budgets) {
            // A zero amount needs no stored entry. recalculate_budgets still takes the entry's
            // month into account.
            if (entry.budgeted_minor == 0) continue;
            const std::string* category = entry_category(entry);
            if (!category) continue;
            auto failure = [&](const std::string& reason) {
                problem(fmt::format("Failed to set budget for '{}/{}' {}-{:02}: {}",
                                    entry.category_group, entry.category, entry.year, entry.month,
                                    reason));
            };
            if (auto bad = budget_month_problem(entry)) {
                failure(*bad);
                continue;
            }
            // Stores pointers instead of copies. They lead to the caller's data and to the
            // category map, and neither changes while entries are waiting.
            pending_budgets_.push_back({&entry, category});
            if (pending_budgets_.size() >= row_batch_rows) flush_budgets();
            ++stats_.budgets_set;
        }
        flush_budgets();
    }

    // Writes the waiting entries in statements of many rows; when one fails, its entries and the
    // later ones are written one at a time, each failure with its own message.
    void flush_budgets() {
        if (pending_budgets_.empty()) return;
        std::vector<budget_repo::ImportedBudget> rows;
        rows.reserve(pending_budgets_.size());
        for (const PendingBudget& pending : pending_budgets_) {
            // Built in the order of the waiting entries, so index i in the retry below means the
            // same entry in both lists.
            rows.push_back({*pending.category_id, pending.entry->year, pending.entry->month,
                            pending.entry->budgeted_minor});
        }
        size_t written = 0;
        if (!budget_repo::upsert_imported_many(db_, ledger_id_, rows, now_, written)) {
            // Starts behind the entries already stored. As in flush_rows, messages go straight to
            // the list, because problem() would call back into this function.
            for (size_t i = written; i < pending_budgets_.size(); ++i) {
                const YnabBudgetEntry& entry = *pending_budgets_[i].entry;
                auto one = budget_repo::upsert_imported(db_, ledger_id_, rows[i], now_);
                if (!one) {
                    errors_.push_back(fmt::format("Failed to set budget for '{}/{}' {}-{:02}: {}",
                                                  entry.category_group, entry.category, entry.year,
                                                  entry.month, one.error().display()));
                }
            }
        }
        pending_budgets_.clear();
    }

    // Runs once per created account after all rows are stored, rather than after each insert. One
    // account's failure adds a message and the others are still done.
    void recalculate_running_balances() {
        for (const auto& [name, id] : account_ids_) {
            auto done = domain::transactions::running_balances::recalculate(db_, id, std::nullopt);
            if (!done) {
                problem(fmt::format("Failed to recalculate running balance for account: {}",
                                    done.error().display()));
            }
        }
    }

    // None for a date that fails validation; the check has to come first because the parser is
    // only given well-formed dates.
    static std::optional<Month> month_of(std::string_view date) {
        if (!transactions::validate_date_format(date)) return std::nullopt;
        auto [year, month] = transactions::parse_year_month(date);
        return Month{year, month};
    }

    // Finds for each category the earliest month the import touches and recalculates from there
    // once. With rows in 2024-03 and 2024-01 and a budget entry in 2024-02, the category is
    // recalculated from 2024-01.
    void recalculate_budgets() {
        std::map<std::string, Month> earliest;
        auto note = [&](const std::string& category, Month month) {
            // Inserts the month for a category seen for the first time; otherwise the existing
            // month is replaced only by an earlier one.
            auto [it, inserted] = earliest.try_emplace(category, month);
            if (!inserted && month < it->second) it->second = month;
        };
        for (const YnabTransaction& row : data_.transactions) {
            const std::string* named = named_category(row);
            if (!named) continue;
            if (auto month = month_of(row.date)) note(*named, *month);
        }
        // Opening amounts of cash and credit accounts are stored under the inflow category, so
        // their earliest month becomes a start month for it. Loan and tracking openings are left
        // out because they have no budget impact.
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
            auto done =
                budgets::recalculate_from(db_, ledger_id_, category, month.year, month.month);
            if (!done) {
                problem(fmt::format("Failed to recalculate budget for category: {}",
                                    done.error().display()));
            }
        }
    }

    // Collects the months of all row lists and both sides of each pair. A budget entry adds its
    // month whenever the month is valid, even if its amount is zero.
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
    // What flush_rows needs to word the message for a row that cannot be inserted, since the row
    // itself does not carry its import row number.
    struct RowFailure {
        uint64_t row_number = 0;
        std::string_view what;
        bool outflow_of_pair = false;
    };
    struct PendingBudget {
        const YnabBudgetEntry* entry = nullptr;
        const std::string* category_id = nullptr;
    };
    std::vector<TransactionDto> pending_rows_;
    std::vector<RowFailure> pending_row_failures_;
    std::vector<PendingBudget> pending_budgets_;
    // The largest sort order among the ledger's groups once read (none inside: no groups yet).
    std::optional<std::optional<int32_t>> largest_group_order_;
    // Per group created by this run, the largest sort order of the categories created in it.
    std::unordered_map<std::string, int32_t> largest_category_order_;
    std::unordered_map<std::string, Result<AccountRow>> account_rows_;
    std::unordered_map<std::string, std::string> group_ids_;
    std::map<CategoryKey, std::string> category_ids_;
    std::unordered_map<std::string, std::string> account_ids_;
    std::unordered_map<std::string, AccountType> account_types_;
    std::set<Month> affected_;
};

}  // namespace

// Chooses the category for one side of a transfer: the system transfer category, or the one
// attached to the source or target account. An account without one gives an ImportError, which the
// caller turns into a message for that row.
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

// The writer is a temporary that lives until run() returns, which keeps its references to the
// arguments valid throughout.
Result<YnabImportResult> execute_ynab_import_inner(db::Connection& db, std::string_view ledger_id,
                                                   const YnabImportData& data) {
    return WriteOut(db, ledger_id, data).run();
}

// Moves everything but the ledger id out of the input. The account type detected earlier and
// confirmed by the user is taken over as the type to create, and is checked only in
// create_accounts.
YnabImportData to_import_data(YnabExecuteInput input) {
    YnabImportData data;
    data.category_groups = std::move(input.category_groups);
    data.categories = std::move(input.categories);
    data.accounts.reserve(input.accounts.size());
    for (YnabAccountInput& account : input.accounts) {
        data.accounts.push_back(
            YnabAccountConfig{.name = std::move(account.name),
                              .account_type = std::move(account.detected_type),
                              .transfer_category_key = std::move(account.transfer_category_key)});
    }
    data.transactions = std::move(input.transactions);
    data.starting_balances = std::move(input.starting_balances);
    data.transfer_pairs = std::move(input.transfer_pairs);
    data.unmatched_transfers = std::move(input.unmatched_transfers);
    data.budgets = std::move(input.budgets);
    return data;
}

}  // namespace qm::domain::imports::ynab
