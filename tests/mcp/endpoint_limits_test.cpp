// What a local program can make the assistant endpoint hold: heads past their caps or their
// deadline, connections past their bounds and bodies past the cap are refused early, and the
// endpoint keeps answering real requests meanwhile.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <thread>
#include <utility>
#include <vector>

#include "mcp/endpoint.h"
#include "mcp/server.h"
#include "runtime.h"
#include "support/mcp_fixture.h"
#include "support/recording_sink.h"
#include "support/seed.h"

namespace qm::mcp {
namespace {

using namespace std::chrono_literals;
using qm::testing::FakeTokenStore;

constexpr const char* limits_token =
    "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";
// Only against a hang: no assertion here is about how long anything takes.
constexpr auto limits_hang_guard = 60s;

size_t limits_resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// One client connection written by hand, for requests no client library sends.
class LimitsConnection {
  public:
    // From the loopback address `from` (127.0.0.1 unless given).
    explicit LimitsConnection(uint16_t port, uint32_t from = INADDR_LOOPBACK) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(from);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~LimitsConnection() { ::close(fd_); }
    LimitsConnection(const LimitsConnection&) = delete;
    LimitsConnection& operator=(const LimitsConnection&) = delete;

    int fd() const { return fd_; }
    bool connected() const { return connected_; }
    bool closed() const { return closed_; }
    const std::string& received() const { return received_; }

    // Sends `prefix`, then `unit` `repeats` times (or until the server stops taking them),
    // reading the server's answer all along. Returns how many bytes the system took.
    size_t flood(std::string_view prefix, std::string_view unit, size_t repeats) {
        size_t total = prefix.size() + unit.size() * repeats;
        size_t sent = 0;
        bool sending = true;
        auto guard = std::chrono::steady_clock::now() + limits_hang_guard;
        while (!closed_ && std::chrono::steady_clock::now() < guard) {
            pollfd p{fd_, short(POLLIN | (sending ? POLLOUT : 0)), 0};
            if (::poll(&p, 1, 1000) <= 0) continue;
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) read_some();
            if (sending && (p.revents & POLLOUT)) {
                std::string_view piece = sent < prefix.size()
                                             ? prefix.substr(sent)
                                             : unit.substr((sent - prefix.size()) % unit.size());
                ssize_t n = ::send(fd_, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) sent += static_cast<size_t>(n);
                if (n < 0 && errno != EAGAIN && errno != EINTR) sending = false;
                if (sent >= total) sending = false;
            }
        }
        return sent;
    }

    bool send(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    // Reads until the server closes the connection.
    const std::string& read_to_end() {
        auto guard = std::chrono::steady_clock::now() + limits_hang_guard;
        while (!closed_ && std::chrono::steady_clock::now() < guard) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 1000) > 0) read_some();
        }
        return received_;
    }

    // Reads one whole response with a Content-Length (or up to a close) and takes it out of what
    // was received.
    std::string read_response() {
        auto guard = std::chrono::steady_clock::now() + limits_hang_guard;
        for (;;) {
            auto end = received_.find("\r\n\r\n");
            if (end != std::string::npos) {
                auto length = received_.find("\r\nContent-Length: ");
                size_t size = length < end ? std::stoul(received_.substr(length + 18)) : 0;
                if (received_.size() >= end + 4 + size) {
                    std::string response = received_.substr(0, end + 4 + size);
                    received_.erase(0, response.size());
                    return response;
                }
            }
            if (closed_ || std::chrono::steady_clock::now() >= guard)
                return std::exchange(received_, {});
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 1000) > 0) read_some();
        }
    }

    // Reads what has arrived without waiting; notes a close.
    void read_some() {
        char buffer[16384];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            received_.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            closed_ = true;
        }
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string received_;
};

int limits_status(const std::string& response) {
    if (!response.starts_with("HTTP/1.1 ") || response.size() < 12) return 0;
    return std::stoi(response.substr(9, 3));
}

std::string limits_body(const std::string& response) {
    auto end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// A body of exactly `size` bytes that is one JSON-RPC ping.
std::string limits_ping(size_t size) {
    std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")";
    std::string tail = R"("}})";
    body.append(size - body.size() - tail.size(), 'x');
    return body + tail;
}

std::string limits_chunked(std::string_view body, size_t piece) {
    std::string out;
    for (size_t at = 0; at < body.size(); at += piece) {
        std::string_view part = body.substr(at, piece);
        out += fmt::format("{:x}\r\n", part.size()) + std::string(part) + "\r\n";
    }
    return out;
}

// A local program without the token crowding the endpoint from 127.0.0.1 on a thread of its
// own: `count` connections that send nothing, or send `request` again as soon as its answer has
// come; each connection the server closes is opened again.
class LimitsCrowd {
  public:
    LimitsCrowd(uint16_t port, size_t count, std::string request)
        : port_(port), request_(std::move(request)) {
        for (size_t i = 0; i < count; ++i) members_.push_back(open());
        thread_ = std::thread([this] { run(); });
    }
    ~LimitsCrowd() {
        stop_ = true;
        thread_.join();
    }
    LimitsCrowd(const LimitsCrowd&) = delete;
    LimitsCrowd& operator=(const LimitsCrowd&) = delete;

    size_t closed_by_server() const { return closed_.load(); }

  private:
    std::unique_ptr<LimitsConnection> open() {
        auto c = std::make_unique<LimitsConnection>(port_);
        if (!request_.empty()) c->send(request_);
        return c;
    }

    void run() {
        std::vector<pollfd> fds;
        while (!stop_) {
            fds.clear();
            for (auto& c : members_) fds.push_back({c->fd(), POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            for (size_t i = 0; i < members_.size(); ++i) {
                if (fds[i].revents == 0) continue;
                auto& c = members_[i];
                c->read_some();
                if (c->closed()) {
                    ++closed_;
                    c = open();
                } else if (!request_.empty() &&
                           c->received().find("\r\n\r\n") != std::string::npos) {
                    c->read_response();
                    c->send(request_);
                }
            }
        }
    }

    uint16_t port_;
    std::string request_;
    std::vector<std::unique_ptr<LimitsConnection>> members_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> closed_{0};
    std::thread thread_;
};

// A running server over a fresh database with one ledger; derived fixtures set `options`
// before SetUp.
class EndpointLimits : public ::testing::Test {
  protected:
    void SetUp() override {
        {
            auto lock = state.lock();
            qm::testing::seed_ledger(lock->db(), "L");
        }
        store->stored = limits_token;
        server.set_endpoint_options(options);
        server.start(app);
        ASSERT_EQ(server.status().state, "running") << server.status().error.value_or("");
    }

    // The start of a request to /mcp: request line and Host, then `extra` header lines.
    std::string head(std::string_view method, std::string_view extra = "") const {
        return fmt::format("{} /mcp HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}", method, port.port(),
                           extra);
    }
    static std::string bearer() {
        return fmt::format("Authorization: Bearer {}\r\n", limits_token);
    }

    // A whole exchange on a connection of its own.
    std::string exchange(const std::string& request) {
        LimitsConnection c(port.port());
        EXPECT_TRUE(c.connected());
        c.send(request);
        return c.read_to_end();
    }

    // An initialize through a client library, as an assistant would send it.
    int initialize() {
        httplib::Client client("127.0.0.1", port.port());
        client.set_read_timeout(30, 0);
        auto res = client.Post("/mcp", {{"Authorization", std::string("Bearer ") + limits_token}},
                               R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{)"
                               R"("protocolVersion":"2025-06-18","capabilities":{},)"
                               R"("clientInfo":{"name":"test","version":"1"}}})",
                               "application/json");
        return res ? res->status : 0;
    }

    EndpointOptions options;
    qm::testing::ScopedMcpPort port{qm::testing::free_port()};
    std::shared_ptr<FakeTokenStore> store = std::make_shared<FakeTokenStore>();
    state::AppState state{qm::testing::fresh_db()};
    qm::testing::RecordingSink sink;
    runtime::Runtime runtime{2, 2};
    McpServer server{store, "/nonexistent/mcp-settings.json"};
    AppHandle app{state, sink, runtime};
};

TEST_F(EndpointLimits, StatusCodesOfTheTransportFollowTheGuard) {
    const std::string json_type = "Content-Type: application/json\r\n";
    const std::string ping = limits_ping(64);
    auto post = [&](std::string extra, bool token = true) {
        return head("POST", (token ? bearer() : "") + extra) +
               fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n{}", ping.size(), ping);
    };
    struct Case {
        const char* name;
        std::string request;
        int status;
        std::string body_part;
        std::string allow = "";
    };
    const Case cases[] = {
        {"PUT", head("PUT", bearer() + "Content-Length: 0\r\nConnection: close\r\n\r\n"), 405, "",
         "POST, DELETE"},
        {"PATCH with a body",
         head("PATCH", bearer() + "Content-Length: 2\r\nConnection: close\r\n\r\n{}"), 405, "",
         "POST, DELETE"},
        {"GET", head("GET", bearer() + "Connection: close\r\n\r\n"), 405, "", "POST, DELETE"},
        {"PUT without the token", head("PUT", "Connection: close\r\n\r\n"), 401, ""},
        {"text/plain", post("Content-Type: text/plain\r\n"), 415, "Unsupported Media Type"},
        {"no content type", post(""), 415, "Unsupported Media Type"},
        {"json look-alike", post("Content-Type: application/jsonx\r\n"), 415,
         "Unsupported Media Type"},
        {"text/plain without the token", post("Content-Type: text/plain\r\n", false), 401, ""},
        {"json with a charset", post("Content-Type: Application/JSON; charset=utf-8\r\n"), 400,
         "Mcp-Session-Id header is required"},
        {"unsupported protocol version", post(json_type + "MCP-Protocol-Version: 1999-01-01\r\n"),
         400, "Unsupported protocol version"},
        {"one of two versions unsupported",
         post(json_type + "MCP-Protocol-Version: 2025-06-18\r\nMCP-Protocol-Version: x\r\n"), 400,
         "Unsupported protocol version"},
        {"supported protocol version", post(json_type + "MCP-Protocol-Version: 2025-03-26\r\n"),
         400, "Mcp-Session-Id header is required"},
        {"DELETE with an unsupported version",
         head("DELETE", bearer() + "MCP-Protocol-Version: 2024-11-05\r\nConnection: close\r\n\r\n"),
         400, "Unsupported protocol version"},
        {"empty origin", post(json_type + "Origin:\r\n"), 403, "browser origins are not allowed"},
        {"blank origin", post(json_type + "Origin:   \r\n"), 403,
         "browser origins are not allowed"},
        {"both framings", post(json_type + "Transfer-Encoding: chunked\r\n"), 400, ""},
        {"other transfer coding without the token",
         head("POST", json_type + "Transfer-Encoding: gzip\r\n\r\n"), 401, ""},
        {"other transfer coding",
         head("POST", bearer() + json_type + "Transfer-Encoding: gzip\r\n\r\n"), 400, ""},
        {"folded header", head("POST", bearer() + json_type + "X-A: 1\r\n  2\r\n\r\n"), 400, ""},
        {"HTTP/2 request line",
         fmt::format("POST /mcp HTTP/2.0\r\nHost: 127.0.0.1:{}\r\n\r\n", port.port()), 505, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string response = exchange(c.request);
        EXPECT_EQ(limits_status(response), c.status) << response;
        EXPECT_THAT(limits_body(response), ::testing::HasSubstr(c.body_part));
        if (!c.allow.empty()) {
            EXPECT_THAT(response, ::testing::HasSubstr("\r\nAllow: " + c.allow + "\r\n"));
        }
    }
}

TEST_F(EndpointLimits, HeadsPastTheirCapsAreRefusedWithoutBeingRead) {
    const std::string open = head("POST", "X-Pad: ");
    // A head of `size` bytes in all, most of them one header's value.
    auto exact_head = [&](size_t size) {
        std::string start = head("POST", bearer() + "Connection: close\r\nX-Pad: ");
        return start + std::string(size - start.size() - 4, 'p') + "\r\n\r\n";
    };
    // `count` header lines: Host, Authorization, Connection and fillers.
    auto lines = [&](size_t count) {
        std::string extra = bearer() + "Connection: close\r\n";
        for (size_t i = 3; i < count; ++i) extra += fmt::format("X-{}: v\r\n", i);
        return head("POST", extra) + "\r\n";
    };
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    // Each accepted head carries the token and no body: the endpoint then asks for JSON (415).
    const Case cases[] = {
        {"head of exactly 64 KiB", exact_head(64 * 1024), 415},
        {"one byte more", exact_head(64 * 1024 + 1), 431},
        {"100 header lines", lines(100), 415},
        {"101 header lines", lines(101), 431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(limits_status(exchange(c.request)), c.status);
    }

    struct Flood {
        const char* name;
        size_t bytes;
        int connections;
    };
    const Flood floods[] = {
        {"40 MB of headers", 40'000'000, 1},
        {"160 MB of headers", 160'000'000, 1},
        {"eight clients with 40 MB each", 40'000'000, 8},
    };
    const std::string pad(50'000, 'a');
    for (const auto& f : floods) {
        SCOPED_TRACE(f.name);
        size_t before = limits_resident_bytes();
        std::vector<std::thread> clients;
        std::vector<std::string> answers(static_cast<size_t>(f.connections));
        std::vector<size_t> taken(static_cast<size_t>(f.connections));
        for (size_t i = 0; i < answers.size(); ++i) {
            clients.emplace_back([&, i] {
                LimitsConnection c(port.port());
                taken[i] = c.flood(open, pad, f.bytes / pad.size());
                answers[i] = c.received();
            });
        }
        for (auto& client : clients) client.join();
        for (size_t i = 0; i < answers.size(); ++i) {
            EXPECT_EQ(limits_status(answers[i]), 431) << answers[i];
            // The system's buffers take a few megabytes; the server read far fewer.
            EXPECT_LT(taken[i], 16u << 20);
        }
        // Nothing of the flood stays: what the server holds for a head is its cap at most.
        EXPECT_LT(limits_resident_bytes(), before + (24u << 20));
    }
    EXPECT_EQ(initialize(), 200);
}

TEST_F(EndpointLimits, BodiesPastTheCapAreRefusedAsSoonAsTheyPassIt) {
    const std::string start =
        head("POST", bearer() +
                         "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
                         "Connection: close\r\n\r\n");
    struct Case {
        const char* name;
        std::string request;
        int status;
        std::string body_part;
    };
    const std::string cap = "Payload Too Large: request body exceeds 65536 bytes";
    const Case cases[] = {
        {"chunks up to the cap", start + limits_chunked(limits_ping(65536), 4096) + "0\r\n\r\n",
         400, "Mcp-Session-Id header is required"},
        // Nothing follows the data that passes the cap, so an answer proves the rest is never
        // waited for.
        {"chunks one byte past the cap", start + limits_chunked(limits_ping(65537), 4096), 413,
         cap},
        {"one chunk declared past the cap", start + "10001\r\n", 413, cap},
        {"a size beyond 64 bits", start + "1000000000000000000\r\n", 413, cap},
        {"chunk size that is no number", start + "zz\r\nab\r\n0\r\n\r\n", 400, ""},
        {"data longer than its size", start + "2\r\nabc\r\n0\r\n\r\n", 400, ""},
        {"Content-Length past the cap",
         head("POST", bearer() + "Content-Type: application/json\r\nContent-Length: 65537\r\n\r\n"),
         413, cap},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LimitsConnection connection(port.port());
        ASSERT_TRUE(connection.send(c.request));
        std::string response = connection.read_to_end();
        EXPECT_EQ(limits_status(response), c.status) << response;
        EXPECT_THAT(limits_body(response), ::testing::HasSubstr(c.body_part));
    }

    size_t before = limits_resident_bytes();
    // 100 MiB of data in 4 KiB chunks.
    const std::string chunk = limits_chunked(std::string(4096, 'x'), 4096);
    LimitsConnection flood(port.port());
    size_t taken = flood.flood(start, chunk, 25600);
    EXPECT_EQ(limits_status(flood.received()), 413);
    EXPECT_LT(taken, 16u << 20);
    EXPECT_LT(limits_resident_bytes(), before + (24u << 20));
}

TEST_F(EndpointLimits, AConnectionCarriesRequestsOneAfterAnother) {
    std::string ping = limits_ping(80);
    std::string one = head("POST", bearer() + "Content-Type: application/json\r\n") +
                      fmt::format("Content-Length: {}\r\n\r\n{}", ping.size(), ping);
    std::string chunked =
        head("POST", bearer() +
                         "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
                         "Connection: close\r\n\r\n") +
        limits_chunked(ping, 7) + "0\r\nX-Trailer: t\r\n\r\n";
    // Sent in one piece: the second request waits in the buffer while the first is served.
    std::string response = exchange(one + chunked);
    EXPECT_EQ(limits_status(response), 400);
    auto second = response.find("HTTP/1.1 ", 1);
    ASSERT_NE(second, std::string::npos) << response;
    EXPECT_EQ(limits_status(response.substr(second)), 400);
    EXPECT_THAT(response.substr(second), ::testing::HasSubstr("Mcp-Session-Id header is required"));
}

TEST_F(EndpointLimits, FreshConnectionsWithTheTokenOutlastProgramsThatCrowdTheirAddress) {
    const std::string wrong_token =
        head("POST", "Authorization: Bearer " + std::string(64, '0') + "\r\n\r\n");
    struct Attack {
        const char* name;
        size_t programs;
        size_t connections;
        std::string request;
    };
    // Both more than one address may hold of the endpoint's strangers.
    const Attack attacks[] = {
        {"36 connections refused over keep-alive", 1, 36, wrong_token},
        {"four programs whose connections send nothing", 4, 32, ""},
    };
    const std::string request = head("POST", bearer() + "Connection: close\r\n\r\n");
    for (const auto& a : attacks) {
        SCOPED_TRACE(a.name);
        std::vector<std::unique_ptr<LimitsCrowd>> crowds;
        for (size_t i = 0; i < a.programs; ++i) {
            crowds.push_back(std::make_unique<LimitsCrowd>(port.port(), a.connections, a.request));
        }
        auto closed = [&] {
            size_t sum = 0;
            for (auto& crowd : crowds) sum += crowd->closed_by_server();
            return sum;
        };
        auto guard = std::chrono::steady_clock::now() + limits_hang_guard;
        while (closed() == 0 && std::chrono::steady_clock::now() < guard) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_GT(closed(), 0u) << "the crowd presses on the bounds";
        // Clients write their request a few milliseconds after connecting.
        for (auto delay : {2ms, 10ms}) {
            SCOPED_TRACE(delay.count());
            std::vector<std::string> answers(30);
            std::vector<std::thread> clients;
            for (size_t i = 0; i < answers.size(); ++i) {
                clients.emplace_back([&, i] {
                    LimitsConnection c(port.port());
                    std::this_thread::sleep_for(delay);
                    c.send(request);
                    answers[i] = c.read_to_end();
                });
            }
            for (auto& client : clients) client.join();
            for (const auto& answer : answers) EXPECT_EQ(limits_status(answer), 415) << answer;
        }
    }
}

TEST_F(EndpointLimits, AClientOpensAsManyConnectionsAtOnceAsTheTrustedPoolHolds) {
    // All connected before any sends: twice as many as the strangers' bound, four times one
    // address's.
    std::vector<std::unique_ptr<LimitsConnection>> connections;
    for (int i = 0; i < 128; ++i) {
        connections.push_back(std::make_unique<LimitsConnection>(port.port()));
        ASSERT_TRUE(connections.back()->connected());
    }
    // Common clients write a few milliseconds after connecting: time for the server to accept
    // what it takes in.
    std::this_thread::sleep_for(50ms);
    for (auto& c : connections) ASSERT_TRUE(c->send(head("POST", bearer() + "\r\n")));
    for (size_t i = 0; i < connections.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(limits_status(connections[i]->read_response()), 415);
    }
}

// Heads are given one second; each slow client sends a header line every 100 ms.
class EndpointSlowHeads : public EndpointLimits {
  protected:
    void SetUp() override {
        options.limits.request_timeout = 1s;
        options.limits.max_strangers_per_address = 64;
        options.limits.max_strangers = 128;
        EndpointLimits::SetUp();
    }
};

TEST_F(EndpointSlowHeads, SlowHeadsAreCutAtTheirDeadlineWhileRealRequestsAreAnswered) {
    std::vector<std::unique_ptr<LimitsConnection>> slow;
    for (int i = 0; i < 32; ++i) {
        slow.push_back(std::make_unique<LimitsConnection>(port.port()));
        ASSERT_TRUE(slow.back()->connected());
        slow.back()->send(head("POST"));
    }
    std::thread dribble([&] {
        auto guard = std::chrono::steady_clock::now() + limits_hang_guard;
        while (std::chrono::steady_clock::now() < guard) {
            size_t open = 0;
            for (auto& c : slow) {
                c->read_some();
                if (c->closed()) continue;
                ++open;
                c->send("X-Slow: 1\r\n");
            }
            if (open == 0) break;
            std::this_thread::sleep_for(100ms);
        }
    });
    // Several requests while the slow clients are all still sending.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(initialize(), 200);
    dribble.join();
    for (auto& c : slow) {
        EXPECT_TRUE(c->closed());
        EXPECT_EQ(limits_status(c->received()), 408) << c->received();
    }
}

// Room for eight connections, four of them from one address without a request being served.
class EndpointFewConnections : public EndpointLimits {
  protected:
    void SetUp() override {
        options.limits.max_strangers = 8;
        options.limits.max_strangers_per_address = 4;
        EndpointLimits::SetUp();
    }
};

TEST_F(EndpointFewConnections, ConnectionsThatSendNothingMakeRoomForARealRequest) {
    std::vector<std::unique_ptr<LimitsConnection>> idle;
    for (int i = 0; i < 20; ++i) {
        idle.push_back(std::make_unique<LimitsConnection>(port.port()));
        ASSERT_TRUE(idle.back()->connected());
    }
    EXPECT_EQ(initialize(), 200);
    EXPECT_EQ(initialize(), 200);
    // The oldest went first: of the twenty, the first sixteen were closed when the later ones
    // came (and one more for each initialize).
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        idle[static_cast<size_t>(i)]->read_to_end();
        EXPECT_TRUE(idle[static_cast<size_t>(i)]->closed());
        EXPECT_EQ(idle[static_cast<size_t>(i)]->received(), "");
    }
    idle.back()->read_some();
    EXPECT_FALSE(idle.back()->closed());
}

TEST_F(EndpointFewConnections, ConnectionsThatCarriedAnAcceptedRequestAreNeverClosedToMakeRoom) {
    // A head with the token and no body: the endpoint asks for JSON (415) and keeps the
    // connection open.
    const std::string accepted = head("POST", bearer() + "\r\n");
    const std::string wrong_token =
        head("POST", "Authorization: Bearer " + std::string(64, '0') + "\r\n\r\n");
    std::vector<std::unique_ptr<LimitsConnection>> trusted;
    for (int i = 0; i < 6; ++i) {
        trusted.push_back(std::make_unique<LimitsConnection>(port.port()));
        ASSERT_TRUE(trusted.back()->send(accepted));
        std::string response = trusted.back()->read_response();
        ASSERT_EQ(limits_status(response), 415) << response;
        EXPECT_THAT(response, ::testing::HasSubstr("\r\nKeep-Alive: timeout=120\r\n"));
    }
    // Far more strangers than their bounds, from the same address and from twenty others: some
    // send nothing, some are refused by the guard and stay open.
    std::vector<std::unique_ptr<LimitsConnection>> strangers;
    for (uint32_t i = 0; i < 60; ++i) {
        strangers.push_back(
            std::make_unique<LimitsConnection>(port.port(), INADDR_LOOPBACK + i % 21));
        ASSERT_TRUE(strangers.back()->connected());
        if (i % 3 == 0) {
            ASSERT_TRUE(strangers.back()->send(wrong_token));
            EXPECT_EQ(limits_status(strangers.back()->read_response()), 401);
        }
    }
    for (auto& c : trusted) {
        ASSERT_TRUE(c->send(accepted));
        std::string response = c->read_response();
        EXPECT_EQ(limits_status(response), 415) << response;
    }
    size_t closed = 0;
    for (auto& c : strangers) {
        c->read_some();
        closed += c->closed() ? 1 : 0;
    }
    // At most eight strangers are kept, whatever their address.
    EXPECT_GE(closed, strangers.size() - 8);
    EXPECT_EQ(initialize(), 200);
}

TEST_F(EndpointFewConnections, ANewConnectionFromAKnownAddressOutlastsStrangersFromOthers) {
    const std::string accepted = head("POST", bearer() + "\r\n");
    LimitsConnection known(port.port());
    ASSERT_TRUE(known.send(accepted));
    ASSERT_EQ(limits_status(known.read_response()), 415);
    // The client's next connection has not sent its head yet when twenty strangers from other
    // addresses arrive: it is the oldest stranger, yet they make room among themselves.
    LimitsConnection fresh(port.port());
    ASSERT_TRUE(fresh.connected());
    std::vector<std::unique_ptr<LimitsConnection>> others;
    for (uint32_t i = 0; i < 20; ++i) {
        others.push_back(std::make_unique<LimitsConnection>(port.port(), INADDR_LOOPBACK + 1 + i));
        ASSERT_TRUE(others.back()->connected());
    }
    ASSERT_TRUE(fresh.send(accepted));
    std::string response = fresh.read_response();
    EXPECT_EQ(limits_status(response), 415) << response;
    others.front()->read_to_end();
    EXPECT_TRUE(others.front()->closed());
}

// Room for two connections that carried an accepted request.
class EndpointFewTrusted : public EndpointLimits {
  protected:
    void SetUp() override {
        options.limits.max_trusted = 2;
        EndpointLimits::SetUp();
    }
};

TEST_F(EndpointFewTrusted, AFullTrustedPoolTurnsANewClientAwayAndKeepsItsOwn) {
    const std::string accepted = head("POST", bearer() + "\r\n");
    std::vector<std::unique_ptr<LimitsConnection>> trusted;
    for (int i = 0; i < 2; ++i) {
        trusted.push_back(std::make_unique<LimitsConnection>(port.port()));
        ASSERT_TRUE(trusted.back()->send(accepted));
        ASSERT_EQ(limits_status(trusted.back()->read_response()), 415);
    }
    std::string turned_away = exchange(accepted);
    EXPECT_EQ(limits_status(turned_away), 503) << turned_away;
    EXPECT_THAT(turned_away, ::testing::HasSubstr("\r\nRetry-After: 1\r\n"));
    EXPECT_THAT(turned_away, ::testing::HasSubstr("\r\nConnection: close\r\n"));
    // A client without the token still gets the guard's answer.
    EXPECT_EQ(limits_status(exchange(head("POST", "Connection: close\r\n\r\n"))), 401);
    for (auto& c : trusted) {
        ASSERT_TRUE(c->send(accepted));
        EXPECT_EQ(limits_status(c->read_response()), 415);
    }
    // Once one of them has gone, a new client gets in (a 503 means the close was not seen yet).
    trusted.pop_back();
    int status = 503;
    auto guard = std::chrono::steady_clock::now() + limits_hang_guard;
    while (status == 503 && std::chrono::steady_clock::now() < guard) {
        std::this_thread::sleep_for(10ms);
        status = limits_status(exchange(head("POST", bearer() + "Connection: close\r\n\r\n")));
    }
    EXPECT_EQ(status, 415);
}

TEST_F(EndpointFewTrusted, ANewClientWaitsForASlotAndANearlyFullPoolAsksForShortIdleTimes) {
    const std::string accepted = head("POST", bearer() + "\r\n");
    std::vector<std::unique_ptr<LimitsConnection>> trusted;
    std::vector<std::string> responses;
    for (int i = 0; i < 2; ++i) {
        trusted.push_back(std::make_unique<LimitsConnection>(port.port()));
        ASSERT_TRUE(trusted.back()->send(accepted));
        responses.push_back(trusted.back()->read_response());
        ASSERT_EQ(limits_status(responses.back()), 415) << responses.back();
    }
    // One of two is below three quarters of the pool; two of two are above.
    EXPECT_THAT(responses[0], ::testing::HasSubstr("\r\nKeep-Alive: timeout=120\r\n"));
    EXPECT_THAT(responses[1], ::testing::HasSubstr("\r\nKeep-Alive: timeout=3\r\n"));
    // The pool is full: the request waits until one of the two has gone.
    LimitsConnection waiting(port.port());
    ASSERT_TRUE(waiting.send(accepted));
    trusted.pop_back();
    std::string response = waiting.read_response();
    EXPECT_EQ(limits_status(response), 415) << response;
    EXPECT_THAT(response, ::testing::HasSubstr("\r\nKeep-Alive: timeout=3\r\n"));
}

TEST_F(EndpointLimits, EveryAnswerIsDatedAndOnlyHttp11ClientsAreToldToContinue) {
    const std::string ping = limits_ping(64);
    auto with_body = [&](std::string_view version, std::string_view extra) {
        return fmt::format(
            "POST /mcp HTTP/1.{}\r\nHost: 127.0.0.1:{}\r\n{}Content-Type: application/json\r\n"
            "{}Content-Length: {}\r\nConnection: close\r\n\r\n{}",
            version, port.port(), bearer(), extra, ping.size(), ping);
    };
    const std::string initialize_body =
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":)"
        R"("2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
    struct Case {
        const char* name;
        std::string request;
        int status;
        bool told_to_continue;
    };
    const Case cases[] = {
        {"refused by the guard", head("POST", "Connection: close\r\n\r\n"), 401, false},
        {"refused by the parser",
         fmt::format("GET /mcp HTTP/2.0\r\nHost: 127.0.0.1:{}\r\n\r\n", port.port()), 505, false},
        {"answered by a worker",
         head("POST", bearer() + "Content-Type: application/json\r\nConnection: close\r\n") +
             fmt::format("Content-Length: {}\r\n\r\n{}", initialize_body.size(), initialize_body),
         200, false},
        {"HTTP/1.1 expecting 100-continue", with_body("1", "Expect: 100-continue\r\n"), 400, true},
        {"HTTP/1.0 expecting 100-continue", with_body("0", "Expect: 100-continue\r\n"), 400, false},
    };
    const std::regex dated(
        "\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d "
        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d{4} "
        "\\d\\d:\\d\\d:\\d\\d GMT\r\n");
    constexpr std::string_view proceed = "HTTP/1.1 100 Continue\r\n\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string response = exchange(c.request);
        EXPECT_EQ(response.starts_with(proceed), c.told_to_continue) << response;
        if (response.starts_with(proceed)) response.erase(0, proceed.size());
        EXPECT_EQ(limits_status(response), c.status) << response;
        EXPECT_TRUE(std::regex_search(response.substr(0, response.find("\r\n\r\n") + 2), dated))
            << response;
    }
}

}  // namespace
}  // namespace qm::mcp
