// The resume record: each album folder keeps ".qzone-album.json", saying which photo each
// numbered file holds, so that a rerun follows the photos and not their places in the list.
// When photos are added to, removed from or moved around in the album, the files already saved
// are renamed to their new numbers, and files whose photo left the album are kept as
// removed-N.jpg; nothing is fetched twice and nothing saved is ever deleted or overwritten.
//
// Identity of a photo: the photo's address as the album's photo list gives it, without its
// scheme and host (path and query), so the same photo served by another server of the service,
// over http or https, is one photo. Bytes outside printable ASCII are written as %XX and
// existing %xx escapes in upper case, so that a raw byte and its escape are one photo. Records
// of the previous version, which kept the host, are read the same way.
//
// The record is never behind the folder. It is rewritten atomically (a temporary file created
// in the folder with O_EXCL and O_NOFOLLOW, written, synced, renamed over the record, the
// folder synced), and between rewrites every photo is entered in an append-only journal beside
// it (".qzone-album.journal"), synced, before its file takes its number. A journal entry names
// the file's size and content hash, and the next run believes it only when the file holds
// exactly those bytes; the journal is folded into the record when an album ends.
//
// The record is one JSON object per line, so that a damaged line costs that line only: the
// file entries that read well are kept, the rest is unknown. In a folder with a record, a
// numbered file the record does not know is never taken for the photo at its number: it goes
// out of the numbering (as removed-N.jpg, its bytes untouched), and when the photo fetched for
// that number has the same bytes, the file comes back instead of the fetched copy. A file the
// user edited (its size changed) still holds the photo the record names.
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
inline constexpr const char* kRecordJournalName = ".qzone-album.journal";
// A record or journal larger than this is not read (about 200 bytes a photo: 300,000 photos).
inline constexpr std::size_t kLargestRecord = std::size_t{64} << 20;

// The identity of the photo at `url` (see above). Two URLs of one photo give the same string.
std::string photoIdentity(const Text& url);

// True for the names this program writes in an album folder and may rename: numbered photos
// ("3.jpg"), photos out of the numbering ("removed-3.jpg", "removed-3-2.jpg") and staging names
// (".qzone-stage-3.jpg"). The record obeys no other name.
bool isRecordableName(std::string_view name);
// The number of a numbered photo name ("3.jpg" -> 3), 0 for any other name.
std::size_t numberOfPhotoName(std::string_view name);

// What the record keeps of a photo as its list gave it (UTF-8; "" where the list said nothing).
struct PhotoFacts {
    std::string title;     // the photo's name in the album
    std::string desc;      // its description
    std::string uploaded;  // its upload time, "YYYY-MM-DD HH:MM:SS" (China Standard Time)
    bool operator==(const PhotoFacts&) const = default;
};

// One file of ours in the album folder and the photo it holds. `name` is a bare file name in
// the folder: "3.jpg", "removed-3.jpg" or a staging name.
struct RecordedFile {
    std::string name;
    std::string photo;  // identity; empty when unknown (a numbered file beyond the list)
    std::uint64_t bytes = 0;
    std::string hash;  // hashFileAt() of the file as saved; empty when not known
    // The file holds the list's ordinary copy: the original could not be had ("copy": true).
    bool copy = false;
    PhotoFacts facts;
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

// Reads a record from its bytes, in this version's form or the previous version's: nullopt
// (with the reason in *error when given) when the bytes are no record at all. Otherwise the
// entries that read well: a line that does not (not JSON, nested, a name that is not
// isRecordableName(), a size that is no count, a name given twice) is left out and counted in
// *skipped. A plan is kept only when every line of it reads well.
std::optional<ResumeRecord> parseResumeRecord(std::string_view bytes, std::string* error = nullptr,
                                              std::size_t* skipped = nullptr);
// The journal's entries that read well, in the order they were written (a torn last line, or
// any line that does not read, is left out).
std::vector<RecordedFile> parseRecordJournal(std::string_view bytes);
// One journal line (with its newline) for the entry.
std::string journalLine(const RecordedFile& file);
// The record as JSON (ASCII); parseResumeRecord gives it back.
std::string serializeResumeRecord(const ResumeRecord& record);

// Writes the record into the folder atomically (see above); false with the reason in *error.
bool writeResumeRecord(const AlbumDir& dir, const ResumeRecord& record, std::string* error);

struct ResumePlan {
    std::vector<bool>
        present;  // per list position (0-based): (position+1).jpg already holds that photo
    // Per list position: the file that holds that photo ("3.png"), "" where none is present.
    std::vector<std::string> presentNames;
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

// What the list says of its photos besides their identities, per list position (each vector
// empty, or one entry per photo).
struct ListFacts {
    // What an earlier record may know photo k by ("" for nothing else): its address's
    // identity, where the list now names the photo by a key of its own.
    std::vector<std::string> aliases;
    std::vector<PhotoFacts> facts;
};

// The identity of a photo the list names by a key of its own (lloc, else sloc), which stays
// when the photo's address changes.
std::string keyIdentity(std::string_view key);
// The identity of a video from the identity of its entry (whose address is the cover's).
std::string videoIdentity(std::string_view entryIdentity);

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
// A folder without a record or journal (an older version's) keeps the old rule: a non-empty
// regular N.jpg counts as photo N of the current list. In a folder with one, a numbered file
// the record does not know goes out of the numbering as removed-N.jpg, untouched; so does one
// beyond the end of the list. A damaged record keeps the entries that read well. Empty
// numbered files are not photos: they are removed, so the fetcher writes those numbers afresh.
// A name held by something that is not a regular file (a link, a FIFO, a folder) is never
// renamed, written or followed: that position is not present. An empty list (more likely a
// listing gone wrong than an emptied album) only finishes an interrupted renumbering and
// renames nothing else. The folder always has its record when this returns without an error;
// every record write is checked, and a failure is an error.
//
// A file the record knows by one of `list.aliases` holds the photo at that position: it is
// recorded by the photo's identity from now on. The photos in their places take the list's
// `list.facts`.
ResumePlan planAlbum(const AlbumDir& dir, const std::vector<std::string>& identities, PlanMode mode,
                     const std::function<void()>& afterEachRename = {}, const ListFacts& list = {});

// Keeps the record up to date while the album's photos are saved. Holds a reference to `dir`,
// which must outlive it. Thread-safe. Per photo it costs one journal line; the record itself is
// rewritten by flush().
class RecordWriter {
  public:
    RecordWriter(const AlbumDir& dir, ResumeRecord start);

    // The files `entries` are about to take their names: each is appended to the journal, and
    // the file system synced once for all of them (the journal and the files' own bytes). Call
    // before the renames; false with the reason in *error when the journal could not be written
    // or synced: then none of them may be renamed, and nothing more is entered (every later
    // call fails the same way).
    bool enter(const std::vector<RecordedFile>& entries, std::string* error = nullptr);
    // A file of ours left its name (`from`) for `to` ("" when it is gone), after enter() of
    // its new entry: forgets the old entry.
    void forget(const std::string& name);
    // The entry of a file the record holds under `name`, if any.
    std::optional<RecordedFile> find(const std::string& name) const;
    // The files out of the numbering (removed-N) whose content hash is `hash`.
    std::vector<RecordedFile> outOfNumberingWithHash(const std::string& hash) const;
    // Rewrites the record atomically when something changed since the last flush and empties
    // the journal; false with the reason in *error when it could not be written (the journal
    // then stays, and the next run reads it), or when an enter() failed before.
    bool flush(std::string* error = nullptr);

  private:
    struct State;
    const AlbumDir& dir_;
    std::shared_ptr<State> state_;
};

}  // namespace download
