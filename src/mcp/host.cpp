#include "mcp/host.h"

#include "db/connection.h"
#include "files/private_files.h"

namespace qm::mcp {

Result<std::filesystem::path> AppHost::snapshot_dir() {
    QM_TRY_ASSIGN(std::filesystem::path data_dir, db::connection::get_data_dir());
    std::filesystem::path dir = data_dir / "backups";
    QM_TRY(files::create_private_dir(dir, "Failed to create backups directory"));
    return dir;
}

}  // namespace qm::mcp
