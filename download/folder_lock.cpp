/*
 * Takes the album folder's run lock: it opens the lock file through the folder's descriptor,
 * checks that it is a regular file, and asks for a non-blocking exclusive flock. FolderLock owns
 * the resulting descriptor, and closing it releases the lock. Moves hand the descriptor over and
 * leave -1 behind, so only one object ever closes it.
 */
#include "download/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace download {

FolderLock::FolderLock(int fd) noexcept : fd_(fd) {}

FolderLock::~FolderLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

// The source is left at -1, so its destructor closes nothing and the lock is released once.
FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        // Closes the lock this object held before taking the other's, releasing that folder.
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FolderLockResult lockAlbumFolder(const AlbumDir& dir) {
    FolderLockResult result;
    // O_NONBLOCK: a FIFO planted at the name must not hang the open.
    const int fd = ::openat(dir.fd(), kFolderLockName,
                            O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        result.error =
            "cannot lock the album folder " + dir.path().string() + ": " + std::strerror(errno);
        return result;
    }
    // Wrapped at once so every early return below closes the descriptor.
    FolderLock lock(fd);
    struct stat st {};
    // Anything but a regular file at the name is refused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result.error = "cannot lock the album folder " + dir.path().string() + ": " +
                       kFolderLockName + " is not a regular file";
        return result;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK means another open file holds the lock; any other errno is reported as
        // itself.
        if (errno == EWOULDBLOCK)
            result.error = "another download is using this folder (" + dir.path().string() + ")";
        else
            result.error =
                "cannot lock the album folder " + dir.path().string() + ": " + std::strerror(errno);
        return result;
    }
    result.lock.emplace(std::move(lock));
    return result;
}

}  // namespace download
