// An album folder opened once and kept open: every later file operation on the album goes
// relative to its directory descriptor (openat, renameat, unlinkat), so a symbolic link planted
// at the folder's name, or a rename of a parent folder, cannot send a photo anywhere else.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path.h"

namespace download {

// Owns the directory descriptor of one album folder and closes it when it goes. Move-only.
class AlbumDir {
  public:
    AlbumDir(int fd, platform::Path path) noexcept;
    ~AlbumDir();
    AlbumDir(AlbumDir&& other) noexcept;
    AlbumDir& operator=(AlbumDir&& other) noexcept;
    AlbumDir(const AlbumDir&) = delete;
    AlbumDir& operator=(const AlbumDir&) = delete;

    int fd() const { return fd_; }
    // The folder's path as it was opened (file-system bytes, UTF-8), for messages only.
    const platform::Path& path() const { return path_; }

  private:
    int fd_ = -1;
    platform::Path path_;
};

struct AlbumDirResult {
    std::optional<AlbumDir> dir;
    std::string error;  // when no dir: one English line naming the folder and why
};

// Creates the folder when it is missing (one level, mode 0755 minus the umask) and opens it
// without following a symbolic link. Refused, with the reason: a symbolic link at that name,
// anything but a folder, a folder owned by a user other than the effective user and root (that
// user could swap its files under us), a folder the effective user cannot write.
AlbumDirResult openAlbumDir(const platform::Path& path);

// Why the opened folder may not be used as an album folder, or nullopt when it may: it must
// hold this program's record (or its journal), or be empty, or hold nothing but the files this
// program writes there (numbered photos, removed-N photos, staging and temporary names, its
// lock) — an album folder of an older version. Other users may not write into it (no g+w or
// o+w). Nothing in the folder is touched.
std::optional<std::string> albumFolderRefusal(const AlbumDir& dir);

// True for the temporary names this program gives files in an album folder: a photo's
// ("3.jpg.1a2b-7.qzpart") and the record's (".qzone-album.json.123-4.qzpart").
bool isOwnTemporaryName(std::string_view name);

// Removes the temporary files an interrupted run left in the album folder: regular files with
// this program's temporary names (isOwnTemporaryName). A link, a folder or a FIFO of that name,
// and any other file, are left alone and never followed.
void removeLeftoverTemporaries(const AlbumDir& dir);

// The names of every entry of the folder but "." and "..", in no particular order; none when
// it cannot be read.
std::vector<std::string> entryNames(const AlbumDir& dir);

// Writes the whole of `bytes` to `fd` (short writes and EINTR go on); false with errno set.
bool writeAll(int fd, std::string_view bytes);

// Writes `bytes` as the file `name` of the folder, replacing it at once: through a temporary
// file of its own (created with O_EXCL and O_NOFOLLOW, named like the other temporaries so a
// killed run's leftover goes with them) renamed over `name`. With `durable` the file is synced
// before the rename and the folder after it. nullopt when done, else what failed ("create",
// "write", "rename", "sync the folder") and the system's words.
std::optional<std::string> replaceFileAt(const AlbumDir& dir, const std::string& name,
                                         std::string_view bytes, bool durable);

}  // namespace download
