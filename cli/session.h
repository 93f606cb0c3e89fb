// What the command line keeps for one run: the network library, started once and stopped at the
// end, the flag that stops a download (a signal, a full disk), and the tally of photos
// and albums that the summary and the exit status are made from.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace cli {

// Exit statuses besides 0 and the usage status.
inline constexpr int kFailedStatus = 1;
inline constexpr int kServiceStatus = 3;
inline constexpr int kSignalStatusBase = 128;

// A photo that was not saved, or an album that could not be downloaded (number 0).
struct Failure {
    std::string album;  // UTF-8
    std::size_t number = 0;
    std::string file;  // as the file system names it, "" for an album
    std::string reason;
};

struct Tally {
    std::uint64_t saved = 0;
    std::uint64_t skipped = 0;
    std::uint64_t failed = 0;         // photos
    std::uint64_t notImages = 0;      // photos whose reply was no image (not among `failed`)
    std::uint64_t placeholders = 0;   // protected photos the service stood in for (likewise)
    std::uint64_t videosSkipped = 0;  // videos the list gave no address for (likewise)
    std::uint64_t failedAlbums = 0;   // albums that could not be downloaded (no list, no folder)
    std::uint64_t notFetched = 0;     // photos of a stopped album that were never settled
    std::uint64_t planned = 0;        // photos of every album handed to the engine
    std::uint64_t bytes = 0;          // body bytes of the photos saved in this run
    std::vector<Failure> failures;    // photos and albums, in the order they happened
    bool serviceTrouble = false;      // a list could not be had, or the account has no albums
    bool diskFull = false;
    int signal = 0;  // the signal that stopped the run, 0 when none did
    bool dryRun = false;
    std::uint64_t wouldFetch = 0;  // --dry-run: photos whose file is not there

    std::uint64_t settled() const {
        return saved + skipped + failed + notImages + placeholders + videosSkipped;
    }
};

// The exit status a tally comes to: a signal first, then the service, then any failure.
int exitStatusOf(const Tally& tally);
// The exit status of a run a signal ended: 128 + its number, except for SIGPIPE, which comes
// when the reader of standard output went away (`| head`): a closed standard output, 1.
int signalExitStatus(int signal);

class Session {
  public:
    // Starts the network library for the whole process.
    Session();
    // Stops it, when it started.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool networkStarted() const { return networkStarted_; }

    // Set by a signal (from its handler) or a full disk; the photo fetcher stops within about
    // a second.
    std::atomic<bool>& stopFlag() { return stop_; }
    void requestStop() { stop_.store(true); }
    bool stopRequested() const { return stop_.load(); }

    // The tally is read from the signal watcher's thread while the run adds to it.
    template <typename Change>
    void update(Change&& change) {
        std::lock_guard lock(mutex_);
        change(tally_);
    }
    Tally snapshot() const {
        std::lock_guard lock(mutex_);
        return tally_;
    }

  private:
    bool networkStarted_ = false;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    Tally tally_;
};

}  // namespace cli
