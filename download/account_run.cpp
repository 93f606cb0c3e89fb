#include "download/account_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "download/album_feed.h"
#include "download/album_folder.h"
#include "download/folder_lock.h"
#include "download/lists_ahead.h"
#include "download/photo_metadata.h"
#include "download/prepared_album.h"
#include "text/codepage.h"

namespace download {

bool isTransient(const ListProblem& problem) {
    switch (problem.cause) {
        case ListFailure::timedOut:
        case ListFailure::refused:
        case ListFailure::noConnection:
            return true;
        case ListFailure::httpStatus:
            return problem.status == 429 || problem.status >= 500;
        default:
            return false;
    }
}

namespace {

ListFailure causeOf(platform::NetworkCause cause) {
    switch (cause) {
        case platform::NetworkCause::proxyNotResolved:
            return ListFailure::proxy;
        case platform::NetworkCause::hostNotResolved:
            return ListFailure::dns;
        case platform::NetworkCause::timedOut:
            return ListFailure::timedOut;
        default:
            return ListFailure::noConnection;
    }
}

}  // namespace

ListRetryWaits::ListRetryWaits(std::chrono::seconds limit, std::chrono::milliseconds first)
    : limit_(limit), wait_(first) {}

std::optional<std::chrono::milliseconds> ListRetryWaits::next() {
    const auto now = std::chrono::steady_clock::now();
    if (!since_)
        since_ = now;
    if (now - *since_ >= limit_)
        return std::nullopt;
    const std::chrono::milliseconds wait = wait_;
    wait_ = std::min<std::chrono::milliseconds>(wait_ * 2, std::chrono::seconds(60));
    return wait;
}

ListProblem listProblemOf(qzone::ListStatus status, std::optional<int> code,
                          const platform::NetworkFailure& network) {
    ListProblem problem;
    problem.network = network;
    if (code == qzone::kLoginNeededCode) {
        problem.cause = ListFailure::loginNeeded;
        problem.status = *code;
        return problem;
    }
    switch (status) {
        case qzone::ListStatus::ok:
        case qzone::ListStatus::empty:
            break;
        case qzone::ListStatus::timedOut:
            problem.cause = ListFailure::timedOut;
            break;
        case qzone::ListStatus::unreachable:
            problem.cause = causeOf(network.cause);
            break;
        case qzone::ListStatus::refused:
            // An error page, or an error code of the service's own in a reply that is JSON.
            problem.cause = code && *code != 0 ? ListFailure::serviceCode : ListFailure::httpStatus;
            break;
    }
    if ((problem.cause == ListFailure::none || problem.cause == ListFailure::serviceCode) && code &&
        *code != 0) {
        problem.cause = ListFailure::serviceCode;
        problem.status = *code;
    }
    return problem;
}

AlbumPhotoList photoListOf(const qzone::PhotosRead& read) {
    AlbumPhotoList list;
    list.capped = read.truncated;
    list.beyondCap = read.beyondLimit;
    list.tooLarge = read.tooLarge;
    if (read.loginNeeded()) {
        list.problem = listProblemOf(read.status, read.code, read.failure);
        return list;
    }
    switch (read.status) {
        case qzone::ListStatus::ok:
            list.status = AlbumPhotoList::Status::ok;
            list.urls = read.urls;
            list.photos = read.photos;
            break;
        case qzone::ListStatus::empty:
            list.status = AlbumPhotoList::Status::empty;
            break;
        default:
            list.problem = listProblemOf(read.status, read.code, read.failure);
            break;
    }
    return list;
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kLongestRetryWait{60};
constexpr int kGrownPhotosInFlight = 8;
constexpr std::chrono::milliseconds kBytesEventInterval{50};

// Shared by the run and the threads that ask for its lists: while the service is away a list
// thread waits and asks again, and the run tells its front end it is waiting. A list thread may
// outlive the run (a request cannot be cut short), so this is owned jointly.
struct ListRetry {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;
    std::optional<Clock::time_point> outageSince;  // the first failure of the current outage
    std::optional<Clock::time_point> retryAt;      // a list thread waits until then
    std::chrono::seconds retryIn{0};
    bool gaveUp = false;

    // Asks for the list until it comes, the failure is not the service being away, the run
    // stops or the limit is reached.
    AlbumPhotoList fetch(
        const std::function<AlbumPhotoList(const RunAlbum&, platform::EventPump&)>& listPhotos,
        const RunAlbum& album, std::chrono::seconds limit, std::chrono::milliseconds firstWait,
        platform::EventPump& stop) {
        std::chrono::milliseconds wait = firstWait;
        for (;;) {
            AlbumPhotoList list = listPhotos(album, stop);
            std::unique_lock lock(mutex);
            if (list.status != AlbumPhotoList::Status::failed || !isTransient(list.problem)) {
                outageSince.reset();
                retryAt.reset();
                return list;
            }
            const Clock::time_point now = Clock::now();
            if (!outageSince)
                outageSince = now;
            if (stopped || gaveUp || now - *outageSince >= limit) {
                gaveUp = gaveUp || !stopped;
                return list;
            }
            retryAt = now + wait;
            retryIn = std::chrono::ceil<std::chrono::seconds>(wait);
            // The look-ahead's end asks for a stop through the pump, which wakes no one: looked
            // at every few tens of milliseconds.
            while (!stopped && !stop.stopRequested() && Clock::now() < *retryAt)
                wake.wait_for(lock, std::chrono::milliseconds(50));
            retryAt.reset();
            if (stop.stopRequested())
                return list;
            wait = std::min<std::chrono::milliseconds>(wait * 2, kLongestRetryWait);
        }
    }

    void stop() {
        std::lock_guard lock(mutex);
        stopped = true;
        wake.notify_all();
    }
};

PhotoCause causeOf(const PhotoOutcome& outcome) {
    if (outcome.skipped)
        return PhotoCause::alreadyThere;
    if (outcome.saved)
        return PhotoCause::saved;
    if (outcome.failure == PhotoFailure::writeFailed || outcome.failure == PhotoFailure::diskFull)
        return PhotoCause::notWritten;
    if (outcome.failure == PhotoFailure::notAnImage)
        return PhotoCause::notAnImage;
    if (outcome.failure == PhotoFailure::placeholder)
        return PhotoCause::placeholder;
    if (outcome.failure == PhotoFailure::videoWithoutAddress)
        return PhotoCause::videoSkipped;
    return PhotoCause::failed;
}

// One album of the run, from the moment its list is taken.
struct Slot {
    std::size_t index = 0;
    RunAlbum album;
    std::string id;  // UTF-8
    platform::Path folder;
    std::vector<Text> urls;
    std::vector<qzone::ListedPhoto> listed;  // what the list said of each photo, when it did
    bool metadataFailed = false;             // an N.json could not be written
    std::optional<std::size_t> engineNumber;
    PreparedAlbum prepared;
    AlbumStarted started;
    AlbumFinished end;
    bool announced = false;
    bool finished = false;     // every photo settled, or none to fetch
    bool reported = false;     // AlbumFinished emitted
    bool createdHere = false;  // the folder was made by this run
};

// A folder this run made that holds no photo in the end (the run was stopped before any came,
// or every one failed) goes again, so that no folder holding only the lock (and a record of
// nothing) is left behind: those two names are removed while the lock is held, and the folder
// with rmdir, which leaves it alone when anything else has come into it.
void removeIfNoPhoto(Slot& slot) {
    if (!slot.createdHere || slot.end.saved + slot.end.alreadyThere > 0 || slot.prepared.fd() < 0)
        return;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(slot.folder.string(), error)) {
        const std::string name = entry.path().filename().string();
        if (name != kFolderLockName && name != kResumeRecordName)
            return;
    }
    if (error || slot.prepared.flush())
        return;
    ::unlinkat(slot.prepared.fd(), kResumeRecordName, 0);
    ::unlinkat(slot.prepared.fd(), kFolderLockName, 0);
    slot.prepared = PreparedAlbum();  // lets the lock and the folder go
    ::rmdir(slot.folder.c_str());
}

class AccountRun {
  public:
    AccountRun(const AccountRunInput& input, const RunEventSink& sink,
               const std::atomic<bool>* stop)
        : input_(input), sink_(sink), externalStop_(stop) {}

    RunEnded run() {
        dedupe();
        summary_.albums = albums_.size();
        fetchAll();
        return finish();
    }

  private:
    void emit(RunEvent event) {
        if (sink_)
            sink_(event);
    }

    void dedupe() {
        std::map<Text, std::size_t> seen;
        for (const RunAlbum& album : input_.albums) {
            const auto [first, fresh] = seen.emplace(album.id, albums_.size());
            if (fresh) {
                albums_.push_back(album);
                continue;
            }
            AlbumNote note;
            note.album = first->second;
            note.albumId = text::gbkToUtf8(album.id);
            note.kind = AlbumNote::Kind::repeated;
            emit(note);
        }
    }

    bool stopping() {
        if (externalStop_ != nullptr && externalStop_->load() && !stop_.load()) {
            stopReason_ = RunStop::user;
            stop_ = true;
        }
        return stop_.load();
    }

    void stopFor(RunStop reason) {
        if (stop_.load())
            return;
        stopReason_ = reason;
        stop_ = true;
    }

    FetchOptions fetchOptions() {
        FetchOptions options = input_.fetch;
        options.cancel = &stop_;
        // At the default limit a host that answers cleanly gets a few more photos at once.
        if (options.maxInFlight == kMaxPhotosInFlight && options.growTo == 0)
            options.growTo = kGrownPhotosInFlight;
        options.retry.maxOutage = input_.retryMaxTime;
        options.paused = [this](const HostPause& pause) {
            paused_ = true;
            RunPaused paused;
            paused.reason =
                pause.status != 0 ? RunPaused::Reason::pushBack : RunPaused::Reason::unreachable;
            paused.status = pause.status;
            paused.host = pause.host;
            paused.retryIn = std::chrono::ceil<std::chrono::seconds>(pause.wait);
            emit(paused);
        };
        options.resumed = [this] { resumeIfPaused(); };
        options.gaveUp = [this] { stopFor(RunStop::serviceGone); };
        options.idle = [this] {
            stopping();
            if (input_.idle)
                input_.idle();
        };
        options.progress = [this](const FetchProgress& progress) {
            meter_.received(progress);
            if (const Slot* slot = slotOfEngine(progress.album))
                emit(BytesReceived{slot->index, progress.index + 1, progress.received});
            const Clock::time_point now = Clock::now();
            if (now - bytesShown_ >= kBytesEventInterval) {
                bytesShown_ = now;
                reportProgress();
            }
        };
        options.finished = [this](std::size_t album, const PhotoOutcome& outcome) {
            Slot* slot = slotOfEngine(album);
            if (slot == nullptr)
                return;
            const bool fetched = outcome.saved && !outcome.skipped;
            const std::uint64_t bytes = fetched ? outcome.bytes : 0;
            if (slot->announced) {
                emit(PhotoFinished{slot->index, outcome.index + 1, fetched, bytes});
                return;
            }
            ++slot->started.earlyDone;
            slot->started.earlyFetched += fetched ? 1 : 0;
            slot->started.earlyBytes += bytes;
        };
        return options;
    }

    Slot* slotOfEngine(std::size_t number) {
        const auto found = byEngine_.find(number);
        return found == byEngine_.end() ? nullptr : found->second;
    }

    void reportProgress() { emit(RunProgress{meter_.figures()}); }

    // Every album through one engine: the lists come ahead, and an album joins the engine's
    // queue as soon as the photos before it are nearly all under way.
    void fetchAll() {
        auto retry = std::make_shared<ListRetry>();
        retry_ = retry;
        ListsAhead<AlbumPhotoList> lists(
            albums_.size(),
            [albums = albums_, listPhotos = input_.listPhotos, retry, limit = input_.retryMaxTime,
             firstWait = input_.firstRetryWait](std::size_t index, platform::EventPump& stop) {
                // An ID that would lead outside the run directory is never asked for.
                if (!isSafeAlbumId(albums[index].id))
                    return AlbumPhotoList{};
                return retry->fetch(listPhotos, albums[index], limit, firstWait, stop);
            });
        auto engine = std::make_unique<PhotoEngine>(fetchOptions());
        AlbumFeed<AlbumPhotoList> feed;
        feed.join = [&](std::size_t index, const AlbumPhotoList& list) {
            joined_ = index + 1;
            resumeIfPaused();
            join(*engine, index, list);
        };
        feed.stopped = [this] { return stopping(); };
        feed.closed = [this] { return serviceGone_; };
        feed.idle = [this] {
            if (input_.idle)
                input_.idle();
            tellListPause();
        };
        feed.afterRound = [this] { dropReported(); };
        feedAlbums(*engine, lists, albums_.size(), feed);
        retry->stop();
        if (stopping())
            engine->step();  // hands over what was saved before the stop, for the records
        // Gone before the folders it wrote into may be removed.
        engine.reset();
        countNotStarted(lists);
    }

    // While the run waits for a list the service does not give, the front end hears why.
    void tellListPause() {
        std::unique_lock lock(retry_->mutex);
        if (!retry_->retryAt) {
            lock.unlock();
            resumeIfPaused();
            return;
        }
        const std::chrono::seconds retryIn = retry_->retryIn;
        const Clock::time_point at = *retry_->retryAt;
        lock.unlock();
        if (pausedAt_ == at)
            return;
        pausedAt_ = at;
        paused_ = true;
        RunPaused paused;
        paused.reason = RunPaused::Reason::unreachable;
        paused.retryIn = retryIn;
        emit(paused);
    }

    void resumeIfPaused() {
        if (!paused_)
            return;
        paused_ = false;
        pausedAt_.reset();
        emit(RunResumed{});
    }

    void join(PhotoEngine& engine, std::size_t index, const AlbumPhotoList& list) {
        auto owned = std::make_unique<Slot>();
        Slot& slot = *owned;
        slot.index = index;
        slot.album = albums_[index];
        slot.id = text::gbkToUtf8(slot.album.id);
        slot.end.index = index;
        slot.end.id = slot.id;
        slot.end.name = slot.album.name;
        slots_.push_back(std::move(owned));
        if (!isSafeAlbumId(slot.album.id)) {
            ++summary_.unsafeIds;
            return endAtOnce(slot, AlbumProblem::unsafeId);
        }
        if (list.status == AlbumPhotoList::Status::failed) {
            if (retry_->gaveUp && isTransient(list.problem)) {
                // Nothing more can be had: the run stops here and is taken up again later.
                slots_.pop_back();
                joined_ = index;
                serviceGone_ = true;
                return;
            }
            ++summary_.listsFailed;
            slot.end.list = list.problem;
            return endAtOnce(slot, AlbumProblem::listFailed);
        }
        noteLimits(slot, list);
        if (list.status == AlbumPhotoList::Status::empty || list.urls.empty()) {
            ++summary_.emptyAlbums;
            return endAtOnce(slot, AlbumProblem::noPhotos);
        }
        slot.folder = albumFolderPath(input_.runDirectory, slot.album.id);
        slot.urls = list.urls;
        slot.listed = list.photos;
        struct stat before {};
        slot.createdHere = ::lstat(slot.folder.c_str(), &before) != 0 && errno == ENOENT;
        if (std::optional<std::string> problem =
                slot.prepared.open(slot.folder, list.urls, input_.mode, true, list.photos)) {
            ++summary_.foldersFailed;
            slot.end.detail = *problem;
            return endAtOnce(slot, AlbumProblem::folderUnusable);
        }
        for (const std::string& note : slot.prepared.notes())
            emit(AlbumNote{index, slot.id, AlbumNote::Kind::folder, 0, note});
        start(engine, slot);
    }

    void noteLimits(Slot& slot, const AlbumPhotoList& list) {
        if (list.capped) {
            slot.end.beyondCap = list.beyondCap;
            emit(AlbumNote{slot.index, slot.id, AlbumNote::Kind::listCapped, list.beyondCap, {}});
        }
        if (list.tooLarge)
            emit(AlbumNote{slot.index, slot.id, AlbumNote::Kind::listTooLarge, 0, {}});
    }

    void start(PhotoEngine& engine, Slot& slot) {
        const std::size_t photos = slot.urls.size();
        slot.started.index = slot.index;
        slot.started.count = albums_.size();
        slot.started.id = slot.id;
        slot.started.name = slot.album.name;
        slot.started.folder = slot.folder.string();
        slot.started.photos = photos;
        slot.end.photos = photos;
        AlbumBatch batch;
        slot.prepared.attach(batch);  // the folder, and the record's entry before each rename
        for (std::size_t i = 0; i < photos; ++i) {
            PhotoJob job;
            job.url = slot.urls[i];
            job.path = slot.folder / slot.prepared.fileName(i);
            if (i < slot.listed.size()) {
                job.width = slot.listed[i].width;
                job.height = slot.listed[i].height;
                job.uploaded = qzone::uploadTimeSeconds(slot.listed[i].uploadTime);
                const std::string& copy = slot.listed[i].copyUrl;
                if (slot.listed[i].isVideo) {
                    // The video itself, not its cover; nothing stands in when it fails.
                    job.video = true;
                    job.url = slot.listed[i].videoUrl;
                    job.referer = slot.listed[i].videoReferer;
                } else if (!copy.empty() && !input_.preferOriginal) {
                    job.url = copy;
                    job.urlIsCopy = true;
                } else if (!copy.empty() && slot.prepared.presentAsCopy(i)) {
                    // Saved as the copy when its original could not be had: another try.
                    job.upgrades = slot.prepared.fileName(i);
                    batch.present[i] = false;
                } else {
                    job.copyUrl = copy;
                }
            }
            batch.jobs.push_back(std::move(job));
        }
        batch.settled = [this, &slot](const PhotoOutcome& outcome) { settle(slot, outcome); };
        summary_.photos += photos;
        meter_.planned(photos);
        slot.engineNumber = engine.add(std::move(batch));
        byEngine_[*slot.engineNumber] = &slot;
        reportProgress();
    }

    // An album that ends before any photo of it is fetched.
    void endAtOnce(Slot& slot, AlbumProblem problem) {
        slot.end.problem = problem;
        slot.finished = true;
        reportFinished();
    }

    // The albums that finished, in album order: an album without photos to fetch waits for the
    // albums before it.
    void reportFinished() {
        for (const std::unique_ptr<Slot>& slot : slots_) {
            if (!slot->finished)
                return;
            if (slot->reported)
                continue;
            slot->reported = true;
            emit(slot->end);
        }
    }

    void dropReported() {
        while (!slots_.empty() && slots_.front()->reported) {
            if (slots_.front()->engineNumber)
                byEngine_.erase(*slots_.front()->engineNumber);
            slots_.pop_front();
        }
    }

    void announce(Slot& slot) {
        if (slot.announced)
            return;
        reportFinished();
        slot.announced = true;
        emit(slot.started);
    }

    void settle(Slot& slot, const PhotoOutcome& outcome) {
        meter_.settled(*slot.engineNumber, outcome.index, outcome.saved, outcome.skipped,
                       outcome.bytes);
        const PhotoCause cause = causeOf(outcome);
        AlbumFinished& end = slot.end;
        switch (cause) {
            case PhotoCause::alreadyThere:
                ++end.alreadyThere;
                ++summary_.alreadyThere;
                break;
            case PhotoCause::saved:
                ++end.saved;
                ++summary_.saved;
                end.bytes += outcome.bytes;
                summary_.bytes += outcome.bytes;
                slot.prepared.saved(outcome.index, outcome.bytes);
                break;
            case PhotoCause::notAnImage:
                ++end.notImages;
                ++summary_.notImages;
                break;
            case PhotoCause::placeholder:
                ++end.placeholders;
                ++summary_.placeholders;
                break;
            case PhotoCause::videoSkipped:
                ++end.videosSkipped;
                ++summary_.videosSkipped;
                break;
            default:
                ++end.failed;
                ++summary_.failed;
                ++summary_.failures[outcome.failure];
                break;
        }
        announce(slot);
        if (outcome.saved)
            writeMetadata(slot, outcome);
        PhotoSettledEvent event;
        event.album = slot.index;
        event.albumId = slot.id;
        event.number = outcome.index + 1;
        // A video that was not downloaded has a number and no file.
        event.file =
            (slot.folder / (cause == PhotoCause::videoSkipped ? std::to_string(outcome.index + 1)
                            : outcome.fileName.empty()        ? photoFileName(outcome.index + 1)
                                                              : outcome.fileName))
                .string();
        event.cause = cause;
        event.failure = outcome.failure;
        event.status = outcome.status;
        event.attempts = outcome.attempts;
        event.bytes = outcome.bytes;
        event.detail = outcome.detail;
        event.url = text::gbkToUtf8(slot.urls[outcome.index]);
        event.afterStop = outcome.afterCancel;
        emit(event);
        reportProgress();
        // Every photo after this one would fail the same way.
        if (outcome.failure == PhotoFailure::diskFull)
            stopFor(RunStop::diskFull);
        if (!outcome.afterCancel && outcome.index + 1 == slot.urls.size())
            finishAlbum(slot);
    }

    // With writeMetadata: N.json beside the photo. The first failure is told, and the album
    // writes no more of them.
    void writeMetadata(Slot& slot, const PhotoOutcome& outcome) {
        if (!input_.writeMetadata || slot.metadataFailed || outcome.fileName.empty())
            return;
        const std::size_t i = outcome.index;
        const bool video = i < slot.listed.size() && slot.listed[i].isVideo;
        PhotoMetadata metadata;
        metadata.albumId = slot.id;
        metadata.albumName = slot.album.name;
        metadata.file = outcome.fileName;
        metadata.url = video ? slot.listed[i].videoUrl : text::gbkToUtf8(slot.urls[i]);
        metadata.video = video;
        metadata.facts = slot.prepared.facts(i);
        if (std::optional<std::string> problem = slot.prepared.writeBeside(
                metadataFileName(outcome.fileName), metadataJson(metadata))) {
            slot.metadataFailed = true;
            emit(AlbumNote{slot.index, slot.id, AlbumNote::Kind::folder, 0, *problem});
        }
    }

    void finishAlbum(Slot& slot) {
        if (std::optional<std::string> problem = slot.prepared.flush())
            emit(AlbumNote{slot.index, slot.id, AlbumNote::Kind::recordNotWritten, 0, *problem});
        if (slot.end.failed == 0 && slot.end.notImages == 0 && slot.end.placeholders == 0 &&
            slot.end.beyondCap == 0)
            ++summary_.albumsComplete;
        slot.end.notFetched = slot.end.beyondCap;
        summary_.notFetched += slot.end.beyondCap;
        summary_.beyondCap += slot.end.beyondCap;
        removeIfNoPhoto(slot);
        slot.finished = true;
        reportFinished();
    }

    // What a stop left unfetched: the rest of the albums under way, and the albums whose turn
    // never came (with their photos, where their lists are known).
    void countNotStarted(ListsAhead<AlbumPhotoList>& lists) {
        for (const std::unique_ptr<Slot>& slot : slots_) {
            if (slot->finished)
                continue;
            slot->prepared.flush();
            AlbumFinished& end = slot->end;
            end.notFetched = end.photos - end.settled() + end.beyondCap;
            end.stopped = true;
            summary_.notFetched += end.notFetched;
            summary_.beyondCap += end.beyondCap;
            if (slot->announced)
                emit(end);
            removeIfNoPhoto(*slot);
        }
        for (std::size_t i = joined_; i < albums_.size(); ++i) {
            ++summary_.albumsNotStarted;
            if (std::optional<AlbumPhotoList> list = lists.take(i, std::chrono::milliseconds(0)))
                summary_.notFetched += list->urls.size();
        }
    }

    RunEnded finish() {
        summary_.beyondCap += input_.albumsBeyondCap;
        summary_.notFetched += input_.albumsBeyondCap;
        summary_.stop = stop_.load()   ? stopReason_
                        : serviceGone_ ? RunStop::serviceGone
                                       : RunStop::none;
        reportProgress();
        emit(summary_);
        return summary_;
    }

    const AccountRunInput& input_;
    const RunEventSink& sink_;
    const std::atomic<bool>* externalStop_;
    std::atomic<bool> stop_{false};
    RunStop stopReason_ = RunStop::user;
    std::vector<RunAlbum> albums_;
    RunEnded summary_;
    ProgressMeter meter_;
    Clock::time_point bytesShown_{};
    std::shared_ptr<ListRetry> retry_;
    std::optional<Clock::time_point> pausedAt_;
    bool paused_ = false;
    bool serviceGone_ = false;  // a list did not come within the retry limit: no album joins
    std::size_t joined_ = 0;
    // Before the engine (which fetchAll makes): the folders stay open until the engine is gone.
    std::deque<std::unique_ptr<Slot>> slots_;
    std::map<std::size_t, Slot*> byEngine_;
};

}  // namespace

RunEnded runAlbums(const AccountRunInput& input, const RunEventSink& sink,
                   const std::atomic<bool>* stop) {
    return AccountRun(input, sink, stop).run();
}

}  // namespace download
