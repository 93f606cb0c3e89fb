// The photo fetcher: downloads a list of photos over reused connections, a few at a time,
// streaming each body into a temporary file in the album folder and renaming it when the photo
// is complete; transient failures are tried again. Results come back in list order, each with
// its reason.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "text/types.h"

namespace download {

// Photos transferred at the same time; 1 fetches strictly one at a time.
inline constexpr int kMaxPhotosInFlight = 4;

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
    cancelled,     // the fetch was cancelled
};

// One photo: where it comes from and the file it becomes (file-system bytes, UTF-8). The
// temporary file is the final path with kTemporarySuffix appended.
struct PhotoJob {
    Text url;
    std::string path;
};

// A temporary file's name is the photo's file name + this suffix ("3.jpg.qzpart"); no photo
// file ever ends in it, so leftovers of an interrupted run can be found and removed.
inline constexpr const char* kTemporarySuffix = ".qzpart";

struct PhotoOutcome {
    std::size_t index = 0;  // position in the job list, from 0
    bool saved = false;     // the final file holds the photo
    bool skipped = false;   // resume: the final file existed and was left as it was (saved too)
    PhotoFailure failure = PhotoFailure::none;
    int status = 0;           // HTTP status of the last reply, 0 when none came
    int attempts = 0;         // requests made for this photo
    std::uint64_t bytes = 0;  // body bytes of the saved file (or of the last attempt)
    std::string detail;       // the transfer layer's own words, for logs; may be empty
};

struct FetchProgress {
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
};

struct SpeedFloor {
    long bytesPerSecond = 1024;       // a transfer slower than this ...
    std::chrono::seconds period{60};  // ... for this long fails (and is tried again)
};

struct FetchOptions {
    int maxInFlight = kMaxPhotosInFlight;
    bool skipExisting = false;  // resume: an existing, non-empty final file is not fetched again
    // Set from any thread: the fetch ends within about a second.
    const std::atomic<bool>* cancel = nullptr;
    // Called on the fetching thread at least every ~50 ms while transfers run (a window keeps
    // itself painted with it).
    std::function<void()> idle;
    // Body bytes as they arrive, on the fetching thread.
    std::function<void(const FetchProgress&)> progress;
    RetryPolicy retry;
    SpeedFloor speedFloor;
    // Connect and idle limits; unset takes the process-wide ones (QZONE_ALBUM_*_TIMEOUT_MS).
    std::optional<std::chrono::milliseconds> connectTimeout;
    std::optional<std::chrono::milliseconds> idleTimeout;
};

// Fetches every job and settles each one: saved (renamed into place) or failed (no file of
// its own left behind). `settled` is called in list order on the calling thread, outcome k as
// soon as jobs 0..k are settled. An existing file at a failed photo's path is left alone.
// Returns false when cancelled: no outcome after that, temporary files removed, files already
// renamed kept.
bool fetchPhotos(const std::vector<PhotoJob>& jobs, const FetchOptions& options,
                 const std::function<void(const PhotoOutcome&)>& settled);

// One English line on how a photo ended: "saved", "timed out", "HTTP 404", "disk full", ...
std::string describeFailure(const PhotoOutcome& outcome);

// Removes the temporary files an interrupted run left in an album folder (names ending in
// kTemporarySuffix); other files stay.
void removeLeftoverTemporaries(const std::string& albumFolder);

}  // namespace download
