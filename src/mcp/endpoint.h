#pragma once

// The assistant endpoint over HTTP: the request guard in front of everything, then a small
// Model Context Protocol layer (streamable HTTP, stateful sessions, JSON-RPC 2.0) at "/mcp".

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mcp/auth.h"
#include "mcp/http_server.h"
#include "mcp/tools/framework.h"

namespace qm::runtime {
class Runtime;
}

namespace qm::mcp {

inline constexpr const char* server_name = "quillmarsh";

struct EndpointOptions {
    // How long a tool call is waited for before the "timeout" tool error.
    std::chrono::milliseconds call_timeout = tools::call_timeout;
    // Comments sent on an open event stream so that clients and proxies keep it.
    std::chrono::milliseconds keep_alive = std::chrono::seconds(15);
    // What a connection may take of the server: head size, lines and deadline, body cap
    // (http::max_body_bytes), connection bounds, workers.
    http::Limits limits;
};

// One listener on 127.0.0.1 (http::Server: heads are read and checked on one thread under
// their caps and deadline; a client without the token never reaches a worker, and a connection
// that has carried a request the guard let through is never closed to make room). Every request
// passes auth::enforce first (a refusal never reaches a session); then other paths get 404,
// methods other than POST and DELETE 405 (with Allow), an MCP-Protocol-Version header naming no
// version an initialize could settle on 400, a POST whose Content-Type is not application/json
// 415, and a body over http::max_body_bytes 413 (chunked too, as soon as it passes the cap). POST
// "/mcp" carries JSON-RPC: "initialize" opens a session (a random Mcp-Session-Id), "ping",
// "tools/list" and "tools/call" answer within a session as an event stream with one message
// event, notifications and responses get 202, any other method -32601 and batches -32600.
// DELETE ends a session; GET is 405 since the server never sends messages of its own. A request
// without a session id gets 400, an unknown one 404.
//
// Thread safety: bind and serve run on the listener's thread; stop may be called from any
// thread, also before serve.
class Endpoint {
  public:
    Endpoint(std::shared_ptr<tools::ToolHost> host, runtime::Runtime& runtime, auth::AuthState auth,
             EndpointOptions options = {});
    ~Endpoint();
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    // Binds 127.0.0.1:port. The system's error text when the address cannot be bound.
    [[nodiscard]] std::optional<std::string> bind(uint16_t port);
    // Serves until stop(). False when serving ended for another reason.
    bool serve();
    // Makes serve return: the listening socket closes, open streams end and every connection
    // is dropped within a fraction of a second. A serve that has not started yet returns at
    // once.
    void stop();

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace qm::mcp
