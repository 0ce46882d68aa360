#include "mcp/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "support/matchers.h"
#include "support/test_db.h"

namespace qm::mcp {
namespace {

using qm::testing::IsError;
using qm::testing::TempDir;

// A store in memory that counts its calls and can be told to fail either operation.
class FakeTokenStore final : public McpTokenStore {
  public:
    Result<std::optional<std::string>> get() override {
        ++gets;
        if (get_error) return fail(*get_error);
        return stored;
    }
    Result<void> set(std::string_view token) override {
        ++sets;
        if (set_error) return fail(*set_error);
        stored = std::string(token);
        return {};
    }

    std::optional<std::string> stored;
    std::optional<AppError> get_error;
    std::optional<AppError> set_error;
    int gets = 0;
    int sets = 0;
};

TEST(LoadConfig, OnlyABooleanEnabledInOneObjectCountsAsOn) {
    struct Case {
        const char* name;
        std::optional<std::string> content;
        bool expected;
    };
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
        if (c.content) std::ofstream(path) << *c.content;
        EXPECT_EQ(load_config(path), c.expected);
    }
    TempDir temp;
    EXPECT_FALSE(load_config(temp.path()));
}

TEST(McpServer, CreatedWithNothingLoadedAndTouchingNothing) {
    auto store = std::make_shared<FakeTokenStore>();
    McpServer server(store, "/nonexistent/mcp-settings.json");
    EXPECT_EQ(server.settings_path(), "/nonexistent/mcp-settings.json");
    EXPECT_EQ(server.token_store(), store);
    EXPECT_EQ(server.last_error(), std::nullopt);
    EXPECT_EQ(server.live_token(), "");
    EXPECT_EQ(server.last_request_at(), std::nullopt);
    EXPECT_EQ(store->gets + store->sets, 0);
}

TEST(McpServer, StartLoadsTheStoredTokenOrCreatesOne) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        bool creates;
    };
    const Case cases[] = {
        {"stored", "a1b2", false},
        {"none stored", std::nullopt, true},
        {"empty stored", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_shared<FakeTokenStore>();
        store->stored = c.stored;
        McpServer server(store, "mcp-settings.json");
        server.start();
        EXPECT_EQ(server.last_error(), endpoint_unavailable_message);
        EXPECT_EQ(store->sets, c.creates ? 1 : 0);
        ASSERT_TRUE(store->stored.has_value());
        EXPECT_EQ(server.live_token(), *store->stored);
        if (c.creates) {
            EXPECT_THAT(server.live_token(), ::testing::MatchesRegex("[0-9a-f]{64}"));
        }
    }
}

TEST(McpServer, StartWithAFileStoreKeepsTheTokenAcrossStarts) {
    TempDir temp;
    auto store = std::make_shared<FileTokenStore>(temp.path() / "mcp-token");
    McpServer server(store, temp.path() / settings_file_name);
    server.start();
    std::string first = server.live_token();
    auto on_disk = store->get();
    ASSERT_TRUE(on_disk.has_value());
    EXPECT_EQ(*on_disk, first);

    McpServer next_launch(store, temp.path() / settings_file_name);
    next_launch.start();
    EXPECT_EQ(next_launch.live_token(), first);
}

TEST(McpServer, TokenFailuresAreRecordedAsTheLastErrorAndKeepTheLiveToken) {
    auto store = std::make_shared<FakeTokenStore>();
    store->stored = "good";
    McpServer server(store, "mcp-settings.json");
    server.start();
    ASSERT_EQ(server.live_token(), "good");

    store->get_error = AppError::storage("Failed to read MCP token: locked");
    server.start();
    EXPECT_EQ(server.last_error(),
              "Could not load the access token: Storage error: Failed to read MCP token: locked");
    EXPECT_EQ(server.live_token(), "good");

    store->get_error.reset();
    store->stored.reset();
    store->set_error = AppError::storage("Failed to store MCP token: denied");
    EXPECT_THAT(server.load_live_token(),
                IsError(ErrorKind::StorageError, "Failed to store MCP token: denied"));
    server.start();
    EXPECT_EQ(server.last_error(),
              "Could not load the access token: Storage error: Failed to store MCP token: denied");
    EXPECT_EQ(server.live_token(), "good");
}

}  // namespace
}  // namespace qm::mcp
