// A whole account's albums downloaded as one run of the photo engine: the photo lists are asked
// for ahead on a thread of the run's own, every album goes into its folder under the run
// directory (run directory / album ID, as a single album's download would), photos already
// saved there are not fetched again, and the photos of the next album follow those of the
// current one over the same connections.
//
// It reaches the window only through AccountRunSeam, so it runs with or without one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "download/photo_fetcher.h"
#include "download/run_progress.h"
#include "http/network_settings.h"
#include "platform/event_pump.h"
#include "platform/path.h"
#include "text/types.h"

namespace download {

struct AccountAlbum {
    Text id;  // GBK, as the album list names it
    Text name;
};

// What a photo-list request came to.
struct AlbumPhotoList {
    enum class Status { ok, empty, failed };
    Status status = Status::failed;
    TextArray urls;  // photo i + 1 of the album; empty unless ok
};

struct AccountRunSeam {
    // In the order they are downloaded; an ID named twice is downloaded once.
    std::vector<AccountAlbum> albums;
    // Asks for one album's photo list. Called on a thread of the run's own, album after album;
    // a call still running when the run is cancelled is left to end on its own, so whatever it
    // uses must be captured by value.
    // When the run ends, `stop` (the requests' event pump) asks for a stop: the call must end
    // at once then.
    std::function<AlbumPhotoList(const Text& albumId, platform::EventPump& stop)> listPhotos;
    // Photos attempted since the program started; +1 per photo status line, never reset.
    std::int32_t& downloadCounter;
    // The run directory as the user reads it (GBK) and as the file system names it.
    Text runDirectory;
    platform::Path runDirectoryPath;
    // Appends one line (ending in "\r\n") to the status box.
    std::function<void(const Text& line)> appendStatusLine;
    // The closing message: text and title.
    std::function<void(const Text& text, const Text& title)> showMessage;
    // Set from anywhere to end the run within a second: no further line and no closing
    // message; photos already saved stay, and no temporary file is left behind.
    const std::atomic<bool>* cancel = nullptr;
    // Called every ~50 ms while the run goes on (a window keeps itself painted).
    std::function<void()> idle;
    // Called when the figures may have changed: after each photo settled, as bytes arrive and
    // when an album's photos join the run.
    std::function<void(const ProgressMeter& meter)> progress;
    // Photos in flight per host at most (tests narrow it).
    int maxInFlight = kMaxPhotosInFlight;
    // What the photo requests work under (the front end's settings).
    http::NetworkSettings network;
};

// What became of the run, for the closing message (and the tests).
struct AccountRunSummary {
    std::size_t albums = 0;          // albums of the run (repeats counted once)
    std::size_t albumsComplete = 0;  // every photo of the list is in its folder
    std::size_t photos = 0;          // photos listed in the albums whose list came
    std::size_t saved = 0;           // fetched and saved in this run
    std::size_t alreadyThere = 0;    // saved before, not fetched again
    std::size_t failed = 0;
    std::map<PhotoFailure, std::size_t> failures;  // failed photos by cause
    std::size_t emptyAlbums = 0;                   // the list named no photo
    std::size_t listsFailed = 0;                   // the photo list could not be had
    std::size_t foldersFailed = 0;                 // the album folder could not be used
    std::size_t unsafeIds = 0;                     // an album ID that would lead outside
    std::uint64_t bytes = 0;                       // body bytes of the photos saved
    bool cancelled = false;
};

// Runs the whole download before it returns; the closing message (unless cancelled) is shown
// through the seam. The summary says the same in numbers.
AccountRunSummary downloadAccount(const AccountRunSeam& seam);

// The closing message's text (GBK): albums done, photos saved, already there and failed, and
// the failures by cause.
Text accountRunMessage(const AccountRunSummary& summary);

}  // namespace download
