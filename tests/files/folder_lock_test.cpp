#include "files/folder_lock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "support/matchers.h"
#include "support/test_db.h"

namespace qm::files {
namespace {

using qm::testing::IsError;
using qm::testing::TempDir;

// Bounds a hang only.
constexpr int hang_limit_ms = 120000;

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
    EXPECT_TRUE(refused.taken_elsewhere());
    EXPECT_FALSE(refused.unsupported());

    first.reset();
    QM_ASSERT_OK_AND_ASSIGN(FolderLock next, FolderLock::take(temp.path()));
    EXPECT_TRUE(next.held());
    EXPECT_FALSE(next.taken_elsewhere());
    EXPECT_THAT(FolderLock::take(temp.path() / "missing"),
                IsError(ErrorKind::StorageError,
                        "Failed to lock the data folder: No such file or directory"));
}

int refusal_errno = 0;

int refusing_lock(int, int) {
    errno = refusal_errno;
    return -1;
}

// A filesystem that keeps no locks lets the program start as it did before the lock, with a
// warning; any other failure of the lock still ends the start.
TEST(FolderLock, AFilesystemWithoutLocksStartsTheProgramWithAWarning) {
    TempDir temp;
    for (int error : {ENOLCK, EOPNOTSUPP, ENOSYS}) {
        SCOPED_TRACE(std::strerror(error));
        refusal_errno = error;
        QM_ASSERT_OK_AND_ASSIGN(FolderLock lock, FolderLock::take(temp.path(), refusing_lock));
        EXPECT_FALSE(lock.held());
        EXPECT_FALSE(lock.taken_elsewhere());
        EXPECT_EQ(lock.unsupported(),
                  "Quillmarsh cannot lock its data folder, whose filesystem does not support "
                  "locks (" +
                      errno_text(error) +
                      "); it starts without the lock, so nothing keeps a second Quillmarsh from "
                      "opening this folder at the same time.");
    }
    refusal_errno = EIO;
    EXPECT_THAT(
        FolderLock::take(temp.path(), refusing_lock),
        IsError(ErrorKind::StorageError, "Failed to lock the data folder: Input/output error"));
}

TEST(WindowSocket, TheNameIsShortAndTheFoldersOwn) {
    TempDir temp;
    std::filesystem::create_directories(temp.path() / "a");
    std::filesystem::create_directories(temp.path() / "b");
    std::filesystem::create_directory_symlink(temp.path() / "a", temp.path() / "link");
    std::string a = window_socket_name(temp.path() / "a");
    EXPECT_THAT(a, ::testing::MatchesRegex("quillmarsh-[0-9a-f]{32}"));
    EXPECT_NE(a, window_socket_name(temp.path() / "b"));
    // The same folder by another path is the same program's.
    EXPECT_EQ(a, window_socket_name(temp.path() / "link"));
}

const std::string unreachable =
    "Quillmarsh is already open on this data folder, but its window could not be brought "
    "forward: {}. Wait a moment and start Quillmarsh again; if no window appears, end the "
    "Quillmarsh that is running and start it again.";

std::string unreachable_because(std::string_view reason) {
    return fmt::format(fmt::runtime(unreachable), reason);
}

// A data folder deeper than a socket file's path may be (the holder's socket is abstract), a
// socket file an earlier build left, and a holder that answers: the second start succeeds.
TEST(WindowSocket, ASecondStartReachesTheHolderWhateverTheFoldersPath) {
    TempDir temp;
    std::filesystem::path folder = temp.path() / std::string(150, 'd');
    std::filesystem::create_directories(folder);
    {
        // Bound where its path fits, then moved in.
        int old = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = (temp.path() / old_window_socket_name).string();
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(old, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(old);
        std::filesystem::rename(temp.path() / old_window_socket_name,
                                folder / old_window_socket_name);
    }

    QM_ASSERT_OK_AND_ASSIGN(WindowSocket socket, WindowSocket::listen(folder));
    EXPECT_FALSE(std::filesystem::exists(folder / old_window_socket_name));
    EXPECT_THAT(WindowSocket::listen(folder),
                IsError(ErrorKind::StorageError,
                        "Failed to make the socket @" + window_socket_name(folder) +
                            " on which a second start finds this window: Address already in use"));
    EXPECT_FALSE(socket.accept()) << "nobody waits yet";

    std::thread holder([&socket] {
        pollfd waiting{.fd = socket.fd(), .events = POLLIN, .revents = 0};
        ASSERT_EQ(::poll(&waiting, 1, hang_limit_ms), 1);
        std::optional<SecondStart> second = socket.accept();
        ASSERT_TRUE(second);
        second->answer_forward();
    });
    HandOver answered = hand_over(folder, std::chrono::seconds(120));
    holder.join();
    EXPECT_EQ(answered.status, 0);
    EXPECT_EQ(answered.message,
              "Quillmarsh is already open on this data folder; its window was brought forward.");
}

// The holder could not make its socket, or it never answers (hung, or stopped): the second
// start fails and says why.
TEST(WindowSocket, ASecondStartThatCannotReachTheHolderFailsAndSaysWhy) {
    TempDir temp;
    HandOver nothing_listens = hand_over(temp.path(), std::chrono::seconds(1));
    EXPECT_EQ(nothing_listens.status, 1);
    EXPECT_EQ(nothing_listens.message,
              unreachable_because("it does not listen for a second start (it may still be "
                                  "starting, or it could not make its socket)"));

    QM_ASSERT_OK_AND_ASSIGN(WindowSocket silent, WindowSocket::listen(temp.path()));
    HandOver no_answer = hand_over(temp.path(), std::chrono::seconds(2));
    EXPECT_EQ(no_answer.status, 1);
    EXPECT_EQ(no_answer.message,
              unreachable_because(
                  "it did not answer within 2 seconds (it may be busy or not responding)"));

    // A holder without its window yet closes the call unanswered, until the wait is over.
    std::atomic<bool> done{false};
    std::thread starting([&] {
        while (!done.load()) {
            pollfd waiting{.fd = silent.fd(), .events = POLLIN, .revents = 0};
            if (::poll(&waiting, 1, 50) == 1) (void)silent.accept();
        }
    });
    HandOver still_starting = hand_over(temp.path(), std::chrono::seconds(1));
    done = true;
    starting.join();
    EXPECT_EQ(still_starting.status, 1);
    EXPECT_EQ(still_starting.message, unreachable_because("it is still opening its window"));
}

}  // namespace
}  // namespace qm::files
