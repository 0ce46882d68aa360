#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "db/sqlite.h"
#include "errors.h"
#include "types/dto.h"

namespace qm::domain::ledgers::sample_data {

// Fills a new ledger, which already holds its system group and four system categories, with
// demonstration data. It writes in many separate steps through the ordinary domain operations,
// so a failure returns the first error with everything written before it left in place; the
// caller removes the whole ledger then.
using Seeder = std::function<Result<void>(db::Connection& db, std::string_view ledger_id)>;

// The last step: interest settings, one rate change and the posted months of the car loan.
using LoanInterestStep = std::function<Result<void>(
    db::Connection& db, const types::dto::AccountDto& car_loan,
    std::chrono::year_month current_month, std::chrono::year_month_day today)>;

// A year of household data ending in today's month (today_local): the same date always gives the
// same content, since the generator's seed is fixed. Errors of the operations used come back
// unchanged; seeding's own are Internal.
[[nodiscard]] Result<void> seed_ledger(db::Connection& db, std::string_view ledger_id);

// The same with the loan-interest step replaced (tests inject a failure there).
[[nodiscard]] Result<void> seed_ledger_with(db::Connection& db, std::string_view ledger_id,
                                            const LoanInterestStep& loan_interest);

[[nodiscard]] Result<void> configure_sample_loan_interest(db::Connection& db,
                                                          const types::dto::AccountDto& car_loan,
                                                          std::chrono::year_month current_month,
                                                          std::chrono::year_month_day today);

// Day d of the month, or the month's last day when it is shorter.
std::chrono::year_month_day day_in_month(std::chrono::year_month month, unsigned d);

}  // namespace qm::domain::ledgers::sample_data
