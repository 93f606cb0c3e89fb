// The photo engine: downloads the photos of one album or of a whole run of albums over one set
// of reused connections, a few at a time per host, streaming each body into a temporary file in
// its album folder and renaming it when the photo is complete; transient failures are tried
// again, and a host that asks for less (429, 503, refused or reset connections) gets fewer
// photos at once for a while. Results come back in list order, album after album, each with
// its reason.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/network_settings.h"
#include "platform/path.h"
#include "text/types.h"

namespace download {

// Photos transferred at the same time from one host (what desktop browsers open per host);
// 1 fetches strictly one at a time.
inline constexpr int kMaxPhotosInFlight = 6;

// Why a photo was not saved.
enum class PhotoFailure {
    none,
    badUrl,        // no host or an unusable URL: nothing was sent
    noConnection,  // the host could not be resolved or reached
    timedOut,      // connecting took too long, or the transfer went idle
    tooSlow,       // received below the speed floor for the whole floor period
    reset,         // the connection broke (reset, closed before a reply)
    cutShort,      // the body ended before its announced length
    httpStatus,    // a reply whose status is not 2xx (status holds it)
    notAPhoto,     // a complete 2xx reply with nothing in it
    writeFailed,   // the temporary file could not be created, written or renamed
    diskFull,      // the file system ran out of space or quota
    tooLarge,      // the body is larger than a photo may be (1 GiB)
    refused,       // a redirect this program never follows (another scheme, https to http)
    garbled,       // the reply did not read as HTTP
    tlsFailed,     // the TLS handshake or the server's certificate failed
    cancelled,     // the fetch was cancelled
    notAnImage,    // a complete reply whose bytes are no image (an HTML page, an error text)
    placeholder,   // a protected photo: the service sent its small stand-in GIF, nothing saved
    videoWithoutAddress,  // a video the list names no address for: not fetched
};

// One photo: where it comes from and the file it becomes (file-system bytes, UTF-8): the
// album folder's path + "/" + the file name. The temporary file is made from the file name, a
// tag of the run and kTemporarySuffix ("3.jpg.1a2b-7.qzpart"). A fetched photo's ending is
// decided by its bytes: "3.jpg" becomes "3.png" when a PNG came. For a photo already present,
// `path` names the file that holds it.
struct PhotoJob {
    Text url;
    platform::Path path;
    // The list's ordinary copy of a photo whose `url` is its original: fetched instead when the
    // original answers 403 or 404. Empty: none.
    Text copyUrl;
    bool urlIsCopy = false;  // `url` itself is the ordinary copy (the original was not wanted)
    // What the list promised, 0 when it gave nothing: tells the service's stand-in for a
    // protected photo from a real small GIF.
    int width = 0;
    int height = 0;
    // When the photo was uploaded, in seconds since 1970 UTC, when the list said: the saved
    // file's modification time (its bytes stay as they came).
    std::optional<std::int64_t> uploaded;
    // The entry is a video: its bytes must be one, and it is saved as N.mp4. With an empty
    // `url` nothing is fetched: it settles at once as videoWithoutAddress.
    bool video = false;
    // Sent as the Referer instead of the URL itself, when not empty.
    Text referer;
    // The file (a name in the album folder) that holds the list's ordinary copy of this photo,
    // whose original `url` now is: the original is fetched to take the copy's place. When the
    // original cannot be had, the copy stays and the photo is already there. Empty: none.
    std::string upgrades;
};

// No photo file ever ends in this, so leftovers of an interrupted run can be found and removed.
inline constexpr const char* kTemporarySuffix = ".qzpart";

struct PhotoOutcome {
    std::size_t index = 0;  // position in the job list, from 0
    bool saved = false;     // the final file holds the photo
    bool skipped = false;   // resume: the final file existed and was left as it was (saved too)
    PhotoFailure failure = PhotoFailure::none;
    int status = 0;            // HTTP status of the last reply, 0 when none came
    int attempts = 0;          // requests made for this photo
    std::uint64_t bytes = 0;   // body bytes of the saved file (or of the last attempt)
    std::string detail;        // the transfer layer's own words, for logs; may be empty
    bool afterCancel = false;  // handed over after a cancel, to be counted, not shown in order
    std::string fileName;      // the file that holds the photo ("3.png"), when saved or skipped
    bool fromCopy = false;     // saved from the job's copyUrl: the original could not be had
};

struct FetchProgress {
    std::size_t album = 0;  // the engine's album number (0 for fetchPhotos)
    std::size_t index = 0;
    std::uint64_t received = 0;          // body bytes of the current attempt so far
    std::optional<std::uint64_t> total;  // the announced length, when the reply named one
};

// When and how often transient failures are tried again, and the time limits of a transfer.
struct RetryPolicy {
    int maxAttempts = 3;
    // Wait before attempt 2, 3, ...; the last entry repeats.
    std::vector<std::chrono::milliseconds> delays{std::chrono::milliseconds(500),
                                                  std::chrono::milliseconds(2000)};
    // A Retry-After of a 429, 503 or other retried reply is honoured up to this long;
    // a longer one is cut down to it.
    std::chrono::milliseconds maxRetryAfter{30000};
    // A host that stops answering (connections refused, reset or timing out one after another)
    // or pushes back (429, 503) is paused instead of spending its photos' attempts: first for
    // this long, doubling up to longestPause, while one photo at a time probes it ...
    std::chrono::milliseconds firstPause{1000};
    std::chrono::milliseconds longestPause{60000};
    // ... for at most this long in all; then the photos' attempts count again (or, with
    // FetchOptions::gaveUp, the run is told to stop). 0: no host is waited for, every failure
    // spends an attempt.
    std::chrono::milliseconds maxOutage{0};
};

// A host the engine waits for.
struct HostPause {
    std::string host;  // "name:port"
    int status = 0;    // the push-back's HTTP status; 0 when the host stopped answering
    std::chrono::milliseconds wait{0};
};

struct SpeedFloor {
    long bytesPerSecond = 1024;       // a transfer slower than this ...
    std::chrono::seconds period{60};  // ... for this long fails (and is tried again)
};

struct FetchOptions {
    // Photos in flight per host at most; a host that pushes back gets fewer for a while.
    int maxInFlight = kMaxPhotosInFlight;
    // While a host's answers stay clean its limit may grow past maxInFlight up to this (0: no
    // growth).
    int growTo = 0;
    bool skipExisting = false;  // resume: an existing, non-empty final file is not fetched again
    // Set from any thread: the fetch ends within about a second.
    const std::atomic<bool>* cancel = nullptr;
    // Called on the fetching thread at least every ~50 ms while transfers run (a window keeps
    // itself painted with it).
    std::function<void()> idle;
    // Body bytes as they arrive, on the fetching thread.
    std::function<void(const FetchProgress&)> progress;
    // A photo's outcome as soon as it is final (saved, skipped or failed), in the order the
    // photos end rather than list order, on the fetching thread: for counters that move as
    // photos finish. The ordered hand-over through AlbumBatch::settled still follows.
    std::function<void(std::size_t album, const PhotoOutcome&)> finished;
    RetryPolicy retry;
    // On the fetching thread: a host is paused (said for each new wait), answers again, or was
    // away longer than retry.maxOutage (its photos then stay unsettled, for the caller to stop
    // the run and take it up later).
    std::function<void(const HostPause&)> paused;
    std::function<void()> resumed;
    std::function<void()> gaveUp;
    SpeedFloor speedFloor;
    // Time limits, proxy, test seams, and the owner's login: a photo request carries the login
    // cookies that match each hop, to the settings' cookie domains only.
    http::NetworkSettings network;
    std::uint64_t maxPhotoBytes = std::uint64_t{1} << 30;
};

// A photo whose temporary file is complete and on disk, about to take its name.
struct ReadyPhoto {
    std::size_t index = 0;    // in the album's list, from 0
    std::string fileName;     // "3.jpg", "3.png": its ending follows its bytes
    std::string tempName;     // its temporary file in the album folder
    std::uint64_t bytes = 0;  // its size
    std::string hash;         // hashFileAt() of the temporary file
    bool fromCopy = false;    // the list's ordinary copy, the original could not be had
};

// What becomes of a ready photo.
struct RenameVerdict {
    enum class Kind {
        rename,        // the temporary file takes the photo's name
        alreadyThere,  // a file of the folder with the same bytes took the name: the temporary goes
        fail,          // nothing is renamed: `reason` says why (it names the file not written)
    };
    Kind kind = Kind::rename;
    std::string reason;
    bool diskFull = false;
};

// One album of a run: its open folder (every file of the album is created, renamed and removed
// relative to it, so nothing can lead outside), its photos in list order, and which of them are
// already saved (handed over as skipped, never fetched).
struct AlbumBatch {
    int folder = -1;  // kept open by the caller until the album's last outcome is handed over
    std::vector<PhotoJob> jobs;
    std::vector<bool> present;  // empty: none
    // Sync the folder once its last photo is renamed into place, so that the renames survive a
    // power cut; off for a caller whose record write syncs the folder anyway.
    bool syncFolder = true;
    // In list order, on the engine's thread; after the last one the folder has been synced.
    std::function<void(const PhotoOutcome&)> settled;
    // When set, called on the engine's thread with each group of photos of the album that are
    // ready, before any of them is renamed (the album's record enters them durably first); one
    // verdict per photo, in the same order.
    std::function<std::vector<RenameVerdict>(const std::vector<ReadyPhoto>&)> beforeRename;
};

// One run's engine: one transfer pool for every album added, so connections, name lookups and
// TLS sessions carry over from album to album and the queue of photos runs across album
// boundaries. Outcomes are handed over album after album, each album in list order.
class PhotoEngine {
  public:
    explicit PhotoEngine(const FetchOptions& options);
    ~PhotoEngine();  // ends what still runs; no temporary file of an unsettled photo stays
    PhotoEngine(const PhotoEngine&) = delete;
    PhotoEngine& operator=(const PhotoEngine&) = delete;

    // Queues an album's photos behind those added before; returns its number, from 0.
    std::size_t add(AlbumBatch album);
    // Photos added that have not started yet (a driver adds the next album before this runs dry).
    std::size_t waiting() const;
    // Albums added whose last outcome has not been handed over yet.
    std::size_t unfinishedAlbums() const;
    // Moves every transfer along for up to ~50 ms and hands over what settled. False once a
    // cancel was seen: every photo that was saved and not handed over yet is handed over
    // (afterCancel set), unsettled ones are removed, and nothing more happens.
    bool step();
    // Steps until every album added is finished; false when cancelled.
    bool runToEnd();

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// One album through a PhotoEngine of its own: fetches every job and settles each one: saved
// (renamed into place) or failed (no file of its own left behind). `settled` is called in list
// order on the calling thread, outcome k as soon as jobs 0..k are settled. An existing file at
// a failed photo's path is left alone. Returns false when cancelled: the photos saved but not
// yet handed over come with afterCancel set, temporary files are removed, files already
// renamed are kept. Each job's folder is opened once, without following a link.
bool fetchPhotos(const std::vector<PhotoJob>& jobs, const FetchOptions& options,
                 const std::function<void(const PhotoOutcome&)>& settled);

// One English line on how a photo ended: "saved", "timed out", "HTTP 404", "disk full", ...
std::string describeFailure(const PhotoOutcome& outcome);

// Removes the temporary files an interrupted run left in an album folder: regular files whose
// names end in kTemporarySuffix; links and anything else stay.
void removeLeftoverTemporaries(const platform::Path& albumFolder);

}  // namespace download
