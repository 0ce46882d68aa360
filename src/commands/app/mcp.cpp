/*
 * Passes the page's assistant commands on to the server object the context points to; each goes
 * through server() first, so a context without one gets an error reply instead of a null
 * dereference.
 */
#include "commands/app/mcp.h"

#include "runtime.h"

namespace qm::commands::app::mcp {
namespace {

Result<qm::mcp::McpServer*> server(Context& context) {
    if (context.mcp == nullptr)
        return fail(ErrorKind::Internal, "The assistant server is not available");
    return context.mcp;
}

qm::mcp::AppHandle app(Context& context) {
    // Same fallback as async_command, so the handle carries the runtime on whose thread the switch
    // command itself runs.
    runtime::Runtime& runtime =
        context.runtime != nullptr ? *context.runtime : runtime::Runtime::shared();
    return {context.state, context.events, runtime};
}

}  // namespace

Result<qm::mcp::McpStatusDto> mcp_status(Context& context) {
    QM_TRY_ASSIGN(auto* mcp, server(context));
    return mcp->status();
}

Result<qm::mcp::McpStatusDto> mcp_set_enabled(Context& context, bool enabled) {
    QM_TRY_ASSIGN(auto* mcp, server(context));
    // Only the switch needs the app handle, as it may start the server.
    return mcp->set_enabled(app(context), enabled);
}

Result<std::optional<std::string>> mcp_get_token(Context& context) {
    QM_TRY_ASSIGN(auto* mcp, server(context));
    return mcp->token_store()->get();
}

Result<std::string> mcp_rotate_token(Context& context) {
    QM_TRY_ASSIGN(auto* mcp, server(context));
    return mcp->rotate_token();
}

}  // namespace qm::commands::app::mcp
