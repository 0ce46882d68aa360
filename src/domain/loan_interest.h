#pragma once

#include <string_view>

#include "db/sqlite.h"
#include "errors.h"
#include "types/dto.h"
#include "types/inputs.h"

namespace qm::domain::loan_interest {

// Applies the given changes to the account's interest settings and stamps updated_at, in one
// statement and without a transaction of its own; returns the settings as written (not read
// back). NotFound "Loan interest settings not found: {}"; a given accrual start must read as a
// date ("Invalid date: {}"), be the first of a month ("Accrual start date must be the first day
// of a month") and equal the stored one ("Accrual start date cannot be changed after setup"); a
// given payee must not be blank ("Interest payee is required") and is stored trimmed.
[[nodiscard]] Result<types::dto::LoanInterestSettingsDto> update_settings(
    db::Connection& db, std::string_view account_id,
    const types::dto::UpdateLoanInterestSettingsInput& changes);

}  // namespace qm::domain::loan_interest
