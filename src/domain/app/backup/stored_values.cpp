/*
 * Judges the contents of a backup's database against one table that pairs each stored column with
 * a rule, and against a second table of conditions that span rows. check_stored_values walks the
 * tables of a reference schema, looks up the rule of each column, and hands those that can refuse
 * a value to the repository layer as numbers; value_passes turns each number back into a rule and
 * asks the validator behind it. Only when no single value is refused do the row conditions run,
 * limited to those the schema version has tables for. The first failure ends the work and becomes
 * one sentence, built from the row's name, the column's noun and the rule's wording. Nothing here
 * changes between calls: both tables are compile-time constants.
 */
#include "domain/app/backup/stored_values.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/repositories/restore_checks.h"
#include "domain/loan_interest/calculation.h"
#include "domain/loan_interest/loan_interest.h"
#include "domain/recurring/recurrence.h"
#include "domain/transactions/transactions.h"
#include "types/enums.h"
#include "types/money.h"
#include "types/months.h"

namespace qm::domain::app::backup::stored_values {
namespace {

namespace checks_repo = db::repositories::restore_checks;
using checks_repo::RowRule;
using checks_repo::StoredValue;

// clang-format off
constexpr std::array column_list{
    ColumnRule{"ledgers", "id", Rule::Free, ""},
    ColumnRule{"ledgers", "name", Rule::Free, ""},
    ColumnRule{"ledgers", "description", Rule::Free, ""},
    ColumnRule{"ledgers", "currency", Rule::Currency, "a currency"},
    ColumnRule{"ledgers", "demo", Rule::Flag, "a sample mark"},
    ColumnRule{"ledgers", "date_format", Rule::DateFormat, "a date format"},
    ColumnRule{"ledgers", "number_format", Rule::NumberFormat, "a number format"},
    ColumnRule{"ledgers", "created_at", Rule::Free, ""},
    ColumnRule{"ledgers", "updated_at", Rule::Free, ""},
    ColumnRule{"ledgers", "setup_status", Rule::Checked, ""},

    ColumnRule{"category_groups", "id", Rule::Free, ""},
    ColumnRule{"category_groups", "ledger_id", Rule::Free, ""},
    ColumnRule{"category_groups", "name", Rule::Free, ""},
    ColumnRule{"category_groups", "sort_order", Rule::Int32, "a place in the order"},
    ColumnRule{"category_groups", "is_hidden", Rule::Flag, "a hidden mark"},
    ColumnRule{"category_groups", "is_system_category_group", Rule::Flag, "a system mark"},
    ColumnRule{"category_groups", "created_at", Rule::Free, ""},
    ColumnRule{"category_groups", "updated_at", Rule::Free, ""},

    ColumnRule{"categories", "id", Rule::Free, ""},
    ColumnRule{"categories", "ledger_id", Rule::Free, ""},
    ColumnRule{"categories", "group_id", Rule::Free, ""},
    ColumnRule{"categories", "name", Rule::Free, ""},
    ColumnRule{"categories", "sort_order", Rule::Int32, "a place in the order"},
    ColumnRule{"categories", "is_hidden", Rule::Flag, "a hidden mark"},
    ColumnRule{"categories", "is_system_category", Rule::Flag, "a system mark"},
    ColumnRule{"categories", "created_at", Rule::Free, ""},
    ColumnRule{"categories", "updated_at", Rule::Free, ""},
    // Unique per ledger by its index; a key the program does not know is never looked up.
    ColumnRule{"categories", "system_key", Rule::Free, ""},

    ColumnRule{"accounts", "id", Rule::Free, ""},
    ColumnRule{"accounts", "ledger_id", Rule::Free, ""},
    ColumnRule{"accounts", "name", Rule::Free, ""},
    ColumnRule{"accounts", "account_type", Rule::AccountType, "an account type"},
    ColumnRule{"accounts", "closed_at", Rule::Free, ""},
    ColumnRule{"accounts", "transfer_category_id", Rule::Free, ""},
    ColumnRule{"accounts", "created_at", Rule::Free, ""},
    ColumnRule{"accounts", "updated_at", Rule::Free, ""},

    ColumnRule{"transactions", "id", Rule::Free, ""},
    ColumnRule{"transactions", "ledger_id", Rule::Free, ""},
    ColumnRule{"transactions", "account_id", Rule::Free, ""},
    ColumnRule{"transactions", "category_id", Rule::Free, ""},
    ColumnRule{"transactions", "payee", Rule::Free, ""},
    ColumnRule{"transactions", "memo", Rule::Free, ""},
    ColumnRule{"transactions", "amount_minor", Rule::Amount, ""},
    ColumnRule{"transactions", "date", Rule::TransactionDate, "a date"},
    ColumnRule{"transactions", "transfer_pair_id", Rule::Free, ""},
    ColumnRule{"transactions", "transfer_account_id", Rule::Free, ""},
    ColumnRule{"transactions", "transfer_type", Rule::TransferType, "a transfer kind"},
    ColumnRule{"transactions", "budget_impact", Rule::Flag, "a budget mark"},
    ColumnRule{"transactions", "running_balance_minor", Rule::Rebuilt, ""},
    ColumnRule{"transactions", "import_id", Rule::Free, ""},
    ColumnRule{"transactions", "created_at", Rule::Free, ""},
    ColumnRule{"transactions", "updated_at", Rule::Free, ""},
    ColumnRule{"transactions", "cleared_at", Rule::Free, ""},
    ColumnRule{"transactions", "reconciled_at", Rule::Free, ""},
    ColumnRule{"transactions", "recurring_occurrence_id", Rule::Free, ""},

    ColumnRule{"budgets", "id", Rule::Free, ""},
    ColumnRule{"budgets", "ledger_id", Rule::Free, ""},
    ColumnRule{"budgets", "category_id", Rule::Free, ""},
    ColumnRule{"budgets", "year", Rule::BudgetYear, "a year"},
    ColumnRule{"budgets", "month", Rule::BudgetMonth, "a month"},
    ColumnRule{"budgets", "budgeted_minor", Rule::Amount, ""},
    ColumnRule{"budgets", "activity_minor", Rule::Rebuilt, ""},
    ColumnRule{"budgets", "available_minor", Rule::Rebuilt, ""},
    ColumnRule{"budgets", "created_at", Rule::Free, ""},
    ColumnRule{"budgets", "updated_at", Rule::Free, ""},

    ColumnRule{"imports", "id", Rule::Free, ""},
    ColumnRule{"imports", "ledger_id", Rule::Free, ""},
    ColumnRule{"imports", "filename", Rule::Free, ""},
    ColumnRule{"imports", "status", Rule::Free, ""},
    ColumnRule{"imports", "total_rows", Rule::Free, ""},
    ColumnRule{"imports", "imported_count", Rule::Free, ""},
    ColumnRule{"imports", "skipped_count", Rule::Free, ""},
    ColumnRule{"imports", "corrected_count", Rule::Free, ""},
    ColumnRule{"imports", "correction_details", Rule::Free, ""},
    ColumnRule{"imports", "error_message", Rule::Free, ""},
    ColumnRule{"imports", "created_at", Rule::Free, ""},
    ColumnRule{"imports", "updated_at", Rule::Free, ""},

    ColumnRule{"ynab_imports", "id", Rule::Free, ""},
    ColumnRule{"ynab_imports", "ledger_id", Rule::Free, ""},
    ColumnRule{"ynab_imports", "status", Rule::Free, ""},
    ColumnRule{"ynab_imports", "stats", Rule::Free, ""},
    ColumnRule{"ynab_imports", "error_message", Rule::Free, ""},
    ColumnRule{"ynab_imports", "created_at", Rule::Free, ""},
    ColumnRule{"ynab_imports", "updated_at", Rule::Free, ""},

    ColumnRule{"recurring_transactions", "id", Rule::Free, ""},
    ColumnRule{"recurring_transactions", "ledger_id", Rule::Free, ""},
    ColumnRule{"recurring_transactions", "rule_kind", Rule::Checked, ""},
    ColumnRule{"recurring_transactions", "source_account_id", Rule::Free, ""},
    ColumnRule{"recurring_transactions", "destination_account_id", Rule::Free, ""},
    ColumnRule{"recurring_transactions", "category_id", Rule::Free, ""},
    ColumnRule{"recurring_transactions", "payee", Rule::Free, ""},
    ColumnRule{"recurring_transactions", "memo", Rule::Free, ""},
    ColumnRule{"recurring_transactions", "amount_minor", Rule::Amount, ""},
    ColumnRule{"recurring_transactions", "start_date", Rule::RecurringDate, "a start date"},
    ColumnRule{"recurring_transactions", "next_date", Rule::RecurringDate, "a next date"},
    ColumnRule{"recurring_transactions", "interval_count", Rule::Checked, ""},
    ColumnRule{"recurring_transactions", "interval_unit", Rule::Checked, ""},
    ColumnRule{"recurring_transactions", "anchor_day", Rule::Checked, ""},
    ColumnRule{"recurring_transactions", "anchor_is_month_end", Rule::Checked, ""},
    ColumnRule{"recurring_transactions", "stopped_at", Rule::Free, ""},
    ColumnRule{"recurring_transactions", "revision", Rule::Checked, ""},
    ColumnRule{"recurring_transactions", "created_at", Rule::Free, ""},
    ColumnRule{"recurring_transactions", "updated_at", Rule::Free, ""},

    ColumnRule{"recurring_occurrences", "id", Rule::Free, ""},
    ColumnRule{"recurring_occurrences", "ledger_id", Rule::Free, ""},
    ColumnRule{"recurring_occurrences", "recurring_transaction_id", Rule::Free, ""},
    ColumnRule{"recurring_occurrences", "scheduled_date", Rule::RecurringDate, "a date"},
    ColumnRule{"recurring_occurrences", "created_at", Rule::Free, ""},

    ColumnRule{"loan_interest_settings", "account_id", Rule::Free, ""},
    ColumnRule{"loan_interest_settings", "ledger_id", Rule::Free, ""},
    ColumnRule{"loan_interest_settings", "method", Rule::Checked, ""},
    ColumnRule{"loan_interest_settings", "accrual_start_date", Rule::AccrualStart,
               "an accrual start"},
    ColumnRule{"loan_interest_settings", "payee", Rule::Free, ""},
    ColumnRule{"loan_interest_settings", "enabled", Rule::Checked, ""},
    ColumnRule{"loan_interest_settings", "created_at", Rule::Free, ""},
    ColumnRule{"loan_interest_settings", "updated_at", Rule::Free, ""},

    ColumnRule{"loan_interest_rates", "account_id", Rule::Free, ""},
    ColumnRule{"loan_interest_rates", "effective_date", Rule::LoanDate, "a date"},
    ColumnRule{"loan_interest_rates", "annual_rate_micropct", Rule::Rate, "a rate"},
    ColumnRule{"loan_interest_rates", "created_at", Rule::Free, ""},
    ColumnRule{"loan_interest_rates", "updated_at", Rule::Free, ""},

    ColumnRule{"loan_interest_postings", "id", Rule::Free, ""},
    ColumnRule{"loan_interest_postings", "account_id", Rule::Free, ""},
    ColumnRule{"loan_interest_postings", "ledger_id", Rule::Free, ""},
    ColumnRule{"loan_interest_postings", "year", Rule::Int32, "a year"},
    ColumnRule{"loan_interest_postings", "month", Rule::Checked, ""},
    ColumnRule{"loan_interest_postings", "period_start", Rule::LoanDate, "a period start"},
    ColumnRule{"loan_interest_postings", "period_end", Rule::LoanDate, "a period end"},
    ColumnRule{"loan_interest_postings", "opening_balance_minor", Rule::Amount, ""},
    ColumnRule{"loan_interest_postings", "interest_amount_minor", Rule::Amount, ""},
    ColumnRule{"loan_interest_postings", "calculation_json", Rule::Free, ""},
    ColumnRule{"loan_interest_postings", "calculation_version", Rule::Int32,
               "a calculation version"},
    ColumnRule{"loan_interest_postings", "transaction_id", Rule::Free, ""},
    ColumnRule{"loan_interest_postings", "created_at", Rule::Free, ""},
    ColumnRule{"loan_interest_postings", "updated_at", Rule::Free, ""},

    ColumnRule{"loan_balance_checkpoints", "id", Rule::Dropped, ""},
    ColumnRule{"loan_balance_checkpoints", "account_id", Rule::Dropped, ""},
    ColumnRule{"loan_balance_checkpoints", "ledger_id", Rule::Dropped, ""},
    ColumnRule{"loan_balance_checkpoints", "statement_date", Rule::Dropped, ""},
    ColumnRule{"loan_balance_checkpoints", "target_balance_minor", Rule::Dropped, ""},
    ColumnRule{"loan_balance_checkpoints", "adjustment_transaction_id", Rule::Dropped, ""},
    ColumnRule{"loan_balance_checkpoints", "created_at", Rule::Dropped, ""},
    ColumnRule{"loan_balance_checkpoints", "updated_at", Rule::Dropped, ""},

    ColumnRule{"statement_import_journal", "import_id", Rule::Free, ""},
    ColumnRule{"statement_import_journal", "ledger_id", Rule::Free, ""},
    ColumnRule{"statement_import_journal", "seq", Rule::Free, ""},
    ColumnRule{"statement_import_journal", "kind", Rule::Checked, ""},
    ColumnRule{"statement_import_journal", "transaction_id", Rule::Free, ""},
    ColumnRule{"statement_import_journal", "pair_transaction_id", Rule::Free, ""},
    ColumnRule{"statement_import_journal", "tagged", Rule::Checked, ""},
    ColumnRule{"statement_import_journal", "cleared_by_import", Rule::Checked, ""},
    ColumnRule{"statement_import_journal", "original_json", Rule::Free, ""},
    ColumnRule{"statement_import_journal", "after_json", Rule::Free, ""},
    ColumnRule{"statement_import_journal", "pair_after_json", Rule::Free, ""},

    ColumnRule{"category_month_sums", "ledger_id", Rule::Rebuilt, ""},
    ColumnRule{"category_month_sums", "category_id", Rule::Rebuilt, ""},
    ColumnRule{"category_month_sums", "year", Rule::Rebuilt, ""},
    ColumnRule{"category_month_sums", "month", Rule::Rebuilt, ""},
    ColumnRule{"category_month_sums", "activity_minor", Rule::Rebuilt, ""},
    ColumnRule{"category_month_sums", "budgeted_minor", Rule::Rebuilt, ""},
    ColumnRule{"category_month_sums", "activity_through_minor", Rule::Rebuilt, ""},
    ColumnRule{"category_month_sums", "budgeted_through_minor", Rule::Rebuilt, ""},
    ColumnRule{"category_month_sums", "available_minor", Rule::Rebuilt, ""},
    ColumnRule{"category_month_sums", "overspent_through_minor", Rule::Rebuilt, ""},

    ColumnRule{"category_month_sums_pending", "ledger_id", Rule::Rebuilt, ""},
    ColumnRule{"category_month_sums_pending", "category_id", Rule::Rebuilt, ""},
    ColumnRule{"category_month_sums_pending", "from_date", Rule::Rebuilt, ""},
    ColumnRule{"category_month_sums_pending", "from_year", Rule::Rebuilt, ""},
    ColumnRule{"category_month_sums_pending", "from_month", Rule::Rebuilt, ""},

    ColumnRule{"transaction_change_log", "id", Rule::Rebuilt, ""},
    ColumnRule{"transaction_change_log", "log_id", Rule::Rebuilt, ""},
    ColumnRule{"transaction_change_log", "seq", Rule::Rebuilt, ""},
    ColumnRule{"transaction_change_log", "floor", Rule::Rebuilt, ""},

    ColumnRule{"transaction_changes", "seq", Rule::Rebuilt, ""},
    ColumnRule{"transaction_changes", "ledger_id", Rule::Rebuilt, ""},
    ColumnRule{"transaction_changes", "kind", Rule::Rebuilt, ""},
    ColumnRule{"transaction_changes", "transaction_id", Rule::Rebuilt, ""},
    ColumnRule{"transaction_changes", "account_id", Rule::Rebuilt, ""},
    ColumnRule{"transaction_changes", "old_account_id", Rule::Rebuilt, ""},
    ColumnRule{"transaction_changes", "category_id", Rule::Rebuilt, ""},
    ColumnRule{"transaction_changes", "from_date", Rule::Rebuilt, ""},
    ColumnRule{"transaction_changes", "from_created_at", Rule::Rebuilt, ""},

    ColumnRule{"schema_migrations", "version", Rule::Versions, ""},
    ColumnRule{"schema_migrations", "applied_at", Rule::Free, ""},
};
// clang-format on

// The rules across rows, each from the schema version that has its tables, and what breaking it
// means, said of the first row that does.
struct RowRuleInfo {
    // Names the condition that first_row_breaking looks for; the search itself belongs to the
    // repository, so a new condition needs an entry here as well as its search there.
    RowRule rule;
    // The lowest schema version at which the condition can be asked. Too low a number would run
    // the search on a database that does not have the tables or columns it reads, and an older,
    // sound backup would fail.
    int since_version;
    // Completes a sentence that begins with the row's name, so it has to start with a verb and
    // carry no full stop. The verb agrees with that name: loan settings read "are for an
    // account…", where the others use the singular.
    std::string_view what;
};
// The order decides which sentence a person sees when several conditions are broken, since the
// search stops at the first. TransferPairCount stands before TransferPairSides so that a missing
// other side is reported as missing, not as a mismatch. The size is written out: one entry too
// many does not compile, but a size larger than the list would add blank entries with version 0
// and no wording, so change both together.
constexpr std::array<RowRuleInfo, 18> row_rules{{
    {RowRule::TransactionAccountLedger, 5, "belongs to another ledger than its account"},
    {RowRule::TransactionCategoryLedger, 5, "belongs to another ledger than its category"},
    {RowRule::TransactionTransferAccountLedger, 5,
     "belongs to another ledger than the account it transfers with"},
    {RowRule::TransactionOccurrenceLedger, 10,
     "belongs to another ledger than the recurring transaction it was posted from"},
    {RowRule::TransferWithItself, 5, "is a transfer with itself"},
    {RowRule::TransferPairCount, 5,
     "is one side of a transfer whose other side is missing or doubled"},
    {RowRule::TransferPairSides, 5,
     "is one side of a transfer whose other side does not match it (the opposite amount, the "
     "same ledger, each other's accounts)"},
    {RowRule::CategoryGroupLedger, 3, "belongs to another ledger than its category group"},
    {RowRule::AccountTransferCategoryLedger, 4, "has a transfer category of another ledger"},
    {RowRule::BudgetCategoryLedger, 6, "belongs to another ledger than its category"},
    {RowRule::RecurringAccountLedger, 10, "names an account of another ledger"},
    {RowRule::RecurringCategoryLedger, 10, "has a category of another ledger"},
    {RowRule::OccurrenceRuleLedger, 10, "belongs to another ledger than its recurring transaction"},
    {RowRule::LoanSettingsAccount, 12,
     "are for an account of another ledger, or for one that is not a loan"},
    {RowRule::LoanRateBeforeStart, 12, "starts before its loan's accrual start"},
    {RowRule::LoanPostingLedger, 12, "belongs to another ledger than its loan"},
    {RowRule::LoanPostingTransaction, 12, "is booked as a transaction of another account"},
    {RowRule::JournalImportLedger, 16, "belongs to another ledger than its import"},
}};

// Whether the rule refuses some single value; the others pass every value of the right type.
bool tests_values(Rule rule) {
    // Lists the rules that need no look at single values, so that check_stored_values can leave
    // their columns out of the scan. A column of payees, for instance, costs nothing here, while a
    // column of dates has each of its values read.
    switch (rule) {
        case Rule::Free:
        case Rule::Amount:
        case Rule::Rebuilt:
        case Rule::Checked:
        case Rule::Versions:
        case Rule::Dropped:
            return false;
        // A rule newly added to the enum lands here and counts as tested. It then needs its own
        // case in value_passes, whose default accepts everything, and wording in refusal_of unless
        // the general one fits.
        default:
            return true;
    }
}

// What a refused value is, after its noun.
std::string_view refusal_of(Rule rule) {
    // Each phrase follows a noun from column_list: "a budget mark" and the Flag phrase give "a
    // budget mark that is neither 0 nor 1". A phrase shared by several columns therefore must not
    // name the value itself.
    switch (rule) {
        case Rule::Flag:
            return "that is neither 0 nor 1";
        case Rule::Int32:
            return "beyond what Quillmarsh stores";
        case Rule::TransactionDate:
        case Rule::RecurringDate:
        case Rule::LoanDate:
            return "that is not a real day written YYYY-MM-DD";
        // Also said of text that is no date at all, since check_accrual_start gives one yes or no
        // for both.
        case Rule::AccrualStart:
            return "that is not the first day of a month";
        case Rule::Rate:
            return "below 0";
        case Rule::BudgetYear:
            // One phrase for both ends of the range, because the validator's answer is reduced to
            // pass or fail and the side that was crossed is not kept.
            return "before 2000 or beyond what Quillmarsh stores";
        case Rule::BudgetMonth:
            return "outside 1 to 12";
        // Serves the rules whose values come from a fixed set: currency, date format, number
        // format, account type and transfer kind. Rules that test no value would get it too, but
        // their columns never enter the list of tested ones.
        default:
            return "that Quillmarsh does not know";
    }
}

// The write paths' own validators; NULL passes (the schema's NOT NULL already holds where it
// must) and the storage type was checked before.
bool value_passes(int rule_number, const StoredValue& value) {
    // Stands before the switch so that no validator is handed the empty text or the number of a
    // NULL.
    if (value.type == SQLITE_NULL) return true;
    // Undoes the cast made where check_stored_values fills its list of tested columns. Both casts
    // happen within one run and the number is not stored, so the enum's values may be reordered
    // freely.
    const auto rule = static_cast<Rule>(rule_number);
    // Both the number and the text are taken here whatever the type, and each case reads just the
    // one that fits its columns. That relies on the storage types having been checked: a text in a
    // flag column would otherwise be judged by a number that says nothing about it.
    const int64_t n = value.integer;
    const std::string_view text = value.text;
    switch (rule) {
        case Rule::Flag:
            return n == 0 || n == 1;
        case Rule::Int32:
            // Compared as 64-bit numbers, before any narrowing, with both limits allowed:
            // 2147483647 passes and 2147483648 is refused. Narrowing first could wrap a large
            // value into the range and hide it.
            return n >= std::numeric_limits<int32_t>::min() &&
                   n <= std::numeric_limits<int32_t>::max();
        case Rule::TransactionDate:
            // The three kinds of date go to three different functions, each from the part of the
            // program that uses such dates, so that a value accepted here is one that part can
            // read. Merging them into one check could refuse, or let in, dates that one of those
            // parts treats differently.
            return transactions::validate_date_format(text).has_value();
        case Rule::RecurringDate:
            return recurring::parse_date(text).has_value();
        case Rule::LoanDate:
            return loan_interest::calculation::read_date(text).has_value();
        case Rule::AccrualStart:
            return loan_interest::check_accrual_start(text).has_value();
        case Rule::Rate:
            return loan_interest::check_annual_rate(n).has_value();
        case Rule::BudgetYear:
            // The month is held at 1, which is valid, so only the year can make the check fail:
            // 1999 is refused and 2000 passes.
            return types::months::check_budget_month(n, 1).has_value();
        case Rule::BudgetMonth:
            // The counterpart of the year's check: 2000 is the earliest year allowed, so a failure
            // can only come from the month, as with 0 or 13. Testing the two apart lets the
            // sentence name the column that is wrong.
            return types::months::check_budget_month(2000, n).has_value();
        case Rule::Currency: {
            // Stored as the catalogue's code, exactly.
            auto currency = types::money::lookup_currency(text);
            // Finding an entry is not enough, since the stored text must also equal its code
            // character for character. The test for an entry comes first because the code can be
            // read only when there is one.
            return currency && currency->code == text;
        }
        case Rule::DateFormat:
            return types::enums::check_date_format(text).has_value();
        case Rule::NumberFormat:
            return types::enums::check_number_format(text).has_value();
        case Rule::AccountType:
            return types::enums::parse_account_type(text).has_value();
        case Rule::TransferType:
            return types::enums::parse_transfer_type(text).has_value();
        // Reached only by a rule without a case above. Those that tests_values turns down never
        // arrive here, so accepting is harmless for them, but a tested rule that lacks a case
        // would pass every value without a word.
        default:
            return true;
    }
}

// Always holds a sentence; the optional is only the return type of check_stored_values, so that
// callers can return the result directly. With "is a transfer with itself" as what, the text reads
// "The backup's {row} is a transfer with itself; restore another backup".
std::optional<std::string> refusal(std::string_view row, std::string_view what) {
    return fmt::format("The backup's {} {}; restore another backup", row, what);
}

}  // namespace

// A view of the constant list, not a copy; it stays valid for the whole run of the program.
std::span<const ColumnRule> column_rules() {
    return column_list;
}

// Compares both names exactly, including case, and returns the first match, so a second entry for
// the same column would be ignored. check_stored_values does its own search because it also needs
// the entry's noun, which this does not return.
std::optional<Rule> rule_of(std::string_view table, std::string_view column) {
    for (const ColumnRule& rule : column_list) {
        if (rule.table == table && rule.column == column) return rule.rule;
    }
    return std::nullopt;
}

// A broken rule is a successful result that holds a sentence, while a failed Result means the
// check itself could not be carried out; callers have to tell the two apart. version only selects
// the row conditions, as the columns to test follow from the reference's schema, so the two must
// describe the same version.
Result<std::optional<std::string>> check_stored_values(db::Connection& db,
                                                       db::Connection& reference, int version) {
    // Has to come before the first scan, because first_refused_value receives only column names
    // and rule numbers and depends on this test to judge them. It is installed on the backup's
    // connection, where the values are, not on the reference.
    QM_TRY(checks_repo::add_value_test(db, &value_passes));
    // Tables and columns are taken from the reference, so a list entry for a table that this
    // version does not have yet, or has dropped, is simply never looked up.
    QM_TRY_ASSIGN(std::vector<checks_repo::SchemaRow> objects, checks_repo::schema(reference));
    for (const checks_repo::SchemaRow& object : objects) {
        // Leaves indexes, views and triggers aside, and also SQLite's own tables, whose names
        // begin with the reserved "sqlite_": they have no entry in the list and would end in the
        // Internal error below. The name is tested for presence before it is read.
        if (object.type != "table" || !object.name || object.name->starts_with("sqlite_")) {
            continue;
        }
        const std::string& table = *object.name;
        QM_TRY_ASSIGN(std::vector<checks_repo::Column> columns,
                      checks_repo::table_columns(reference, table));
        // Filled in step with the vector after it: position i in both stands for the same column.
        // The refusal below depends on this, since it gets back only a position.
        std::vector<checks_repo::TestedColumn> tested;
        std::vector<const ColumnRule*> rules;
        for (const checks_repo::Column& column : columns) {
            const auto found =
                std::find_if(column_list.begin(), column_list.end(), [&](const ColumnRule& rule) {
                    return rule.table == table && rule.column == column.name;
                });
            // Looked up before the skip below, so even a column whose rule tests nothing must have
            // an entry. The failure is Internal, not a refusal, because the gap lies in the
            // program's list and says nothing about the backup.
            if (found == column_list.end()) {
                return fail(ErrorKind::Internal,
                            fmt::format("No rule for the stored column {}.{}", table, column.name));
            }
            // Skipped columns take no position in either vector, so the positions count tested
            // columns, not the table's own. In budgets, year is the table's fourth column but gets
            // position 0, and month gets 1.
            if (!tests_values(found->rule)) continue;
            tested.push_back({column.name, static_cast<int>(found->rule)});
            // Points into the constant list, which outlives this function, so the pointer cannot
            // dangle.
            rules.push_back(&*found);
        }
        // One call covers all tested columns of the table. It is also made when there are none, as
        // for imports, whose columns are all Free, so first_refused_value has to accept an empty
        // list.
        QM_TRY_ASSIGN(std::optional<checks_repo::RefusedValue> refused,
                      checks_repo::first_refused_value(db, table, tested));
        if (refused) {
            // at() checks the position, so if the two vectors ever fell out of step the result
            // would be an exception and not a read beyond the end.
            const ColumnRule& rule = *rules.at(refused->column);
            // Joins noun and phrase: a ledger whose demo column holds 2 gives "has a sample mark
            // that is neither 0 nor 1", which refusal then places after the row's name.
            return refusal(refused->row,
                           fmt::format("has {} {}", rule.noun, refusal_of(rule.rule)));
        }
    }

    // Runs after every table has passed, so a wrong single value is reported as such before any
    // condition that compares rows.
    for (const RowRuleInfo& info : row_rules) {
        // The reference's schema does not guard these searches as it does the columns, so the
        // version must. At version 9, for example, the conditions from 3, 4, 5 and 6 run, and
        // those from 10, 12 and 16 are skipped.
        if (version < info.since_version) continue;
        // A failure of the search itself is passed on as an error; an empty result means that no
        // row breaks the condition, and the loop moves on.
        QM_TRY_ASSIGN(std::optional<std::string> row,
                      checks_repo::first_row_breaking(db, info.rule));
        if (row) return refusal(*row, info.what);
    }
    // Spelled out as an empty optional so that the Result is a success with nothing to refuse.
    return std::optional<std::string>{};
}

}  // namespace qm::domain::app::backup::stored_values
