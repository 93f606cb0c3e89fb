#include "download/prepared_album.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "download/album_folder.h"
#include "download/photo_fetcher.h"

namespace download {

struct PreparedAlbum::State {
    int fd = -1;
    std::vector<bool> present;
    std::vector<std::string> notes;
    ~State() {
        if (fd >= 0)
            ::close(fd);
    }
};

PreparedAlbum::PreparedAlbum() : state_(std::make_unique<State>()) {}
PreparedAlbum::~PreparedAlbum() {
    if (state_)
        flush();
}
PreparedAlbum::PreparedAlbum(PreparedAlbum&&) noexcept = default;
PreparedAlbum& PreparedAlbum::operator=(PreparedAlbum&&) noexcept = default;

std::optional<std::string> PreparedAlbum::open(const std::string& path, const TextArray& urls,
                                               PlanMode mode) {
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        return "cannot create folder " + path + ": " + std::strerror(errno);
    state_->fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (state_->fd < 0)
        return "cannot use folder " + path + ": " + std::strerror(errno);
    removeLeftoverTemporaries(path);
    state_->present.assign(urls.size(), false);
    if (mode == PlanMode::resume) {
        for (std::size_t i = 0; i < urls.size(); ++i) {
            struct stat info {};
            state_->present[i] = ::fstatat(state_->fd, photoFileName(i + 1).c_str(), &info,
                                           AT_SYMLINK_NOFOLLOW) == 0 &&
                                 S_ISREG(info.st_mode) && info.st_size > 0;
        }
    }
    return std::nullopt;
}

int PreparedAlbum::fd() const {
    return state_->fd;
}
std::vector<bool> PreparedAlbum::present() const {
    return state_->present;
}
std::vector<std::string> PreparedAlbum::notes() const {
    return state_->notes;
}
void PreparedAlbum::saved(std::size_t, std::uint64_t) {}
void PreparedAlbum::flush() {}

}  // namespace download
