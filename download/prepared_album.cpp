#include "download/prepared_album.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "download/album_dir.h"
#include "download/folder_lock.h"

namespace download {
namespace {

using Clock = std::chrono::steady_clock;

// While photos are saved the record is rewritten at most this often, so that a run killed at
// any moment loses little of it (a file the record does not know is judged by its number).
constexpr std::chrono::seconds kFlushInterval{1};

}  // namespace

struct PreparedAlbum::State {
    // The record writer refers to the folder: it goes first.
    std::optional<AlbumDir> dir;
    std::optional<FolderLock> lock;
    std::unique_ptr<RecordWriter> writer;
    std::vector<std::string> identities;
    std::vector<bool> present;
    std::vector<std::string> notes;
    Clock::time_point lastFlush = Clock::now();
};

PreparedAlbum::PreparedAlbum() : state_(std::make_unique<State>()) {}

PreparedAlbum::~PreparedAlbum() {
    if (state_)
        flush();
}

PreparedAlbum::PreparedAlbum(PreparedAlbum&&) noexcept = default;
PreparedAlbum& PreparedAlbum::operator=(PreparedAlbum&&) noexcept = default;

std::optional<std::string> PreparedAlbum::open(const platform::Path& path, const TextArray& urls,
                                               PlanMode mode, bool create) {
    struct stat info {};
    if (!create && ::lstat(path.c_str(), &info) != 0)
        return "cannot use folder " + path.string() + ": " + std::strerror(errno);
    AlbumDirResult opened = openAlbumDir(path);
    if (!opened.dir)
        return opened.error;
    State& s = *state_;
    s.dir = std::move(opened.dir);
    FolderLockResult locked = lockAlbumFolder(*s.dir);
    if (!locked.lock)
        return locked.error;
    s.lock = std::move(locked.lock);
    // Nobody else uses the folder now: whatever temporary file is in it was left by a run
    // that was killed.
    removeLeftoverTemporaries(*s.dir);
    for (const Text& url : urls)
        s.identities.push_back(photoIdentity(url));
    ResumePlan plan = planAlbum(*s.dir, s.identities, mode);
    if (!plan.error.empty())
        return plan.error;
    s.present = std::move(plan.present);
    s.notes = std::move(plan.notes);
    s.writer = std::make_unique<RecordWriter>(*s.dir, std::move(plan.record));
    return std::nullopt;
}

int PreparedAlbum::fd() const {
    return state_->dir ? state_->dir->fd() : -1;
}

std::vector<bool> PreparedAlbum::present() const {
    return state_->present;
}

std::vector<std::string> PreparedAlbum::notes() const {
    return state_->notes;
}

void PreparedAlbum::saved(std::size_t index, std::uint64_t bytes) {
    State& s = *state_;
    if (!s.writer || index >= s.identities.size())
        return;
    s.writer->saved(index + 1, s.identities[index], bytes);
    if (Clock::now() - s.lastFlush >= kFlushInterval)
        flush();
}

std::optional<std::string> PreparedAlbum::flush() {
    State& s = *state_;
    if (!s.writer)
        return std::nullopt;
    s.lastFlush = Clock::now();
    std::string error;
    if (s.writer->flush(&error))
        return std::nullopt;
    return error;
}

}  // namespace download
