#include "files/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "files/private_files.h"

namespace qm::files {
namespace {

constexpr std::string_view lock_failure = "Failed to lock the data folder";

}  // namespace

FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

Result<FolderLock> FolderLock::take(const std::filesystem::path& data_dir) {
    const std::filesystem::path path = data_dir / folder_lock_file_name;
    QM_TRY(ensure_private_file(path, lock_failure));
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    FolderLock lock;
    int error = 0;
    if (fd < 0) {
        error = errno;
    } else {
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) return lock;
            break;
        }
    }
    if (error != 0) {
        return fail(AppError::storage(lock_failure,
                                      std::error_code(error, std::generic_category()).message()));
    }
    lock.fd_ = fd;
    return lock;
}

bool ask_holder_forward(const std::filesystem::path& data_dir) {
    const std::string path = (data_dir / window_socket_name).string();
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int connected;
    do {
        connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    ::close(fd);
    return connected == 0;
}

}  // namespace qm::files
