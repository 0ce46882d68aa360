/*
 * Keeps a second process off a data folder in use and lets it ask the first one to show its
 * window. FolderLock holds an flock on a file in the folder for as long as it owns the descriptor.
 * The second process calls hand_over, which connects to an abstract socket whose name both sides
 * derive from the folder's path, and waits for one byte. The holder listens through WindowSocket
 * and answers on the SecondStart it accepts; a connection closed without the byte means "ask
 * again".
 */
#include "files/folder_lock.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "files/private_files.h"

namespace qm::files {
namespace {

constexpr std::string_view lock_failure = "Failed to lock the data folder";
constexpr std::string_view brought_forward =
    "Quillmarsh is already open on this data folder; its window was brought forward.";
// The one byte the holder sends once its window came forward.
constexpr char forward_answer = 'F';
// A holder still starting has no socket or no window yet: the second start asks again.
constexpr auto ask_again_after = std::chrono::milliseconds(100);

// Errors by which a filesystem says that it keeps no locks (some network and FUSE ones): the
// folder is used as it was before there was a lock. (ENOTSUP is EOPNOTSUPP on Linux.)
bool locks_unsupported(int error) {
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS;
}

// Returns the exact length for bind and connect: an abstract name ends where the length says, not
// at a NUL, so zeros counted in would belong to the name. A 43-character name gives 2 + 1 + 43 =
// 46.
socklen_t abstract_address(const std::string& name, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // The name is far shorter than sun_path; the leading NUL byte makes it abstract.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// An abstract name has no file permissions: anybody on the machine can bind or reach one, so
// each side talks only to a process of its own user.
bool same_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

enum class Reached { forward, not_listening, starting, no_answer, other_user };

// What came back on a connection to the holder before `deadline`.
Reached read_answer(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Taken anew in each round, so that signals do not stretch the wait. Rounding up turns a
        // rest of 0.4 ms into 1 ms; cut to 0 it would end the wait early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        if (left.count() <= 0) return Reached::no_answer;
        pollfd waiting{.fd = fd, .events = POLLIN, .revents = 0};
        int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return Reached::no_answer;
        char answer = 0;
        ssize_t got;
        do {
            got = ::recv(fd, &answer, 1, 0);
        } while (got < 0 && errno == EINTR);
        // Closed unanswered: the holder has no window yet.
        return got == 1 && answer == forward_answer ? Reached::forward : Reached::starting;
    }
}

// Calls on a fresh socket each time until the outcome is final or time runs out. If the holder
// closes three calls at once and answers the fourth, forward comes after about 300 ms.
Reached ask_holder(const std::string& name, std::chrono::steady_clock::time_point deadline) {
    sockaddr_un address{};
    socklen_t size = abstract_address(name, address);
    Reached outcome = Reached::not_listening;
    // A holder that closed a call unanswered is still starting, also when a later call finds
    // it slow to answer.
    bool seen_starting = false;
    for (;;) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return outcome;
        int connected;
        do {
            connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), size);
        } while (connected != 0 && errno == EINTR);
        // When the connection fails, the outcome of the call before stands. The user is checked
        // before anything is read, so a stranger's byte cannot pass for the answer.
        if (connected == 0) {
            outcome = same_user(fd) ? read_answer(fd, deadline) : Reached::other_user;
        }
        ::close(fd);
        if (outcome == Reached::starting) seen_starting = true;
        if (outcome == Reached::no_answer && seen_starting) return Reached::starting;
        if (outcome == Reached::forward || outcome == Reached::no_answer ||
            outcome == Reached::other_user) {
            return outcome;
        }
        if (std::chrono::steady_clock::now() + ask_again_after >= deadline) return outcome;
        std::this_thread::sleep_for(ask_again_after);
    }
}

}  // namespace

// The moved-from lock gives up its descriptor; if it kept the number, its destructor would close
// the file and release the lock.
FolderLock::FolderLock(FolderLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      taken_elsewhere_(other.taken_elsewhere_),
      unsupported_(std::move(other.unsupported_)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        taken_elsewhere_ = other.taken_elsewhere_;
        unsupported_ = std::move(other.unsupported_);
    }
    return *this;
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

// A successful result does not yet mean that the lock is held: taken_elsewhere_ and unsupported_
// mark two other outcomes, both without a descriptor. A null lock_call stands for flock.
Result<FolderLock> FolderLock::take(const std::filesystem::path& data_dir, LockCall lock_call) {
    if (lock_call == nullptr) lock_call = ::flock;
    const std::filesystem::path path = data_dir / folder_lock_file_name;
    QM_TRY(ensure_private_file(path, lock_failure));
    // Opens without O_CREAT, so the file must exist by now. O_CLOEXEC keeps a program started from
    // here from inheriting the descriptor and with it the lock; O_NOFOLLOW refuses a symbolic link
    // in the file's place.
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail(AppError::storage(lock_failure, errno_text(errno)));
    FolderLock lock;
    while (lock_call(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // Kept before close, which may overwrite errno.
        int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            lock.taken_elsewhere_ = true;
            return lock;
        }
        if (locks_unsupported(error)) {
            lock.unsupported_ = fmt::format(
                "Quillmarsh cannot lock its data folder, whose filesystem does not support locks "
                "({}); it starts without the lock, so nothing keeps a second Quillmarsh from "
                "opening this folder at the same time.",
                errno_text(error));
            return lock;
        }
        return fail(AppError::storage(lock_failure, errno_text(error)));
    }
    lock.fd_ = fd;
    return lock;
}

std::string window_socket_name(const std::filesystem::path& data_dir) {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::canonical(data_dir, error);
    // canonical resolves symbolic links, so that two ways to write one folder give one name, but
    // it needs the folder to exist. The fallback only tidies the text: /a/b/../c becomes /a/c.
    if (error) folder = std::filesystem::absolute(data_dir, error).lexically_normal();
    const std::string& text = folder.native();
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_size = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &digest_size, EVP_sha256(), nullptr);
    std::string name = "quillmarsh-";
    // Sixteen bytes of the digest make 32 hex digits, so the name has 11 + 32 = 43 characters
    // however long the path is, which fits sun_path.
    for (unsigned int i = 0; i < 16 && i < digest_size; ++i) {
        name += fmt::format("{:02x}", digest[i]);
    }
    return name;
}

SecondStart::SecondStart(SecondStart&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// Destroyed without an answer, the connection just closes; ask_holder reads that as a holder still
// starting and calls again.
SecondStart::~SecondStart() {
    if (fd_ >= 0) ::close(fd_);
}

// Answers once: the descriptor is given up afterwards, so a further call does nothing.
// MSG_NOSIGNAL makes a closed peer a failed send instead of a SIGPIPE.
void SecondStart::answer_forward() {
    if (fd_ < 0) return;
    // A second start that gave up meanwhile has closed its end: nothing to tell it.
    (void)::send(fd_, &forward_answer, 1, MSG_NOSIGNAL);
    ::close(std::exchange(fd_, -1));
}

WindowSocket::WindowSocket(WindowSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

WindowSocket& WindowSocket::operator=(WindowSocket&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

WindowSocket::~WindowSocket() {
    close();
}

Result<WindowSocket> WindowSocket::listen(const std::filesystem::path& data_dir) {
    std::error_code ignored;
    const std::filesystem::path old_socket = data_dir / old_window_socket_name;
    if (std::filesystem::is_socket(std::filesystem::symlink_status(old_socket, ignored))) {
        std::filesystem::remove(old_socket, ignored);
    }
    const std::string name = window_socket_name(data_dir);
    auto failure = [&name](int error) {
        return fail(AppError::storage(
            fmt::format("Failed to make the socket @{} on which a second start finds this window",
                        name),
            errno_text(error)));
    };
    WindowSocket socket;
    // Non-blocking, so that accept returns when nobody is waiting instead of stalling its caller.
    socket.fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket.fd_ < 0) return failure(errno);
    sockaddr_un address{};
    socklen_t size = abstract_address(name, address);
    // Binding fails while another socket holds the name. An abstract name disappears with its
    // socket, so a crashed holder leaves nothing behind to clear first.
    if (::bind(socket.fd_, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
        ::listen(socket.fd_, 8) != 0) {
        return failure(errno);
    }
    return socket;
}

// Passes over aborted connections and those of other users until it finds one of its own user.
// Returns nothing when none is waiting, on other errors and after close.
std::optional<SecondStart> WindowSocket::accept() {
    while (fd_ >= 0) {
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return std::nullopt;
        }
        if (same_user(fd)) return SecondStart(fd);
        ::close(fd);
    }
    return std::nullopt;
}

void WindowSocket::close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

// Status 0 stands only for the holder's answering byte; the other outcomes give 1 with a reason.
// The steady clock keeps a change of the system time from moving the deadline.
HandOver hand_over(const std::filesystem::path& data_dir, std::chrono::seconds wait) {
    Reached reached =
        ask_holder(window_socket_name(data_dir), std::chrono::steady_clock::now() + wait);
    std::string reason;
    switch (reached) {
        case Reached::forward:
            return {.status = 0, .message = std::string(brought_forward)};
        case Reached::not_listening:
            reason =
                "it does not listen for a second start (it may still be starting, or it could "
                "not make its socket)";
            break;
        case Reached::starting:
            reason = "it is still opening its window";
            break;
        case Reached::no_answer:
            reason = fmt::format(
                "it did not answer within {} seconds (it may be busy or not responding)",
                wait.count());
            break;
        case Reached::other_user:
            reason = "the socket of this data folder belongs to another user";
            break;
    }
    return {.status = 1,
            .message = fmt::format(
                "Quillmarsh is already open on this data folder, but its window could not be "
                "brought forward: {}. Wait a moment and start Quillmarsh again; if no window "
                "appears, end the Quillmarsh that is running and start it again.",
                reason)};
}

}  // namespace qm::files
