#include "download/photo_fetcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "download/album_dir.h"
#include "download/photo_file.h"
#include "http/photo_request.h"
#include "http/transfer_pool.h"

namespace download {
namespace {

namespace tr = http::transfers;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest the fetching thread goes without looking at the cancel flag and calling idle.
constexpr milliseconds kTick{50};
// Photos whose files wait for the disk without holding their host's place, at most: beyond
// this a slow disk holds the network back (and the open files stay bounded).
constexpr std::size_t kMostSyncing = 64;
// How far down the queue a free place looks for a photo of a host that is not at its limit.
constexpr std::size_t kLookPastBusyHosts = 64;
// Transfers in flight across every host at most (each holds a connection and an open file).
constexpr int kMaxTransfersInFlight = 16;
// Photos whose connections failed, without a success between, that make a host count as away
// (one photo that never answers is that photo's trouble, not its host's).
constexpr std::size_t kPhotosFailingForOutage = 2;

// A tag no other run shares, so that two runs never touch each other's temporary files.
std::string runTag() {
    static std::atomic<unsigned> engines{0};
    char tag[40];
    std::snprintf(tag, sizeof tag, "%x-%x", static_cast<unsigned>(::getpid()),
                  engines.fetch_add(1));
    return tag;
}

// Two vocabularies on purpose. The pool's Ending says how a transfer ended and nothing more;
// PhotoFailure is what the engine tells its callers about a photo, and it adds what only the
// engine decides (httpStatus and notAPhoto: a complete transfer whose reply is no photo) while
// keeping the platform layer's type out of the front ends' headers. Every other value is one
// to one, under the same name, except two: the pool's catch-all `failed` counts as a broken
// connection (tried again, like `reset`), and `aborted` is the engine's `cancelled`. A new
// Ending gets its line here; the switch has no default so the compiler names a missing one.
PhotoFailure failureOf(tr::Ending ending) {
    switch (ending) {
        case tr::Ending::complete:
            return PhotoFailure::none;
        case tr::Ending::badUrl:
            return PhotoFailure::badUrl;
        case tr::Ending::noConnection:
            return PhotoFailure::noConnection;
        case tr::Ending::timedOut:
            return PhotoFailure::timedOut;
        case tr::Ending::tooSlow:
            return PhotoFailure::tooSlow;
        case tr::Ending::cutShort:
            return PhotoFailure::cutShort;
        case tr::Ending::writeFailed:
            return PhotoFailure::writeFailed;
        case tr::Ending::diskFull:
            return PhotoFailure::diskFull;
        case tr::Ending::tooLarge:
            return PhotoFailure::tooLarge;
        case tr::Ending::refused:
            return PhotoFailure::refused;
        case tr::Ending::garbled:
            return PhotoFailure::garbled;
        case tr::Ending::tlsFailed:
            return PhotoFailure::tlsFailed;
        case tr::Ending::aborted:
            return PhotoFailure::cancelled;
        case tr::Ending::reset:
        case tr::Ending::failed:
            return PhotoFailure::reset;
    }
    return PhotoFailure::reset;
}

// A complete reply is a photo when it is 2xx and not empty.
PhotoFailure judgeReply(const tr::TransferResult& result) {
    if (result.ending != tr::Ending::complete)
        return failureOf(result.ending);
    if (result.status < 200 || result.status > 299)
        return PhotoFailure::httpStatus;
    return result.bodyBytes == 0 ? PhotoFailure::notAPhoto : PhotoFailure::none;
}

// What may go better on another attempt: the network, and the statuses that say "later".
bool isTransient(PhotoFailure failure, int status) {
    switch (failure) {
        case PhotoFailure::noConnection:
        case PhotoFailure::timedOut:
        case PhotoFailure::tooSlow:
        case PhotoFailure::reset:
        case PhotoFailure::cutShort:
        case PhotoFailure::garbled:
            return true;
        case PhotoFailure::httpStatus:
            return status >= 500 || status == 408 || status == 429;
        default:
            return false;
    }
}

// The host asks for less: it said so (429, 503) or stopped taking connections.
bool isPushBack(PhotoFailure failure, int status) {
    return failure == PhotoFailure::noConnection || failure == PhotoFailure::reset ||
           (failure == PhotoFailure::httpStatus && (status == 429 || status == 503));
}

tr::PoolLimits limitsOf(const FetchOptions& options) {
    tr::PoolLimits limits;
    limits.maxConnectionsPerHost = std::max({1, options.maxInFlight, options.growTo});
    limits.maxBodyBytes = options.maxPhotoBytes;
    limits.speedFloorBytesPerSecond = options.speedFloor.bytesPerSecond;
    limits.speedFloorPeriod = options.speedFloor.period;
    return limits;
}

// A Retry-After in seconds, compared before it is converted, so that no figure a server sends
// can overflow the conversion.
milliseconds cappedRetryAfter(std::chrono::seconds asked, milliseconds cap) {
    const auto capSeconds = std::chrono::duration_cast<std::chrono::seconds>(cap);
    if (asked >= capSeconds)
        return cap;
    return std::chrono::duration_cast<milliseconds>(asked);
}

// A photo's place in the run: album number, then position in the album's list.
using Key = std::pair<std::size_t, std::size_t>;

std::size_t transferId(Key key) {
    return (key.first << 32) | key.second;
}
Key keyOf(std::size_t id) {
    return {id >> 32, id & 0xffffffffu};
}

// The first bytes of a file of the folder ("" when it cannot be read).
std::string firstBytesAt(int folder, const std::string& name) {
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    char head[32];
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    return got > 0 ? std::string(head, static_cast<std::size_t>(got)) : std::string();
}

// The file's modification time becomes `seconds` (since 1970 UTC); its access time stays. Done
// to the temporary file, so that the photo takes its name with its date. A failure leaves the
// download's time: the photo is saved all the same.
void dateFile(int folder, const std::string& name, std::int64_t seconds) {
    struct timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    ::utimensat(folder, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// "3.jpg" with another ending: "3.png".
std::string withEnding(const std::string& name, std::string_view ending) {
    const std::string_view old = photoEndingOf(name);
    return name.substr(0, name.size() - old.size()) + std::string(ending);
}

// A photo file about to take its name.
struct NameJob {
    Key key;
    int folder = -1;
    std::string tempName;
    std::string name;
    std::uint64_t bytes = 0;
    bool fromCopy = false;
};

struct NameGroup {
    std::size_t album = 0;
    std::function<std::vector<RenameVerdict>(const std::vector<ReadyPhoto>&)> hook;
    std::vector<NameJob> jobs;
};

// How the naming of a photo ended.
struct Named {
    Key key;
    bool saved = false;
    std::string detail;
    bool diskFull = false;
};

// The temporary file takes the photo's name. A name held by anything but a regular file (a
// link, a FIFO, a folder) is left alone, and the photo fails with the reason; a failed photo's
// temporary file goes.
Named nameFile(int folder, const std::string& tempName, const std::string& name, Key key) {
    Named named{key, false, {}, false};
    struct stat there {};
    if (::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(there.st_mode)) {
        named.detail = name + " is not a regular file (a link, a folder or a pipe): left alone";
    } else if (::renameat(folder, tempName.c_str(), folder, name.c_str()) != 0) {
        const int error = errno;
        named.detail = name + ": " + std::generic_category().message(error);
        named.diskFull = error == ENOSPC || error == EDQUOT;
    } else {
        named.saved = true;
        return named;
    }
    ::unlinkat(folder, tempName.c_str(), 0);
    return named;
}

// One group on the namer's thread: hashed, entered in its album's record, renamed.
std::vector<Named> nameGroup(const NameGroup& group) {
    std::vector<Named> out;
    std::vector<ReadyPhoto> ready;
    std::vector<const NameJob*> hashed;
    for (const NameJob& job : group.jobs) {
        std::optional<std::string> hash = hashFileAt(job.folder, job.tempName);
        if (!hash) {
            const int error = errno;
            ::unlinkat(job.folder, job.tempName.c_str(), 0);
            out.push_back({job.key, false,
                           job.tempName + ": " + std::generic_category().message(error), false});
            continue;
        }
        ready.push_back(
            {job.key.second, job.name, job.tempName, job.bytes, std::move(*hash), job.fromCopy});
        hashed.push_back(&job);
    }
    if (ready.empty())
        return out;
    const std::vector<RenameVerdict> verdicts = group.hook(ready);
    for (std::size_t i = 0; i < hashed.size(); ++i) {
        const NameJob& job = *hashed[i];
        const RenameVerdict verdict = i < verdicts.size() ? verdicts[i] : RenameVerdict{};
        switch (verdict.kind) {
            case RenameVerdict::Kind::rename:
                out.push_back(nameFile(job.folder, job.tempName, job.name, job.key));
                break;
            case RenameVerdict::Kind::alreadyThere:
                ::unlinkat(job.folder, job.tempName.c_str(), 0);
                out.push_back({job.key, true, {}, false});
                break;
            case RenameVerdict::Kind::fail:
                ::unlinkat(job.folder, job.tempName.c_str(), 0);
                out.push_back({job.key, false, verdict.reason, verdict.diskFull});
                break;
        }
    }
    return out;
}

// Names groups of photos on a thread of its own, so that the record's sync never holds up the
// network; the engine takes the results on its own thread.
class Namer {
  public:
    Namer() = default;
    ~Namer() {
        drain();
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }
    Namer(const Namer&) = delete;
    Namer& operator=(const Namer&) = delete;

    void add(NameGroup group) {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
        queue_.push_back(std::move(group));
        ++busy_;
        wake_.notify_all();
    }
    std::vector<Named> take() {
        std::lock_guard lock(mutex_);
        std::vector<Named> out = std::move(done_);
        done_.clear();
        return out;
    }
    bool busy() const {
        std::lock_guard lock(mutex_);
        return busy_ > 0;
    }
    // Waits until a group is named or `limit` passes.
    void waitForSome(milliseconds limit) {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, limit, [this] { return !done_.empty() || busy_ == 0; });
    }
    // Waits until every group added is named.
    void drain() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return busy_ == 0; });
    }

  private:
    static void nameSafely(const NameGroup& group, std::vector<Named>& named) {
        try {
            for (Named& one : nameGroup(group))
                named.push_back(std::move(one));
        } catch (const std::exception& e) {
            for (const NameJob& job : group.jobs) {
                ::unlinkat(job.folder, job.tempName.c_str(), 0);
                named.push_back({job.key, false, e.what(), false});
            }
        }
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            // Everything waiting, an album's groups made one: one record sync for each album.
            std::vector<NameGroup> groups;
            for (NameGroup& group : queue_) {
                if (!groups.empty() && groups.back().album == group.album)
                    std::move(group.jobs.begin(), group.jobs.end(),
                              std::back_inserter(groups.back().jobs));
                else
                    groups.push_back(std::move(group));
            }
            const std::size_t taken = queue_.size();
            queue_.clear();
            lock.unlock();
            std::vector<Named> named;
            for (const NameGroup& group : groups)
                nameSafely(group, named);
            lock.lock();
            for (Named& one : named)
                done_.push_back(std::move(one));
            busy_ -= taken;
            wake_.notify_all();
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<NameGroup> queue_;
    std::vector<Named> done_;
    std::size_t busy_ = 0;  // groups added and not yet named
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

// How many photos a host gets at once: halved when it pushes back, one more after each run of
// successes as long as the limit, up to the engine's maximum.
struct HostState {
    int limit = 1;
    int running = 0;
    int successes = 0;
    Clock::time_point pausedUntil{};
    // Riding out an outage or push-back: failures since the last success, the current pause's
    // length and when the trouble began.
    std::set<std::pair<std::size_t, std::size_t>> failing;  // photos failed since the success
    milliseconds backoff{0};
    std::optional<Clock::time_point> troubleSince;
    bool pushedBack = false;  // since the run began: the limit no longer grows past maxInFlight
};

struct PhotoJobState {
    PhotoOutcome outcome;
    std::string host;
    std::string tempName;
    std::string finalName;  // the job's name with the ending its bytes announce
    bool onCopy = false;    // the original answered 403/404: the job's copyUrl is fetched
    bool started = false;
    bool done = false;
    // The body is complete and on its way to disk: its host's place is free.
    bool offNetwork = false;
    int waitedOut = 0;  // attempts spent while its host was away or pushed back: not counted
};

struct AlbumState {
    AlbumBatch batch;
    std::vector<PhotoJobState> photos;
    std::size_t reported = 0;
};

struct PhotoEngine::State {
    explicit State(const FetchOptions& options)
        : options(options), pool(limitsOf(options), options.network), tag(runTag()) {}

    FetchOptions options;
    tr::TransferPool pool;
    std::string tag;
    std::deque<AlbumState> albums;  // from firstAlbum on; finished ones are dropped from the front
    std::vector<Key> toName;        // complete photos of this step whose album names them in groups
    Namer namer;
    std::size_t firstAlbum = 0;
    std::set<Key> ready;  // fresh photos and retries whose time has come, in run order
    std::vector<std::pair<Key, Clock::time_point>> retries;
    std::map<std::string, HostState> hosts;
    std::size_t waiting = 0;  // fresh photos not started yet
    std::size_t syncing = 0;  // photos off the network whose files are on their way to disk
    bool cancelled = false;
    bool gaveUp = false;  // a host was away longer than the retry policy allows
    std::thread::id driver = std::this_thread::get_id();

    AlbumState& album(std::size_t number) { return albums[number - firstAlbum]; }
    PhotoJobState& photo(Key key) { return album(key.first).photos[key.second]; }

    bool cancelRequested() const {
        return options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed);
    }

    std::size_t add(AlbumBatch batch);
    bool step();
    void startDue();
    bool canStart(const HostState& host, Clock::time_point now) const;
    void startAttempt(Key key);
    void onFinished(const tr::Finished& finished);
    void keep(Key key);
    bool takeCopy(Key key, const tr::TransferResult& result);
    std::string hostOf(const Text& url);
    std::optional<PhotoFailure> judgeBytes(Key key);
    void nameReady();
    void takeNamed();
    void settleNamed(Named named);
    void settleFailed(Key key);
    void retryLater(Key key, const tr::TransferResult& result);
    bool rideOut(Key key, const tr::TransferResult& result);
    void pauseHost(const std::string& name, HostState& host, const tr::TransferResult& result);
    void hostSucceeded(const std::string& host);
    void hostPushedBack(const std::string& host, const tr::TransferResult& result);
    milliseconds untilNextRetry() const;
    void reportProgress();
    bool handOver();
    void handOverAfterCancel();
    void removeUnsettled();
    void removeTemporary(Key key);
};

std::size_t PhotoEngine::State::add(AlbumBatch batch) {
    const std::size_t number = firstAlbum + albums.size();
    AlbumState& state = albums.emplace_back();
    state.batch = std::move(batch);
    state.photos.resize(state.batch.jobs.size());
    for (std::size_t i = 0; i < state.photos.size(); ++i) {
        PhotoJobState& photo = state.photos[i];
        photo.outcome.index = i;
        const PhotoJob& job = state.batch.jobs[i];
        if (i < state.batch.present.size() && state.batch.present[i]) {
            photo.outcome.saved = photo.outcome.skipped = true;
            photo.outcome.fileName = job.path.fileName();
            struct stat info {};
            if (::fstatat(state.batch.folder, job.path.fileName().c_str(), &info,
                          AT_SYMLINK_NOFOLLOW) == 0)
                photo.outcome.bytes = static_cast<std::uint64_t>(info.st_size);
            photo.done = true;
            if (options.finished)
                options.finished(number, photo.outcome);
            continue;
        }
        if (job.video && job.url.empty()) {
            photo.outcome.failure = PhotoFailure::videoWithoutAddress;
            photo.done = true;
            if (options.finished)
                options.finished(number, photo.outcome);
            continue;
        }
        photo.host = hostOf(job.url);
        photo.tempName = job.path.fileName() + "." + tag + kTemporarySuffix;
        ready.insert({number, i});
        ++waiting;
    }
    return number;
}

bool PhotoEngine::State::canStart(const HostState& host, Clock::time_point now) const {
    return host.running < host.limit && host.pausedUntil <= now;
}

// Fills free places in run order, so that the photo holding up the hand-over is never kept
// waiting behind later ones; a photo of a host at its limit lets a later photo of another host
// go first.
void PhotoEngine::State::startDue() {
    const auto now = Clock::now();
    for (auto it = retries.begin(); it != retries.end();) {
        if (it->second <= now) {
            ready.insert(it->first);
            it = retries.erase(it);
        } else {
            ++it;
        }
    }
    std::size_t looked = 0;
    for (auto it = ready.begin(); it != ready.end() && looked < kLookPastBusyHosts &&
                                  static_cast<int>(pool.running()) < kMaxTransfersInFlight;
         ++looked) {
        const Key key = *it;
        HostState& host = hosts[photo(key).host];
        if (!canStart(host, now)) {
            ++it;
            continue;
        }
        it = ready.erase(it);
        startAttempt(key);
    }
}

void PhotoEngine::State::startAttempt(Key key) {
    PhotoJobState& job = photo(key);
    if (!job.started)
        --waiting;
    job.started = true;
    ++job.outcome.attempts;
    ++hosts[job.host].running;
    const PhotoJob& listed = album(key.first).batch.jobs[key.second];
    const Text& url = job.onCopy ? listed.copyUrl : listed.url;
    const http::PlainGetRequest plain = http::plainGetRequest(url, listed.referer);
    tr::GetRequest request;
    request.host = plain.host;
    request.port = plain.port;
    request.secure = plain.secure;
    request.objectName = plain.objectName;
    request.agent = plain.agent;
    request.headerText = plain.headers;
    request.outputDir = album(key.first).batch.folder;
    request.outputName = job.tempName;
    // An album with a record syncs each group of its photos with the group's journal entries,
    // in one pass, before their renames.
    request.syncBody = !album(key.first).batch.beforeRename;
    pool.start(transferId(key), request);
}

void PhotoEngine::State::onFinished(const tr::Finished& finished) {
    const Key key = keyOf(finished.id);
    const tr::TransferResult& result = finished.result;
    PhotoJobState& job = photo(key);
    if (job.offNetwork)
        --syncing;
    else
        --hosts[job.host].running;
    job.offNetwork = false;
    PhotoOutcome& outcome = job.outcome;
    outcome.failure = judgeReply(result);
    outcome.status = result.status;
    outcome.bytes = result.bodyBytes;
    outcome.detail = result.detail;
    if (outcome.failure == PhotoFailure::none) {
        hostSucceeded(job.host);
        outcome.fromCopy = job.onCopy || album(key.first).batch.jobs[key.second].urlIsCopy;
        return keep(key);
    }
    if (takeCopy(key, result))
        return;
    if (rideOut(key, result))
        return;
    if (isPushBack(outcome.failure, outcome.status))
        hostPushedBack(job.host, result);
    // A name taken by something that is not ours is never removed: only a file this attempt
    // created is.
    if (result.createdFile)
        removeTemporary(key);
    if (isTransient(outcome.failure, outcome.status) &&
        outcome.attempts - job.waitedOut < options.retry.maxAttempts)
        return retryLater(key, result);
    settleFailed(key);
}

// The photo's last attempt failed. A photo whose copy the folder holds already keeps it.
void PhotoEngine::State::settleFailed(Key key) {
    PhotoJobState& job = photo(key);
    const AlbumBatch& batch = album(key.first).batch;
    const std::string& copy = batch.jobs[key.second].upgrades;
    struct stat info {};
    if (!copy.empty() && ::fstatat(batch.folder, copy.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode)) {
        job.outcome.saved = job.outcome.skipped = true;
        job.outcome.failure = PhotoFailure::none;
        job.outcome.fileName = copy;
        job.outcome.bytes = static_cast<std::uint64_t>(info.st_size);
        job.outcome.fromCopy = true;
    }
    job.done = true;
    if (options.finished)
        options.finished(key.first, job.outcome);
}

// A host that stopped answering or pushes back: the photo waits for its host, its attempt not
// counted, while the host is paused with growing waits and probed one photo at a time. A broken
// connection of one photo is an ordinary retry; a second photo's means the host is away.
bool PhotoEngine::State::rideOut(Key key, const tr::TransferResult& result) {
    PhotoJobState& job = photo(key);
    PhotoOutcome& outcome = job.outcome;
    const bool pushBack = outcome.failure == PhotoFailure::httpStatus &&
                          (outcome.status == 429 || outcome.status == 503);
    const bool away = outcome.failure == PhotoFailure::noConnection ||
                      outcome.failure == PhotoFailure::timedOut ||
                      outcome.failure == PhotoFailure::reset;
    if ((!pushBack && !away) || options.retry.maxOutage.count() == 0)
        return false;
    HostState& host = hosts[job.host];
    host.failing.insert(key);
    if (!pushBack && host.failing.size() < kPhotosFailingForOutage)
        return false;
    const auto now = Clock::now();
    if (!host.troubleSince)
        host.troubleSince = now;
    if (now - *host.troubleSince >= options.retry.maxOutage) {
        if (!options.gaveUp)
            return false;  // the attempts count again: the photos fail as they would have
        if (!gaveUp) {
            gaveUp = true;
            options.gaveUp();
        }
    }
    if (result.createdFile)
        removeTemporary(key);
    ++job.waitedOut;
    pauseHost(job.host, host, result);
    ready.insert(key);
    return true;
}

void PhotoEngine::State::pauseHost(const std::string& name, HostState& host,
                                   const tr::TransferResult& result) {
    host.limit = 1;  // one photo probes the host when the pause ends
    host.successes = 0;
    const bool pushBack = result.status == 429 || result.status == 503;
    host.pushedBack = host.pushedBack || pushBack;
    const auto now = Clock::now();
    if (host.pausedUntil > now)
        return;  // the photos in flight when the host went away: one pause for them all
    const RetryPolicy& policy = options.retry;
    host.backoff = host.backoff.count() == 0
                       ? policy.firstPause
                       : std::min<milliseconds>(host.backoff * 2, policy.longestPause);
    milliseconds wait = host.backoff;
    if (result.retryAfter)
        wait = cappedRetryAfter(*result.retryAfter, policy.maxRetryAfter);
    host.pausedUntil = now + wait;
    if (options.paused)
        options.paused(HostPause{name, pushBack ? result.status : 0, wait});
}

void PhotoEngine::State::hostSucceeded(const std::string& name) {
    HostState& host = hosts[name];
    const bool wasAway = host.backoff.count() > 0;
    host.failing.clear();
    host.backoff = milliseconds(0);
    host.troubleSince.reset();
    if (wasAway && options.resumed)
        options.resumed();
    const int most = host.pushedBack ? std::max(1, options.maxInFlight)
                                     : std::max({1, options.maxInFlight, options.growTo});
    if (++host.successes >= host.limit && host.limit < most) {
        ++host.limit;
        host.successes = 0;
    }
}

void PhotoEngine::State::hostPushedBack(const std::string& name, const tr::TransferResult& result) {
    HostState& host = hosts[name];
    host.limit = std::max(1, host.limit / 2);
    host.successes = 0;
    host.pushedBack = true;
    if (result.retryAfter)
        host.pausedUntil = std::max(
            host.pausedUntil,
            Clock::now() + cappedRetryAfter(*result.retryAfter, options.retry.maxRetryAfter));
}

// A photo's host as "name:port", known to the engine's limits from then on.
std::string PhotoEngine::State::hostOf(const Text& url) {
    const http::PlainGetRequest plain = http::plainGetRequest(url);
    std::string name = plain.host + ":" + std::to_string(plain.port);
    auto [host, fresh] = hosts.try_emplace(name);
    if (fresh)
        host->second.limit = std::max(1, options.maxInFlight);
    return name;
}

// The original answered 403 or 404: the list's ordinary copy is fetched instead, at once.
bool PhotoEngine::State::takeCopy(Key key, const tr::TransferResult& result) {
    PhotoJobState& job = photo(key);
    const PhotoJob& listed = album(key.first).batch.jobs[key.second];
    const int status = job.outcome.status;
    if (job.onCopy || listed.copyUrl.empty() || job.outcome.failure != PhotoFailure::httpStatus ||
        (status != 403 && status != 404))
        return false;
    if (result.createdFile)
        removeTemporary(key);
    job.onCopy = true;
    job.host = hostOf(listed.copyUrl);
    ready.insert(key);
    return true;
}

// The first bytes of a complete body decide: an image takes the ending of its type; anything
// else, or the service's stand-in for a protected photo, fails the photo.
std::optional<PhotoFailure> PhotoEngine::State::judgeBytes(Key key) {
    PhotoJobState& job = photo(key);
    const AlbumBatch& batch = album(key.first).batch;
    const PhotoJob& listed = batch.jobs[key.second];
    const std::string head = firstBytesAt(batch.folder, job.tempName);
    const std::optional<ImageType> type = imageTypeOf(head);
    // A photo must be an image and a video a video (a cover picture is no video).
    if (!type || (*type == ImageType::mp4) != listed.video)
        return PhotoFailure::notAnImage;
    if (isPlaceholderGif(head, job.outcome.bytes, listed.width, listed.height))
        return PhotoFailure::placeholder;
    job.finalName = withEnding(listed.path.fileName(), endingOf(*type));
    if (listed.uploaded)
        dateFile(batch.folder, job.tempName, *listed.uploaded);
    return std::nullopt;
}

// The photo is complete and on disk. An album with a record names its photos in groups, once
// the record has them (nameReady, on the namer's thread); any other takes its name now.
void PhotoEngine::State::keep(Key key) {
    if (const std::optional<PhotoFailure> refused = judgeBytes(key)) {
        removeTemporary(key);
        photo(key).outcome.failure = *refused;
        settleFailed(key);
        return;
    }
    if (album(key.first).batch.beforeRename)
        toName.push_back(key);
    else
        settleNamed(nameFile(album(key.first).batch.folder, photo(key).tempName,
                             photo(key).finalName, key));
}

// The photos that became ready in this step go to the namer, a group per album: the album's
// record enters the group at once (one sync), then the group is renamed. The network goes on
// meanwhile.
void PhotoEngine::State::nameReady() {
    if (toName.empty())
        return;
    std::sort(toName.begin(), toName.end());
    NameGroup group;
    for (std::size_t i = 0; i < toName.size(); ++i) {
        const Key key = toName[i];
        const AlbumBatch& batch = album(key.first).batch;
        if (group.jobs.empty()) {
            group.album = key.first;
            group.hook = batch.beforeRename;
        }
        group.jobs.push_back({key, batch.folder, photo(key).tempName, photo(key).finalName,
                              photo(key).outcome.bytes, photo(key).outcome.fromCopy});
        if (i + 1 == toName.size() || toName[i + 1].first != key.first) {
            namer.add(std::move(group));
            group = NameGroup{};
        }
    }
    toName.clear();
}

void PhotoEngine::State::takeNamed() {
    for (Named& named : namer.take())
        settleNamed(std::move(named));
}

void PhotoEngine::State::settleNamed(Named named) {
    PhotoJobState& job = photo(named.key);
    if (named.saved) {
        job.outcome.saved = true;
        job.outcome.fileName = job.finalName;
    } else {
        job.outcome.failure = named.diskFull ? PhotoFailure::diskFull : PhotoFailure::writeFailed;
        job.outcome.detail = std::move(named.detail);
    }
    job.done = true;
    if (options.finished)
        options.finished(named.key.first, job.outcome);
}

void PhotoEngine::State::retryLater(Key key, const tr::TransferResult& result) {
    const RetryPolicy& policy = options.retry;
    milliseconds delay(0);
    if (!policy.delays.empty()) {
        const PhotoJobState& job = photo(key);
        const std::size_t step =
            static_cast<std::size_t>(std::max(0, job.outcome.attempts - job.waitedOut - 1));
        delay = policy.delays[std::min(step, policy.delays.size() - 1)];
    }
    if (result.retryAfter)
        delay = std::max(delay, cappedRetryAfter(*result.retryAfter, policy.maxRetryAfter));
    retries.emplace_back(key, Clock::now() + delay);
}

void PhotoEngine::State::removeTemporary(Key key) {
    const PhotoJobState& job = photo(key);
    ::unlinkat(album(key.first).batch.folder, job.tempName.c_str(), 0);
}

milliseconds PhotoEngine::State::untilNextRetry() const {
    auto next = Clock::time_point::max();
    for (const auto& retry : retries)
        next = std::min(next, retry.second);
    for (const auto& [name, host] : hosts)
        if (host.pausedUntil > Clock::now())
            next = std::min(next, host.pausedUntil);
    if (next == Clock::time_point::max())
        return kTick;
    const auto left = std::chrono::duration_cast<milliseconds>(next - Clock::now());
    return std::clamp(left, milliseconds(1), kTick);
}

void PhotoEngine::State::reportProgress() {
    if (!options.progress)
        return;
    for (const tr::Progress& p : pool.progress()) {
        const Key key = keyOf(p.id);
        options.progress(FetchProgress{key.first, key.second, p.received, p.total});
    }
}

// Hands over the outcomes that are next in run order. False when a cancel came meanwhile.
bool PhotoEngine::State::handOver() {
    while (!albums.empty()) {
        AlbumState& front = albums.front();
        while (front.reported < front.photos.size() && front.photos[front.reported].done) {
            if (cancelRequested())
                return false;
            const PhotoOutcome outcome = front.photos[front.reported].outcome;
            ++front.reported;
            if (front.reported == front.photos.size() && front.batch.syncFolder)
                ::fsync(front.batch.folder);  // the renames of the album survive a power cut
            if (front.batch.settled)
                front.batch.settled(outcome);
        }
        if (front.reported < front.photos.size())
            return true;
        albums.pop_front();
        ++firstAlbum;
    }
    return true;
}

// After a cancel every photo that reached its file is still counted, in run order.
void PhotoEngine::State::handOverAfterCancel() {
    for (AlbumState& state : albums) {
        for (std::size_t i = state.reported; i < state.photos.size(); ++i) {
            PhotoJobState& job = state.photos[i];
            if (job.done && job.outcome.saved && !job.outcome.skipped && state.batch.settled) {
                PhotoOutcome outcome = job.outcome;
                outcome.afterCancel = true;
                state.batch.settled(outcome);
            }
        }
        state.reported = state.photos.size();
    }
}

void PhotoEngine::State::removeUnsettled() {
    // A photo being named is let finish: it ends saved (and is counted after a cancel) or
    // without a file. No callback runs here: this may be the engine's destructor.
    namer.drain();
    for (Named& named : namer.take()) {
        PhotoJobState& job = photo(named.key);
        job.outcome.saved = named.saved;
        job.done = true;
    }
    pool.abortAll();
    pool.perform(milliseconds(0));  // collects the aborted transfers; their files are closed
    for (std::size_t a = 0; a < albums.size(); ++a)
        for (std::size_t i = 0; i < albums[a].photos.size(); ++i)
            if (albums[a].photos[i].started && !albums[a].photos[i].done)
                removeTemporary({firstAlbum + a, i});
}

bool PhotoEngine::State::step() {
    assert(std::this_thread::get_id() == driver);
    if (cancelled)
        return false;
    if (!cancelRequested()) {
        startDue();
        // With nothing running, the next thing to happen is a retry or the end of a host's
        // pause: wait for it, a tick at most.
        if (pool.running() == 0 && (!ready.empty() || !retries.empty()))
            std::this_thread::sleep_for(untilNextRetry());
        const std::vector<tr::Finished> ended = pool.perform(kTick);
        // A body on its way to disk no longer holds a place of its host: the next photo starts
        // while the disk catches up.
        for (const std::size_t id : pool.bodiesComplete()) {
            PhotoJobState& job = photo(keyOf(id));
            if (!job.offNetwork && syncing < kMostSyncing) {
                job.offNetwork = true;
                ++syncing;
                --hosts[job.host].running;
            }
        }
        for (const tr::Finished& finished : ended)
            onFinished(finished);
        nameReady();
        // Only names on their way: wait for them rather than spin.
        if (ended.empty() && pool.running() == 0 && namer.busy())
            namer.waitForSome(kTick);
        takeNamed();
        reportProgress();
        if (options.idle)
            options.idle();
        if (handOver())
            return true;
    }
    cancelled = true;
    removeUnsettled();
    handOverAfterCancel();
    return false;
}

PhotoEngine::PhotoEngine(const FetchOptions& options) : state_(std::make_unique<State>(options)) {}

// Whatever way the run ends (finished, cancelled, or an exception out of a callback), no
// temporary file of a photo that was not settled stays behind.
PhotoEngine::~PhotoEngine() {
    state_->removeUnsettled();
}

std::size_t PhotoEngine::add(AlbumBatch album) {
    return state_->add(std::move(album));
}

std::size_t PhotoEngine::waiting() const {
    return state_->waiting;
}

std::size_t PhotoEngine::unfinishedAlbums() const {
    return state_->albums.size();
}

bool PhotoEngine::step() {
    return state_->step();
}

bool PhotoEngine::runToEnd() {
    while (!state_->albums.empty())
        if (!step())
            return false;
    return true;
}

namespace {

// A folder opened for the photos of fetchPhotos: no link is followed.
struct OpenFolder {
    int fd = -1;
    explicit OpenFolder(const platform::Path& path)
        : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder() {
        if (fd >= 0)
            ::close(fd);
    }
};

// The old resume rule: a non-empty regular file at the photo's name is the photo.
bool holdsPhoto(int folder, const std::string& name) {
    struct stat info {};
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(info.st_mode) && info.st_size > 0;
}

}  // namespace

bool fetchPhotos(const std::vector<PhotoJob>& jobs, const FetchOptions& options,
                 const std::function<void(const PhotoOutcome&)>& settled) {
    // Jobs in folders of their own are rare (an album-ID box read once per photo); each run of
    // jobs in one folder becomes an album of the engine, and outcomes keep their list index.
    std::vector<std::unique_ptr<OpenFolder>> folders;
    std::map<platform::Path, int> folderFds;
    PhotoEngine engine(options);
    std::size_t start = 0;
    while (start < jobs.size()) {
        const platform::Path folder = jobs[start].path.parent();
        std::size_t end = start;
        while (end < jobs.size() && jobs[end].path.parent() == folder)
            ++end;
        auto [it, fresh] = folderFds.try_emplace(folder, -1);
        if (fresh) {
            folders.push_back(std::make_unique<OpenFolder>(folder));
            it->second = folders.back()->fd;
        }
        AlbumBatch batch;
        batch.folder = it->second;
        batch.jobs.assign(jobs.begin() + static_cast<std::ptrdiff_t>(start),
                          jobs.begin() + static_cast<std::ptrdiff_t>(end));
        for (const PhotoJob& job : batch.jobs)
            batch.present.push_back(options.skipExisting && batch.folder >= 0 &&
                                    holdsPhoto(batch.folder, job.path.fileName()));
        batch.settled = [&settled, start](const PhotoOutcome& outcome) {
            PhotoOutcome shifted = outcome;
            shifted.index += start;
            settled(shifted);
        };
        engine.add(std::move(batch));
        start = end;
    }
    return engine.runToEnd();
}

std::string describeFailure(const PhotoOutcome& outcome) {
    switch (outcome.failure) {
        case PhotoFailure::none:
            return outcome.skipped ? "already there" : "saved";
        case PhotoFailure::badUrl:
            return "not a usable URL";
        case PhotoFailure::noConnection:
            return "no connection";
        case PhotoFailure::timedOut:
            return "timed out";
        case PhotoFailure::tooSlow:
            return "too slow";
        case PhotoFailure::reset:
            return "connection reset";
        case PhotoFailure::cutShort:
            return "cut short";
        case PhotoFailure::httpStatus:
            return "HTTP " + std::to_string(outcome.status);
        case PhotoFailure::notAPhoto:
            return "empty reply";
        case PhotoFailure::writeFailed:
            return "cannot write the file";
        case PhotoFailure::diskFull:
            return "disk full";
        case PhotoFailure::tooLarge:
            return "too large for a photo";
        case PhotoFailure::refused:
            return "redirect refused";
        case PhotoFailure::garbled:
            return "garbled reply";
        case PhotoFailure::tlsFailed:
            return "TLS failure";
        case PhotoFailure::cancelled:
            return "cancelled";
        case PhotoFailure::notAnImage:
            return "not an image";
        case PhotoFailure::placeholder:
            return "protected photo: the service sent a placeholder";
        case PhotoFailure::videoWithoutAddress:
            return "a video the list gives no address for";
    }
    return "failed";
}

void removeLeftoverTemporaries(const platform::Path& albumFolder) {
    const std::string_view suffix = kTemporarySuffix;
    OpenFolder folder(albumFolder);
    if (folder.fd < 0)
        return;
    std::error_code error;
    std::filesystem::directory_iterator entry(albumFolder.string(), error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        struct stat info {};
        if (name.size() > suffix.size() && isOwnTemporaryName(name) &&
            ::fstatat(folder.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode))
            ::unlinkat(folder.fd, name.c_str(), 0);
    }
}

}  // namespace download
