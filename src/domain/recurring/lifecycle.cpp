/*
 * Creates, edits and stops recurring rules, and wraps a run's result in a change record. Creating
 * and editing each run inside one database transaction: the input is validated, the rule is
 * written, the occurrences due up to today are generated, and after the commit the rule is read
 * once more for the answer. A rule can also grow out of an existing transaction. That row is first
 * rewritten to match the input, then read back as the template of the rule, and linked to an
 * occurrence once the rule is stored.
 */
#include <fmt/format.h>

#include <limits>
#include <utility>

#include "db/repositories/recurring_occurrences.h"
#include "db/repositories/recurring_transactions.h"
#include "db/repositories/transactions.h"
#include "domain/budgets/budgets.h"
#include "domain/recurring/recurring.h"
#include "domain/transactions/running_balances.h"
#include "domain/transactions/transactions.h"
#include "types/ids.h"
#include "types/starting_balance.h"
#include "types/text.h"
#include "types/timestamps.h"

namespace qm::domain::recurring {
namespace {

namespace occurrences_repo = db::repositories::recurring_occurrences;
namespace rules_repo = db::repositories::recurring_transactions;
namespace transactions_repo = db::repositories::transactions;

// The result points into the caller's string, so it is good only while that string lives and stays
// unchanged. An empty string stays present; only an absent one becomes nullopt.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

// The amount a transfer moves, from a signed amount of the page or of a stored row. The
// smallest 64-bit amount has no positive counterpart and is refused instead of wrapping.
Result<int64_t> transfer_magnitude(int64_t amount) {
    if (amount == std::numeric_limits<int64_t>::min()) {
        return fail(ErrorKind::Validation, "Transfer amount is out of range");
    }
    // Both -2500 and 2500 give 2500, and zero is returned as it is. The result is never negative,
    // so callers can negate it without overflow.
    return amount < 0 ? -amount : amount;
}

// A rule row as a new rule stores it, the schedule starting on `start`.
RecurringRuleDto build_rule(std::string_view ledger_id, RecurringRuleKind kind,
                            std::string source_account_id,
                            std::optional<std::string> destination_account_id,
                            std::optional<std::string> category_id, std::string_view payee,
                            const std::optional<std::string>& memo, int64_t amount_minor,
                            Date start, Date next, int64_t interval_count,
                            RecurrenceIntervalUnit unit) {
    // The anchor comes from `start`, not from `next`. With a start of 30 January 2023 and a next
    // date of 28 February, the anchor stays day 30 and not month-end, so March lands on the 30th.
    // Taken from `next`, it would be month-end and March would land on the 31st.
    const Anchor anchor = anchor_for(start);
    const std::string now = types::timestamps::now_iso();
    // Payee and memo are cleaned here, so a memo of blanks is stored as absent. Both timestamps
    // come from one reading of the clock and are equal on a new rule.
    return RecurringRuleDto{
        .id = types::ids::new_id(),
        .ledger_id = std::string(ledger_id),
        .rule_kind = std::string(types::enums::to_text(kind)),
        .source_account_id = std::move(source_account_id),
        .destination_account_id = std::move(destination_account_id),
        .category_id = std::move(category_id),
        .payee = std::string(text::trim(payee)),
        .memo = normalize_optional_text(memo),
        .amount_minor = amount_minor,
        .start_date = format_date(start),
        .next_date = format_date(next),
        .interval_count = interval_count,
        .interval_unit = std::string(types::enums::to_text(unit)),
        .anchor_day = anchor.day,
        .anchor_is_month_end = anchor.is_month_end,
        .stopped_at = std::nullopt,
        .revision = 1,
        .created_at = now,
        .updated_at = now,
    };
}

// Holds full copies of both rows, so that align_adopted can keep the old pair beside the edited
// one and hand both to the recalculation.
struct TransferSides {
    TransactionDto outflow;
    TransactionDto inflow;
};

// The outflow side is the one with the negative amount; an adopted side of zero or more is the
// inflow.
TransferSides sides_of(TransactionDto adopted, TransactionDto other) {
    // Only the sign of the adopted row decides; `other` takes whichever side is left.
    if (adopted.amount_minor < 0) return {std::move(adopted), std::move(other)};
    return {std::move(other), std::move(adopted)};
}

// Runs twice while a rule is created from a transaction: in create_rule before the row is changed,
// and in rule_from_adopted afterwards, where it returns the aligned values.
Result<TransactionDto> read_adoptable(db::Connection& db, std::string_view ledger_id,
                                      std::string_view id) {
    QM_TRY_ASSIGN(TransactionDto row, transactions_repo::get(db, id));
    if (row.ledger_id != ledger_id) {
        return fail(ErrorKind::Validation,
                    "Transaction must belong to the recurring transaction ledger");
    }
    if (row.recurring_occurrence_id) {
        return fail(ErrorKind::Conflict, "Transaction is already part of a recurring schedule");
    }
    return row;
}

// The row must have a transfer_pair_id, which is dereferenced without a test; both callers branch
// on it first. The link check is needed again here because read_adoptable looked at one side only.
Result<TransactionDto> read_unlinked_counterpart(db::Connection& db, const TransactionDto& row) {
    QM_TRY_ASSIGN(TransactionDto other,
                  transactions_repo::get_by_transfer_pair(db, *row.transfer_pair_id, row.id));
    if (other.recurring_occurrence_id) {
        return fail(ErrorKind::Conflict, "Transfer is already part of a recurring schedule");
    }
    return other;
}

// Brings the adopted row (and its counterpart) in line with the input, with recomputation.
Result<void> align_adopted(db::Connection& db, std::string_view ledger_id,
                           const types::dto::CreateRecurringRuleInput& input,
                           const TransactionDto& adopted, RecurringRuleKind kind,
                           RecurrenceIntervalUnit unit, Date start) {
    const std::string start_text = format_date(start);
    const std::string now = types::timestamps::now_iso();
    // A row without a pair id is a regular transaction. A transfer needs a second row, which this
    // function never creates, so a change of kind is refused instead of applied.
    if (!adopted.transfer_pair_id) {
        if (kind == RecurringRuleKind::Transfer) {
            return fail(ErrorKind::Validation,
                        "Save transaction type changes before enabling recurring");
        }
        // Validation comes before the first write. The destination is passed as absent, so one
        // given in the input plays no part for a regular row.
        QM_TRY(validate_rule_fields(db, ledger_id, kind, input.source_account_id, std::nullopt,
                                    view_of(input.category_id), input.payee, input.amount_minor,
                                    input.interval_count, unit));
        // The edits go to a copy because the recalculation at the end needs the row as it was,
        // with its old account and date.
        TransactionDto row = adopted;
        row.account_id = input.source_account_id;
        row.category_id = input.category_id;
        // This flag follows category_id and has to be set along with it.
        row.category_has_value = input.category_id.has_value();
        row.payee = std::string(text::trim(input.payee));
        row.memo = normalize_optional_text(input.memo);
        row.amount_minor = input.amount_minor;
        row.date = start_text;
        // Derived from the account and the category, so it has to come after both are assigned.
        QM_TRY_ASSIGN(row.budget_impact, transactions::regular_budget_impact(
                                             db, row.account_id, view_of(row.category_id)));
        row.updated_at = now;
        QM_TRY(transactions_repo::update(db, row));
        // Runs after the update and gets both versions, so that the account and date the row has
        // left are recomputed as well as the new ones.
        return recalculate_changed_transaction_effects(db, ledger_id, adopted, row);
    }

    if (kind == RecurringRuleKind::Regular) {
        return fail(ErrorKind::Validation,
                    "Save transaction type changes before enabling recurring");
    }
    QM_TRY_ASSIGN(TransactionDto other, read_unlinked_counterpart(db, adopted));
    // The adopted row may be either side of the transfer. This sorted pair stays unchanged as the
    // picture from before the edit, used for the account check and the recalculation.
    const TransferSides old_sides = sides_of(adopted, std::move(other));
    // Has to precede the comparison below, which dereferences the destination.
    if (!input.destination_account_id) {
        return fail(ErrorKind::Validation, "Recurring transfer requires a destination account");
    }
    // For a transfer only the date, memo and amount are rewritten here, so an input naming other
    // accounts is refused instead of being silently ignored.
    if (input.source_account_id != old_sides.outflow.account_id ||
        *input.destination_account_id != old_sides.inflow.account_id) {
        return fail(ErrorKind::Validation,
                    "Save transfer account changes before enabling recurring");
    }
    // The direction comes from the sides, not from the sign of the input: -2500 and 2500 both end
    // as -2500 on the outflow and 2500 on the inflow.
    QM_TRY_ASSIGN(const int64_t amount, transfer_magnitude(input.amount_minor));
    // A transfer is checked without a category and with an empty payee, the same values
    // rule_from_adopted uses for it; what the input holds in those fields is not looked at.
    QM_TRY(validate_rule_fields(db, ledger_id, kind, input.source_account_id,
                                view_of(input.destination_account_id), std::nullopt, "", amount,
                                input.interval_count, unit));
    TransferSides sides = old_sides;
    sides.outflow.amount_minor = -amount;
    sides.inflow.amount_minor = amount;
    // The loop runs over pointers so that the changes reach `sides` itself. Both rows get the same
    // date, memo and timestamp, which lets rule_from_adopted take the memo from either one.
    for (TransactionDto* row : {&sides.outflow, &sides.inflow}) {
        row->date = start_text;
        row->memo = normalize_optional_text(input.memo);
        row->updated_at = now;
    }
    // Both sides are stored before either is recalculated, so no balance is computed while the
    // pair is half changed.
    QM_TRY(transactions_repo::update(db, sides.outflow));
    QM_TRY(transactions_repo::update(db, sides.inflow));
    QM_TRY(
        recalculate_changed_transaction_effects(db, ledger_id, old_sides.outflow, sides.outflow));
    return recalculate_changed_transaction_effects(db, ledger_id, old_sides.inflow, sides.inflow);
}

// The rule that continues the aligned row's series: the first date after the row's that is on
// or after today; the dates in between are skipped, never generated.
Result<RecurringRuleDto> rule_from_adopted(db::Connection& db, std::string_view ledger_id,
                                           const types::dto::CreateRecurringRuleInput& input,
                                           Date today) {
    // Reads the row again because align_adopted has just rewritten it. Accounts, amount, payee,
    // memo and date are taken from the stored row; the input supplies only the kind and the
    // interval.
    QM_TRY_ASSIGN(const TransactionDto row,
                  read_adoptable(db, ledger_id, *input.existing_transaction_id));
    QM_TRY_ASSIGN(const RecurringRuleKind kind,
                  types::enums::parse_recurring_rule_kind(input.rule_kind));
    QM_TRY_ASSIGN(const RecurrenceIntervalUnit unit,
                  types::enums::parse_recurrence_interval_unit(input.interval_unit));
    QM_TRY_ASSIGN(const Date date, parse_date(row.date));
    const Anchor anchor = anchor_for(date);

    // One of the two branches below fills these. The destination stays absent for a regular row;
    // category and payee stay empty for a transfer.
    std::string source;
    std::optional<std::string> destination;
    std::optional<std::string> category;
    std::string payee;
    std::optional<std::string> memo;
    int64_t amount = 0;
    if (!row.transfer_pair_id) {
        if (kind == RecurringRuleKind::Transfer) {
            return fail(ErrorKind::Validation,
                        "Regular transactions require a regular recurring schedule");
        }
        source = row.account_id;
        category = row.category_id;
        payee = row.payee;
        memo = row.memo;
        // A regular rule keeps the sign of its row, unlike a transfer rule, which holds the
        // magnitude.
        amount = row.amount_minor;
    } else {
        if (kind == RecurringRuleKind::Regular) {
            return fail(ErrorKind::Validation,
                        "Transfer transactions require a recurring transfer schedule");
        }
        QM_TRY_ASSIGN(TransactionDto other, read_unlinked_counterpart(db, row));
        const TransferSides sides = sides_of(row, std::move(other));
        source = sides.outflow.account_id;
        destination = sides.inflow.account_id;
        memo = sides.outflow.memo;
        // An outflow of -2500 gives a rule amount of 2500; which account pays is told by source
        // and destination, not by the sign.
        QM_TRY_ASSIGN(amount, transfer_magnitude(sides.outflow.amount_minor));
    }
    // Checks the values the rule will really hold, which come from the stored rows and not from
    // the input align_adopted has checked.
    QM_TRY(validate_rule_fields(db, ledger_id, kind, source, view_of(destination),
                                view_of(category), payee, amount, input.interval_count, unit));

    // Begins one interval after the row's date, because the row itself stands for that date.
    // Monthly from 31 January 2024 with today on 10 April 2024 this gives 29 February, then 31
    // March, then 30 April, where the loop stops.
    QM_TRY_ASSIGN(Date next,
                  next_date(date, input.interval_count, unit, anchor.day, anchor.is_month_end));
    // A date equal to today ends the loop and is left for catch_up to treat as due. The loop
    // cannot run forever: an interval is at least one, so each step moves forward or fails at the
    // end of the calendar.
    while (next < today) {
        QM_TRY_ASSIGN(next,
                      next_date(next, input.interval_count, unit, anchor.day, anchor.is_month_end));
    }
    // The start remains the row's own date even when dates were skipped, so the rule keeps the
    // beginning and the anchor of the series.
    return build_rule(ledger_id, kind, std::move(source), std::move(destination),
                      std::move(category), payee, memo, amount, date, next, input.interval_count,
                      unit);
}

// Links the adopted row (and its counterpart) to a new occurrence dated the row's date.
Result<void> link_adopted(db::Connection& db, const RecurringRuleDto& rule,
                          std::string_view transaction_id) {
    // The occurrence refers to the rule by its id, so create_rule inserts the rule before calling
    // this.
    QM_TRY_ASSIGN(const TransactionDto row, transactions_repo::get(db, transaction_id));
    const types::dto::RecurringOccurrenceDto occurrence{
        .id = types::ids::new_id(),
        .ledger_id = rule.ledger_id,
        .recurring_transaction_id = rule.id,
        .scheduled_date = row.date,
        .created_at = types::timestamps::now_iso(),
    };
    // When nothing was inserted, the id generated above belongs to no stored occurrence, and
    // linking rows to it would leave them pointing nowhere. The call fails instead.
    QM_TRY_ASSIGN(const bool inserted, occurrences_repo::insert_if_absent(db, occurrence));
    if (!inserted) {
        return fail(ErrorKind::Conflict, "A recurring occurrence already exists for this date");
    }
    // A regular transaction gives one row, a transfer two, and both sides share the one
    // occurrence.
    std::vector<TransactionDto> rows{row};
    if (row.transfer_pair_id) {
        QM_TRY_ASSIGN(TransactionDto other,
                      transactions_repo::get_by_transfer_pair(db, *row.transfer_pair_id, row.id));
        rows.push_back(std::move(other));
    }
    const std::string now = types::timestamps::now_iso();
    for (TransactionDto& linked : rows) {
        // Tested for each row, since the counterpart was read here without a link check. If the
        // second row fails, the first has already been updated, but create_rule then returns
        // before its commit.
        if (linked.recurring_occurrence_id) {
            return fail(ErrorKind::Conflict, "Transaction is already part of a recurring schedule");
        }
        linked.recurring_occurrence_id = occurrence.id;
        linked.updated_at = now;
        QM_TRY(transactions_repo::update(db, linked));
    }
    // Comes last because the check needs the occurrence complete, with its id on every row.
    return verify_occurrence_integrity(db, rule.rule_kind, occurrence.id);
}

// Generates what the saved rule has due up to today; zero counts when nothing is.
Result<RecurringMaterializationResultDto> catch_up(db::Connection& db, RecurringRuleDto rule,
                                                   Date today) {
    RecurringMaterializationResultDto result;
    QM_TRY_ASSIGN(const Date next, parse_date(rule.next_date));
    // A next date equal to today counts as due; only a later one returns the zero counts.
    if (today < next) return result;
    // The run is bounded by occurrence_limit, so dates may remain due afterwards; still_due is
    // passed on to let the caller know.
    QM_TRY_ASSIGN(const RuleOutcome outcome, materialize_rule(db, rule, today, occurrence_limit));
    result.generated_occurrence_count = outcome.generated_occurrence_count;
    result.created_transaction_count = outcome.created_transaction_count;
    result.has_more_due = outcome.still_due;
    return result;
}

}  // namespace

// Alignment, rule, link and generated rows belong together: a failure at any step before the
// commit returns early and leaves the transaction uncommitted.
Result<RecurringRuleSaveResult> create_rule(db::Connection& db, std::string_view ledger_id,
                                            const types::dto::CreateRecurringRuleInput& input,
                                            Date today) {
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    RecurringRuleDto rule;
    if (!input.existing_transaction_id) {
        QM_TRY_ASSIGN(const RecurringRuleKind kind,
                      types::enums::parse_recurring_rule_kind(input.rule_kind));
        QM_TRY_ASSIGN(const RecurrenceIntervalUnit unit,
                      types::enums::parse_recurrence_interval_unit(input.interval_unit));
        QM_TRY_ASSIGN(const Date start, parse_date(input.start_date));
        QM_TRY(validate_rule_fields(db, ledger_id, kind, input.source_account_id,
                                    view_of(input.destination_account_id),
                                    view_of(input.category_id), input.payee, input.amount_minor,
                                    input.interval_count, unit));
        // The start date is passed as the next date too, because no row stands for it yet. If it
        // is today or earlier, catch_up treats it as due straight away.
        rule = build_rule(ledger_id, kind, input.source_account_id, input.destination_account_id,
                          input.category_id, input.payee, input.memo, input.amount_minor, start,
                          start, input.interval_count, unit);
    } else {
        QM_TRY_ASSIGN(const TransactionDto adopted,
                      read_adoptable(db, ledger_id, *input.existing_transaction_id));
        // This test and the next one have to come before align_adopted, which rewrites the row.
        if (types::starting_balance::is_opening_row(adopted)) {
            return fail(ErrorKind::Validation, "Starting Balance cannot be made recurring");
        }
        // Interest rows belong to their posting, which rewrites them; a rule would fight it.
        if (adopted.loan_interest_posting_id) {
            return fail(ErrorKind::Validation,
                        "Automatically generated loan transactions cannot be made recurring");
        }
        QM_TRY_ASSIGN(const RecurringRuleKind kind,
                      types::enums::parse_recurring_rule_kind(input.rule_kind));
        QM_TRY_ASSIGN(const RecurrenceIntervalUnit unit,
                      types::enums::parse_recurrence_interval_unit(input.interval_unit));
        QM_TRY_ASSIGN(const Date start, parse_date(input.start_date));
        // The order matters: rule_from_adopted copies the stored row, so called first it would
        // build the rule from the old amount and date.
        QM_TRY(align_adopted(db, ledger_id, input, adopted, kind, unit, start));
        QM_TRY_ASSIGN(rule, rule_from_adopted(db, ledger_id, input, today));
    }
    QM_TRY(rules_repo::insert(db, rule));
    if (input.existing_transaction_id)
        QM_TRY(link_adopted(db, rule, *input.existing_transaction_id));
    // `rule` is passed as a copy because its id is needed again after the commit.
    QM_TRY_ASSIGN(RecurringMaterializationResultDto materialization, catch_up(db, rule, today));
    QM_TRY(tx.commit());
    // Generating occurrences may have changed the stored rule, which the local copy would not
    // show, so the answer is read from the database.
    QM_TRY_ASSIGN(RecurringRuleDto stored, rules_repo::get(db, rule.id));
    return RecurringRuleSaveResult{.recurring_transaction = std::move(stored),
                                   .materialization = std::move(materialization)};
}

// Changes the rule alone; transactions it generated earlier are not rewritten. A stopped rule or
// one of another ledger is refused before anything is written.
Result<RecurringRuleSaveResult> update_rule(db::Connection& db, std::string_view ledger_id,
                                            std::string_view rule_id,
                                            const types::dto::UpdateRecurringRuleInput& input,
                                            Date today) {
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    QM_TRY_ASSIGN(RecurringRuleDto rule, rules_repo::get(db, rule_id));
    if (rule.ledger_id != ledger_id) {
        return fail(ErrorKind::Validation, "Recurring transaction must belong to this ledger");
    }
    if (rule.stopped_at) {
        return fail(ErrorKind::Conflict, "Stopped recurring transactions cannot be edited");
    }
    QM_TRY_ASSIGN(const Date start, parse_date(input.start_date));
    const std::string start_text = format_date(start);
    QM_TRY_ASSIGN(const auto latest, occurrences_repo::latest_scheduled_date(db, rule.id));
    // The dates are compared as text, which works because they are zero-padded with the year
    // first. With a latest occurrence on 2024-03-31, a start on that day is refused and 2024-04-01
    // is accepted. A rule without occurrences may start on any date.
    if (latest && !(*latest < start_text)) {
        return fail(ErrorKind::Validation,
                    "The next recurring date must be after all generated occurrences");
    }
    QM_TRY_ASSIGN(const RecurrenceIntervalUnit unit,
                  types::enums::parse_recurrence_interval_unit(input.interval_unit));
    // A new start brings a new anchor: moving it from 31 May to 15 June makes later month steps
    // land on the 15th.
    const Anchor anchor = anchor_for(start);
    // The kind is read from the stored rule, so an edit cannot turn a regular rule into a transfer
    // or back.
    QM_TRY_ASSIGN(const RecurringRuleKind kind,
                  types::enums::parse_recurring_rule_kind(rule.rule_kind));
    QM_TRY(validate_rule_fields(db, ledger_id, kind, input.source_account_id,
                                view_of(input.destination_account_id), view_of(input.category_id),
                                input.payee, input.amount_minor, input.interval_count, unit));

    rule.source_account_id = input.source_account_id;
    rule.destination_account_id = input.destination_account_id;
    rule.category_id = input.category_id;
    rule.payee = std::string(text::trim(input.payee));
    rule.memo = normalize_optional_text(input.memo);
    rule.amount_minor = input.amount_minor;
    // Both dates take the new start, so the schedule begins afresh there and that day is the next
    // one to generate.
    rule.start_date = start_text;
    rule.next_date = start_text;
    rule.interval_count = input.interval_count;
    rule.interval_unit = std::string(types::enums::to_text(unit));
    rule.anchor_day = anchor.day;
    rule.anchor_is_month_end = anchor.is_month_end;
    rule.updated_at = types::timestamps::now_iso();
    // The local `rule` still carries the revision read before the write, so catch_up is given the
    // row that the update returned.
    QM_TRY_ASSIGN(RecurringRuleDto stored, rules_repo::update(db, rule, input.expected_revision));
    QM_TRY_ASSIGN(RecurringMaterializationResultDto materialization,
                  catch_up(db, std::move(stored), today));
    QM_TRY(tx.commit());
    // `stored` has been moved away by now, while `rule` still holds the id for this last read.
    QM_TRY_ASSIGN(RecurringRuleDto saved, rules_repo::get(db, rule.id));
    return RecurringRuleSaveResult{.recurring_transaction = std::move(saved),
                                   .materialization = std::move(materialization)};
}

// The rule is read for the ledger check alone. The single write is left to the repository along
// with the revision the caller expects, so no transaction is opened here.
Result<RecurringRuleDto> stop_rule(db::Connection& db, std::string_view ledger_id,
                                   std::string_view rule_id, int64_t expected_revision) {
    QM_TRY_ASSIGN(const RecurringRuleDto rule, rules_repo::get(db, rule_id));
    if (rule.ledger_id != ledger_id) {
        return fail(ErrorKind::Validation, "Recurring transaction must belong to this ledger");
    }
    return rules_repo::stop(db, rule.id, expected_revision, types::timestamps::now_iso());
}

// `new_row` has to be stored already, and `old_row` has to be the row as it was before the change.
Result<void> recalculate_changed_transaction_effects(db::Connection& db, std::string_view ledger_id,
                                                     const TransactionDto& old_row,
                                                     const TransactionDto& new_row) {
    // Balances are wrong from the earlier of the two dates onward. Moving a row from 20 March to 5
    // March, or from 5 March to 20 March, recalculates from 5 March in both cases.
    const std::string& from = new_row.date < old_row.date ? new_row.date : old_row.date;
    QM_TRY(domain::transactions::running_balances::recalculate(db, old_row.account_id, from));
    // A row that changed accounts disturbs two balances: the old account loses the amount and the
    // new one gains it.
    if (new_row.account_id != old_row.account_id) {
        QM_TRY(domain::transactions::running_balances::recalculate(db, new_row.account_id, from));
    }
    // The budget is recalculated for both versions, because a change of date or category can take
    // the row out of one budget and put it into another.
    QM_TRY(transactions::recalculate_budget_for_transaction(db, ledger_id, old_row));
    return transactions::recalculate_budget_for_transaction(db, ledger_id, new_row);
}

// An absent result stays absent, which keeps it apart from a run that found nothing due and has
// zero counts. The other parts of the record keep their defaults.
ChangeRecord changes_of(
    std::string_view ledger_id,
    std::optional<types::dto::RecurringMaterializationResultDto> materialization) {
    ChangeRecord changes;
    changes.recurring = RecurringChange{std::string(ledger_id), std::move(materialization)};
    return changes;
}

}  // namespace qm::domain::recurring
