#include "domain/running_balances.h"

namespace qm::domain::running_balances {

Result<std::vector<RewrittenBalance>> recalculate(db::Connection&, std::string_view,
                                                  std::optional<std::string_view>) {
    return fail(ErrorKind::Internal, "running balances are not built yet");
}

}  // namespace qm::domain::running_balances
