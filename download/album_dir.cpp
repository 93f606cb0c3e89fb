/*
 * Opens album folders and checks them, then does every later file operation through the descriptor
 * the folder was opened with. openAlbumDir creates or opens the folder and refuses links, other
 * owners and folders it cannot write. albumFolderRefusal uses entryNames to judge whether the
 * contents look like an album folder, and removeLeftoverTemporaries uses it to find temporaries.
 * replaceFileAt writes a file under a fresh temporary name and renames it over the target, and
 * isOwnTemporaryName recognises those temporary names afterwards.
 */
#include "download/album_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "download/folder_lock.h"
#include "download/photo_file.h"
#include "download/resume_record.h"

namespace download {
namespace {

// Deleter for the unique_ptr in entryNames, so the stream is closed on every return path.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Both replaceFileAt and isOwnTemporaryName depend on this ending, so changing it in one place
// only leaves leftovers unrecognised.
constexpr std::string_view kTemporaryEnding = ".qzpart";

std::string refusal(const std::string& path, const std::string& why) {
    return "cannot use the album folder " + path + ": " + why;
}

std::string systemReason(int error) {
    return std::strerror(error);
}

// Why an existing name cannot be opened as a folder, looked at without following a link.
std::string whyNotAFolder(const platform::Path& path, int openError) {
    struct stat st {};
    // lstat rather than stat, so a link at the name is reported as a link; if lstat itself fails,
    // the open error is reported instead.
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            return "it is a symbolic link";
        if (!S_ISDIR(st.st_mode))
            return "it is not a folder";
    }
    return systemReason(openError);
}

}  // namespace

// Takes ownership of fd, which the destructor closes unless it is negative.
AlbumDir::AlbumDir(int fd, platform::Path path) noexcept : fd_(fd), path_(std::move(path)) {}

AlbumDir::~AlbumDir() {
    if (fd_ >= 0)
        ::close(fd_);
}

AlbumDir::AlbumDir(AlbumDir&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

AlbumDir& AlbumDir::operator=(AlbumDir&& other) noexcept {
    // Without this guard, a self-move would close the descriptor it still means to keep.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

AlbumDirResult openAlbumDir(const platform::Path& path) {
    AlbumDirResult result;
    if (path.empty()) {
        result.error = refusal("\"\"", "the path is empty");
        return result;
    }
    // Nobody else writes into an album folder, whatever the umask says.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        result.error =
            "cannot create the album folder " + path.string() + ": " + systemReason(errno);
        return result;
    }
    // O_NOFOLLOW makes the open fail on a link at the last component, and O_DIRECTORY makes it
    // fail on a non-folder; whyNotAFolder turns the error into words.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        result.error = refusal(path.string(), whyNotAFolder(path, errno));
        return result;
    }
    // Wrapped at once, so every refusal below closes fd through the destructor.
    AlbumDir dir(fd, path);
    struct stat st {};
    // These checks stat the open descriptor, so they judge what was actually opened, not a name
    // that could since point elsewhere.
    if (::fstat(fd, &st) != 0) {
        result.error = refusal(path.string(), systemReason(errno));
        return result;
    }
    if (!S_ISDIR(st.st_mode)) {
        result.error = refusal(path.string(), "it is not a folder");
        return result;
    }
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        result.error = refusal(
            path.string(), "it belongs to another user (uid " + std::to_string(st.st_uid) + ")");
        return result;
    }
    // AT_EACCESS checks with the effective ids; write and search rights are both needed to create
    // and rename files in it.
    if (::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        result.error = refusal(path.string(), errno == EACCES ? std::string("it is not writable")
                                                              : systemReason(errno));
        return result;
    }
    result.dir.emplace(std::move(dir));
    return result;
}

bool isOwnTemporaryName(std::string_view name) {
    // For "3.jpg.1a2b-7.qzpart": the ending is stripped, the last "." gives the tag "1a2b-7" and
    // the base "3.jpg". Each tag part must be 1 to 16 lowercase hex digits.
    if (!name.ends_with(kTemporaryEnding))
        return false;
    name.remove_suffix(kTemporaryEnding.size());
    // The run's tag: hex digits, "-", hex digits.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    const std::string_view tag = name.substr(dot + 1);
    const std::size_t dash = tag.find('-');
    const auto isHex = [](std::string_view part) {
        return !part.empty() && part.size() <= 16 &&
               part.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    };
    if (dash == std::string_view::npos || !isHex(tag.substr(0, dash)) ||
        !isHex(tag.substr(dash + 1)))
        return false;
    const std::string_view base = name.substr(0, dot);
    return base == kResumeRecordName || isRecordableName(base);
}

std::optional<std::string> albumFolderRefusal(const AlbumDir& dir) {
    struct stat st {};
    if (::fstat(dir.fd(), &st) != 0)
        return refusal(dir.path().string(), systemReason(errno));
    // Any group or other write bit refuses the folder, even when the record is present.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return refusal(dir.path().string(), "other users may write into it");
    // A record or its journal accepts the folder at once, without looking at the other names.
    for (const std::string& name : entryNames(dir)) {
        if (name == kResumeRecordName || name == kRecordJournalName)
            return std::nullopt;
    }
    // Without a record, a folder of ours is an older version's, which saved JPEG names only.
    const auto isOlderVersions = [](const std::string& name) {
        return isRecordableName(name) && photoEndingOf(name) == ".jpg";
    };
    // An empty folder has no names and so passes.
    for (const std::string& name : entryNames(dir)) {
        if (name != kFolderLockName && !isOlderVersions(name) && !isOwnTemporaryName(name))
            return refusal(dir.path().string(), "it is not an album folder (it holds " + name +
                                                    "); choose another folder");
    }
    return std::nullopt;
}

void removeLeftoverTemporaries(const AlbumDir& dir) {
    // Names first, removal after: unlinking while reading the folder may skip entries.
    std::vector<std::string> leftovers;
    for (std::string& name : entryNames(dir))
        if (isOwnTemporaryName(name))
            leftovers.push_back(std::move(name));
    for (const std::string& name : leftovers) {
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW means only regular files are unlinked; a link with a temporary name
        // is not followed.
        if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(dir.fd(), name.c_str(), 0);
    }
}

std::vector<std::string> entryNames(const AlbumDir& dir) {
    std::vector<std::string> names;
    // A descriptor of its own: the directory stream closes the one it is given.
    const int listFd = ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return names;
    std::unique_ptr<DIR, DirCloser> stream(::fdopendir(listFd));
    if (!stream) {
        ::close(listFd);
        return names;
    }
    // A read error ends the loop the same way the end of the folder does, so the list may be
    // partial.
    while (const dirent* entry = ::readdir(stream.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    return names;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        // A zero-byte write of a nonempty buffer is reported as ENOSPC, so the loop cannot spin
        // forever.
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

namespace {

std::string failure(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

std::optional<std::string> replaceFileAt(const AlbumDir& dir, const std::string& name,
                                         std::string_view bytes, bool durable) {
    // Shared by every call in the process; with the pid it makes names unique, and an O_EXCL
    // clash, such as an earlier process's leftover, gets up to 100 fresh tries.
    static std::atomic<unsigned> counter{0};
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        // "3.jpg" in process 4321 with counter 7 gives "3.jpg.4321-7.qzpart", which
        // isOwnTemporaryName accepts because decimal digits are hex digits.
        temporary = name + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) +
                    std::string(kTemporaryEnding);
        fd = ::openat(dir.fd(), temporary.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return failure("create", errno);
    }
    if (fd < 0)
        return failure("create", EEXIST);
    bool written = writeAll(fd, bytes) && (!durable || ::fdatasync(fd) == 0);
    // errno is saved before close can change it; if writing succeeded but close fails, close's
    // error is the one reported.
    int e = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        e = errno;
    }
    // On any failure the temporary is removed and the file at `name` is left as it was.
    if (!written) {
        ::unlinkat(dir.fd(), temporary.c_str(), 0);
        return failure("write", e);
    }
    // The rename replaces `name` in one step, so a reader sees either the old whole file or the
    // new one.
    if (::renameat(dir.fd(), temporary.c_str(), dir.fd(), name.c_str()) != 0) {
        e = errno;
        ::unlinkat(dir.fd(), temporary.c_str(), 0);
        return failure("rename", e);
    }
    // Syncing the folder makes the rename itself durable; EINVAL, from a file system that cannot
    // sync a directory, is not counted as a failure.
    if (durable && ::fsync(dir.fd()) != 0 && errno != EINVAL)
        return failure("sync the folder", errno);
    return std::nullopt;
}

}  // namespace download
