/*
 * Answers each transfer request with an Internal error: neither function reads its arguments or
 * touches the database, so the caller gets a failed Result and no row is written.
 */
#include "domain/transfers.h"

namespace qm::domain::transfers {

Result<TransferResult> insert_transfer(db::Connection&, std::string_view,
                                       const types::dto::CreateTransferInput&,
                                       std::optional<std::string_view>) {
    return fail(ErrorKind::Internal, "transfers are not built yet");
}
Result<TransferResult> create_transfer(db::Connection&, std::string_view,
                                       const types::dto::CreateTransferInput&) {
    return fail(ErrorKind::Internal, "transfers are not built yet");
}

}  // namespace qm::domain::transfers
