/*
 * Gives the transaction operations of this namespace bodies that touch neither the database nor
 * their arguments. The functions that return a Result hand back one shared Internal error, so a
 * caller that propagates errors stops at the first such call. The two others have no way to report
 * an error: one returns a fixed pair and the other leaves its map as it was.
 */
#include "domain/transactions.h"

namespace qm::domain::transactions {
namespace {
// Returns the bare unexpected value instead of a Result, because that converts to a Result of any
// value type; one helper can thus serve void, bool and TransactionDto functions.
std::unexpected<AppError> pending() {
    return fail(ErrorKind::Internal, "transactions are not built yet");
}
}  // namespace

Result<void> validate_date_format(std::string_view) { return pending(); }
// The result is year 0 and month 0 whatever the text, and month 0 lies outside 1 to 12.
std::pair<int32_t, int32_t> parse_year_month(std::string_view) { return {0, 0}; }
Result<bool> regular_budget_impact(db::Connection&, std::string_view,
                                   std::optional<std::string_view>) {
    return pending();
}
Result<void> ensure_account_in_ledger(db::Connection&, std::string_view, std::string_view) {
    return pending();
}
void remember_earliest_date(EarliestDates&, std::string_view, std::string_view) {}
Result<void> recalculate_budget_for_transaction(db::Connection&, std::string_view,
                                                const types::dto::TransactionDto&) {
    return pending();
}
Result<types::dto::TransactionDto> insert_regular_transaction(
    db::Connection&, std::string_view, const types::dto::CreateTransactionInput&,
    std::optional<std::string_view>) {
    return pending();
}
Result<types::dto::TransactionDto> create_transaction(db::Connection&, std::string_view,
                                                      const types::dto::CreateTransactionInput&) {
    return pending();
}
Result<types::dto::TransactionDto> update_transaction_in_tx(
    db::Connection&, std::string_view, std::string_view, const types::dto::UpdateTransactionInput&,
    bool) {
    return pending();
}
Result<types::dto::TransactionDto> update_transaction(db::Connection&, std::string_view,
                                                      std::string_view,
                                                      const types::dto::UpdateTransactionInput&) {
    return pending();
}
Result<void> delete_transaction(db::Connection&, std::string_view, std::string_view) {
    return pending();
}

}  // namespace qm::domain::transactions
