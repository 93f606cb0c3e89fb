// The resume record: each album folder keeps ".qzone-album.json", saying which photo each
// numbered file N.jpg holds, so that a rerun follows the photos and not their places in the
// list. When photos are added to, removed from or moved around in the album, the files already
// saved are renamed to their new numbers, and files whose photo left the album are kept as
// removed-N.jpg; nothing is fetched twice and nothing saved is ever deleted or overwritten.
//
// Identity of a photo: the photo URL as the album's photo list gives it, with the scheme
// ("http://", "https://") removed, so the same photo served over http or https is one photo.
// Bytes outside printable ASCII are written as %XX and existing %xx escapes in upper case, so
// that the record stays ASCII JSON and a raw byte and its escape (the same request) are one
// photo.
//
// The record is rewritten atomically: a temporary file created in the folder (O_EXCL,
// O_NOFOLLOW), written, synced, renamed over the record, and the folder synced.
//
// Renumbering is crash-safe. Before the first rename the record is written with the plan:
// every move goes from its file to a staging name (".qzone-stage-M.jpg", keyed by the target
// number M) and then to M.jpg. Phase A moves every source to its staging name (and every photo
// that left the album to its removed-N.jpg); the record is rewritten saying phase A is done;
// phase B moves the staging names to their targets; then the final record. A rerun that finds
// a plan in the record finishes it: in phase A a photo is at its staging name if that exists,
// else at its source; in phase B at its staging name if that exists, else at its target. No
// rename ever replaces an existing file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/album_dir.h"
#include "text/types.h"

namespace download {

inline constexpr const char* kResumeRecordName = ".qzone-album.json";

// The identity of the photo at `url` (see above). Two URLs of one photo give the same string.
std::string photoIdentity(const Text& url);

// One file of ours in the album folder and the photo it holds. `name` is a bare file name in
// the folder: "3.jpg", "removed-3.jpg" or a staging name.
struct RecordedFile {
    std::string name;
    std::string photo;  // identity; empty when unknown (a numbered file beyond the list)
    std::uint64_t bytes = 0;
    bool operator==(const RecordedFile&) const = default;
};

struct RecordedMove {
    std::string from;   // "5.jpg", or "removed-2.jpg" for a photo that came back
    std::string stage;  // ".qzone-stage-1.jpg"
    std::string to;     // "1.jpg"
    bool operator==(const RecordedMove&) const = default;
};

struct RecordedRemoval {
    std::string from;  // "6.jpg"
    std::string to;    // "removed-6.jpg"
    bool operator==(const RecordedRemoval&) const = default;
};

// A renumbering in progress: written before the first rename, gone from the final record.
struct RenamePlan {
    bool stagingDone = false;  // phase A is over; phase B (staging -> target) runs
    std::vector<RecordedMove> moves;
    std::vector<RecordedRemoval> removals;
    bool operator==(const RenamePlan&) const = default;
};

// The record's content. While a plan runs, `files` already describes the folder as it will be
// when the plan is done.
struct ResumeRecord {
    std::vector<RecordedFile> files;
    std::optional<RenamePlan> plan;
    bool operator==(const ResumeRecord&) const = default;
};

// Reads a record from its bytes; nullopt (with the reason in *error when given) for anything
// but a well-formed record whose every file name is a plain name of ours (no "/", no "..").
std::optional<ResumeRecord> parseResumeRecord(std::string_view bytes, std::string* error = nullptr);
// The record as JSON (ASCII); parseResumeRecord gives it back.
std::string serializeResumeRecord(const ResumeRecord& record);

// Writes the record into the folder atomically (see above); false with the reason in *error.
bool writeResumeRecord(const AlbumDir& dir, const ResumeRecord& record, std::string* error);

struct ResumePlan {
    std::vector<bool>
        present;  // per list position (0-based): (position+1).jpg already holds that photo
    std::size_t moved = 0;           // files renamed to their new number
    std::size_t removed = 0;         // files whose photo left the album, kept as removed-N.jpg
    std::vector<std::string> notes;  // English lines for the user
    // Non-empty when the folder could not be put in order safely (the record with the plan
    // could not be written, or phase A's end could not be recorded): then nothing more was
    // renamed, every position is marked not present, and the album must not be fetched into
    // this folder, or photos not yet at their numbers could be overwritten. A rerun finishes it.
    std::string error;
    ResumeRecord record;  // what the folder holds now; the starting point of a RecordWriter
};

enum class PlanMode { resume, refetchAll };

// Called with the folder lock held, before any photo of the album is fetched. `identities`
// are photoIdentity() of the album's photo list, in list order.
//
// Reads the record (finishing a renumbering a killed run left half done), renames files so that
// N.jpg holds photo N wherever the folder already has that photo, moves files whose photo left
// the album out of the numbering as removed-N.jpg (a free name: removed-N-2.jpg, ... when that
// one is taken), and writes the record. A removed-N.jpg whose photo comes back to the album is
// moved back to its number. resume: `present[k]` is true where (k+1).jpg holds photo k;
// refetchAll: the same renames (nothing is lost), but nothing is marked present.
//
// A folder without a record keeps the old rule: a non-empty regular N.jpg counts as photo N of
// the current list (and the record gains it). A numbered file the record does not mention, or
// whose size is not the recorded one, is treated by that rule too; one beyond the end of the
// list goes out of the numbering as removed-N.jpg. A corrupt record gives a note and the old
// rule. Empty numbered files are not photos: they are removed, so the fetcher writes those
// numbers afresh. A name held by something that is not a regular file (a link, a FIFO, a
// folder) is never renamed, written or followed: that position is not present. An empty list
// (more likely a listing gone wrong than an emptied album) only finishes an interrupted
// renumbering and renames nothing else.
ResumePlan planAlbum(const AlbumDir& dir, const std::vector<std::string>& identities, PlanMode mode,
                     const std::function<void()>& afterEachRename = {});

// Keeps the record up to date while the album's photos are saved. Holds a reference to `dir`,
// which must outlive it. Thread-safe.
class RecordWriter {
  public:
    RecordWriter(const AlbumDir& dir, ResumeRecord start);

    // N.jpg (number from 1) now holds the photo `identity`, `bytes` long: call after the file
    // was renamed into place.
    void saved(std::size_t number, const std::string& identity, std::uint64_t bytes);
    // Rewrites the record atomically when something changed since the last flush; false with
    // the reason in *error when it could not be written (the old record stays, and stays true
    // for the files it lists).
    bool flush(std::string* error = nullptr);

  private:
    struct State;
    const AlbumDir& dir_;
    std::shared_ptr<State> state_;
};

}  // namespace download
