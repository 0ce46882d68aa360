/*
 * Answers JSON-RPC messages over HTTP in two stages. check_head judges the headers and may answer
 * at once; handle then deals with the body of a POST or ends a session on DELETE. Replies to
 * accepted requests are written by a callback that stream stores in the response, which is also
 * where a running tool call is waited for. Worker and listener threads share the session table
 * under one mutex and the stopping flag as an atomic.
 */
#include "mcp/endpoint.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "json/reader.h"
#include "json/record.h"
#include "mcp/token.h"

namespace qm::mcp {
namespace {

using json = nlohmann::json;

// The versions an initialize can settle on, newest first.
constexpr std::array<std::string_view, 3> protocol_versions{"2025-11-25", "2025-06-18",
                                                            "2025-03-26"};
constexpr const char* session_header = "Mcp-Session-Id";
constexpr const char* version_header = "MCP-Protocol-Version";
constexpr const char* allowed_methods = "POST, DELETE";
// Sessions live in memory until DELETE or the listener's end; a client that never deletes its
// sessions must not grow the table without bound.
constexpr size_t max_sessions = 1024;
// Longest single wait in a stream before it looks at the stopping flag again.
constexpr auto poll_interval = std::chrono::milliseconds(100);

// The id is null when the request's own id is not known, as after a parse error or a refusal made
// from the headers.
json rpc_error(const json& id, int code, std::string_view message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

json rpc_result(const json& id, json result) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

void json_reply(http::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(qm::json::dump(body), "application/json");
}

// The blank line ends the event. The dumped JSON has to stay on one line, because a raw line break
// would end the data field early.
std::string sse_message(const json& message) {
    return "event: message\ndata: " + qm::json::dump(message) + "\n\n";
}

bool supported_version(std::string_view version) {
    return std::find(protocol_versions.begin(), protocol_versions.end(), version) !=
           protocol_versions.end();
}

// "application/json", in any letter case, with or without parameters such as a charset.
bool is_json_media_type(std::optional<std::string_view> content_type) {
    if (!content_type) return false;
    // Without a semicolon find returns npos and the whole value is kept. "Application/JSON ;
    // charset=utf-8" is cut to "Application/JSON " and the loop below drops the blank.
    std::string_view type = content_type->substr(0, content_type->find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    constexpr std::string_view expected = "application/json";
    // The size test comes first because std::equal reads as many characters from expected as type
    // has. Only the left side is lowered, since expected is already lower case.
    return type.size() == expected.size() &&
           std::equal(type.begin(), type.end(), expected.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
           });
}

}  // namespace

// The server's handlers and the stream callbacks capture this, so the object must stay at one
// address and outlive their use.
struct Endpoint::Impl {
    std::shared_ptr<tools::ToolHost> host;
    runtime::Runtime& runtime;
    auth::AuthState auth;
    EndpointOptions options;
    // Set by stop from any thread and polled by open streams without a lock.
    std::atomic<bool> stopping{false};

    // Guards both containers below, which must change together: each stored id has its place in
    // the creation order.
    std::mutex sessions_mutex;
    // Session id to its negotiated protocol version, and the ids in creation order.
    std::unordered_map<std::string, std::string> sessions;
    std::vector<std::string> session_order;

    // Last: its threads call back into the members above.
    http::Server server;

    // The handlers capture this during construction, which works because server is initialised
    // last, after the members they use.
    Impl(std::shared_ptr<tools::ToolHost> h, runtime::Runtime& r, auth::AuthState a,
         EndpointOptions o)
        : host(std::move(h)),
          runtime(r),
          auth(std::move(a)),
          options(o),
          server(
              http::Handlers{.head = [this](const http::Request& req) { return check_head(req); },
                             .request = [this](http::Request& req) { return handle(req); }},
              o.limits) {}

    std::string open_session(std::string version) {
        std::string id = generate_token().value_or(std::string());
        std::lock_guard lock(sessions_mutex);
        // A full table makes room by dropping the oldest session, however recently it was used.
        // With 1024 stored, the next initialize removes the first, and that client's later
        // requests get 404.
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
        // An id that is not stored leaves the order list untouched, so closing twice is harmless.
        if (sessions.erase(id) == 0) return false;
        std::erase(session_order, id);
        return true;
    }

    bool has_session(std::string_view id) {
        std::lock_guard lock(sessions_mutex);
        // The map is keyed by std::string with the default hash, so the view has to be copied for
        // the lookup.
        return sessions.contains(std::string(id));
    }

    // Answers 400 or 404 and returns false when the request names no live session.
    bool require_session(const http::Request& req, http::Response& res) {
        auto id = req.header(session_header);
        if (!id) {
            json_reply(
                res, 400,
                rpc_error(nullptr, -32000, "Bad Request: Mcp-Session-Id header is required"));
            return false;
        }
        if (!has_session(*id)) {
            json_reply(res, 404, rpc_error(nullptr, -32001, "Session not found"));
            return false;
        }
        return true;
    }

    // Everything that can be decided from the head, on the server's reading thread: the guard
    // first (its refusal is all a client without the token ever gets, and only a request it lets
    // through makes its connection trusted), then the path, the method, the protocol version and
    // the media type. Nothing here waits.
    http::HeadVerdict check_head(const http::Request& req) {
        // Kept in a named variable because GuardInput holds only a span over it, which must stay
        // valid during enforce.
        std::vector<std::string> hosts = req.header_values("Host");
        auto refusal = auth::enforce(auth, {.hosts = hosts,
                                            .has_origin = req.has_header("Origin"),
                                            .authorization = req.header("Authorization")});
        if (refusal) {
            http::Response res;
            res.status = refusal->status;
            // HTTP expects a 401 to name the authentication scheme.
            if (refusal->status == 401) res.set_header("WWW-Authenticate", "Bearer");
            if (!refusal->body.empty()) res.set_content(refusal->body, "text/plain");
            return {.trusted = false, .answer = std::move(res)};
        }
        // Trust depends on the guard alone: a request with the right token and a wrong path is
        // answered 404, yet its connection counts as trusted.
        return {.trusted = true, .answer = check_transport(req)};
    }

    // Returns the answer for a request that must go no further, or nullopt to let it reach handle.
    // The first failing check decides, so a GET to another path gets 404, not 405.
    std::optional<http::Response> check_transport(const http::Request& req) {
        http::Response res;
        if (req.path != "/mcp") {
            res.status = 404;
            return res;
        }
        // GET would open a stream for messages of the server's own, and it sends none.
        if (req.method != "POST" && req.method != "DELETE") {
            res.status = 405;
            res.set_header("Allow", allowed_methods);
            return res;
        }
        // A missing header passes, as the loop then has nothing to check; if the header is
        // repeated, each value must be supported.
        for (const std::string& version : req.header_values(version_header)) {
            if (!supported_version(version)) {
                json_reply(res, 400,
                           rpc_error(nullptr, -32000,
                                     fmt::format("Bad Request: Unsupported protocol version "
                                                 "(supported versions: {})",
                                                 fmt::join(protocol_versions, ", "))));
                return res;
            }
        }
        // DELETE is exempt, since its body is not read.
        if (req.method == "POST" && !is_json_media_type(req.header("Content-Type"))) {
            json_reply(res, 415,
                       rpc_error(nullptr, -32000,
                                 "Unsupported Media Type: Content-Type must be application/json"));
            return res;
        }
        return std::nullopt;
    }

    // Relies on check_transport having turned away other methods, so whatever is not POST is a
    // DELETE.
    http::Response handle(const http::Request& req) {
        http::Response res;
        if (req.method == "POST") {
            handle_post(req, res);
        } else if (require_session(req, res)) {
            // The header can be dereferenced because require_session has just found it. If another
            // request removed the session in between, close_session returns false and the reply is
            // still 200.
            close_session(std::string(*req.header(session_header)));
            res.status = 200;
        }
        return res;
    }

    // Streams one message event, with keep-alive comments while a tool call is pending.
    void stream(http::Response& res, json id, std::shared_ptr<tools::PendingCall> call,
                std::optional<json> immediate) {
        res.status = 200;
        res.set_header("Content-Type", "text/event-stream");
        res.set_header("Cache-Control", "no-cache");
        auto started = std::chrono::steady_clock::now();
        // The callback owns the id, the call and the message, so it can run after handle_post has
        // returned. Time is counted from started, not from the callback's first run.
        res.stream = [this, id = std::move(id), call = std::move(call),
                      immediate = std::move(immediate), started](http::StreamWriter& sink) {
            json message;
            // Callers pass either a finished message or a pending call. With a finished message
            // call is null and must not be touched.
            if (immediate) {
                message = *immediate;
            } else {
                auto deadline = started + options.call_timeout;
                auto next_ping = started + options.keep_alive;
                std::optional<tools::ToolResult<json>> outcome;
                while (!outcome) {
                    auto now = std::chrono::steady_clock::now();
                    // Sleeps until the earliest of the three times. With a 15 second keep-alive
                    // most rounds end after 100 ms, and the round before a ping or the deadline is
                    // cut to fit.
                    auto wake = std::min({deadline, next_ping, now + poll_interval});
                    outcome = call->wait_until(wake);
                    // Checked before stopping, so a result that has already arrived is still sent.
                    if (outcome) break;
                    // Ends the stream without a message event.
                    if (stopping.load()) return false;
                    // The wait may have used up the whole interval, so the earlier reading is
                    // stale.
                    now = std::chrono::steady_clock::now();
                    // Tested before the ping, so no keep-alive is written once time is up. The
                    // timeout is sent as a tool result, not as a JSON-RPC error.
                    if (now >= deadline) {
                        outcome = std::unexpected(
                            tools::ToolError::create("timeout", tools::timeout_message));
                        break;
                    }
                    if (now >= next_ping) {
                        if (!sink.write(": keep-alive\n\n")) return false;
                        // Counted from the last due time, so delays do not add up: at 15 seconds,
                        // pings fall due at 15, 30 and 45 even if the first went out at 15.1.
                        next_ping += options.keep_alive;
                    }
                }
                message = rpc_result(id, tools::tool_result(std::move(*outcome)));
            }
            return sink.write(sse_message(message));
        };
    }

    json initialize_result(const std::string& version) {
        return {{"protocolVersion", version},
                {"capabilities", {{"tools", json::object()}}},
                {"serverInfo", {{"name", server_name}, {"version", QM_VERSION}}},
                {"instructions", tools::instructions()}};
    }

    void handle_post(const http::Request& req, http::Response& res) {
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
        // The object test must come first, because value throws on other types. A missing jsonrpc
        // member reads as null and fails the comparison, as does the number 2.0.
        if (!message.is_object() || message.value("jsonrpc", json()) != "2.0") {
            json_reply(res, 400, rpc_error(nullptr, -32600, "Invalid Request"));
            return;
        }
        auto method = message.find("method");
        // The mere presence of id makes a request. An explicit null therefore counts as one and is
        // refused by the type check below, not taken for a notification.
        bool is_request = message.contains("id");
        // Indexing a const json with a missing key is undefined, hence the test.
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
        // Ids may be strings or integers: 7 and "a" pass, 1.5 and true do not. The refusal echoes
        // the id as it came.
        if (!method->is_string() || (is_request && !id.is_string() && !id.is_number_integer() &&
                                     !id.is_number_unsigned())) {
            json_reply(res, 400, rpc_error(id, -32600, "Invalid Request"));
            return;
        }
        const std::string& name = method->get_ref<const std::string&>();
        // May be something other than an object, such as an array, so each use below tests the
        // type first.
        const json params = message.value("params", json::object());

        // Handled before the session check because this is the call that creates the session.
        // Without an id it falls through and is treated like any other notification.
        if (name == "initialize" && is_request) {
            // The newest version is the fallback: a client asking for 2025-06-18 gets it, while
            // one asking for an unlisted version is offered 2025-11-25 and no error.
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
            // Set on the response before streaming, since the client needs this id for its
            // following requests.
            res.set_header(session_header, session);
            stream(res, id, nullptr, rpc_result(id, initialize_result(version)));
            return;
        }
        if (!require_session(req, res)) return;
        // Notifications are acknowledged whatever their method, and nothing is run: a tools/call
        // without an id starts no tool.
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
                // From here on errors travel as a message event with status 200, unlike the 400
                // replies above.
                stream(res, id, nullptr,
                       rpc_error(id, -32602, "Invalid params: name must be a string"));
                return;
            }
            // Absent arguments count as an empty object, while a present value of another type,
            // null included, is refused.
            json arguments = json::object();
            if (auto it = params.find("arguments"); it != params.end()) {
                if (!it->is_object()) {
                    stream(res, id, nullptr,
                           rpc_error(id, -32602, "Invalid params: arguments must be an object"));
                    return;
                }
                arguments = *it;
            }
            // The call is started here, but its result is awaited only in the stream callback. The
            // tool name is passed on unchecked.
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
    : impl_(std::make_shared<Impl>(std::move(host), runtime, std::move(auth), options)) {}

// Covers an owner that never called stop. After an explicit stop, server.stop runs a second time.
Endpoint::~Endpoint() {
    stop();
}

std::optional<std::string> Endpoint::bind(uint16_t port) {
    return impl_->server.bind(port);
}

bool Endpoint::serve() {
    // Covers a stop that came before serving began.
    if (impl_->stopping.load()) return true;
    bool served = impl_->server.serve();
    // A false from the server after stop was requested is a normal end, so the flag is read again.
    return served || impl_->stopping.load();
}

void Endpoint::stop() {
    // The flag goes first, so that when the server stops, serve and the open streams already see
    // the end as requested.
    impl_->stopping.store(true);
    impl_->server.stop();
}

}  // namespace qm::mcp
