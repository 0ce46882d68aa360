#pragma once

#include <filesystem>
#include <string_view>

#include "errors.h"

namespace qm::files {

// "quillmarsh.lock" in the data folder: the program that holds a lock on it is the one program
// on that folder.
inline constexpr std::string_view folder_lock_file_name = "quillmarsh.lock";

// "quillmarsh.sock" in the data folder: the holder's window listens here for a second start,
// which asks it to come forward by connecting. Only the holder binds it, so one left by a killed
// holder is the next holder's to replace.
inline constexpr std::string_view window_socket_name = "quillmarsh.sock";

// An exclusive flock on the data folder's lock file, held until the object goes or the process
// ends, a kill included.
class FolderLock {
  public:
    FolderLock() = default;
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    // Takes the lock on `data_dir`'s lock file (created 0600 when missing) without waiting; when
    // another process holds it the object holds nothing. StorageError
    // "Failed to lock the data folder: {the system's error text}".
    [[nodiscard]] static Result<FolderLock> take(const std::filesystem::path& data_dir);

    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// Asks the program that holds `data_dir` to bring its window forward. False when nothing
// listens (a holder still starting, or a path too long for a socket address).
bool ask_holder_forward(const std::filesystem::path& data_dir);

}  // namespace qm::files
