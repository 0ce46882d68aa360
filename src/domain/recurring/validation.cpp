/*
 * Checks a recurring rule's fields against the account and category tables and against the
 * calendar, writing nothing. The checks shared by both kinds run first, then one branch applies
 * the transfer or the regular rules, and a trial date step closes the function. Each check returns
 * at once on failure, so the caller sees one message per call, and later checks may rely on what
 * earlier ones proved.
 */
#include <fmt/format.h>

#include "db/repositories/accounts.h"
#include "db/repositories/categories.h"
#include "domain/recurring/recurring.h"
#include "types/text.h"

namespace qm::domain::recurring {

namespace accounts_repo = db::repositories::accounts;
namespace categories_repo = db::repositories::categories;

Result<void> validate_rule_fields(db::Connection& db, std::string_view ledger_id,
                                  RecurringRuleKind kind, std::string_view source_account_id,
                                  std::optional<std::string_view> destination_account_id,
                                  std::optional<std::string_view> category_id,
                                  std::string_view payee, int64_t amount_minor,
                                  int64_t interval_count, RecurrenceIntervalUnit unit) {
    if (interval_count < 1) {
        return fail(ErrorKind::Validation, "Recurring interval must be greater than zero");
    }
    // Both bounds are tested before any database read, so 0 or 1000 is refused even when the
    // account is missing as well.
    if (interval_count > max_interval_count) {
        return fail(ErrorKind::Validation,
                    fmt::format("Recurring interval cannot be more than {}", max_interval_count));
    }
    // A failed lookup returns its own error from here, so everything below works on an existing
    // source account.
    QM_TRY_ASSIGN(const auto source, accounts_repo::get_row(db, source_account_id));
    if (source.ledger_id != ledger_id) {
        return fail(ErrorKind::Validation, "Account must belong to this ledger");
    }
    if (source.closed_at) {
        return fail(ErrorKind::Validation,
                    "Cannot create or move a recurring transaction to a closed account");
    }
    if (kind == RecurringRuleKind::Transfer) {
        if (!destination_account_id) {
            return fail(ErrorKind::Validation, "Recurring transfers require a destination account");
        }
        QM_TRY_ASSIGN(const auto destination, accounts_repo::get_row(db, *destination_account_id));
        if (destination.ledger_id != ledger_id) {
            return fail(ErrorKind::Validation, "Accounts must belong to this ledger");
        }
        if (destination.closed_at) {
            return fail(ErrorKind::Validation,
                        "Cannot create or move a recurring transfer to a closed account");
        }
        // Compares the ids of the rows just read, after both accounts were found, in the ledger
        // and open.
        if (destination.id == source.id) {
            return fail(ErrorKind::Validation, "Cannot transfer to the same account");
        }
        if (category_id) {
            return fail(ErrorKind::Validation,
                        "Recurring transfers derive their categories from the accounts");
        }
        if (amount_minor <= 0) {
            return fail(ErrorKind::Validation, "Transfer amount must be positive");
        }
    } else {
        if (destination_account_id) {
            return fail(ErrorKind::Validation,
                        "Regular recurring transactions cannot have a destination account");
        }
        // Trimming applies to this test only: a payee of blanks is refused, but the text itself is
        // not changed for the caller.
        if (text::trim(payee).empty()) return fail(ErrorKind::Validation, "Payee is required");
        if (category_id) {
            QM_TRY_ASSIGN(const auto category, categories_repo::get(db, *category_id));
            if (category.ledger_id != ledger_id) {
                return fail(ErrorKind::Validation, "Category must belong to this ledger");
            }
        }
    }
    // One step from a fixed date refuses, with the calendar's own message, whatever interval
    // the calendar cannot take.
    const Date probe{std::chrono::year{2024}, std::chrono::January, std::chrono::day{1}};
    // The resulting date is dropped; only success or failure counts. Anchor day 1 exists in every
    // month, so the day cannot be the reason for a refusal.
    QM_TRY(next_date(probe, interval_count, unit, 1, false));
    return {};
}

}  // namespace qm::domain::recurring
