#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "errors.h"

namespace qm::files {

// "quillmarsh.lock" in the data folder: the program that holds a lock on it is the one program
// on that folder.
inline constexpr std::string_view folder_lock_file_name = "quillmarsh.lock";

// The socket file that earlier builds bound in the data folder; its holder removes one left
// behind.
inline constexpr std::string_view old_window_socket_name = "quillmarsh.sock";

// An exclusive flock on the data folder's lock file, held until the object goes or the process
// ends, a kill included.
class FolderLock {
  public:
    // The call that takes the lock: flock(2) in the program, a stand-in in tests.
    using LockCall = int (*)(int fd, int operation);

    FolderLock() = default;
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    // Takes the lock on `data_dir`'s lock file (created 0600 when missing) without waiting.
    // When another process holds it the object holds nothing and taken_elsewhere() is true. When
    // the folder's filesystem does not support locks (ENOLCK, EOPNOTSUPP, ENOSYS) the object
    // holds nothing and unsupported() is the warning to print: the program then runs as it did
    // before there was a lock. StorageError "Failed to lock the data folder: {the system's
    // error text}" for any other failure.
    [[nodiscard]] static Result<FolderLock> take(const std::filesystem::path& data_dir,
                                                 LockCall lock = nullptr);

    bool held() const { return fd_ >= 0; }
    bool taken_elsewhere() const { return taken_elsewhere_; }
    const std::optional<std::string>& unsupported() const { return unsupported_; }

  private:
    int fd_ = -1;
    bool taken_elsewhere_ = false;
    std::optional<std::string> unsupported_;
};

// The abstract socket name (without its leading NUL byte) on which the holder of `data_dir`
// listens for second starts: "quillmarsh-" and 32 hex digits of the SHA-256 of the folder's
// canonical path. An abstract name has no file, so it fits a socket address whatever the
// folder's path, and it goes with the process.
std::string window_socket_name(const std::filesystem::path& data_dir);

// One second start waiting on the holder's socket.
class SecondStart {
  public:
    explicit SecondStart(int fd) : fd_(fd) {}
    SecondStart(SecondStart&& other) noexcept;
    SecondStart(const SecondStart&) = delete;
    SecondStart& operator=(const SecondStart&) = delete;
    SecondStart& operator=(SecondStart&&) = delete;
    ~SecondStart();

    // Tells the second start that the window came forward; it then ends with status 0.
    void answer_forward();

  private:
    int fd_;
};

// The holder's listening socket for second starts (non-blocking), closed with the object.
class WindowSocket {
  public:
    WindowSocket() = default;
    WindowSocket(WindowSocket&& other) noexcept;
    WindowSocket& operator=(WindowSocket&& other) noexcept;
    WindowSocket(const WindowSocket&) = delete;
    WindowSocket& operator=(const WindowSocket&) = delete;
    ~WindowSocket();

    // Listens on window_socket_name(data_dir) and removes a socket file of an earlier build.
    // The caller holds the folder's lock. StorageError "Failed to make the socket
    // @{name} on which a second start finds this window: {the system's error text}".
    [[nodiscard]] static Result<WindowSocket> listen(const std::filesystem::path& data_dir);

    int fd() const { return fd_; }
    // A second start that waits, without waiting for one; none when nobody waits. A caller of
    // another user is turned away unanswered.
    std::optional<SecondStart> accept();
    void close();

  private:
    int fd_ = -1;
};

// What a second start on a folder whose lock another program holds tells the person, and the
// status it ends with.
struct HandOver {
    int status;
    std::string message;
};

// Asks the holder of `data_dir` to bring its window forward and waits up to `wait` for its
// answer, trying again while nothing listens yet (a holder still starting). Status 0 and
// "Quillmarsh is already open on this data folder; its window was brought forward." when it
// answered; otherwise status 1 and a sentence that says why it could not be reached and what
// to do.
HandOver hand_over(const std::filesystem::path& data_dir, std::chrono::seconds wait);

}  // namespace qm::files
