/*
 * Prepares one album folder and keeps its record while photos are saved. open checks the folder,
 * locks it, and builds one identity per URL. planAlbum then reports what the folder already holds,
 * leftover temporaries are removed, and the plan's record goes to a RecordWriter. attach installs
 * State::enter as the batch's beforeRename hook, so entries are recorded before files take their
 * names, and a fetched photo whose bytes match a file outside the numbering restores that file
 * instead. State sits behind a unique_ptr so the hook's pointer survives moves; flush and the
 * destructor write the record.
 */
#include "download/prepared_album.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "download/album_dir.h"
#include "download/album_folder.h"
#include "download/folder_lock.h"
#include "download/photo_file.h"

namespace download {

struct PreparedAlbum::State {
    // The record writer refers to the folder: it goes first.
    std::optional<AlbumDir> dir;
    // Destroyed in reverse order of declaration: writer first, then this lock, then dir.
    std::optional<FolderLock> lock;
    std::unique_ptr<RecordWriter> writer;
    // Indexed by the photo's position in the list, one entry per URL.
    std::vector<std::string> identities;
    std::vector<PhotoFacts> facts;  // per photo, or none
    std::vector<bool> present;
    std::vector<std::string> presentNames;
    std::vector<std::string> notes;

    std::vector<RenameVerdict> enter(const std::vector<ReadyPhoto>& ready);
    std::optional<std::string> foldedFrom(const ReadyPhoto& photo) const;
};

PreparedAlbum::PreparedAlbum() : state_(std::make_unique<State>()) {}

// A moved-from album has no state and does nothing; an error from this flush is dropped, so call
// flush() first to see it.
PreparedAlbum::~PreparedAlbum() {
    if (state_)
        flush();
}

// Moves transfer the unique_ptr without moving State, so a hook captured by attach still points at
// live data.
PreparedAlbum::PreparedAlbum(PreparedAlbum&&) noexcept = default;
PreparedAlbum& PreparedAlbum::operator=(PreparedAlbum&&) noexcept = default;

namespace {

PhotoFacts factsOf(const qzone::ListedPhoto& listed) {
    return {listed.name, listed.desc, listed.uploadTime};
}

}  // namespace

std::optional<std::string> PreparedAlbum::open(const platform::Path& path, const TextArray& urls,
                                               PlanMode mode, bool create,
                                               const std::vector<qzone::ListedPhoto>& listed) {
    struct stat info {};
    // With create off, a path lstat cannot reach fails here with the system's reason, before
    // openAlbumDir runs.
    if (!create && ::lstat(path.c_str(), &info) != 0)
        return "cannot use folder " + path.string() + ": " + std::strerror(errno);
    AlbumDirResult opened = openAlbumDir(path);
    if (!opened.dir)
        return opened.error;
    if (std::optional<std::string> refusal = albumFolderRefusal(*opened.dir))
        return refusal;
    State& s = *state_;
    // Stored before locking, since the lock is taken on the stored folder.
    s.dir = std::move(opened.dir);
    FolderLockResult locked = lockAlbumFolder(*s.dir);
    if (!locked.lock)
        return locked.error;
    s.lock = std::move(locked.lock);
    ListFacts facts;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        // listed may be shorter or empty; a URL without an entry is treated like a photo the list
        // said nothing about.
        const qzone::ListedPhoto* photo = i < listed.size() ? &listed[i] : nullptr;
        if (photo != nullptr && photo->isVideo) {
            // A video is never its cover picture, which an older version saved as a photo: the
            // cover's file goes out of the numbering and the video takes the number.
            s.identities.push_back(videoIdentity(photo->key.empty() ? photoIdentity(urls[i])
                                                                    : keyIdentity(photo->key)));
        } else if (photo != nullptr && !photo->key.empty()) {
            s.identities.push_back(keyIdentity(photo->key));
            // Aliases exist only once some photo has a key; entry i maps the key identity back to
            // the URL identity an earlier record may have used.
            facts.aliases.resize(urls.size());
            facts.aliases[i] = photoIdentity(urls[i]);
        } else {
            s.identities.push_back(photoIdentity(urls[i]));
        }
        // Only listed photos get facts, so facts can be shorter than identities; facts() and enter
        // fall back to empty PhotoFacts.
        if (photo != nullptr)
            s.facts.push_back(factsOf(*photo));
    }
    facts.facts = s.facts;
    // The record and its journal are read before the temporary files go: nobody else uses
    // the folder now, so whatever temporary file is in it was left by a run that was killed.
    ResumePlan plan = planAlbum(*s.dir, s.identities, mode, {}, facts);
    if (!plan.error.empty())
        return plan.error;
    removeLeftoverTemporaries(*s.dir);
    s.present = std::move(plan.present);
    s.presentNames = std::move(plan.presentNames);
    s.notes = std::move(plan.notes);
    // Set last: if open fails anywhere, writer stays null, and enter, presentAsCopy and flush
    // treat the album as not open.
    s.writer = std::make_unique<RecordWriter>(*s.dir, std::move(plan.record));
    return std::nullopt;
}

int PreparedAlbum::fd() const {
    return state_->dir ? state_->dir->fd() : -1;
}

std::vector<bool> PreparedAlbum::present() const {
    return state_->present;
}

std::string PreparedAlbum::fileName(std::size_t index) const {
    const State& s = *state_;
    // An empty name means the photo is absent: index 0 then gets photoFileName(1).
    if (index < s.presentNames.size() && !s.presentNames[index].empty())
        return s.presentNames[index];
    return photoFileName(index + 1);
}

std::vector<std::string> PreparedAlbum::notes() const {
    return state_->notes;
}

void PreparedAlbum::attach(AlbumBatch& batch) {
    batch.folder = fd();
    batch.present = state_->present;
    // The record's last write syncs the folder.
    batch.syncFolder = false;
    State* s = state_.get();
    // Captures the State pointer rather than this, so moving the album keeps the hook valid; it
    // must not be called after the album is destroyed.
    batch.beforeRename = [s](const std::vector<ReadyPhoto>& ready) { return s->enter(ready); };
}

// A file out of the numbering (removed-N) with the bytes of the photo just fetched: it is that
// photo, and goes back to its number instead of a second copy.
std::optional<std::string> PreparedAlbum::State::foldedFrom(const ReadyPhoto& photo) const {
    // A hash match is only a candidate: the size must agree and the bytes are compared, since
    // hashes can collide.
    for (const RecordedFile& held : writer->outOfNumberingWithHash(photo.hash))
        if (held.bytes == photo.bytes && sameContentAt(dir->fd(), held.name, photo.tempName))
            return held.name;
    return std::nullopt;
}

std::vector<RenameVerdict> PreparedAlbum::State::enter(const std::vector<ReadyPhoto>& ready) {
    std::vector<RenameVerdict> verdicts(ready.size());
    if (!writer) {
        for (RenameVerdict& verdict : verdicts)
            verdict = {RenameVerdict::Kind::fail, "the album folder is not open", false};
        return verdicts;
    }
    std::vector<RecordedFile> entries;
    std::vector<std::optional<std::string>> folds;
    for (const ReadyPhoto& photo : ready) {
        const std::string& identity =
            photo.index < identities.size() ? identities[photo.index] : std::string();
        const PhotoFacts facts =
            photo.index < this->facts.size() ? this->facts[photo.index] : PhotoFacts{};
        entries.push_back(
            {photo.fileName, identity, photo.bytes, photo.hash, photo.fromCopy, facts});
        folds.push_back(foldedFrom(photo));
    }
    std::string error;
    if (!writer->enter(entries, &error)) {
        // A full disk or quota is recognized by the system's message text inside the writer's
        // error, so the caller can tell it from other failures.
        const bool full = error.find(std::strerror(ENOSPC)) != std::string::npos ||
                          error.find(std::strerror(EDQUOT)) != std::string::npos;
        // One failed entry fails the whole batch, and nothing is renamed.
        for (RenameVerdict& verdict : verdicts)
            verdict = {RenameVerdict::Kind::fail, error, full};
        return verdicts;
    }
    for (std::size_t i = 0; i < ready.size(); ++i) {
        if (!folds[i])
            continue;
        // The held file takes the number only when nothing is there (with --overwrite an
        // older copy may be): otherwise the fetched copy is renamed as usual.
        if (::renameat2(dir->fd(), folds[i]->c_str(), dir->fd(), ready[i].fileName.c_str(),
                        RENAME_NOREPLACE) == 0) {
            // The old out-of-numbering name no longer exists, so the record drops it and the batch
            // is told the number is already filled.
            writer->forget(*folds[i]);
            verdicts[i].kind = RenameVerdict::Kind::alreadyThere;
        }
    }
    return verdicts;
}

bool PreparedAlbum::presentAsCopy(std::size_t index) const {
    const State& s = *state_;
    // Without a writer, an index past the list, or an absent photo, the answer is false.
    if (!s.writer || index >= s.present.size() || !s.present[index])
        return false;
    const std::optional<RecordedFile> held = s.writer->find(s.presentNames[index]);
    return held && held->copy;
}

PhotoFacts PreparedAlbum::facts(std::size_t index) const {
    return index < state_->facts.size() ? state_->facts[index] : PhotoFacts{};
}

std::optional<std::string> PreparedAlbum::writeBeside(const std::string& name,
                                                      std::string_view bytes) {
    const State& s = *state_;
    if (!s.dir)
        return "the album folder is not open";
    // Accepts only a plain name directly in the folder: it must end in ".json", contain no slash
    // and not start with a dot, so "../x.json" and ".x.json" are both refused.
    if (!name.ends_with(".json") || name.find('/') != std::string::npos || name.starts_with("."))
        return "not a name for a file beside the photos: " + name;
    if (std::optional<std::string> failed = replaceFileAt(*s.dir, name, bytes, false))
        return "cannot write " + (s.dir->path() / name).string() + ": " + *failed;
    return std::nullopt;
}

void PreparedAlbum::saved(std::size_t, std::uint64_t) {}

std::optional<std::string> PreparedAlbum::flush() {
    State& s = *state_;
    // Before open succeeds there is nothing to write, and that is not an error.
    if (!s.writer)
        return std::nullopt;
    std::string error;
    if (s.writer->flush(&error))
        return std::nullopt;
    return error;
}

}  // namespace download
