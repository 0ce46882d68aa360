/*
 * Turns recurring rules into transactions. A rule is walked from its next date to a given end
 * date, and each step finds or records an occurrence, checks the rows linked to it and moves the
 * next date on. The bulk run gives each rule its own database transaction, so a failing rule is
 * reported without undoing the others, while the single entry uses the same loop with a limit of
 * one. The loop opens no transaction itself and writes in several steps, so its caller must hold
 * one and roll back on failure.
 */
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "db/repositories/accounts.h"
#include "db/repositories/recurring_occurrences.h"
#include "db/repositories/recurring_transactions.h"
#include "db/repositories/transactions.h"
#include "domain/recurring/recurring.h"
#include "domain/transactions/transactions.h"
#include "domain/transactions/transfers.h"
#include "types/ids.h"
#include "types/timestamps.h"

namespace qm::domain::recurring {
namespace {

namespace accounts_repo = db::repositories::accounts;
namespace occurrences_repo = db::repositories::recurring_occurrences;
namespace rules_repo = db::repositories::recurring_transactions;
namespace transactions_repo = db::repositories::transactions;
using types::dto::BlockedRecurringRuleDto;
using types::dto::FailedRecurringRuleDto;

// Generates one occurrence's rows through the engine's inserts, linked to the occurrence.
Result<void> insert_occurrence_rows(db::Connection& db, const RecurringRuleDto& rule,
                                    RecurringRuleKind kind, std::string_view date,
                                    std::string_view occurrence_id,
                                    std::vector<TransactionDto>& generated) {
    if (kind == RecurringRuleKind::Transfer) {
        // By now the occurrence itself is already stored, so this error depends on the caller's
        // rollback to remove it again.
        if (!rule.destination_account_id) {
            return fail(ErrorKind::Validation,
                        "Recurring transfer is missing a destination account");
        }
        const types::dto::CreateTransferInput input{
            .from_account_id = rule.source_account_id,
            .to_account_id = *rule.destination_account_id,
            .amount_minor = rule.amount_minor,
            .date = std::string(date),
            .memo = rule.memo,
        };
        QM_TRY_ASSIGN(auto pair, domain::transactions::transfers::insert_transfer(
                                     db, rule.ledger_id, input, occurrence_id));
        generated.push_back(std::move(pair.outflow_transaction));
        generated.push_back(std::move(pair.inflow_transaction));
        return {};
    }
    // Category and payee are used only for regular transactions; a transfer takes neither from the
    // rule.
    const types::dto::CreateTransactionInput input{
        .account_id = rule.source_account_id,
        .category_id = rule.category_id,
        .payee = rule.payee,
        .memo = rule.memo,
        .amount_minor = rule.amount_minor,
        .date = std::string(date),
    };
    QM_TRY_ASSIGN(auto row, transactions::insert_regular_transaction(db, rule.ledger_id, input,
                                                                     occurrence_id));
    generated.push_back(std::move(row));
    return {};
}

// Whether every account of the rule is open; an account that cannot be read counts as closed.
bool can_run(db::Connection& db, const RecurringRuleDto& rule) {
    auto blocked = blocked_account_ids(db, rule);
    return blocked && blocked->empty();
}

}  // namespace

// Returns the ids of the rule's closed accounts, source first, and an empty list means the rule
// can run. An account that cannot be read is an error here, not a closed account. If both sides
// name the same closed account, its id appears twice.
Result<std::vector<std::string>> blocked_account_ids(db::Connection& db,
                                                     const RecurringRuleDto& rule) {
    std::vector<std::string> closed;
    QM_TRY_ASSIGN(const auto source, accounts_repo::get_row(db, rule.source_account_id));
    if (source.closed_at) closed.push_back(source.id);
    if (rule.destination_account_id) {
        QM_TRY_ASSIGN(const auto destination,
                      accounts_repo::get_row(db, *rule.destination_account_id));
        if (destination.closed_at) closed.push_back(destination.id);
    }
    return closed;
}

// Checks that the stored rows have the shape the rule kind demands: one row without a pair id, or
// two rows sharing one. It also runs for occurrences found from an earlier run, so one whose
// transaction is no longer linked stops the rule with a conflict instead of being passed over.
Result<void> verify_occurrence_integrity(db::Connection& db, std::string_view rule_kind,
                                         std::string_view occurrence_id) {
    QM_TRY_ASSIGN(const RecurringRuleKind kind, types::enums::parse_recurring_rule_kind(rule_kind));
    QM_TRY_ASSIGN(const auto rows,
                  transactions_repo::list_by_recurring_occurrence(db, occurrence_id));
    if (kind == RecurringRuleKind::Regular) {
        if (rows.size() != 1 || rows.front().transfer_pair_id) {
            return fail(ErrorKind::Conflict,
                        "Recurring occurrence must link to exactly one regular transaction");
        }
        return {};
    }
    // This check must stay ahead of the next one, which reads both rows by index.
    if (rows.size() != 2) {
        return fail(ErrorKind::Conflict,
                    "Recurring occurrence must link to exactly one transfer pair");
    }
    // Both ids are tested for presence before they are compared, since two missing ids must not
    // pass as a matching pair.
    if (!rows[0].transfer_pair_id || !rows[1].transfer_pair_id ||
        *rows[0].transfer_pair_id != *rows[1].transfer_pair_id) {
        return fail(ErrorKind::Conflict,
                    "Recurring transfer occurrence has an invalid transfer pair");
    }
    return {};
}

// Collects the accounts, dates and months of all rows first, so a run that created many rows ends
// in one recalculation instead of one for each row.
Result<void> recalculate_generated_effects(db::Connection& db, std::string_view ledger_id,
                                           const std::vector<TransactionDto>& rows) {
    transactions::EarliestDates dates;
    transactions::EarliestMonths months;
    for (const TransactionDto& row : rows) {
        transactions::remember_earliest_date(dates, row.account_id, row.date);
        transactions::remember_budget_month(months, row);
    }
    return transactions::recompute_touched(db, ledger_id, dates, months);
}

// Creates the occurrences due up to and including `until`, at most `limit` new ones. The rule is
// changed in memory along with the database, so after a failure and rollback the caller's copy may
// be ahead of what is stored and should not be used further.
Result<RuleOutcome> materialize_rule(db::Connection& db, RecurringRuleDto& rule, Date until,
                                     int64_t limit) {
    QM_TRY_ASSIGN(const auto blocked, blocked_account_ids(db, rule));
    if (!blocked.empty()) {
        return fail(ErrorKind::Validation, "Recurring transaction is blocked by a closed account");
    }
    // Kind and unit are parsed before the loop, so a rule with an unknown value fails before
    // anything is written.
    QM_TRY_ASSIGN(const RecurringRuleKind kind,
                  types::enums::parse_recurring_rule_kind(rule.rule_kind));
    QM_TRY_ASSIGN(const RecurrenceIntervalUnit unit,
                  types::enums::parse_recurrence_interval_unit(rule.interval_unit));

    RuleOutcome outcome;
    std::vector<TransactionDto> generated;
    while (true) {
        QM_TRY_ASSIGN(const Date date, parse_date(rule.next_date));
        // Both conditions are checked before any write. With a next date of 2024-01-01, steps of
        // seven days and an end of 2024-01-15, the loop creates the 1st, 8th and 15th and leaves
        // 2024-01-22 as the next date. With a limit of two it stops with the 15th still due.
        if (date > until || outcome.generated_occurrence_count >= limit) {
            break;
        }
        QM_TRY_ASSIGN(auto existing,
                      occurrences_repo::get_by_rule_and_date(db, rule.id, rule.next_date));
        std::string occurrence_id;
        // A date that already has an occurrence gets no new rows and does not count towards the
        // limit, but it is still verified and the rule still moves past it. This lets a repeated
        // run continue without entering a date twice.
        if (existing) {
            occurrence_id = std::move(existing->id);
        } else {
            const types::dto::RecurringOccurrenceDto occurrence{
                .id = types::ids::new_id(),
                .ledger_id = rule.ledger_id,
                .recurring_transaction_id = rule.id,
                .scheduled_date = rule.next_date,
                .created_at = types::timestamps::now_iso(),
            };
            QM_TRY_ASSIGN(const bool inserted, occurrences_repo::insert_if_absent(db, occurrence));
            // The lookup above found nothing, so a refused insert means the occurrence appeared in
            // between. Going on would add a second set of rows for the same date.
            if (!inserted) {
                return fail(ErrorKind::Conflict, "Recurring occurrence was created concurrently");
            }
            occurrence_id = occurrence.id;
            const size_t before = generated.size();
            QM_TRY(
                insert_occurrence_rows(db, rule, kind, rule.next_date, occurrence_id, generated));
            // The growth of the list gives the number of rows: one for a regular transaction, two
            // for a transfer.
            outcome.created_transaction_count += static_cast<int64_t>(generated.size() - before);
            ++outcome.generated_occurrence_count;
        }
        QM_TRY(verify_occurrence_integrity(db, rule.rule_kind, occurrence_id));
        QM_TRY_ASSIGN(const Date following, next_date(date, rule.interval_count, unit,
                                                      rule.anchor_day, rule.anchor_is_month_end));
        std::string following_text = format_date(following);
        QM_TRY(rules_repo::advance_next_date(db, rule.id, rule.next_date, following_text,
                                             types::timestamps::now_iso()));
        // The old date is replaced only after the database call, which needs both the old and the
        // new one. The next round reads this copy rather than fetching the rule again.
        rule.next_date = std::move(following_text);
        rule.revision += 1;
    }
    QM_TRY(recalculate_generated_effects(db, rule.ledger_id, generated));
    QM_TRY_ASSIGN(const Date next, parse_date(rule.next_date));
    // True when the limit ended the loop before the end date was passed.
    outcome.still_due = until >= next;
    return outcome;
}

// Runs the due rules in listed order against one shared allowance of new occurrences. Closed
// accounts and failures within a rule are reported in the result; a failure to list rules, read an
// account, or begin or commit a transaction ends the whole run, while rules committed earlier stay
// in place.
Result<RecurringMaterializationResultDto> materialize_due(db::Connection& db,
                                                          std::string_view ledger_id, Date as_of) {
    const std::string as_of_text = format_date(as_of);
    QM_TRY_ASSIGN(const auto due, rules_repo::list_due(db, ledger_id, as_of_text));
    RecurringMaterializationResultDto result;
    int64_t budget = occurrence_limit;
    bool limit_reached = false;
    for (const RecurringRuleDto& listed : due) {
        if (budget == 0) {
            limit_reached = true;
            break;
        }
        // Blocked rules are set aside before a transaction is opened, and they use up none of the
        // allowance.
        QM_TRY_ASSIGN(auto closed, blocked_account_ids(db, listed));
        if (!closed.empty()) {
            result.blocked_rules.push_back(BlockedRecurringRuleDto{
                .recurring_transaction_id = listed.id, .account_ids = std::move(closed)});
            continue;
        }
        QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
        // The lambda catches the early returns of the macros inside it. Without it, the first
        // failing rule would leave the whole function instead of being recorded. The rule is read
        // again because the listed copy dates from before this transaction began.
        auto run = [&]() -> Result<RuleOutcome> {
            QM_TRY_ASSIGN(RecurringRuleDto rule, rules_repo::get(db, listed.id));
            if (rule.ledger_id != ledger_id) {
                return fail(ErrorKind::Validation,
                            "Recurring transaction must belong to this ledger");
            }
            return materialize_rule(db, rule, as_of, budget);
        };
        auto outcome = run();
        if (!outcome) {
            result.failed_rules.push_back(FailedRecurringRuleDto{
                .recurring_transaction_id = listed.id,
                .code = std::string(error_code(outcome.error().kind)),
                .message = outcome.error().display(),
            });
            (void)tx.rollback();
            continue;
        }
        QM_TRY(tx.commit());
        result.generated_occurrence_count += outcome->generated_occurrence_count;
        result.created_transaction_count += outcome->created_transaction_count;
        // With 5 left and 3 generated, the next rule may create 2. Failed rules never get here, so
        // their undone work costs nothing.
        budget = std::max<int64_t>(0, budget - outcome->generated_occurrence_count);
    }
    // The last rule may use up the allowance exactly, and then the check at the top of the loop is
    // not reached again.
    if (budget == 0) limit_reached = true;
    if (limit_reached) {
        // The list is read again because the rules have moved on since. Rules with closed accounts
        // are left out, as another run could not advance them and the flag would stay set for as
        // long as they are closed.
        QM_TRY_ASSIGN(const auto still_due, rules_repo::list_due(db, ledger_id, as_of_text));
        result.has_more_due =
            std::any_of(still_due.begin(), still_due.end(),
                        [&](const RecurringRuleDto& rule) { return can_run(db, rule); });
    }
    return result;
}

// Enters a rule's next occurrence, even when its date is still in the future. Stopped rules are
// refused here, since `materialize_rule` does not look at `stopped_at`.
Result<RecurringMaterializationResultDto> enter_next_occurrence(db::Connection& db,
                                                                std::string_view ledger_id,
                                                                std::string_view rule_id) {
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    QM_TRY_ASSIGN(RecurringRuleDto rule, rules_repo::get(db, rule_id));
    if (rule.ledger_id != ledger_id) {
        return fail(ErrorKind::Validation, "Recurring transaction must belong to this ledger");
    }
    if (rule.stopped_at) {
        return fail(ErrorKind::Conflict, "Stopped recurring transactions cannot be entered");
    }
    // `materialize_rule` makes the same check, but doing it here first gives the user a message
    // that says how to proceed.
    QM_TRY_ASSIGN(const auto closed, blocked_account_ids(db, rule));
    if (!closed.empty()) {
        return fail(ErrorKind::Validation,
                    "Reopen or change the closed account before entering this recurring "
                    "transaction");
    }
    QM_TRY_ASSIGN(const Date next, parse_date(rule.next_date));
    // The rule's own next date is the end date, so the loop handles that date alone. If it already
    // has an occurrence, the rule only moves on and the result reports zero created.
    QM_TRY_ASSIGN(const RuleOutcome outcome, materialize_rule(db, rule, next, 1));
    QM_TRY(tx.commit());
    RecurringMaterializationResultDto result;
    result.generated_occurrence_count = outcome.generated_occurrence_count;
    result.created_transaction_count = outcome.created_transaction_count;
    return result;
}

}  // namespace qm::domain::recurring
