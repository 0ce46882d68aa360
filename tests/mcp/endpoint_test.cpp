/*
 * Starts a real server on a loopback port and checks over HTTP how it refuses, answers and stops.
 * The fixture seeds a database, stores a token, hands over the options and then starts the server;
 * the tests send their requests through one shared client and read replies to calls as event
 * streams. Sessions tie the requests together: initialize yields an id in a response header, and
 * later messages send it back beside the bearer token. The slow variant shortens the time limits
 * before the server starts and holds the database lock to keep a tool call pending.
 */
#include "mcp/endpoint.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "mcp/server.h"
#include "runtime.h"
#include "support/mcp_fixture.h"
#include "support/recording_sink.h"
#include "support/seed.h"

namespace qm::mcp {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using qm::testing::FakeTokenStore;

// Has 64 characters. The guard cases build their near misses from it by adding or dropping a
// single character, so a comparison that stops early or ignores the length would show up.
constexpr const char* stored_token =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The text of one HTTP exchange written by hand, for requests no client library sends.
std::string raw_exchange(uint16_t port, const std::string& request) {
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    (void)::write(sock, request.data(), request.size());
    std::string response;
    char buffer[4096];
    // Reads until the peer closes the connection, so the request has to ask for `Connection:
    // close`; on a connection kept alive this loop would go on waiting after the full response.
    for (ssize_t got; (got = ::read(sock, buffer, sizeof buffer)) > 0;) {
        response.append(buffer, static_cast<size_t>(got));
    }
    ::close(sock);
    return response;
}

// The JSON-RPC message of a one-event stream.
json event_message(const std::string& body) {
    // Keep-alive comments may come before the event, so the search is for the first data line and
    // not for the start of the body. In ": keep-alive\n\ndata: {}\n\n" the marker is found at 14
    // and the line ends at 22; skipping the 6 characters of the marker leaves 22 - 14 - 6 = 2
    // characters, "{}". A body without a data line gives a JSON null.
    auto at = body.find("data: ");
    if (at == std::string::npos) return nullptr;
    auto end = body.find('\n', at);
    return json::parse(body.substr(at + 6, end - at - 6));
}

// A running server over a fresh database with one ledger, its stored token `stored_token`.
class Endpoint : public ::testing::Test {
  protected:
    void SetUp() override {
        {
            // The inner scope gives the lock back before the server starts; tool calls need the
            // same lock, and holding it on would block them.
            auto lock = state.lock();
            qm::testing::seed_ledger(lock->db(), "L");
        }
        store->stored = stored_token;
        // The options go in before start. A test that changes them later stops the server, sets
        // them again and starts it once more.
        server.set_endpoint_options(options);
        server.start(app);
        // A fatal failure in SetUp keeps the test body from running, so a server that did not
        // start is reported here with its own error and not as a row of failed requests.
        ASSERT_EQ(server.status().state, "running") << server.status().error.value_or("");
    }

    // The default is the token in force after SetUp; the rotation test passes the new one instead.
    httplib::Headers headers(std::string bearer = stored_token) const {
        return {{"Authorization", "Bearer " + bearer}};
    }

    // Headers is a multimap, so `extra` adds to the authorization header and cannot replace it. A
    // request with another token or with none has to go through `client` directly.
    httplib::Result post(const json& message, httplib::Headers extra = {}) {
        httplib::Headers all = headers();
        all.insert(extra.begin(), extra.end());
        return client.Post("/mcp", all, message.dump(), "application/json");
    }

    // A session's id after a successful initialize.
    std::string initialize(const std::string& version = "2025-06-18") {
        auto res = post({{"jsonrpc", "2.0"},
                         {"id", 0},
                         {"method", "initialize"},
                         {"params",
                          {{"protocolVersion", version},
                           {"capabilities", json::object()},
                           {"clientInfo", {{"name", "test"}, {"version", "1"}}}}}});
        // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that
        // returns a value. Without a response the caller gets an empty id.
        EXPECT_TRUE(res && res->status == 200);
        return res ? res->get_header_value("Mcp-Session-Id") : std::string();
    }

    // For messages that are answered with a stream: status 200 and the event-stream type are part
    // of the check. Notifications, refused requests and unknown sessions are answered differently
    // and go through `post`. A failed exchange returns a JSON null.
    json call(const std::string& session, json message) {
        auto res = post(message, {{"Mcp-Session-Id", session}});
        if (!res) return nullptr;
        EXPECT_EQ(res->status, 200) << res->body;
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/event-stream");
        return event_message(res->body);
    }

    // Kept as a member so that a derived fixture can change it before Endpoint::SetUp passes it to
    // the server.
    EndpointOptions options;
    // Declared before `client`, whose initializer reads the port. The order below matters for the
    // end of a test too: members are destroyed in reverse, so the server goes before the runtime,
    // the sink and the state.
    qm::testing::ScopedMcpPort port{qm::testing::free_port()};
    std::shared_ptr<FakeTokenStore> store = std::make_shared<FakeTokenStore>();
    state::AppState state{qm::testing::fresh_db()};
    qm::testing::RecordingSink sink;
    runtime::Runtime runtime{2, 2};
    McpServer server{store, "/nonexistent/mcp-settings.json"};
    AppHandle app{state, sink, runtime};
    httplib::Client client{"127.0.0.1", port.port()};
};

// The rows show which check wins when a request breaks several rules. A wrong host with an origin
// and no token gets 400, so the host comes first; an origin is refused with 403 even beside the
// right token.
TEST_F(Endpoint, TheGuardRefusesInItsOrderAndRecordsOnlyAcceptedRequests) {
    std::string host = fmt::format("127.0.0.1:{}", port.port());
    struct Case {
        const char* name;
        httplib::Headers headers;
        int status;
        std::string body;
    };
    const std::string right = std::string("Bearer ") + stored_token;
    // Rows that set no Host rely on the client library to fill in the correct one, so they fail on
    // the origin or the token alone. The 401 rows expect an empty body: the answer doesn't tell
    // what was wrong with the token.
    const Case cases[] = {
        {"localhost",
         {{"Host", fmt::format("localhost:{}", port.port())}, {"Authorization", right}},
         400,
         "invalid host"},
        {"no port", {{"Host", "127.0.0.1"}, {"Authorization", right}}, 400, "invalid host"},
        {"two hosts",
         {{"Host", host}, {"Host", host}, {"Authorization", right}},
         400,
         "invalid host"},
        {"origin and a wrong host",
         {{"Host", "evil:1"}, {"Origin", "https://a.example"}},
         400,
         "invalid host"},
        {"origin",
         {{"Origin", "null"}, {"Authorization", right}},
         403,
         "browser origins are not allowed"},
        {"no token", {}, 401, ""},
        {"lower-case scheme", {{"Authorization", std::string("bearer ") + stored_token}}, 401, ""},
        {"two spaces", {{"Authorization", std::string("Bearer  ") + stored_token}}, 401, ""},
        {"scheme alone", {{"Authorization", "Bearer "}}, 401, ""},
        {"one byte more", {{"Authorization", right + "0"}}, 401, ""},
        {"one byte less", {{"Authorization", right.substr(0, right.size() - 1)}}, 401, ""},
        {"other scheme", {{"Authorization", std::string("Basic ") + stored_token}}, 401, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto res = client.Post("/mcp", c.headers, "{}", "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->body, c.body);
        if (c.status == 401) {
            EXPECT_EQ(res->get_header_value("WWW-Authenticate"), "Bearer");
        }
    }
    // The client library would add a Host header by itself, so a request without one is written by
    // hand.
    std::string missing_host = raw_exchange(
        port.port(), fmt::format("POST /mcp HTTP/1.1\r\nAuthorization: {}\r\nContent-Length: 0\r\n"
                                 "Connection: close\r\n\r\n",
                                 right));
    EXPECT_THAT(missing_host, ::testing::StartsWith("HTTP/1.1 400"));
    EXPECT_THAT(missing_host, ::testing::EndsWith("invalid host"));
    // None of the refusals so far has left a time behind.
    EXPECT_EQ(server.last_request_at(), std::nullopt);

    // What the server makes of "{}" does not matter here, as long as the guard lets it through:
    // that alone has to set the time.
    auto accepted = client.Post("/mcp", headers(), "{}", "application/json");
    ASSERT_TRUE(accepted);
    EXPECT_NE(accepted->status, 401);
    auto first = server.last_request_at();
    ASSERT_TRUE(first.has_value());
    EXPECT_THAT(*first, ::testing::MatchesRegex(
                            "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z"));
    EXPECT_EQ(server.status().last_request_at, first);
    // The recorded time has millisecond steps. Without the pause a refused request could fall into
    // the same millisecond, and recording it by mistake would go unnoticed.
    std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(client.Post("/mcp", {}, "{}", "application/json"));
    EXPECT_EQ(server.last_request_at(), first);
}

TEST_F(Endpoint, BodiesAreCappedAfterTheGuardAndOtherPathsAreNotFound) {
    // Builds a valid ping of exactly `size` bytes. The fixed text takes 57 + 3 = 60 bytes, so
    // 65536 needs 65476 filler characters. A size below 60 would wrap around in the unsigned
    // subtraction.
    auto padded = [](size_t size) {
        std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")";
        std::string tail = R"("}})";
        body.append(size - body.size() - tail.size(), 'x');
        return body + tail;
    };
    // At the cap the body is read: the 400 complains about the missing session, which comes after
    // the size check. One byte more gives 413.
    auto read = client.Post("/mcp", headers(), padded(65536), "application/json");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, 400);
    EXPECT_THAT(read->body, ::testing::HasSubstr("Mcp-Session-Id header is required"));
    auto capped = client.Post("/mcp", headers(), padded(65537), "application/json");
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->status, 413);
    EXPECT_EQ(capped->body, "Payload Too Large: request body exceeds 65536 bytes");
    // Too large and without a token at once: 401 shows that the guard answers before the cap does.
    auto anonymous = client.Post("/mcp", {}, padded(65537), "application/json");
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->status, 401);

    // The guard comes before routing as well, so a caller without a token can't learn which paths
    // exist.
    EXPECT_EQ(client.Get("/other")->status, 401);
    EXPECT_EQ(client.Get("/other", headers())->status, 404);
    EXPECT_EQ(client.Get("/mcp", headers())->status, 405);
}

TEST_F(Endpoint, SessionsCarryTheProtocol) {
    auto answer = post({{"jsonrpc", "2.0"},
                        {"id", 7},
                        {"method", "initialize"},
                        {"params", {{"protocolVersion", "2025-03-26"}}}});
    ASSERT_TRUE(answer);
    std::string session = answer->get_header_value("Mcp-Session-Id");
    EXPECT_THAT(session, ::testing::MatchesRegex("[0-9a-f]{64}"));
    json init = event_message(answer->body);
    EXPECT_EQ(init["id"], 7);
    EXPECT_EQ(init["result"]["protocolVersion"], "2025-03-26");
    EXPECT_EQ(init["result"]["capabilities"], json::parse(R"({"tools":{}})"));
    EXPECT_EQ(init["result"]["serverInfo"],
              json::parse(R"({"name":"quillmarsh","version":"0.3.3"})"));
    // Pins the length of the instructions; an edit to that text that changes its length has to
    // change this number too.
    EXPECT_EQ(init["result"]["instructions"].get<std::string>().size(), 7092u);
    // An unknown protocol version is not refused: initialize still answers 200 and opens a second
    // session, which is used again at the end.
    std::string other = initialize("1999-01-01");
    EXPECT_NE(other, session);

    auto later = [&](const std::string& id, json message) { return call(id, std::move(message)); };
    EXPECT_EQ(later(session, {{"jsonrpc", "2.0"}, {"id", "p"}, {"method", "ping"}}),
              json::parse(R"({"id":"p","jsonrpc":"2.0","result":{}})"));
    json listed = later(session, {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}});
    EXPECT_EQ(listed["result"]["tools"].size(), 16u);
    // Leaves out `arguments`, which is allowed. The tool's answer is JSON carried as a string
    // within the text content, hence the escaped quotes.
    json ledgers = later(session, {{"jsonrpc", "2.0"},
                                   {"id", 3},
                                   {"method", "tools/call"},
                                   {"params", {{"name", "list_ledgers"}}}});
    EXPECT_EQ(ledgers["result"], json::parse(R"({"content":[{"type":"text",
        "text":"[{\"currency\":\"USD\",\"id\":\"L\",\"minor_unit\":2,\"name\":\"Home\"}]"}],
        "isError":false})"));
    json unknown = later(session, {{"jsonrpc", "2.0"},
                                   {"id", 4},
                                   {"method", "tools/call"},
                                   {"params", {{"name", "nope"}, {"arguments", json::object()}}}});
    // An unknown tool is a normal result marked as an error, while the malformed params below are
    // JSON-RPC errors.
    EXPECT_EQ(unknown["result"]["isError"], true);
    EXPECT_EQ(unknown["result"]["structuredContent"]["code"], "unknown_tool");
    for (const json& params :
         {json{{"name", 5}}, json{{"name", "list_ledgers"}, {"arguments", 1}}, json::array()}) {
        SCOPED_TRACE(params.dump());
        json refused = later(
            session, {{"jsonrpc", "2.0"}, {"id", 5}, {"method", "tools/call"}, {"params", params}});
        EXPECT_EQ(refused["error"]["code"], -32602);
    }
    EXPECT_EQ(later(session,
                    {{"jsonrpc", "2.0"}, {"id", 6}, {"method", "resources/list"}})["error"]["code"],
              -32601);

    // A message without an id gets 202 and no body, so there is no event to parse.
    auto notified = post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}},
                         {{"Mcp-Session-Id", session}});
    EXPECT_EQ(notified->status, 202);
    EXPECT_EQ(notified->body, "");
    // The ping inside is valid and the session is known, so the refusal is for the array itself.
    auto batch = post(json::array({{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}}),
                      {{"Mcp-Session-Id", session}});
    EXPECT_EQ(batch->status, 400);
    EXPECT_EQ(json::parse(batch->body)["error"]["code"], -32600);
    // A missing session header is a bad request, an unknown id is not found.
    EXPECT_EQ(post({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}})->status, 400);
    EXPECT_EQ(
        post({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}, {{"Mcp-Session-Id", "unknown"}})
            ->status,
        404);

    httplib::Headers end = headers();
    end.emplace("Mcp-Session-Id", session);
    // The first delete ends the session; from then on its id is as unknown as one that never
    // existed. The other session still answers.
    EXPECT_EQ(client.Delete("/mcp", end)->status, 200);
    EXPECT_EQ(client.Delete("/mcp", end)->status, 404);
    EXPECT_EQ(
        post({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}, {{"Mcp-Session-Id", session}})
            ->status,
        404);
    EXPECT_EQ(call(other, {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}})["result"],
              json::object());
}

TEST_F(Endpoint, ARotatedTokenIsInForceFromTheNextRequest) {
    std::string session = initialize();
    auto rotated = server.rotate_token();
    ASSERT_TRUE(rotated.has_value());
    json ping = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}};
    // An open session does not keep the old token valid. With the new token the same session goes
    // on working, so rotation does not end it.
    EXPECT_EQ(post(ping, {{"Mcp-Session-Id", session}})->status, 401);
    httplib::Headers fresh = headers(*rotated);
    fresh.emplace("Mcp-Session-Id", session);
    EXPECT_EQ(client.Post("/mcp", fresh, ping.dump(), "application/json")->status, 200);
}

// The call waits for the database lock the test holds: the stream stays open with its tool
// call pending, past the shortened bound, and stop still returns promptly.
class SlowEndpoint : public Endpoint {
  protected:
    void SetUp() override {
        // Set before the base SetUp, which hands the options to the server. The keep-alive
        // interval is shorter than the timeout, so a comment reaches the stream before the timeout
        // answer does.
        options.call_timeout = 300ms;
        options.keep_alive = 100ms;
        Endpoint::SetUp();
    }
};

TEST_F(SlowEndpoint, AToolPastItsBoundAnswersTimeoutAndStopEndsOpenStreams) {
    std::string session = initialize();
    json list = {{"jsonrpc", "2.0"},
                 {"id", 9},
                 {"method", "tools/call"},
                 {"params", {{"name", "list_ledgers"}}}};
    {
        // Held to the end of the block, across both halves of the test, so neither call can finish
        // by getting its data.
        auto held = state.lock();
        auto res = post(list, {{"Mcp-Session-Id", session}});
        ASSERT_TRUE(res);
        EXPECT_THAT(res->body, ::testing::HasSubstr(": keep-alive\n\n"));
        json answer = event_message(res->body);
        EXPECT_EQ(answer["result"]["isError"], true);
        EXPECT_EQ(answer["result"]["structuredContent"]["code"], "timeout");

        // With a bound of an hour the second call can't end by timeout during the test; only stop
        // can end its stream.
        options.call_timeout = std::chrono::hours(1);
        server.stop();
        server.set_endpoint_options(options);
        server.start(app);
        session = initialize();
        std::thread open_stream([&] { post(list, {{"Mcp-Session-Id", session}}); });
        // Gives the request time to open its stream. A stop that waited for the call instead
        // would take the hour of its bound, far past the test's time limit.
        std::this_thread::sleep_for(200ms);
        server.stop();
        // Joined while the lock is still held: the post returns because stop closed its stream,
        // not because the tool got its turn. The thread also uses `session` and `list` by
        // reference, so it has to end before they do.
        open_stream.join();
    }
    EXPECT_EQ(server.status().state, "off");
}

}  // namespace
}  // namespace qm::mcp
