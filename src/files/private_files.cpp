/*
 * Makes folders and files private to their owner, whether they are new or already there. Each
 * function opens its target and hands the descriptor to tighten, so the mode is checked and
 * changed on the very file that was opened. The descriptor is closed before tighten's result goes
 * back, on failure too. The caller's `what` starts the text of an error, and the system's words
 * for errno follow it.
 */
#include "files/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace qm::files {
namespace {

AppError system_error(std::string_view what, int error) {
    return AppError::storage(
        fmt::format("{}: {}", what, std::error_code(error, std::generic_category()).message()));
}

// Takes away what the group and others may do; the owner's bits stay as they are.
Result<void> tighten(int fd, mode_t keep, std::string_view what) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(system_error(what, errno));
    if ((info.st_mode & 077) == 0) return {};
    // The mask only removes bits: 0644 & 0600 gives 0600, and 0444 & 0600 gives 0400.
    if (::fchmod(fd, info.st_mode & keep) != 0) return fail(system_error(what, errno));
    return {};
}

}  // namespace

Result<void> create_private_dir(const std::filesystem::path& dir, std::string_view what) {
    std::filesystem::path built;
    for (const std::filesystem::path& part : dir) {
        built /= part;
        if (::mkdir(built.c_str(), private_dir_mode) != 0 && errno != EEXIST) {
            return fail(system_error(what, errno));
        }
    }
    // mkdir answers EEXIST for a plain file too; O_DIRECTORY turns that case into an error here.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(system_error(what, errno));
    auto tightened = tighten(fd, 0700, what);
    ::close(fd);
    return tightened;
}

Result<void> ensure_private_file(const std::filesystem::path& path, std::string_view what) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, private_file_mode);
    if (fd < 0) return fail(system_error(what, errno));
    auto tightened = tighten(fd, 0600, what);
    ::close(fd);
    return tightened;
}

Result<void> prepare_private_database(const std::filesystem::path& path) {
    constexpr std::string_view what = "Failed to open database";
    QM_TRY(ensure_private_file(path, what));
    for (const char* suffix : {"-wal", "-shm"}) {
        std::filesystem::path beside = path;
        beside += suffix;
        int fd = ::open(beside.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            // A missing -wal or -shm file is normal and is not created.
            if (errno == ENOENT) continue;
            return fail(system_error(what, errno));
        }
        auto tightened = tighten(fd, 0600, what);
        ::close(fd);
        QM_TRY(tightened);
    }
    return {};
}

}  // namespace qm::files
