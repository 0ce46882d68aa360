/*
 * Every budget operation here returns the same Internal failure at once, without using its
 * arguments or touching the database, so a caller gets an error and never a made-up amount.
 */
#include "domain/budgets.h"

namespace qm::domain::budgets {
namespace {
// The error converts to whatever Result type the calling function returns, which lets one helper
// serve them all.
std::unexpected<AppError> pending() { return fail(ErrorKind::Internal, "budgets are not built yet"); }
}  // namespace

Result<int64_t> calculate_previous_available(db::Connection&, std::string_view, std::string_view,
                                             int32_t, int32_t) {
    return pending();
}
Result<void> recalculate_from(db::Connection&, std::string_view, std::string_view, int32_t,
                              int32_t) {
    return pending();
}
Result<types::dto::BudgetDto> set_budget_amount(db::Connection&, std::string_view,
                                                std::string_view, int32_t, int32_t, int64_t) {
    return pending();
}
Result<std::vector<types::dto::BudgetDto>> copy_from_previous_month(db::Connection&,
                                                                    std::string_view, int32_t,
                                                                    int32_t) {
    return pending();
}

}  // namespace qm::domain::budgets
