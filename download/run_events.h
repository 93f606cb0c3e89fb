// What a run of the photo engine reports while it goes: typed events with the figures and the
// causes, no words. The command line words them in English, the window in Chinese; a run
// hands them to one sink, on the thread that drives it (a front end that runs it on a worker
// thread posts them on to its own).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "download/photo_fetcher.h"
#include "download/run_progress.h"
#include "platform/network_failure.h"

namespace download {

// Why a list (an account's albums, an album's photos) could not be had: the same vocabulary
// the photos use, plus what only a list can come to.
enum class ListFailure {
    none,
    timedOut,      // a connection or an answer took too long
    refused,       // the connection was refused (nobody listens there)
    dns,           // the host name could not be resolved
    tls,           // the TLS handshake or the certificate failed
    proxy,         // the proxy could not be reached or refused the request
    noConnection,  // any other failure to connect or a broken connection
    httpStatus,    // an HTTP status other than 2xx (status holds it)
    serviceCode,   // the service answered with an error code of its own (code holds it)
    loginNeeded,   // the service wants the owner's login for this list
    tooLarge,      // the reply was beyond what is read
    garbled,       // the reply could not be read as a list
};

struct ListProblem {
    ListFailure cause = ListFailure::none;
    int status = 0;  // HTTP status (httpStatus) or the service's code (serviceCode)
    platform::NetworkFailure network;  // the network library's cause and words, when it gave one
};

// An album joins the run: it is next on the live line. Photos of it that ended before this
// (they run ahead of the album before) are counted in `early*`.
struct AlbumStarted {
    std::size_t index = 0;              // from 0, in the run's order
    std::size_t count = 0;              // albums of the run
    std::string id;                     // UTF-8
    std::string name;                   // UTF-8; "" when not known (an ID given by the user)
    std::string folder;                 // as the file system names it
    std::optional<std::size_t> photos;  // the photos listed, once the list is there
    std::size_t earlyDone = 0;
    std::size_t earlyFetched = 0;
    std::uint64_t earlyBytes = 0;
};

enum class PhotoCause {
    saved,         // fetched and renamed into place
    alreadyThere,  // its file was there before the run and was left as it was
    failed,        // could not be fetched (failure says why)
    notWritten,    // fetched or not, no file could be written for it (failure says why)
    notAnImage,    // the reply was no image (an HTML page, an error text): nothing saved
    placeholder,   // a protected photo: the service sent its stand-in picture, nothing saved
    videoSkipped,  // a video the list names no address for: not downloaded
};

// One photo settled, album after album and in list order within an album.
struct PhotoSettledEvent {
    std::size_t album = 0;   // the album's index in the run
    std::string albumId;     // UTF-8
    std::size_t number = 0;  // from 1: the file's number
    std::string file;        // as the file system names it
    PhotoCause cause = PhotoCause::failed;
    PhotoFailure failure = PhotoFailure::none;
    int status = 0;    // HTTP status of the last reply, 0 when none came
    int attempts = 0;  // requests made for it
    std::uint64_t bytes = 0;
    std::string detail;      // the transfer layer's own words; may be empty
    std::string url;         // UTF-8, for logs
    bool afterStop = false;  // handed over after a stop: to be counted, not shown in order
};

// A photo ended, as soon as it did, in any order (for counters that move as photos finish).
struct PhotoFinished {
    std::size_t album = 0;
    std::size_t number = 0;
    bool fetched = false;
    std::uint64_t bytes = 0;
};

// Body bytes of a photo in flight.
struct BytesReceived {
    std::size_t album = 0;
    std::size_t number = 0;
    std::uint64_t received = 0;
};

// The figures of the whole run changed (a photo settled, bytes came, an album joined).
struct RunProgress {
    ProgressFigures figures;
};

// Why an album did not have its photos fetched at all.
enum class AlbumProblem {
    none,
    unsafeId,        // its ID would lead outside the run directory
    listFailed,      // its photo list could not be had (list says why)
    noPhotos,        // the list named no photo
    folderUnusable,  // its folder could not be made or used (detail says why)
};

// Something worth telling about an album that does not stop it.
struct AlbumNote {
    enum class Kind {
        listCapped,        // the list named more photos than are read; `photos` beyond it
        listTooLarge,      // the reply was too large to read
        folder,            // what preparing the folder did (detail)
        recordNotWritten,  // the folder's resume record could not be written (detail)
        repeated,          // the album was named more than once; fetched once
    };
    std::size_t album = 0;
    std::string albumId;
    Kind kind = Kind::folder;
    std::size_t photos = 0;
    std::string detail;
};

// How the photos of an album, or of a whole run, settled.
struct SettledCounts {
    std::size_t saved = 0;
    std::size_t alreadyThere = 0;
    std::size_t failed = 0;
    std::size_t notImages = 0;      // replies that were no image; not among `failed`
    std::size_t placeholders = 0;   // protected photos answered by a stand-in; not among `failed`
    std::size_t videosSkipped = 0;  // videos without an address; not among `failed`
    std::size_t settled() const {
        return saved + alreadyThere + failed + notImages + placeholders + videosSkipped;
    }
};

struct AlbumFinished : SettledCounts {
    std::size_t index = 0;
    std::string id;
    std::string name;
    AlbumProblem problem = AlbumProblem::none;
    ListProblem list;      // when problem == listFailed
    std::string detail;    // when problem == folderUnusable
    bool stopped = false;  // the run stopped before the album was through
    std::size_t photos = 0;
    std::size_t notFetched = 0;  // never settled: the run stopped, or beyond the list cap
    std::size_t beyondCap = 0;   // of those, listed beyond the list cap
    std::uint64_t bytes = 0;
};

// The run waits for the service: nothing is fetched until it answers again.
struct RunPaused {
    enum class Reason {
        unreachable,  // connections are refused, reset or time out
        pushBack,     // the service asks for less (429, 503)
    };
    Reason reason = Reason::unreachable;
    int status = 0;  // the push-back's HTTP status
    std::string host;
    std::chrono::seconds retryIn{0};
};

struct RunResumed {};

enum class RunStop {
    none,         // every album went through
    user,         // stopped from outside (stop button, signal)
    diskFull,     // a photo could not be written for lack of space
    serviceGone,  // the service did not answer within the retry limit
};

struct RunEnded : SettledCounts {
    std::size_t albums = 0;          // albums of the run (repeats counted once)
    std::size_t albumsComplete = 0;  // every photo of the list is in its folder
    std::size_t photos = 0;          // photos listed in the albums whose list came
    std::map<PhotoFailure, std::size_t> failures;  // failed photos by cause
    std::size_t notFetched = 0;  // never settled: of stopped albums, of albums not started,
                                 // beyond a list cap
    std::size_t beyondCap = 0;   // photos and albums beyond a list cap
    std::size_t albumsNotStarted = 0;
    std::size_t emptyAlbums = 0;
    std::size_t listsFailed = 0;
    std::size_t foldersFailed = 0;
    std::size_t unsafeIds = 0;
    std::uint64_t bytes = 0;
    RunStop stop = RunStop::none;
    bool stopped() const { return stop != RunStop::none; }
};

using RunEvent =
    std::variant<AlbumStarted, PhotoSettledEvent, PhotoFinished, BytesReceived, RunProgress,
                 AlbumNote, AlbumFinished, RunPaused, RunResumed, RunEnded>;

// Receives every event of a run, on the thread that runs it.
using RunEventSink = std::function<void(const RunEvent&)>;

}  // namespace download
