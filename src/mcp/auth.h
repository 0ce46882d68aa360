#pragma once

// The request guard: the security boundary of the assistant endpoint. Every request the
// listener receives passes it before anything else, and only a request addressed to the exact
// listen address, sent by no browser page and carrying the live bearer token gets further.

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

namespace qm::mcp::auth {

// The live bearer token: written at each start and rotation, read by the guard on every
// request. Empty until a start has loaded one.
struct LiveToken {
    mutable std::shared_mutex mutex;
    std::string value;
};

// When the last accepted request arrived; none until then.
struct LastRequestAt {
    mutable std::mutex mutex;
    std::optional<std::string> value;
};

// One per listener start; the two shared objects belong to the server and outlive every start.
struct AuthState {
    std::string expected_host;
    std::shared_ptr<LiveToken> token;
    std::shared_ptr<LastRequestAt> last_request_at;
};

struct Refusal {
    int status = 0;
    std::string body;

    friend bool operator==(const Refusal&, const Refusal&) = default;
};

// The headers the guard looks at, as received.
struct GuardInput {
    // Every Host header, in order.
    std::span<const std::string> hosts;
    bool has_origin = false;
    // The first Authorization header.
    std::optional<std::string_view> authorization;
};

// The first failing check's refusal, in this order: Host (400 "invalid host": missing, more
// than one, a byte that is neither a tab nor printable ASCII, or not exactly expected_host),
// Origin (403 "browser origins are not allowed", whatever its value), bearer token (401 with an
// empty body: no token stored yet, no "Bearer " credentials, or not the live token, compared in
// constant time). An accepted request sets last_request_at to now; a refused one changes nothing.
std::optional<Refusal> enforce(const AuthState& state, const GuardInput& input);

// Equal length and equal bytes, in time that depends on the length alone.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace qm::mcp::auth
