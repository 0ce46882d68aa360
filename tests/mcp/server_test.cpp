/*
 * Covers the MCP server's on/off switch, its access token, its port and its start and stop, first
 * by direct calls and then through the page commands. A start takes the token from the store, or
 * creates one and stores it, and keeps it as the live token that later reads return. A failed
 * start is not thrown or returned but shows up in the status, as the state "error" with a text.
 * The direct tests use a fake store that counts calls and can be told to fail, while the command
 * tests use the file store and check the files it leaves. Every test gets its own directory, and
 * each one that starts a server also gets its own port.
 */
#include "mcp/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "commands/dispatcher.h"
#include "runtime.h"

#include "support/matchers.h"
#include "support/mcp_fixture.h"
#include "support/recording_sink.h"
#include "support/test_db.h"

namespace qm::mcp {
namespace {

using qm::testing::FakeTokenStore;
using qm::testing::free_port;
using qm::testing::IsError;
using qm::testing::ScopedEnv;
using qm::testing::ScopedMcpPort;
using qm::testing::TempDir;

using qm::testing::read_file;

// A server over a fresh database, listening (when started) on a free port of its own.
struct Running {
    // The same store object that the server holds, so a test can change what it returns or make it
    // fail between two starts.
    std::shared_ptr<McpTokenStore> store;
    // Declared before the server because the settings path lies in this directory. Members are
    // destroyed in reverse order, so the server goes before the runtime, the sink, the state, the
    // port and the directory.
    TempDir temp;
    ScopedMcpPort port{free_port()};
    state::AppState state{qm::testing::fresh_db()};
    qm::testing::RecordingSink sink;
    runtime::Runtime runtime{2, 2};
    McpServer server;
    // Holds the state, sink and runtime declared above and is what each start is given, so it has
    // to come after them.
    AppHandle app{state, sink, runtime};

    // Members are initialized in the order of their declaration, not in the order of this list.
    // `store` comes before `server`, so the pointer is copied before it is moved from.
    explicit Running(std::shared_ptr<McpTokenStore> token_store)
        : store(token_store), server(std::move(token_store), temp.path() / settings_file_name) {}
};

TEST(LoadConfig, OnlyABooleanEnabledInOneObjectCountsAsOn) {
    struct Case {
        const char* name;
        std::optional<std::string> content;
        bool expected;
    };
    // Whatever is not exactly one object with a boolean `enabled` reads as off. The result is a
    // plain bool, so a damaged file looks the same to the caller as a missing one.
    const Case cases[] = {
        {"missing file", std::nullopt, false},
        {"on", R"({"enabled":true})", true},
        {"on with another key", R"({ "other": [1], "enabled": true })", true},
        {"off", R"({"enabled":false})", false},
        {"empty object", "{}", false},
        {"text value", R"({"enabled":"true"})", false},
        {"text after the object", R"({"enabled":true} x)", false},
        {"repeated key", R"({"enabled":true,"enabled":true})", false},
        {"array form", "[true]", false},
        {"not JSON", "enabled", false},
        {"empty file", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        auto path = temp.path() / settings_file_name;
        // With nullopt no file is made, while "" makes an empty one. The stream is a temporary
        // that ends with this statement, so the text is on disk before load_config reads it.
        if (c.content) std::ofstream(path) << *c.content;
        EXPECT_EQ(load_config(path), c.expected);
    }
    TempDir temp;
    // The path exists but is a directory, which also reads as off rather than as an error.
    EXPECT_FALSE(load_config(temp.path()));
}

TEST(McpServer, CreatedWithNothingLoadedAndTouchingNothing) {
    auto store = std::make_shared<FakeTokenStore>();
    // The directory does not exist, and construction still succeeds, because the path is only
    // remembered here.
    McpServer server(store, "/nonexistent/mcp-settings.json");
    EXPECT_EQ(server.settings_path(), "/nonexistent/mcp-settings.json");
    EXPECT_EQ(server.token_store(), store);
    EXPECT_EQ(server.last_error(), std::nullopt);
    EXPECT_EQ(server.live_token(), "");
    EXPECT_EQ(server.last_request_at(), std::nullopt);
    // Neither construction nor the getters above went to the store: live_token returns the loaded
    // copy, which is empty until a token has been loaded or rotated.
    EXPECT_EQ(store->gets + store->sets, 0);
}

TEST(McpServer, StartLoadsTheStoredTokenOrCreatesOne) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        bool creates;
    };
    // An empty stored text counts as no token. Otherwise the server would run with an empty one.
    const Case cases[] = {
        {"stored", "a1b2", false},
        {"none stored", std::nullopt, true},
        {"empty stored", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_shared<FakeTokenStore>();
        store->stored = c.stored;
        Running r(store);
        r.server.start(r.app);
        EXPECT_EQ(r.server.status().state, "running");
        // A token that was found is not written back, and a created one is written exactly once.
        EXPECT_EQ(store->sets, c.creates ? 1 : 0);
        ASSERT_TRUE(store->stored.has_value());
        EXPECT_EQ(r.server.live_token(), *store->stored);
        if (c.creates) {
            EXPECT_THAT(r.server.live_token(), ::testing::MatchesRegex("[0-9a-f]{64}"));
        }
        // A second start while running changes nothing.
        r.server.start(r.app);
        // The second start returns before it reads the store, so the count is still the 1 of the
        // first start. This holds for a created token as well, since it is not read back.
        EXPECT_EQ(store->gets, 1);
    }
}

TEST(McpServer, TokenFailuresAreTheStatusErrorAndKeepTheLiveToken) {
    auto store = std::make_shared<FakeTokenStore>();
    store->stored = "good";
    Running r(store);
    r.server.start(r.app);
    ASSERT_EQ(r.server.live_token(), "good");
    // Needed because a start while running does nothing, so the failing read below would not be
    // reached.
    r.server.stop();

    store->get_error = AppError::storage("Failed to read MCP token: locked");
    r.server.start(r.app);
    McpStatusDto status = r.server.status();
    EXPECT_EQ(status.state, "error");
    // The text is built in layers: start adds "Could not load the access token: ", the error's
    // kind adds "Storage error: ", and the store's own message comes last.
    EXPECT_EQ(status.error,
              "Could not load the access token: Storage error: Failed to read MCP token: locked");
    EXPECT_EQ(r.server.live_token(), "good");

    // With the read working and nothing stored, the failure moves to the second step: a new token
    // is made, and storing it is refused. The refused token must not become the live one.
    store->get_error.reset();
    store->stored.reset();
    store->set_error = AppError::storage("Failed to store MCP token: denied");
    // Called directly, the load returns the store's error without the text that start puts before
    // it in the status.
    EXPECT_THAT(r.server.load_live_token(),
                IsError(ErrorKind::StorageError, "Failed to store MCP token: denied"));
    // No stop is needed after a failed start. The error changes from the read failure to the write
    // failure, which shows that this start tried again.
    r.server.start(r.app);
    EXPECT_EQ(r.server.status().error,
              "Could not load the access token: Storage error: Failed to store MCP token: denied");
    EXPECT_EQ(r.server.live_token(), "good");
    // Stopping also leaves the error state, even though no server was running.
    r.server.stop();
    EXPECT_EQ(r.server.status().state, "off");
}

TEST(McpServer, RotationReplacesTheStoredAndTheLiveTokenOrNothing) {
    auto store = std::make_shared<FakeTokenStore>();
    Running r(store);
    // Rotation does not need a running server, and it gives the new token to the store and to the
    // live copy in one call.
    auto rotated = r.server.rotate_token();
    ASSERT_TRUE(rotated.has_value());
    EXPECT_THAT(*rotated, ::testing::MatchesRegex("[0-9a-f]{64}"));
    EXPECT_EQ(store->stored, *rotated);
    EXPECT_EQ(r.server.live_token(), *rotated);
    // While off, the next start uses the rotated token.
    r.server.start(r.app);
    EXPECT_EQ(r.server.live_token(), *rotated);

    store->set_error = AppError::storage("Failed to store MCP token: denied");
    EXPECT_THAT(r.server.rotate_token(),
                IsError(ErrorKind::StorageError, "Failed to store MCP token: denied"));
    // The store is written before the live copy changes, so after a refused write both still hold
    // the previous token.
    EXPECT_EQ(r.server.live_token(), *rotated);
}

TEST(McpPort, ByServiceModeThenEnvironment) {
    struct Case {
        const char* name;
        std::optional<std::string> mode;
        std::optional<std::string> env;
        std::optional<std::string> test_port;
        uint16_t expected;
    };
    // The service mode is looked at before the environment, and the override counts only in the
    // test mode. The override must be a number as a whole: "40001x" is not cut down to 40001 but
    // falls back to 37543.
    const Case cases[] = {
        {"production", std::nullopt, std::nullopt, std::nullopt, 37541},
        {"dev", std::nullopt, "dev", std::nullopt, 37542},
        {"test mode wins over dev", "codex-test", "dev", std::nullopt, 37543},
        {"test port override", "codex-test", std::nullopt, "40001", 40001},
        {"override outside the test mode is ignored", std::nullopt, std::nullopt, "40001", 37541},
        {"unreadable override", "codex-test", std::nullopt, "40001x", 37543},
        {"other mode", "codex", std::nullopt, std::nullopt, 37541},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All three variables are set up for every row, also where the row has nullopt, so the
        // result does not depend on the environment the tests run in.
        ScopedEnv mode("QUILLMARSH_SERVICE_MODE", c.mode);
        ScopedEnv env("QUILLMARSH_ENV", c.env);
        ScopedEnv port_env(test_port_variable, c.test_port);
        EXPECT_EQ(port(), c.expected);
    }
}

TEST(SaveConfig, WritesTheSwitchCompactlyThroughATemporaryFile) {
    TempDir temp;
    auto path = temp.path() / settings_file_name;
    ASSERT_THAT(save_config(path, true), qm::testing::IsOk());
    EXPECT_EQ(read_file(path), R"({"enabled":true})");
    ASSERT_THAT(save_config(path, false), qm::testing::IsOk());
    EXPECT_EQ(read_file(path), R"({"enabled":false})");
    // The temporary file has become the settings file, so none is left beside it.
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "mcp-settings.json.tmp"));
    struct stat info {};
    ::stat(path.c_str(), &info);
    // st_mode also holds the file type, so the mask keeps just the permission bits. 0600 lets the
    // owner alone read and write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The parent directory is not created on the way, and the message is the system's reason
    // without the path.
    EXPECT_THAT(save_config(temp.path() / "missing" / settings_file_name, true),
                IsError(ErrorKind::StorageError, "No such file or directory"));
}

// The four page commands, as the window calls them, with the file store of the test mode.
class McpCommands : public ::testing::Test {
  protected:
    // Returns the parsed reply of a command that is expected to succeed. An unknown name or a
    // refused command is recorded as a failure, but the test goes on, because the fatal ASSERT
    // macros cannot be used in a function that returns a value.
    nlohmann::json call(const std::string& name, const std::string& args = "{}") {
        auto reply = commands::invoke(context, name, nlohmann::json::parse(args));
        if (!reply) {
            ADD_FAILURE() << "unknown command " << name;
            return nullptr;
        }
        EXPECT_TRUE(reply->ok) << name << ": " << reply->json;
        return nlohmann::json::parse(reply->json);
    }

    TempDir temp;
    ScopedMcpPort port{free_port()};
    std::shared_ptr<FileTokenStore> store =
        std::make_shared<FileTokenStore>(temp.path() / token_file_name);
    state::AppState state{qm::testing::fresh_db()};
    qm::testing::RecordingSink sink;
    runtime::Runtime runtime{2, 2};
    McpServer server{store, temp.path() / settings_file_name};
    // Points to the server and the runtime above, so it must stay after them. The commands
    // therefore act on the same server that the tests inspect directly.
    commands::Context context{state, sink, &server, nullptr, &runtime};
};

TEST_F(McpCommands, SwitchingOnAndOffThroughTheSettingsFile) {
    std::string url = fmt::format("http://127.0.0.1:{}/mcp", port.port());
    // The doubled braces are how fmt writes a literal brace, and the single pairs are filled with
    // the port and the URL. The whole object is compared, so an added or missing key fails too.
    EXPECT_EQ(call("mcp_status"),
              nlohmann::json::parse(
                  fmt::format(R"({{"enabled":false,"state":"off","port":{},)"
                              R"("endpoint_url":"{}","error":null,"last_request_at":null}})",
                              port.port(), url)));
    // Asking for the token does not create one: before the first start the answer is JSON null.
    EXPECT_EQ(call("mcp_get_token"), nullptr);

    auto on = call("mcp_set_enabled", R"({"enabled":true})");
    EXPECT_EQ(read_file(temp.path() / settings_file_name), R"({"enabled":true})");
    EXPECT_EQ(on["enabled"], true);
    EXPECT_EQ(on["state"], "running");
    EXPECT_EQ(on["endpoint_url"], url);
    // The token file did not exist before, so it was the start caused by the switch that created
    // it.
    std::string token = read_file(temp.path() / token_file_name);
    EXPECT_THAT(token, ::testing::MatchesRegex("[0-9a-f]{64}"));
    struct stat info {};
    ::stat((temp.path() / token_file_name).c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(call("mcp_get_token"), token);

    // On again while running: the file is written, nothing else happens.
    EXPECT_EQ(call("mcp_set_enabled", R"({"enabled":true})")["state"], "running");
    EXPECT_EQ(read_file(temp.path() / token_file_name), token);

    auto rotated = call("mcp_rotate_token");
    EXPECT_NE(rotated, token);
    EXPECT_EQ(call("mcp_get_token"), rotated);
    // The rotation reached the running server as well as the file, without a restart.
    EXPECT_EQ(server.live_token(), rotated);

    auto off = call("mcp_set_enabled", R"({"enabled":false})");
    EXPECT_EQ(read_file(temp.path() / settings_file_name), R"({"enabled":false})");
    EXPECT_EQ(off["state"], "off");
    EXPECT_EQ(off["enabled"], false);
}

TEST_F(McpCommands, ABusyPortIsAnErrorUntilSwitchedOff) {
    // Occupies the server's port with a listening socket, so that the server's own attempt to bind
    // it fails.
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port.port());
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);

    auto on = call("mcp_set_enabled", R"({"enabled":true})");
    // The switch and the state are separate: the setting stays on although the server could not
    // start.
    EXPECT_EQ(on["enabled"], true);
    EXPECT_EQ(on["state"], "error");
    EXPECT_EQ(on["error"],
              fmt::format("Port {} is unavailable: Address already in use", port.port()));
    // The error is kept, and asking for the status neither clears it nor tries again.
    EXPECT_EQ(call("mcp_status"), on);

    // Switching off clears the error while the port is still taken.
    auto off = call("mcp_set_enabled", R"({"enabled":false})");
    EXPECT_EQ(off["state"], "off");
    EXPECT_EQ(off["error"], nullptr);

    ::close(holder);
    // The holder never accepted a connection, so closing it frees the port at once and the same
    // command now succeeds.
    EXPECT_EQ(call("mcp_set_enabled", R"({"enabled":true})")["state"], "running");
}

TEST_F(McpCommands, AMissingSwitchIsRefusedBeforeAnythingChanges) {
    // Invoked directly, since call() would record the expected refusal as a failure. The reply's
    // JSON is a plain string here, not an object.
    auto reply = commands::invoke(context, "mcp_set_enabled", nlohmann::json::object());
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(nlohmann::json::parse(reply->json),
              "invalid args `enabled` for command `mcp_set_enabled`: command mcp_set_enabled "
              "missing required key enabled");
    EXPECT_FALSE(std::filesystem::exists(temp.path() / settings_file_name));
    EXPECT_EQ(call("mcp_status")["state"], "off");
}

}  // namespace
}  // namespace qm::mcp
