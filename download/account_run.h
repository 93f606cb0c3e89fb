// A run of albums downloaded as one run of the photo engine, for both front ends: the photo
// lists are asked for ahead on threads of the run's own, every album goes into its folder under
// the run directory (run directory / album ID), photos already saved there are not fetched
// again, and the photos of the next album follow those of the current one over the same
// connections. What happens is reported as events (download/run_events.h); the words are the
// front end's.
//
// The run may go on any thread: it touches nothing of a front end but the sink and the
// callbacks it is given, and it stops within about a second once the stop flag is set.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "download/photo_fetcher.h"
#include "download/resume_record.h"
#include "download/run_events.h"
#include "platform/event_pump.h"
#include "platform/path.h"
#include "qzone/json_lists.h"
#include "text/types.h"

namespace download {

struct RunAlbum {
    Text id;           // as the service's list names it (the folder is named by it)
    std::string name;  // UTF-8; "" when not known
};

// What a photo-list request came to.
struct AlbumPhotoList {
    enum class Status { ok, empty, failed };
    Status status = Status::failed;
    TextArray urls;                          // photo i + 1 of the album; empty unless ok
    std::vector<qzone::ListedPhoto> photos;  // one per URL, or none: what the list said
    ListProblem problem;                     // why, when failed
    bool capped = false;                     // the list named more photos than are read
    std::size_t beyondCap = 0;               // how many more, when known
    bool tooLarge = false;                   // the reply was too large to read
};

// A failed list worth asking for again later: the service may be away for a while.
bool isTransient(const ListProblem& problem);

// The waits between attempts at a list while the service is away: `first`, doubling up to a
// minute, for at most `limit` in all (counted from the first failure).
class ListRetryWaits {
  public:
    explicit ListRetryWaits(std::chrono::seconds limit,
                            std::chrono::milliseconds first = std::chrono::seconds(1));
    // The wait before the next attempt; std::nullopt once the limit is spent.
    std::optional<std::chrono::milliseconds> next();

  private:
    std::chrono::seconds limit_;
    std::chrono::milliseconds wait_;
    std::optional<std::chrono::steady_clock::time_point> since_;
};

// A photo list as the service layer read it, in the run's terms.
AlbumPhotoList photoListOf(const qzone::PhotosRead& read);

// Why a list read came to nothing (ListFailure::none when it did not).
ListProblem listProblemOf(qzone::ListStatus status, std::optional<int> code,
                          const platform::NetworkFailure& network = {});

struct AccountRunInput {
    // In the order they are downloaded; an ID named twice is downloaded once.
    std::vector<RunAlbum> albums;
    // Asks for one album's photo list. Called on threads of the run's own, a few albums ahead,
    // which the run joins before it returns: when the run ends, `stop` (the requests' event
    // pump) asks for a stop, and the call must end at once then.
    std::function<AlbumPhotoList(const RunAlbum& album, platform::EventPump& stop)> listPhotos;
    platform::Path runDirectory;
    PlanMode mode = PlanMode::resume;
    // A photo whose list names an original and an ordinary copy: true saves the original (the
    // copy when the original answers 403/404), false the copy. The photo is known by its
    // original's address either way.
    bool preferOriginal = true;
    // Per-host limit, time limits, cookies, skipExisting; its cancel, idle, progress and
    // finished members are the run's own.
    FetchOptions fetch;
    // Called every ~50 ms on the running thread (a window that runs it on its own thread keeps
    // itself painted; a terminal moves its clock).
    std::function<void()> idle;
    // Albums the account listed beyond the album list's cap: counted as not fetched.
    std::size_t albumsBeyondCap = 0;
    // Beside every photo saved or already there, N.json: what the list said of it (title,
    // description, upload time) and the album's name, UTF-8.
    bool writeMetadata = false;
    // How long a failed photo list is asked for again while the service is away.
    std::chrono::seconds retryMaxTime{900};
    // The first wait before a list is asked for again; doubles up to a minute.
    std::chrono::milliseconds firstRetryWait{1000};
};

// Runs the whole download before it returns, on the calling thread; the events go to `sink`
// on that thread, the last one RunEnded (which is also returned). `stop` may be set from any
// thread.
RunEnded runAlbums(const AccountRunInput& input, const RunEventSink& sink,
                   const std::atomic<bool>* stop = nullptr);

}  // namespace download
