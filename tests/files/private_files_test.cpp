/*
 * Checks on a real filesystem that the data folder and its contents belong to their owner alone:
 * 0700 for folders, 0600 for files. The fixture sets a permissive umask and points the environment
 * at a temporary folder before the default connection is opened. One test starts with nothing on
 * disk, one with modes left too wide, and one with a file in the folder's place.
 */
#include "files/private_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "commands/dispatcher.h"
#include "db/connection.h"
#include "mcp/token.h"
#include "services/native_services.h"
#include "state.h"
#include "support/matchers.h"
#include "support/recording_sink.h"
#include "support/test_db.h"

namespace qm::files {
namespace {

using qm::testing::IsError;
using qm::testing::IsOk;
using qm::testing::ScopedEnv;
using qm::testing::TempDir;

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. A path
// that can't be read gives 0, so a missing file fails the comparison instead of passing unnoticed.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// The common umask of a desktop session: without explicit modes everything would be readable
// by every other user of the machine.
class UmaskOf022 {
  public:
    // The umask belongs to the whole process, so the old one is put back for later tests. Under
    // 022 a file requested as 0666 becomes 0644.
    UmaskOf022() : old_(::umask(022)) {}
    ~UmaskOf022() { ::umask(old_); }

  private:
    mode_t old_;
};

// Member order matters: the umask is set before the folder is made, data is built from temp, and
// dir reads data. Teardown runs in reverse, restoring the umask last.
class PrivateFilesTest : public ::testing::Test {
  protected:
    UmaskOf022 umask;
    TempDir temp;
    std::filesystem::path data = temp.path() / "nested" / "data";
    ScopedEnv mode{"QUILLMARSH_SERVICE_MODE", "codex-test"};
    ScopedEnv env{"QUILLMARSH_ENV", std::nullopt};
    ScopedEnv dir{"QUILLMARSH_TEST_DATA_DIR", data.string()};
};

TEST_F(PrivateFilesTest, DataFolderDatabaseLogsTokenAndSubfoldersAreTheOwnersAlone) {
    {
        auto db = db::connection::open_default_connection();
        ASSERT_THAT(db, IsOk());
        // A write in WAL mode brings the -wal and -shm files.
        ASSERT_THAT(db->execute_batch("CREATE TABLE probe (x); INSERT INTO probe VALUES (1);"),
                    IsOk());
        auto store = services::native_services::mcp_token_store();
        ASSERT_THAT(store, IsOk());
        ASSERT_THAT((*store)->set("token"), IsOk());

        // The state takes over the connection and keeps it open to the end of the block. SQLite
        // normally removes the -wal and -shm files when the last connection closes, so their modes
        // must be read before then.
        state::AppState state(std::move(*db));
        qm::testing::RecordingSink sink;
        commands::Context context{.state = state, .events = sink};
        ASSERT_TRUE(commands::invoke(context, "app_get_storage_paths", nlohmann::json::object())
                        .value_or(commands::Reply{})
                        .ok);

        // The parent "nested" is listed as well, since a folder made on the way to the data folder
        // must be just as private.
        const struct {
            std::filesystem::path path;
            unsigned mode;
        } cases[] = {
            {temp.path() / "nested", 0700},     {data, 0700},
            {data / "quillmarsh.db", 0600},     {data / "quillmarsh.db-wal", 0600},
            {data / "quillmarsh.db-shm", 0600}, {data / "mcp-token", 0600},
            {data / "backups", 0700},           {data / "exports", 0700},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path.string());
            EXPECT_EQ(mode_of(c.path), c.mode);
        }
    }
}

TEST_F(PrivateFilesTest, FolderAndDatabaseLeftReadableByAnEarlierBuildAreTightened) {
    std::filesystem::create_directories(data);
    ::chmod(data.c_str(), 0755);
    // chmod ignores the umask, so the files really start at 0644. A mode given when opening a file
    // counts only on creation; existing files need an explicit change.
    for (const char* name : {"quillmarsh.db", "quillmarsh.db-wal", "quillmarsh.db-shm"}) {
        std::ofstream(data / name).close();
        ::chmod((data / name).c_str(), 0644);
    }
    // An empty -wal and -shm beside an empty database are what SQLite itself leaves after a
    // checkpoint; the database opens over them.
    auto db = db::connection::open_default_connection();
    ASSERT_THAT(db, IsOk());
    EXPECT_EQ(mode_of(data), 0700u);
    for (const char* name : {"quillmarsh.db", "quillmarsh.db-wal", "quillmarsh.db-shm"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(mode_of(data / name), 0600u);
    }
}

TEST_F(PrivateFilesTest, AFileWhereTheFolderShouldBeIsAStorageError) {
    std::filesystem::create_directories(data.parent_path());
    std::ofstream(data).close();
    // The parent exists, so only the last path component is at fault. The caller's text becomes
    // the message's prefix, followed by the system's reason.
    EXPECT_THAT(
        create_private_dir(data, "Failed to create data directory"),
        IsError(ErrorKind::StorageError, "Failed to create data directory: Not a directory"));
}

}  // namespace
}  // namespace qm::files
