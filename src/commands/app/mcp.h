#pragma once

#include <optional>
#include <string>

#include "commands/context.h"
#include "errors.h"
#include "mcp/server.h"

// The page's commands of the assistant server. Internal "The assistant server is not
// available" when the context holds no server (only tests run without one).
namespace qm::commands::app::mcp {

// The status; never waits for a start or stop under way.
[[nodiscard]] Result<qm::mcp::McpStatusDto> mcp_status(Context& context);

// Saves the switch, then starts or stops the server and answers the status afterwards; the
// settings write's StorageError otherwise. Runs on the runtime (the one asynchronous command).
[[nodiscard]] Result<qm::mcp::McpStatusDto> mcp_set_enabled(Context& context, bool enabled);

// The token the store holds, or none (never creates one); the store's error otherwise.
[[nodiscard]] Result<std::optional<std::string>> mcp_get_token(Context& context);

// A new token, stored and in force from the very next request.
[[nodiscard]] Result<std::string> mcp_rotate_token(Context& context);

}  // namespace qm::commands::app::mcp
