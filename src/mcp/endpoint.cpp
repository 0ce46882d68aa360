#include "mcp/endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "json/reader.h"
#include "json/record.h"
#include "mcp/token.h"

namespace qm::mcp {
namespace {

using json = nlohmann::json;

constexpr std::array<std::string_view, 3> protocol_versions{"2025-11-25", "2025-06-18",
                                                            "2025-03-26"};
constexpr const char* session_header = "Mcp-Session-Id";
// Sessions live in memory until DELETE or the listener's end; a client that never deletes its
// sessions must not grow the table without bound.
constexpr size_t max_sessions = 1024;
constexpr auto poll_interval = std::chrono::milliseconds(100);

json rpc_error(const json& id, int code, std::string_view message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

json rpc_result(const json& id, json result) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

void json_reply(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(qm::json::dump(body), "application/json");
}

std::string sse_message(const json& message) {
    return "event: message\ndata: " + qm::json::dump(message) + "\n\n";
}

}  // namespace

struct Endpoint::Impl {
    std::shared_ptr<tools::ToolHost> host;
    runtime::Runtime& runtime;
    auth::AuthState auth;
    EndpointOptions options;
    httplib::Server server;
    std::atomic<bool> stopping{false};
    // The library's stop may run once per listen only.
    std::atomic<bool> stop_sent{false};

    std::mutex sessions_mutex;
    // Session id to its negotiated protocol version, and the ids in creation order.
    std::unordered_map<std::string, std::string> sessions;
    std::vector<std::string> session_order;

    Impl(std::shared_ptr<tools::ToolHost> h, runtime::Runtime& r, auth::AuthState a,
         EndpointOptions o)
        : host(std::move(h)), runtime(r), auth(std::move(a)), options(o) {}

    std::string open_session(std::string version) {
        std::string id = generate_token().value_or(std::string());
        std::lock_guard lock(sessions_mutex);
        if (sessions.size() >= max_sessions && !session_order.empty()) {
            sessions.erase(session_order.front());
            session_order.erase(session_order.begin());
        }
        sessions.emplace(id, std::move(version));
        session_order.push_back(id);
        return id;
    }

    bool close_session(const std::string& id) {
        std::lock_guard lock(sessions_mutex);
        if (sessions.erase(id) == 0) return false;
        std::erase(session_order, id);
        return true;
    }

    bool has_session(const std::string& id) {
        std::lock_guard lock(sessions_mutex);
        return sessions.contains(id);
    }

    // Answers 400 or 404 and returns false when the request names no live session.
    bool require_session(const httplib::Request& req, httplib::Response& res) {
        if (!req.has_header(session_header)) {
            json_reply(
                res, 400,
                rpc_error(nullptr, -32000, "Bad Request: Mcp-Session-Id header is required"));
            return false;
        }
        if (!has_session(req.get_header_value(session_header))) {
            json_reply(res, 404, rpc_error(nullptr, -32001, "Session not found"));
            return false;
        }
        return true;
    }

    void install() {
        server.set_socket_options([](socket_t sock) {
            // Address reuse only: with SO_REUSEPORT another program could bind the same port
            // and take the assistant's connections.
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            // Accepted connections inherit it: an event stream is written in small pieces, and
            // with Nagle's algorithm against the client's delayed acknowledgement every answer
            // would wait some 40 ms.
            ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        });
        server.new_task_queue = [] { return new httplib::ThreadPool(16); };
        server.set_payload_max_length(max_body_bytes);
        // Short idle and read waits let a stop end every connection well within its bound.
        server.set_keep_alive_timeout(1);
        server.set_read_timeout(5, 0);
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            std::vector<std::string> hosts;
            auto [first, last] = req.headers.equal_range("Host");
            for (auto it = first; it != last; ++it) hosts.push_back(it->second);
            std::optional<std::string_view> authorization;
            if (auto it = req.headers.find("Authorization"); it != req.headers.end()) {
                authorization = it->second;
            }
            auto refusal = auth::enforce(auth, {.hosts = hosts,
                                                .has_origin = req.has_header("Origin"),
                                                .authorization = authorization});
            if (!refusal) return httplib::Server::HandlerResponse::Unhandled;
            res.status = refusal->status;
            if (refusal->status == 401) res.set_header("WWW-Authenticate", "Bearer");
            if (!refusal->body.empty()) res.set_content(refusal->body, "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        });
        httplib::Server::HandlerWithResponse on_error = [](const httplib::Request&,
                                                           httplib::Response& res) {
            if (res.status == 413 && res.body.empty()) {
                res.set_content(
                    fmt::format("Payload Too Large: request body exceeds {} bytes", max_body_bytes),
                    "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        };
        server.set_error_handler(std::move(on_error));
        server.Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
            handle_post(req, res);
        });
        server.Get("/mcp", [](const httplib::Request&, httplib::Response& res) {
            res.status = 405;
            res.set_header("Allow", "POST, DELETE");
        });
        server.Delete("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
            if (!require_session(req, res)) return;
            close_session(req.get_header_value(session_header));
            res.status = 200;
        });
    }

    // Streams one message event, with keep-alive comments while a tool call is pending.
    void stream(httplib::Response& res, json id, std::shared_ptr<tools::PendingCall> call,
                std::optional<json> immediate) {
        res.status = 200;
        res.set_header("Cache-Control", "no-cache");
        auto started = std::chrono::steady_clock::now();
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, id = std::move(id), call = std::move(call), immediate = std::move(immediate),
             started](size_t, httplib::DataSink& sink) {
                json message;
                if (immediate) {
                    message = *immediate;
                } else {
                    auto deadline = started + options.call_timeout;
                    auto next_ping = started + options.keep_alive;
                    std::optional<tools::ToolResult<json>> outcome;
                    while (!outcome) {
                        auto now = std::chrono::steady_clock::now();
                        auto wake = std::min({deadline, next_ping, now + poll_interval});
                        outcome = call->wait_until(wake);
                        if (outcome) break;
                        if (stopping.load()) return false;
                        now = std::chrono::steady_clock::now();
                        if (now >= deadline) {
                            outcome = std::unexpected(
                                tools::ToolError::create("timeout", tools::timeout_message));
                            break;
                        }
                        if (now >= next_ping) {
                            static constexpr std::string_view ping = ": keep-alive\n\n";
                            if (!sink.write(ping.data(), ping.size())) return false;
                            next_ping += options.keep_alive;
                        }
                    }
                    message = rpc_result(id, tools::tool_result(std::move(*outcome)));
                }
                std::string event = sse_message(message);
                if (!sink.write(event.data(), event.size())) return false;
                sink.done();
                return true;
            });
    }

    json initialize_result(const std::string& version) {
        return {{"protocolVersion", version},
                {"capabilities", {{"tools", json::object()}}},
                {"serverInfo", {{"name", server_name}, {"version", QM_VERSION}}},
                {"instructions", tools::instructions()}};
    }

    void handle_post(const httplib::Request& req, httplib::Response& res) {
        auto parsed = qm::json::parse_strict(req.body);
        if (!parsed) {
            json_reply(res, 400, rpc_error(nullptr, -32700, "Parse error"));
            return;
        }
        const json& message = *parsed;
        if (message.is_array()) {
            json_reply(res, 400,
                       rpc_error(nullptr, -32600, "Invalid Request: batches are not supported"));
            return;
        }
        if (!message.is_object() || message.value("jsonrpc", json()) != "2.0") {
            json_reply(res, 400, rpc_error(nullptr, -32600, "Invalid Request"));
            return;
        }
        auto method = message.find("method");
        bool is_request = message.contains("id");
        json id = is_request ? message["id"] : json();
        if (method == message.end()) {
            // A client's answer to a server request; this server sends none.
            if (message.contains("result") || message.contains("error")) {
                if (!require_session(req, res)) return;
                res.status = 202;
                return;
            }
            json_reply(res, 400, rpc_error(id, -32600, "Invalid Request"));
            return;
        }
        if (!method->is_string() || (is_request && !id.is_string() && !id.is_number_integer() &&
                                     !id.is_number_unsigned())) {
            json_reply(res, 400, rpc_error(id, -32600, "Invalid Request"));
            return;
        }
        const std::string& name = method->get_ref<const std::string&>();
        const json params = message.value("params", json::object());

        if (name == "initialize" && is_request) {
            std::string version(protocol_versions.front());
            if (params.is_object()) {
                auto asked = params.find("protocolVersion");
                if (asked != params.end() && asked->is_string()) {
                    for (std::string_view known : protocol_versions) {
                        if (known == asked->get_ref<const std::string&>()) {
                            version = std::string(known);
                        }
                    }
                }
            }
            std::string session = open_session(version);
            res.set_header(session_header, session);
            stream(res, id, nullptr, rpc_result(id, initialize_result(version)));
            return;
        }
        if (!require_session(req, res)) return;
        if (!is_request) {
            res.status = 202;
            return;
        }
        if (name == "ping") {
            stream(res, id, nullptr, rpc_result(id, json::object()));
        } else if (name == "tools/list") {
            stream(res, id, nullptr, rpc_result(id, {{"tools", tools::definitions()}}));
        } else if (name == "tools/call") {
            auto tool = params.is_object() ? params.find("name") : params.end();
            if (!params.is_object() || tool == params.end() || !tool->is_string()) {
                stream(res, id, nullptr,
                       rpc_error(id, -32602, "Invalid params: name must be a string"));
                return;
            }
            json arguments = json::object();
            if (auto it = params.find("arguments"); it != params.end()) {
                if (!it->is_object()) {
                    stream(res, id, nullptr,
                           rpc_error(id, -32602, "Invalid params: arguments must be an object"));
                    return;
                }
                arguments = *it;
            }
            auto call =
                tools::start_call(host, runtime, tool->get<std::string>(), std::move(arguments));
            stream(res, id, std::move(call), std::nullopt);
        } else {
            stream(res, id, nullptr, rpc_error(id, -32601, "Method not found"));
        }
    }
};

Endpoint::Endpoint(std::shared_ptr<tools::ToolHost> host, runtime::Runtime& runtime,
                   auth::AuthState auth, EndpointOptions options)
    : impl_(std::make_shared<Impl>(std::move(host), runtime, std::move(auth), options)) {
    impl_->install();
}

Endpoint::~Endpoint() {
    stop();
}

std::optional<std::string> Endpoint::bind(uint16_t port) {
    // The HTTP library tells no reason when a bind fails; a plain socket bound the same way
    // first gives the system's own text.
    int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return errno_text(errno);
    int yes = 1;
    ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int bound = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int bind_error = errno;
    ::close(probe);
    if (bound != 0) return errno_text(bind_error);
    if (!impl_->server.bind_to_port("127.0.0.1", port)) return errno_text(EADDRINUSE);
    return std::nullopt;
}

bool Endpoint::serve() {
    if (impl_->stopping.load()) return true;
    bool served = impl_->server.listen_after_bind();
    return served || impl_->stopping.load();
}

void Endpoint::stop() {
    impl_->stopping.store(true);
    // Before the accept loop runs there is nothing to stop yet; callers repeat the call until
    // serve has returned.
    if (impl_->server.is_running() && !impl_->stop_sent.exchange(true)) impl_->server.stop();
}

}  // namespace qm::mcp
