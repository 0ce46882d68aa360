/*
 * Supplies what tests of the assistant server share: a free loopback port, a scoped environment
 * that selects it, and a host that records emitted events. The event list is guarded by a mutex,
 * and readers get copies.
 */
#include "support/mcp_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mcp/server.h"

namespace qm::testing {

uint16_t free_port() {
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The socket must be bound first; getsockname then reports the port the system picked, in
    // network byte order.
    socklen_t length = sizeof address;
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(sock);
    return ntohs(address.sin_port);
}

ScopedMcpPort::ScopedMcpPort(uint16_t port)
    : port_(port),
      mode_("QUILLMARSH_SERVICE_MODE", "codex-test"),
      port_env_(mcp::test_port_variable, std::to_string(port)) {}

void FakeHost::emit(std::string_view name, std::string payload_json) {
    // Sampled on entry, before waiting for `mutex_`, so it reflects the moment of sending.
    bool lock_free = !state.is_locked();
    // With exceptions off, malformed JSON is recorded as a discarded value instead of throwing.
    nlohmann::json payload = nlohmann::json::parse(payload_json, nullptr, false);
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), std::move(payload), lock_free});
}

std::vector<FakeHost::Event> FakeHost::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> FakeHost::event_names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& event : events_) names.push_back(event.name);
    return names;
}

}  // namespace qm::testing
