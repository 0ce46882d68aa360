#include "commands/app.h"
#include "commands/dispatcher.h"
#include "commands/glue.h"

namespace qm::commands {

std::span<const CommandEntry> command_table() {
    static const std::vector<CommandEntry> table = {
        command<&app::app_get_info>("app_get_info", {}),
        command<&app::app_get_storage_paths>("app_get_storage_paths", {}),
        command<&app::app_next_picked_file>("app_next_picked_file", {}),
        command<&app::app_check_for_updates>("app_check_for_updates", {}),
    };
    return table;
}

}  // namespace qm::commands
