/*
 * Passes the tool host's snapshot folder request on to domain::imports.
 */
#include "mcp/host.h"

#include "domain/imports/snapshot.h"

namespace qm::mcp {

Result<std::filesystem::path> AppHost::snapshot_dir() {
    return domain::imports::default_snapshot_dir();
}

}  // namespace qm::mcp
