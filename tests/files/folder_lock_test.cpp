#include "files/folder_lock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "support/matchers.h"
#include "support/test_db.h"

namespace qm::files {
namespace {

using qm::testing::IsError;
using qm::testing::TempDir;

// A flock belongs to one opening of the file, so a second opening in this process stands for a
// second program.
TEST(FolderLock, OneHolderAtATimeUntilItGoesAndAMoveKeepsTheLock) {
    TempDir temp;
    std::optional<FolderLock> first;
    {
        QM_ASSERT_OK_AND_ASSIGN(FolderLock taken, FolderLock::take(temp.path()));
        ASSERT_TRUE(taken.held());
        first.emplace(std::move(taken));
    }
    struct stat info {};
    ASSERT_EQ(::stat((temp.path() / folder_lock_file_name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    QM_ASSERT_OK_AND_ASSIGN(FolderLock refused, FolderLock::take(temp.path()));
    EXPECT_FALSE(refused.held());

    first.reset();
    QM_ASSERT_OK_AND_ASSIGN(FolderLock next, FolderLock::take(temp.path()));
    EXPECT_TRUE(next.held());
    EXPECT_THAT(FolderLock::take(temp.path() / "missing"),
                IsError(ErrorKind::StorageError,
                        "Failed to lock the data folder: No such file or directory"));
}

TEST(FolderLock, AskingTheHolderReachesOnlyAListeningSocket) {
    TempDir temp;
    EXPECT_FALSE(ask_holder_forward(temp.path()));

    const std::string path = (temp.path() / window_socket_name).string();
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    EXPECT_TRUE(ask_holder_forward(temp.path()));
    ::close(listener);
    // A socket file a killed holder left answers nobody.
    EXPECT_FALSE(ask_holder_forward(temp.path()));
}

}  // namespace
}  // namespace qm::files
