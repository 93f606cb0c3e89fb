#include "download/photo_fetcher.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "http/direct_request.h"
#include "platform/photo_transfers.h"

namespace download {
namespace {

namespace tr = platform::transfers;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest the fetching thread goes without looking at the cancel flag and calling idle.
constexpr milliseconds kTick{50};

std::string temporaryPath(const std::string& path) {
    return path + kTemporarySuffix;
}

void removeQuietly(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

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
        case tr::Ending::aborted:
            return PhotoFailure::cancelled;
        case tr::Ending::reset:
        case tr::Ending::failed:  // a broken exchange of another kind (TLS, a garbled reply)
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
            return true;
        case PhotoFailure::httpStatus:
            return status >= 500 || status == 408 || status == 429;
        default:
            return false;
    }
}

tr::GetRequest requestFor(const PhotoJob& job) {
    const PlainGetRequest plain = plainGetRequest(job.url);
    tr::GetRequest request;
    request.host = plain.host;
    request.port = plain.port;
    request.secure = plain.secure;
    request.objectName = plain.objectName;
    request.agent = plain.agent;
    request.headerText = plain.headers;
    request.outputPath = temporaryPath(job.path);
    return request;
}

tr::PoolLimits limitsOf(const FetchOptions& options) {
    tr::PoolLimits limits;
    limits.maxTransfers = std::max(1, options.maxInFlight);
    limits.speedFloorBytesPerSecond = options.speedFloor.bytesPerSecond;
    limits.speedFloorPeriod = options.speedFloor.period;
    limits.connectTimeout = options.connectTimeout;
    limits.idleTimeout = options.idleTimeout;
    return limits;
}

// One call of fetchPhotos: which job runs, waits for another attempt or is settled, and the
// in-order hand-over of outcomes.
class Fetch {
  public:
    Fetch(const std::vector<PhotoJob>& jobs, const FetchOptions& options,
          const std::function<void(const PhotoOutcome&)>& settled)
        : jobs_(jobs),
          options_(options),
          settledCallback_(settled),
          pool_(limitsOf(options)),
          outcomes_(jobs.size()),
          done_(jobs.size(), false),
          started_(jobs.size(), false) {
        for (std::size_t i = 0; i < jobs.size(); ++i)
            outcomes_[i].index = i;
    }

    // Whatever way the fetch ends (finished, cancelled, or an exception out of a callback), no
    // temporary file of a photo that was not settled stays behind.
    ~Fetch() {
        pool_.abortAll();
        for (std::size_t i = 0; i < jobs_.size(); ++i)
            if (started_[i] && !done_[i])
                removeQuietly(temporaryPath(jobs_[i].path));
    }
    Fetch(const Fetch&) = delete;
    Fetch& operator=(const Fetch&) = delete;

    bool run() {
        while (reported_ < jobs_.size()) {
            if (cancelRequested())
                return false;
            startDue();
            milliseconds wait = kTick;
            if (pool_.running() == 0) {
                wait = untilNextRetry();
                if (wait.count() > 0 && !hasImmediateWork())
                    std::this_thread::sleep_for(wait);
            }
            for (const tr::Finished& finished : pool_.perform(std::min(wait, kTick)))
                onFinished(finished);
            reportProgress();
            if (options_.idle)
                options_.idle();
            if (!reportSettled())
                return false;
        }
        return true;
    }

  private:
    bool cancelRequested() const {
        return options_.cancel != nullptr && options_.cancel->load(std::memory_order_relaxed);
    }

    bool hasImmediateWork() const { return nextFresh_ < jobs_.size() && pool_.running() < limit(); }

    std::size_t limit() const {
        return static_cast<std::size_t>(std::max(1, options_.maxInFlight));
    }

    milliseconds untilNextRetry() const {
        if (retries_.empty())
            return milliseconds(0);
        const auto next =
            std::min_element(retries_.begin(), retries_.end(), [](const auto& a, const auto& b) {
                return a.second < b.second;
            })->second;
        const auto left = std::chrono::duration_cast<milliseconds>(next - Clock::now());
        return std::clamp(left, milliseconds(0), kTick);
    }

    // Fills free places, lowest photo number first, so that the photo holding up the status
    // lines is never kept waiting behind later ones.
    void startDue() {
        while (pool_.running() < limit()) {
            const auto now = Clock::now();
            auto retry = std::find_if(retries_.begin(), retries_.end(),
                                      [now](const auto& r) { return r.second <= now; });
            if (retry != retries_.end() && retry->first < nextFresh_) {
                const std::size_t index = retry->first;
                retries_.erase(retry);
                startAttempt(index);
            } else if (nextFresh_ < jobs_.size()) {
                startFresh(nextFresh_++);
            } else if (retry != retries_.end()) {
                const std::size_t index = retry->first;
                retries_.erase(retry);
                startAttempt(index);
            } else {
                return;
            }
        }
    }

    // Resuming, a photo whose file is there is not fetched again. An empty file does not count:
    // earlier versions of the program left one for a photo they could not fetch.
    void startFresh(std::size_t index) {
        std::error_code error;
        const std::string& path = jobs_[index].path;
        if (options_.skipExisting && std::filesystem::is_regular_file(path, error)) {
            const std::uintmax_t size = std::filesystem::file_size(path, error);
            if (!error && size > 0) {
                PhotoOutcome& outcome = outcomes_[index];
                outcome.saved = outcome.skipped = true;
                outcome.bytes = size;
                done_[index] = true;
                return;
            }
        }
        startAttempt(index);
    }

    void startAttempt(std::size_t index) {
        ++outcomes_[index].attempts;
        started_[index] = true;
        pool_.start(index, requestFor(jobs_[index]));
    }

    void onFinished(const tr::Finished& finished) {
        const std::size_t index = finished.id;
        const tr::TransferResult& result = finished.result;
        PhotoOutcome& outcome = outcomes_[index];
        outcome.failure = judgeReply(result);
        outcome.status = result.status;
        outcome.bytes = result.bodyBytes;
        outcome.detail = result.detail;
        if (outcome.failure == PhotoFailure::none)
            return keep(index);
        if (isTransient(outcome.failure, outcome.status) &&
            outcome.attempts < options_.retry.maxAttempts)
            return retryLater(index, result);
        removeQuietly(temporaryPath(jobs_[index].path));
        done_[index] = true;
    }

    // The photo is complete: its temporary file takes the photo's name.
    void keep(std::size_t index) {
        PhotoOutcome& outcome = outcomes_[index];
        const std::string& path = jobs_[index].path;
        if (std::rename(temporaryPath(path).c_str(), path.c_str()) == 0) {
            outcome.saved = true;
        } else {
            const int error = errno;
            outcome.failure = error == ENOSPC || error == EDQUOT ? PhotoFailure::diskFull
                                                                 : PhotoFailure::writeFailed;
            outcome.detail = std::generic_category().message(error);
            removeQuietly(temporaryPath(path));
        }
        done_[index] = true;
    }

    void retryLater(std::size_t index, const tr::TransferResult& result) {
        const RetryPolicy& policy = options_.retry;
        milliseconds delay(0);
        if (!policy.delays.empty()) {
            const std::size_t step = static_cast<std::size_t>(outcomes_[index].attempts - 1);
            delay = policy.delays[std::min(step, policy.delays.size() - 1)];
        }
        if (result.retryAfter)
            delay =
                std::max(delay, std::min<milliseconds>(*result.retryAfter, policy.maxRetryAfter));
        retries_.emplace_back(index, Clock::now() + delay);
    }

    void reportProgress() {
        if (!options_.progress)
            return;
        for (const tr::Progress& p : pool_.progress())
            options_.progress(FetchProgress{p.id, p.received, p.total});
    }

    // Hands over the outcomes that are next in list order. False when a cancel came meanwhile.
    bool reportSettled() {
        while (reported_ < jobs_.size() && done_[reported_]) {
            if (cancelRequested())
                return false;
            settledCallback_(outcomes_[reported_]);
            ++reported_;
        }
        return true;
    }

    const std::vector<PhotoJob>& jobs_;
    const FetchOptions& options_;
    const std::function<void(const PhotoOutcome&)>& settledCallback_;
    tr::TransferPool pool_;
    std::vector<PhotoOutcome> outcomes_;
    std::vector<bool> done_;
    std::vector<bool> started_;
    std::vector<std::pair<std::size_t, Clock::time_point>> retries_;
    std::size_t nextFresh_ = 0;
    std::size_t reported_ = 0;
};

}  // namespace

bool fetchPhotos(const std::vector<PhotoJob>& jobs, const FetchOptions& options,
                 const std::function<void(const PhotoOutcome&)>& settled) {
    Fetch fetch(jobs, options, settled);
    return fetch.run();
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
        case PhotoFailure::cancelled:
            return "cancelled";
    }
    return "failed";
}

void removeLeftoverTemporaries(const std::string& albumFolder) {
    const std::string_view suffix = kTemporarySuffix;
    std::error_code error;
    std::filesystem::directory_iterator entry(albumFolder, error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        std::error_code typeError;
        if (name.size() > suffix.size() && name.ends_with(suffix) &&
            entry->is_regular_file(typeError))
            removeQuietly(entry->path().string());
    }
}

}  // namespace download
