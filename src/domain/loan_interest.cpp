/*
 * Edits stored loan-interest settings on a copy: the current row is read, the given fields are
 * checked and laid over it, and the whole row goes back in one write. Since that write comes last,
 * a rejected field leaves the stored row as it was.
 */
#include "domain/loan_interest.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>

#include "db/repositories/loan_interest.h"
#include "domain/timestamps.h"
#include "types/text.h"

namespace qm::domain::loan_interest {
namespace {

namespace repo = db::repositories::loan_interest;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Expects digits only; read_date checks them first and passes at most four, so the int cannot
// overflow.
int digits_value(std::string_view text) {
    int value = 0;
    for (char c : text) value = value * 10 + (c - '0');
    return value;
}

// "YYYY-MM-DD" naming a real calendar day.
std::optional<std::chrono::year_month_day> read_date(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (!is_digit(text[i])) return std::nullopt;
    }
    std::chrono::year_month_day date{
        std::chrono::year{digits_value(text.substr(0, 4))},
        std::chrono::month{static_cast<unsigned>(digits_value(text.substr(5, 2)))},
        std::chrono::day{static_cast<unsigned>(digits_value(text.substr(8, 2)))}};
    // The digits may still name no real day: "2024-02-30" gets this far and is refused here.
    if (!date.ok()) return std::nullopt;
    return date;
}

}  // namespace

Result<types::dto::LoanInterestSettingsDto> update_settings(
    db::Connection& db, std::string_view account_id,
    const types::dto::UpdateLoanInterestSettingsInput& changes) {
    QM_TRY_ASSIGN(types::dto::LoanInterestSettingsDto settings, repo::get_settings(db, account_id));
    if (changes.accrual_start_date) {
        const std::string& start = *changes.accrual_start_date;
        auto date = read_date(start);
        if (!date) return fail(ErrorKind::Validation, fmt::format("Invalid date: {}", start));
        if (date->day() != std::chrono::day{1}) {
            return fail(ErrorKind::Validation,
                        "Accrual start date must be the first day of a month");
        }
        // Sending the stored date again is accepted, so a caller may pass back unchanged settings.
        if (start != settings.accrual_start_date) {
            return fail(ErrorKind::Validation, "Accrual start date cannot be changed after setup");
        }
    }
    if (changes.payee) {
        std::string_view payee = text::trim(*changes.payee);
        // Tested after trimming, so a payee of spaces counts as empty.
        if (payee.empty()) return fail(ErrorKind::Validation, "Interest payee is required");
        settings.payee = std::string(payee);
    }
    // A field that was not given keeps the value read above.
    if (changes.enabled) settings.enabled = *changes.enabled;
    settings.updated_at = timestamps::now_iso();
    QM_TRY(repo::update_settings(db, settings));
    return settings;
}

}  // namespace qm::domain::loan_interest
