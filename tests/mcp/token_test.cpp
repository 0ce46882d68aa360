/*
 * Checks how access tokens are made and how the two stores keep them, one in a file and one in the
 * desktop's keychain. Both stores share one interface, where reading gives a token, nothing, or an
 * error, and setting replaces what was there. The file tests look mostly at permission bits, which
 * are narrowed when a store is made and again at each read. The keychain tests either point at a
 * bus that does not exist or need a session prepared for them, and they are skipped without it.
 */
#include "mcp/token.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "support/harness_runner.h"
#include "support/matchers.h"
#include "support/test_db.h"

namespace qm::mcp {
namespace {

using qm::testing::IsError;
using qm::testing::IsOk;
using qm::testing::ScopedEnv;
using qm::testing::TempDir;

using qm::testing::read_file;

// The stored token, with a failure shown as a text so that it appears in the comparison.
std::optional<std::string> stored(McpTokenStore& store) {
    // Folds the three outcomes into one value: nullopt for no entry, the token itself, or "<error:
    // ...>". A failed read therefore cannot pass for a missing token.
    auto got = store.get();
    if (!got) return "<error: " + got.error().message + ">";
    return *got;
}

// The permission bits alone, without the file type that st_mode also carries.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST(GenerateToken, SixtyFourLowerCaseHexCharactersFreshEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        QM_ASSERT_OK_AND_ASSIGN(std::string token, generate_token());
        EXPECT_THAT(token, ::testing::MatchesRegex("[0-9a-f]{64}"));
        seen.insert(token);
    }
    // A set drops duplicates, so four entries mean that all four tokens differ.
    EXPECT_EQ(seen.size(), 4u);
}

TEST(FileTokenStore, StoresTheTokenPrivatelyAndReadsItBackTrimmed) {
    TempDir temp;
    FileTokenStore store(temp.path() / "mcp-token");
    EXPECT_EQ(stored(store), std::nullopt);

    // A temporary file left readable by an earlier run must not keep its mode.
    std::ofstream(temp.path() / "mcp-token.tmp") << "stale";
    ::chmod((temp.path() / "mcp-token.tmp").c_str(), 0644);
    // Goes through the same temporary name as the stale file, so the checks below show that
    // neither its text nor its 0644 reaches the token file.
    ASSERT_THAT(store.set("abc123"), IsOk());
    EXPECT_EQ(read_file(temp.path() / "mcp-token"), "abc123");
    EXPECT_EQ(mode_of(temp.path() / "mcp-token"), 0600u);
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "mcp-token.tmp"));
    EXPECT_EQ(stored(store), std::optional<std::string>("abc123"));

    ASSERT_THAT(store.set("def456"), IsOk());
    EXPECT_EQ(stored(store), std::optional<std::string>("def456"));

    std::ofstream(temp.path() / "mcp-token", std::ios::trunc) << " \t tok \n";
    EXPECT_EQ(stored(store), std::optional<std::string>("tok"));
    // Only white space reads as an empty token, not as a missing one: the file exists, and
    // trimming leaves "".
    std::ofstream(temp.path() / "mcp-token", std::ios::trunc) << "  \n";
    EXPECT_EQ(stored(store), std::optional<std::string>(""));
}

TEST(FileTokenStore, FileSystemFailuresAreStorageErrorsWithoutPaths) {
    TempDir temp;
    std::filesystem::create_directory(temp.path() / "dir");
    // A path that exists but cannot be read is an error, unlike a missing file, which reads as no
    // token.
    EXPECT_THAT(FileTokenStore(temp.path() / "dir").get(),
                IsError(ErrorKind::StorageError, "Is a directory"));
    EXPECT_THAT(FileTokenStore(temp.path() / "missing" / "mcp-token").set("t"),
                IsError(ErrorKind::StorageError, "No such file or directory"));
    // The bytes 0xff and 0xfe never occur in UTF-8, so the read must refuse the content instead of
    // returning it as a token.
    std::ofstream(temp.path() / "bad") << "\xff\xfe";
    EXPECT_THAT(FileTokenStore(temp.path() / "bad").get(),
                IsError(ErrorKind::StorageError, "stream did not contain valid UTF-8"));
}

TEST(FileTokenStore, ATokenFileWithAWiderModeIsNarrowedWhenMadeAndWhenRead) {
    TempDir temp;
    const std::filesystem::path file = temp.path() / "mcp-token";
    struct Case {
        unsigned mode;
        unsigned after;
    };
    // The result is the old mode with all but the owner's read and write bits removed: 0640 & 0600
    // is 0600, and 0700 & 0600 is 0600 too. Bits are never added, so 0400 stays 0400.
    for (const Case& c : {Case{0644, 0600}, Case{0666, 0600}, Case{0640, 0600}, Case{0700, 0600},
                          Case{0604, 0600}, Case{0600, 0600}, Case{0400, 0400}}) {
        SCOPED_TRACE(fmt::format("{:o}", c.mode));
        std::ofstream(file, std::ios::trunc) << "tok";
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        FileTokenStore store(file);
        EXPECT_EQ(mode_of(file), c.after) << "when the store is made";
        // Widened again because making the store has already narrowed the file. Without this the
        // check after the read would prove nothing.
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        EXPECT_EQ(stored(store), std::optional<std::string>("tok"));
        EXPECT_EQ(mode_of(file), c.after) << "when it is read";
    }
}

TEST(FileTokenStore, AStartNarrowsATokenFileAndDataFolderLeftReadable) {
    TempDir temp;
    const std::filesystem::path data = temp.path() / "data";
    std::filesystem::create_directory(data);
    std::ofstream(data / token_file_name) << "earlier";
    // Set explicitly, since the mode a new directory or file gets depends on the umask of the test
    // run.
    ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((data / token_file_name).c_str(), 0644), 0);
    std::ofstream(temp.path() / "script.jsonl") << "{\"cmd\":\"app_get_info\",\"args\":{}}\n";

    // The script holds one command, so one result is expected. The token is not asked for, which
    // means that the start itself does the narrowing.
    EXPECT_EQ(
        qm::testing::run_harness(data, temp.path() / "script.jsonl", std::chrono::hours(1)).size(),
        1u);
    EXPECT_EQ(mode_of(data / token_file_name), 0600u);
    EXPECT_EQ(mode_of(data), 0700u);
    // Narrowing changes the mode and leaves the token as it was.
    EXPECT_EQ(read_file(data / token_file_name), "earlier");
}

TEST(KeychainTokenStore, UnreachableServiceFailsToOpenTheEntry) {
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qm-test-bus");
    // Making the store does not fail without a service. The error comes from each get and set,
    // with the same opening text.
    KeychainTokenStore store;
    auto got = store.get();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, ErrorKind::StorageError);
    EXPECT_THAT(got.error().message, ::testing::StartsWith("Failed to open keychain entry: "));
    auto set = store.set("t");
    ASSERT_FALSE(set.has_value());
    EXPECT_THAT(set.error().message, ::testing::StartsWith("Failed to open keychain entry: "));
}

// Runs only under the throwaway Secret Service session that CTest sets up
// (QM_SECRET_SERVICE_TEST=1), never against a developer's own keyring. There the service must
// answer: an unreachable one is a failure, not a skip.
class SecretServiceTokenStore : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("QM_SECRET_SERVICE_TEST") == nullptr) {
            GTEST_SKIP() << "needs the throwaway Secret Service session of its CTest entry";
        }
        // A missing entry is a success that holds nullopt, so this fails only when the service
        // itself gives an error.
        auto probe = KeychainTokenStore().get();
        ASSERT_TRUE(probe.has_value()) << "no Secret Service reachable: " << probe.error().message;
    }
};

TEST_F(SecretServiceTokenStore, StoresReplacesAndKeepsOneEntryPerIdentifier) {
    // Both variables select the entry, so both are fixed before the first call.
    ScopedEnv env("QUILLMARSH_ENV", std::nullopt);
    ScopedEnv mode("QUILLMARSH_SERVICE_MODE", "codex-test");
    KeychainTokenStore store;
    EXPECT_EQ(stored(store), std::nullopt);
    ASSERT_THAT(store.set("first"), IsOk());
    EXPECT_EQ(stored(store), std::optional<std::string>("first"));
    ASSERT_THAT(store.set("second"), IsOk());
    EXPECT_EQ(stored(store), std::optional<std::string>("second"));

    // The service is the identifier at the time of the call.
    ScopedEnv dev("QUILLMARSH_ENV", "dev");
    ScopedEnv normal("QUILLMARSH_SERVICE_MODE", std::nullopt);
    EXPECT_EQ(stored(store), std::nullopt);
    ASSERT_THAT(store.set("dev-token"), IsOk());
    EXPECT_EQ(stored(store), std::optional<std::string>("dev-token"));

    ScopedEnv back("QUILLMARSH_SERVICE_MODE", "codex-test");
    // The first entry kept its value while the other was written. QUILLMARSH_ENV is still "dev"
    // here, so the service mode takes precedence over it.
    EXPECT_EQ(stored(store), std::optional<std::string>("second"));
}

}  // namespace
}  // namespace qm::mcp
