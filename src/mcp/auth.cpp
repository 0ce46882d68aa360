/*
 * Admits or refuses a request from its Host, Origin and Authorization headers, stopping at the
 * first failed check. The token is read afresh for each request that gets that far, so a rotation
 * takes effect without a new AuthState. The token and the last-request time have separate mutexes,
 * which are never held together here.
 */
#include "mcp/auth.h"

#include "types/timestamps.h"

namespace qm::mcp::auth {
namespace {

constexpr std::string_view bearer_prefix = "Bearer ";

bool printable(std::string_view text) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 32 || byte > 126)) return false;
    }
    return true;
}

std::string_view presented_token(std::optional<std::string_view> authorization) {
    if (!authorization || !printable(*authorization) ||
        authorization->size() <= bearer_prefix.size() - 1 ||
        !authorization->starts_with(bearer_prefix)) {
        // An empty view stands for every unusable header, so enforce needs no separate case.
        return {};
    }
    return authorization->substr(bearer_prefix.size());
}

}  // namespace

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Differences are collected with OR and the loop has no early exit, so timing does not show
    // where the first mismatch lies. volatile keeps the compiler from shortening it.
    volatile unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        difference = static_cast<unsigned char>(
            difference | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
    }
    return difference == 0;
}

std::optional<Refusal> enforce(const AuthState& state, const GuardInput& input) {
    // Several Host headers are refused outright: taking one of them would let through a request
    // that HTTP says to refuse, and proxies disagree about which one counts.
    if (input.hosts.size() != 1 || !printable(input.hosts[0]) ||
        input.hosts[0] != state.expected_host) {
        return Refusal{400, "invalid host"};
    }
    if (input.has_origin) return Refusal{403, "browser origins are not allowed"};

    std::string_view presented = presented_token(input.authorization);
    std::string live;
    {
        // Copying under a shared lock lets requests read together and keeps the comparison outside
        // the lock.
        std::shared_lock reading(state.token->mutex);
        live = state.token->value;
    }
    // The empty test is essential: a missing header also gives an empty view, and two empty
    // strings compare equal.
    if (live.empty() || !constant_time_equal(live, presented)) return Refusal{401, ""};

    std::string now = types::timestamps::now_iso();
    std::lock_guard writing(state.last_request_at->mutex);
    state.last_request_at->value = std::move(now);
    return std::nullopt;
}

}  // namespace qm::mcp::auth
