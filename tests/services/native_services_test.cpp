/*
 * Checks how the service mode variable decides which file picker, update service and token store
 * the factories hand out. Each test sets the environment first and then calls the factory, because
 * the result depends on those variables. The concrete type is read with a dynamic_cast, while the
 * picker is judged by the picks it returns. The token store tests also follow the data folder from
 * its variable to the created directory, or to the error when it cannot be made.
 */
#include "services/native_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "mcp/token.h"
#include "support/matchers.h"
#include "support/test_db.h"

namespace qm::services::native_services {
namespace {

using qm::testing::IsError;
using qm::testing::ScopedEnv;
using qm::testing::TempDir;

// Empty results are kept in the list, so calls made after the queue has run out can be compared
// too.
std::vector<std::optional<std::string>> drain(FilePickerService& picker, int calls) {
    std::vector<std::optional<std::string>> out;
    for (int i = 0; i < calls; ++i) out.push_back(picker.next_picked_file());
    return out;
}

TEST(FilePickerService, TestModeHandsOutTheQueuedPicksOnceInOrder) {
    using Picks = std::vector<std::optional<std::string>>;
    struct Case {
        const char* name;
        std::optional<std::string> mode;
        std::optional<std::string> picks;
        Picks expected;
    };
    // The length of `expected` sets how many calls are made. The first value splits at its colons
    // into five pieces, three of them empty, so two paths come out and the two further calls give
    // nothing. The byte 0xFF is never valid in UTF-8 and becomes U+FFFD, the bytes EF BF BD.
    const Case cases[] = {
        {"empty entries skipped",
         "codex-test",
         ":/tmp/a.csv::/tmp/b c.csv:",
         {"/tmp/a.csv", "/tmp/b c.csv", std::nullopt, std::nullopt}},
        {"bad bytes replaced",
         "codex-test",
         "/tmp/\xff.csv",
         {"/tmp/\xef\xbf\xbd.csv", std::nullopt}},
        {"unset", "codex-test", std::nullopt, {std::nullopt}},
        {"normal mode ignores picks", std::nullopt, "/tmp/a.csv", {std::nullopt, std::nullopt}},
        {"mode word must match exactly", "Codex-Test", "/tmp/a.csv", {std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv mode("QUILLMARSH_SERVICE_MODE", c.mode);
        ScopedEnv picks("QUILLMARSH_TEST_FILE_PICKS", c.picks);
        auto picker = file_picker_service();
        // The queue is filled once: a later change of the variable does not refill it.
        ScopedEnv changed("QUILLMARSH_TEST_FILE_PICKS", "/tmp/late.csv");
        EXPECT_EQ(drain(*picker, static_cast<int>(c.expected.size())), c.expected);
    }
}

TEST(UpdateService, ChosenByServiceModeAtEachCall) {
    {
        ScopedEnv mode("QUILLMARSH_SERVICE_MODE", "codex-test");
        EXPECT_NE(dynamic_cast<CodexUpdateService*>(update_service().get()), nullptr);
    }
    ScopedEnv mode("QUILLMARSH_SERVICE_MODE", std::nullopt);
    EXPECT_NE(dynamic_cast<RealUpdateService*>(update_service().get()), nullptr);
}

TEST(McpTokenStoreChoice, FileStoreInTheDataFolderInTestModeOtherwiseSecretStore) {
    TempDir temp;
    // Neither level exists yet, so the store has to create the parent as well.
    const auto data_dir = temp.path() / "nested" / "data";
    ScopedEnv dir("QUILLMARSH_TEST_DATA_DIR", data_dir.string());
    {
        ScopedEnv mode("QUILLMARSH_SERVICE_MODE", "codex-test");
        QM_ASSERT_OK_AND_ASSIGN(auto store, mcp_token_store());
        auto* file_store = dynamic_cast<mcp::FileTokenStore*>(store.get());
        ASSERT_NE(file_store, nullptr);
        EXPECT_EQ(file_store->path(), data_dir / "mcp-token");
        EXPECT_TRUE(std::filesystem::is_directory(data_dir));
        // Choosing the store makes the folder but writes no token file.
        EXPECT_FALSE(std::filesystem::exists(data_dir / "mcp-token"));
    }
    {
        ScopedEnv mode("QUILLMARSH_SERVICE_MODE", std::nullopt);
        QM_ASSERT_OK_AND_ASSIGN(auto store, mcp_token_store());
        EXPECT_NE(dynamic_cast<mcp::KeychainTokenStore*>(store.get()), nullptr);
    }
}

TEST(McpTokenStoreChoice, FailsWhenTheDataFolderCannotBeCreated) {
    TempDir temp;
    // The temporary stream closes at the end of this statement, leaving a regular file where a
    // parent directory is needed.
    std::ofstream(temp.path() / "file") << "x";
    ScopedEnv dir("QUILLMARSH_TEST_DATA_DIR", (temp.path() / "file" / "data").string());
    ScopedEnv mode("QUILLMARSH_SERVICE_MODE", "codex-test");
    EXPECT_THAT(mcp_token_store(), IsError(ErrorKind::StorageError,
                                           "Failed to create data directory: Not a directory"));
}

}  // namespace
}  // namespace qm::services::native_services
