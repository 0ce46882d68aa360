/*
 * Builds one list of past and expected ledger entries for a date range by running three collectors
 * over a shared row vector and sorting the result. The first takes generated recurring
 * transactions from a query, the second steps active rules forward from their next date, and the
 * third handles loan interest, where months already posted suppress their projection. Each
 * collector appends to the vector and passes on its first error, which ends the whole call. The
 * finished rows can then be turned into JSON.
 */
#include "domain/reports/scheduled.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "db/repositories/loan_interest.h"
#include "db/repositories/recurring_transactions.h"
#include "db/repositories/reports.h"
#include "domain/loan_interest/loan_interest.h"
#include "domain/recurring/recurrence.h"
#include "types/enums.h"

namespace qm::domain::reports::scheduled {
namespace {

using recurring::Date;
namespace chrono = std::chrono;

// The unit goes in as given, without a plural form, and the start date is the rule's own, not the
// date of the row.
std::string schedule_text(int64_t interval_count, std::string_view unit,
                          std::string_view start_date) {
    return fmt::format("every {} {} from {}", interval_count, unit, start_date);
}

Result<void> add_entered(db::Connection& db, std::string_view ledger_id,
                         const std::optional<std::string>& account_id, std::string_view from,
                         std::string_view to, std::vector<ScheduledRow>& rows) {
    // The range and the account filter go into the query, so the loop below only reshapes rows.
    // Texts are moved out because the vector is local.
    QM_TRY_ASSIGN(std::vector<db::repositories::reports::EnteredRow> entered,
                  db::repositories::reports::entered_rows(db, ledger_id, from, to, account_id));
    for (auto& found : entered) {
        ScheduledRow row{.kind = "recurring", .status = "entered"};
        row.transaction_id = std::move(found.transaction_id);
        row.date = std::move(found.date);
        row.account_id = std::move(found.account_id);
        row.payee = std::move(found.payee);
        row.amount_minor = found.amount_minor;
        row.transfer_account_id = std::move(found.transfer_account_id);
        row.category_id = std::move(found.category_id);
        row.rule_id = std::move(found.rule_id);
        row.schedule = schedule_text(found.interval_count, found.interval_unit, found.start_date);
        rows.push_back(std::move(row));
    }
    return {};
}

// Walks each active rule forward from its stored next date. Dates are worked out in memory and the
// rule is not advanced, so repeated calls give the same rows while the data stays the same.
Result<void> add_upcoming(db::Connection& db, std::string_view ledger_id,
                          const std::optional<std::string>& account_id, Date from, Date to,
                          std::vector<ScheduledRow>& rows) {
    namespace rules = db::repositories::recurring_transactions;
    QM_TRY_ASSIGN(const auto active, rules::list_active(db, ledger_id));
    for (const auto& rule : active) {
        const auto& destination = rule.destination_account_id;
        // A closed account on either side hides the rule. A closed state that was not loaded
        // counts as open.
        if (rule.source_account_is_closed.value_or(false)) continue;
        if (destination && rule.destination_account_is_closed.value_or(false)) continue;
        // An empty destination compares unequal to any id, so a regular rule passes the filter
        // only through its source account. A transfer passes through either side.
        if (account_id && *account_id != rule.source_account_id && destination != *account_id) {
            continue;
        }
        QM_TRY_ASSIGN(const auto unit,
                      types::enums::parse_recurrence_interval_unit(rule.interval_unit));
        // Unit and date are parsed only for rules that passed the filters, so a bad value in a
        // skipped rule does not fail the list.
        QM_TRY_ASSIGN(Date date, recurring::parse_date(rule.next_date));

        // A transfer rule is shown from the side of the filtered account: from the destination
        // when the filter names it, else from the source, whose row is the outflow.
        ScheduledRow shape{
            .kind = "recurring",
            .status = "upcoming",
            .account_id = rule.source_account_id,
            .payee = rule.payee,
            .amount_minor = rule.amount_minor,
            .category_id = rule.category_id,
            .rule_id = rule.id,
            .schedule = schedule_text(rule.interval_count, rule.interval_unit, rule.start_date)};
        if (destination) {
            if (account_id && *account_id == *destination) {
                shape.account_id = *destination;
                shape.transfer_account_id = rule.source_account_id;
            } else {
                shape.transfer_account_id = *destination;
                // The rule's amount is negated for the source side and kept for the destination
                // side: a transfer of 5000 shows as -5000 on the source, or as 5000 when the
                // filter names the destination. Without a filter the transfer gives one row per
                // date, not two.
                shape.amount_minor = -rule.amount_minor;
            }
        }

        int64_t produced = 0;
        // The cap counts rows added, not steps taken. Occurrences before `from` are stepped over
        // without using it up, so a range far ahead still gets its rows, at the price of a longer
        // walk.
        while (date <= to && produced < max_upcoming_per_rule) {
            if (date >= from) {
                ScheduledRow row = shape;
                row.date = recurring::format_date(date);
                rows.push_back(std::move(row));
                ++produced;
            }
            // The rule's stored anchor goes into every step, so the day is not taken from the
            // previous date alone.
            QM_TRY_ASSIGN(date, recurring::next_date(date, rule.interval_count, unit,
                                                     rule.anchor_day, rule.anchor_is_month_end));
        }
    }
    return {};
}

Result<Date> month_first(chrono::year year, chrono::month month) {
    const Date first{year, month, chrono::day{1}};
    // The calendar type accepts years outside 0 to 9999, so they are refused separately.
    if (!first.ok() || year < chrono::year{0} || year > chrono::year{9999}) {
        return fail(ErrorKind::Validation, "Date out of range");
    }
    return first;
}

// Adds posted and projected interest for each loan account that passes the filter. The range comes
// both as dates, for the month walk, and as text, for comparison with stored dates.
Result<void> add_loan_interest(db::Connection& db, std::string_view ledger_id,
                               const std::optional<std::string>& account_id, Date from, Date to,
                               std::string_view from_text, std::string_view to_text,
                               std::vector<ScheduledRow>& rows) {
    QM_TRY_ASSIGN(const auto settings_rows,
                  db::repositories::loan_interest::list_settings(db, ledger_id));
    for (const auto& settings : settings_rows) {
        if (account_id && *account_id != settings.account_id) continue;

        std::set<std::pair<int64_t, int64_t>> posted;
        QM_TRY_ASSIGN(std::vector<db::repositories::reports::PostedMonth> postings,
                      db::repositories::reports::posted_months(db, settings.account_id));
        for (auto& posting : postings) {
            // Every posting is recorded before the skips below. A March posting dated in April
            // therefore blocks the March projection even when the range ends on 31 March and the
            // posting itself is not listed.
            posted.emplace(posting.year, posting.month);
            auto& transaction_id = posting.transaction_id;
            auto& date = posting.date;
            auto& amount = posting.amount_minor;
            auto& payee = posting.payee;
            auto& category_id = posting.category_id;
            // A posting without its transaction details gives no row, but its month still counts
            // as posted.
            if (!transaction_id || !date || !amount || !payee) continue;
            // Text comparison matches date order because year, month and day stand in that order
            // at fixed width.
            if (*date < from_text || *date > to_text) continue;
            rows.push_back(ScheduledRow{.kind = "loan_interest",
                                        .status = "posted",
                                        .date = std::move(*date),
                                        .account_id = settings.account_id,
                                        .payee = std::move(*payee),
                                        .amount_minor = *amount,
                                        .category_id = std::move(category_id),
                                        .transaction_id = std::move(transaction_id)});
        }
        // Placed after the postings, so an account with interest switched off still shows what was
        // posted but gets no projections.
        if (!settings.enabled) continue;

        QM_TRY_ASSIGN(const Date accrual_start, recurring::parse_date(settings.accrual_start_date));
        // Starts at the month of `from` or of the accrual start, whichever is later. With `from`
        // 2024-01-10 and accrual from 2024-03-15, the walk begins at March 2024.
        const Date later = std::max(accrual_start, Date{from.year(), from.month(), chrono::day{1}});
        chrono::year_month month{later.year(), later.month()};
        while (true) {
            QM_TRY_ASSIGN(const Date first, month_first(month.year(), month.month()));
            if (first > to) break;
            const chrono::year_month following = month + chrono::months{1};
            // The next month's first day is needed to find the last day of this one, so a walk
            // that reaches December 9999 ends with the range error.
            QM_TRY_ASSIGN(const Date next_first, month_first(following.year(), following.month()));
            // Going back one day from the next first handles month lengths and leap years:
            // 2024-03-01 gives 2024-02-29.
            const Date last{chrono::sys_days{next_first} - chrono::days{1}};
            const int64_t year = static_cast<int>(month.year());
            const int64_t number = static_cast<unsigned>(month.month());
            // A projection is dated the last day of its month and shown only if that day is in
            // range. With `to` 2024-04-15, April is walked but gives no row.
            if (last >= from && last <= to && !posted.contains({year, number})) {
                QM_TRY_ASSIGN(const auto projection,
                              loan_interest::project(db, settings.account_id,
                                                     static_cast<int32_t>(year), number));
                // A month with no interest is left out rather than listed with a zero amount.
                if (projection.interest_amount_minor != 0) {
                    rows.push_back(ScheduledRow{.kind = "loan_interest",
                                                .status = "projected",
                                                .date = recurring::format_date(last),
                                                .account_id = settings.account_id,
                                                .payee = settings.payee,
                                                .amount_minor = -projection.interest_amount_minor});
                }
            }
            month = following;
        }
    }
    return {};
}

}  // namespace

Result<std::vector<ScheduledRow>> list_scheduled(db::Connection& db, std::string_view ledger_id,
                                                 const std::optional<std::string>& account_id,
                                                 std::string_view from, std::string_view to) {
    // Parsing also vets the two texts, which are later handed on unparsed to the query and the
    // text comparison.
    QM_TRY_ASSIGN(const Date from_date, recurring::parse_date(from));
    QM_TRY_ASSIGN(const Date to_date, recurring::parse_date(to));
    if (to_date < from_date) return fail(ErrorKind::Validation, "to must be on or after from");

    std::vector<ScheduledRow> rows;
    QM_TRY(add_entered(db, ledger_id, account_id, from, to, rows));
    QM_TRY(add_upcoming(db, ledger_id, account_id, from_date, to_date, rows));
    // Rows that tie in the sort below share an account, so adding postings before projections
    // within each account is enough for the promised order.
    QM_TRY(add_loan_interest(db, ledger_id, account_id, from_date, to_date, from, to, rows));
    std::stable_sort(rows.begin(), rows.end(), [](const ScheduledRow& a, const ScheduledRow& b) {
        return std::tie(a.date, a.account_id) < std::tie(b.date, b.account_id);
    });
    return rows;
}

nlohmann::json to_generic(const std::vector<ScheduledRow>& rows) {
    nlohmann::json out = nlohmann::json::array();
    for (const ScheduledRow& row : rows) {
        nlohmann::json object = nlohmann::json::object();
        object["kind"] = row.kind;
        object["status"] = row.status;
        object["date"] = row.date;
        object["account_id"] = row.account_id;
        object["payee"] = row.payee;
        object["amount_minor"] = row.amount_minor;
        // Which keys appear follows from the row's origin: entered and posted rows carry a
        // transaction id, while recurring rows carry a rule id and a schedule.
        const auto optional = [&object](const char* key, const std::optional<std::string>& value) {
            if (value) object[key] = *value;
        };
        optional("transfer_account_id", row.transfer_account_id);
        optional("category_id", row.category_id);
        optional("transaction_id", row.transaction_id);
        optional("rule_id", row.rule_id);
        optional("schedule", row.schedule);
        out.push_back(std::move(object));
    }
    return out;
}

}  // namespace qm::domain::reports::scheduled
