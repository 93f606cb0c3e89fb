// One run per album folder: an advisory lock on a file inside the folder, held for as long as
// the run works on the album. A second run does not wait for the first; it gives that album up
// with a message, so two runs never remove each other's temporary files or renumber the same
// photos.
#pragma once

#include <optional>
#include <string>

#include "download/album_dir.h"

namespace download {

// The lock file's name inside the album folder.
inline constexpr const char* kFolderLockName = ".qzone-album.lock";

// Holds the lock; releasing it is closing the lock file, which the object does when it goes
// (and the system does when the process ends, however it ends). Move-only.
class FolderLock {
  public:
    explicit FolderLock(int fd) noexcept;
    ~FolderLock();
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    int fd_ = -1;
};

struct FolderLockResult {
    std::optional<FolderLock> lock;
    // When no lock: "another download is using this folder (<path>)" or why the lock file
    // could not be opened.
    std::string error;
};

// Takes the folder's lock without waiting: flock(LOCK_EX | LOCK_NB) on kFolderLockName,
// created when missing and never opened through a symbolic link. The lock belongs to the open
// file, so a child started with fork() shares it and a program started with exec() does not.
FolderLockResult lockAlbumFolder(const AlbumDir& dir);

}  // namespace download
