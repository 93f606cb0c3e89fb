#include "http/transfer_pool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "http/curl_common.h"
#include "http/redirect_rule.h"
#include "http/url.h"

namespace http::transfers {
namespace {

// libcurl's receive buffer, as large as the curl tool's: fewer, larger reads and writes.
constexpr long kReceiveBufferSize = 100 * 1024;

// Where a request goes: the URL libcurl connects for and the request target exactly as sent
// (spaces, control bytes and "#" percent-encoded, every other byte, GBK included, as it stands).
struct Destination {
    std::string url;  // "" when the host or port cannot be used
    std::string target;
};

// Port 0 stands for the scheme's default port.
Destination destinationOf(const GetRequest& request) {
    if (request.port < 0 || request.port > 65535 || !isPlainHost(request.host))
        return {};
    Destination out;
    out.target = curl::encodeRequestTarget(request.objectName);
    if (out.target.empty() || out.target.front() != '/')
        out.target.insert(0, 1, '/');
    out.url = request.secure ? "https://" : "http://";
    out.url += request.host;
    if (request.port != 0 && request.port != (request.secure ? 443 : 80))
        out.url += ":" + std::to_string(request.port);
    out.url += out.target;
    return out;
}

// The caller's lines, each kept on one line of its own, and libcurl's own Accept and Expect
// lines left out: the request carries the request line, Host, User-Agent and these lines only.
curl::Slist headerList(std::string_view headerText, const std::string& cookie) {
    curl::Slist list;
    while (!headerText.empty()) {
        const std::size_t end = headerText.find("\r\n");
        const std::string_view raw = headerText.substr(0, end);
        headerText.remove_prefix(end == std::string_view::npos ? headerText.size() : end + 2);
        const std::size_t colon = raw.find(':');
        if (raw.empty() || colon == std::string_view::npos || colon == 0)
            continue;
        curl::appendLine(list, curl::singleHeaderLine(raw));
    }
    if (!cookie.empty())
        curl::appendLine(list, "Cookie: " + cookie);
    for (const char* suppressed : {"Accept:", "Expect:", "Proxy-Connection:"})
        curl::appendLine(list, suppressed);
    return list;
}

struct FileCloser {
    int fd = -1;
    FileCloser() = default;
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;
    ~FileCloser() { close(); }
    void close() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    // Syncs the data to disk and closes the file; the errno of the first step that failed, or 0.
    // A network file system may report a quota or I/O error only here.
    // Closes the file whose data is on disk already; the errno of a failed close, or 0.
    int closeOnly() {
        const int error = ::close(fd) != 0 ? errno : 0;
        fd = -1;
        return error;
    }
    int syncAndClose() {
        int error = 0;
        if (::fdatasync(fd) != 0)
            error = errno;
        if (::close(fd) != 0 && error == 0)
            error = errno;
        fd = -1;
        return error;
    }
};

// The shared name lookups and TLS sessions of one pool: a new connection to a host the pool has
// met skips the lookup and resumes the TLS session instead of a full handshake.
struct ShareDeleter {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;

ShareHandle makeShare() {
    ShareHandle share(curl_share_init());
    if (share) {
        curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    return share;
}

// Syncs complete bodies to disk on a thread of its own, so that the wait for the disk never
// holds up the network: the pool hands over the file of a complete transfer and gets the
// transfer back, with the sync's verdict, once its data is on disk and the file closed.
//
// Files are synced in groups: every file waiting when the thread comes round is synced by one
// pass over its file system (syncfs), which costs about what one file's sync costs; only when
// that reports an error, or the group spans file systems, does each file get its own sync,
// which names its own error. A photo's bytes are still on disk before the pool reports it, and
// so before its name.
class Syncer {
  public:
    explicit Syncer(CURLM* multi) : multi_(multi) {}
    ~Syncer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
        for (Job& job : queue_)
            ::close(job.fd);
    }
    Syncer(const Syncer&) = delete;
    Syncer& operator=(const Syncer&) = delete;

    void add(int fd, Finished finished) {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
        handedOver_.push_back(finished.id);
        queue_.push_back({fd, std::move(finished)});
        ++pending_;
        wake_.notify_all();
    }

    // Transfers whose files are synced (or failed to), and how many are still waiting.
    std::vector<Finished> take() {
        std::lock_guard lock(mutex_);
        std::vector<Finished> out = std::move(done_);
        done_.clear();
        pending_ -= out.size();
        return out;
    }
    // The transfers handed over since the last call: off the network, on their way to disk.
    std::vector<std::size_t> takeHandedOver() {
        std::lock_guard lock(mutex_);
        std::vector<std::size_t> out = std::move(handedOver_);
        handedOver_.clear();
        return out;
    }
    std::size_t pending() const {
        std::lock_guard lock(mutex_);
        return pending_;
    }
    // Waits until a sync ends or `limit` passes.
    void waitForOne(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, limit, [this] { return !done_.empty() || pending_ == 0; });
    }

  private:
    struct Job {
        int fd;
        Finished finished;
    };

    static void syncGroup(std::vector<Job>& group) {
        // One pass for the file system of the group (album folders of one run share it, as a
        // rule). When it reports no error every file of that file system is on disk; a file on
        // another file system, or any error, takes each file's own sync, which names its own
        // error.
        bool allOnDisk = false;
        if (group.size() > 1) {
            struct stat first {};
            allOnDisk = ::fstat(group.front().fd, &first) == 0 && ::syncfs(group.front().fd) == 0;
            for (const Job& job : group) {
                struct stat st {};
                allOnDisk = allOnDisk && ::fstat(job.fd, &st) == 0 && st.st_dev == first.st_dev;
            }
        }
        for (Job& job : group) {
            FileCloser file;
            file.fd = job.fd;
            const int error = allOnDisk ? file.closeOnly() : file.syncAndClose();
            if (error != 0) {
                job.finished.result.ending =
                    error == ENOSPC || error == EDQUOT ? Ending::diskFull : Ending::writeFailed;
                job.finished.result.detail = std::strerror(error);
            }
        }
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            std::vector<Job> group(std::make_move_iterator(queue_.begin()),
                                   std::make_move_iterator(queue_.end()));
            queue_.clear();
            lock.unlock();
            syncGroup(group);
            lock.lock();
            for (Job& job : group)
                done_.push_back(std::move(job.finished));
            wake_.notify_all();
            curl_multi_wakeup(multi_);  // a pool waiting for the network hears of it at once
        }
    }

    CURLM* multi_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::vector<Finished> done_;
    std::vector<std::size_t> handedOver_;
    std::size_t pending_ = 0;  // added and not yet taken
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

// One running transfer. It does not move while libcurl points into it (it lives behind a
// unique_ptr), and its callbacks never let an exception out.
struct TransferPool::Transfer {
    std::size_t id = 0;
    // What the easy handle points into comes first, so that it goes after the handle.
    curl::TransferWatch watch;
    curl::Slist connectTo;
    curl::Slist headers;
    std::string headerText;  // the caller's lines, for every hop
    FileCloser file;
    std::uint64_t received = 0;
    std::uint64_t reported = 0;
    int redirects = 0;
    int writeError = 0;           // errno of a failed write, truncate or seek
    std::string refusedRedirect;  // a Location that is never followed
    bool secure = false;  // the current hop is https: no redirect leads from it to plain http
    std::uint64_t maxBody = kMaxBodyBytes;
    bool overLimit = false;
    bool syncBody = true;
    char errorText[CURL_ERROR_SIZE] = {};
    curl::EasyHandle easy;

    // A new response starts (an interim one, a redirect, the final one): the body written so far
    // belonged to another response.
    bool restartBody() noexcept {
        if (received == 0)
            return true;
        if (::ftruncate(file.fd, 0) != 0 || ::lseek(file.fd, 0, SEEK_SET) != 0) {
            writeError = errno;
            return false;
        }
        received = 0;
        return true;
    }

    bool append(const char* data, std::size_t size) noexcept {
        if (size > maxBody - std::min(maxBody, received)) {
            overLimit = true;
            return false;
        }
        while (size > 0) {
            const ssize_t n = ::write(file.fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                writeError = n < 0 ? errno : ENOSPC;
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
            received += static_cast<std::uint64_t>(n);
        }
        return true;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* self) noexcept {
        return static_cast<Transfer*>(self)->append(data, size * count) ? size * count : 0;
    }
    static size_t onHeader(char* data, size_t size, size_t count, void* self) noexcept {
        const std::string_view line(data, size * count);
        if (line.starts_with("HTTP/") && !static_cast<Transfer*>(self)->restartBody())
            return 0;
        return size * count;
    }
};

struct TransferPool::State {
    // Every transfer of a run works under the same limits and settings.
    State(const PoolLimits& poolLimits, const NetworkSettings& networkSettings)
        : limits(poolLimits), network(networkSettings), settings(commonOf(networkSettings)) {
        trust = curl::trustBundle(network.extraCaFile, trustError);
    }

    static curl::CommonSettings commonOf(const NetworkSettings& network) {
        curl::CommonSettings common;
        common.timeouts.connect = network.connectTimeout;
        common.timeouts.idle = network.idleTimeout;
        common.connectTo = network.connectTo;
        common.proxy = network.proxy;
        return common;
    }

    // The Cookie value for a hop to `url`: the login's cookies that match it, for a host under
    // the cookie domains only.
    std::string cookieFor(const Url& url) const {
        if (!hostUnder(url.host, network.cookieDomains))
            return "";
        return network.loginCookies.headerFor(url, static_cast<std::int64_t>(std::time(nullptr)));
    }

    const PoolLimits limits;
    const NetworkSettings network;
    const curl::CommonSettings settings;
    std::string trust;  // the extra CA bundle with the system's, "" for the system's alone
    std::string trustError;
    ShareHandle share = makeShare();
    std::unique_ptr<CURLM, curl::MultiDeleter> multi{curl_multi_init()};
    std::unique_ptr<Syncer> syncer = std::make_unique<Syncer>(multi.get());
    std::map<CURL*, std::unique_ptr<Transfer>> running;
    std::vector<Finished> finished;      // ended outside perform(), reported by the next one
    std::vector<Progress> lastProgress;  // of transfers that ended since progress() was called
    // The thread that drives the pool: the first one that calls in. The multi handle, the
    // transfers and these lists are not guarded, so a call from any other thread is a fault.
    std::thread::id driver;

    void checkDriver() {
#ifndef NDEBUG
        const std::thread::id self = std::this_thread::get_id();
        if (driver == std::thread::id())
            driver = self;
        assert(driver == self && "a TransferPool is driven from one thread only");
#endif
    }

    Progress progressOf(Transfer& t) {
        t.reported = t.received;
        Progress p{t.id, t.received, std::nullopt};
        curl_off_t length = -1;
        if (curl_easy_getinfo(t.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
                CURLE_OK &&
            length >= 0)
            p.total = static_cast<std::uint64_t>(length);
        return p;
    }

    void configure(Transfer& t, const std::string& agent) {
        CURL* e = t.easy.get();
        curl::TransferSetup setup;
        setup.common = settings;
        setup.maxBodyBytes = limits.maxBodyBytes;
        setup.speedFloorBytesPerSecond = limits.speedFloorBytesPerSecond;
        setup.speedFloorPeriod = limits.speedFloorPeriod;
        setup.trust = &trust;
        setup.errorText = t.errorText;
        setup.onBody = &Transfer::onBody;
        setup.onHeader = &Transfer::onHeader;
        setup.receiver = &t;
        curl::applyTransferOptions(e, t.watch, t.connectTo, setup);
        t.maxBody = limits.maxBodyBytes;
        if (share)
            curl_easy_setopt(e, CURLOPT_SHARE, share.get());
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
        curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(e, CURLOPT_PIPEWAIT, 0L);
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        if (!agent.empty())
            curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers.get());
    }

    void finishEarly(std::size_t id, Ending ending, std::string detail) {
        Finished f;
        f.id = id;
        f.result.ending = ending;
        f.result.detail = std::move(detail);
        finished.push_back(std::move(f));
    }

    // Follows a redirect on the same handle, so that the connection cache serves it too. False
    // when the response is not a redirect to follow.
    bool followRedirect(Transfer& t, long status) {
        char* location = nullptr;
        if (!isRedirectStatus(status) ||
            curl_easy_getinfo(t.easy.get(), CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
            location == nullptr || t.redirects == kMaxRedirects)
            return false;
        const std::string_view scheme = httpSchemeOf(location);
        const std::optional<Url> nextUrl = parseUrl(location);
        if (!nextUrl || !redirectSchemeAllowed(t.secure ? "https" : "http", scheme, true)) {
            t.refusedRedirect = location;
            return false;
        }
        ++t.redirects;
        const std::string next(location);
        t.secure = scheme == "https";
        CURL* e = t.easy.get();
        curl_multi_remove_handle(multi.get(), e);
        curl_easy_setopt(e, CURLOPT_URL, next.c_str());
        curl_easy_setopt(e, CURLOPT_REQUEST_TARGET, static_cast<const char*>(nullptr));
        // Cookies are decided anew for the host this hop goes to.
        t.headers = headerList(t.headerText, cookieFor(*nextUrl));
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers.get());
        curl_easy_setopt(e, CURLOPT_PROXY, curl::proxyFor(next, settings.proxy).c_str());
        t.watch.restart();
        t.errorText[0] = '\0';
        return curl_multi_add_handle(multi.get(), e) == CURLM_OK;
    }

    // Moves the transfers libcurl reports as done into `out`; a redirect goes on instead.
    void collectEnded(std::vector<Finished>& out) {
        CURLM* m = multi.get();
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(m, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            auto it = running.find(message->easy_handle);
            if (it == running.end())
                continue;
            Transfer& t = *it->second;
            const CURLcode code = message->data.result;
            long status = 0;
            curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
            if (code == CURLE_OK && followRedirect(t, status))
                continue;
            Finished f{t.id, resultOf(t, code)};
            f.result.createdFile = true;
            if (t.received != t.reported)
                lastProgress.push_back(progressOf(t));
            // Only a body the caller may keep is worth the disk's time: an error page is not.
            const bool keep = f.result.ending == Ending::complete && t.file.fd >= 0 &&
                              f.result.status >= 200 && f.result.status <= 299;
            const bool toSync = keep && t.syncBody;
            if (toSync) {
                syncer->add(t.file.fd, std::move(f));
                t.file.fd = -1;
            } else if (keep) {
                // The caller syncs it; a close that fails still fails the transfer.
                if (const int error = t.file.closeOnly(); error != 0) {
                    f.result.ending =
                        error == ENOSPC || error == EDQUOT ? Ending::diskFull : Ending::writeFailed;
                    f.result.detail = std::strerror(error);
                }
            } else {
                t.file.close();
            }
            curl_multi_remove_handle(m, message->easy_handle);
            running.erase(it);
            if (!toSync)
                out.push_back(std::move(f));
        }
    }

    TransferResult resultOf(Transfer& t, CURLcode code) const {
        TransferResult r;
        long status = 0;
        curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
        r.status = static_cast<int>(status);
        r.bodyBytes = t.received;
        curl_off_t retryAfter = 0;
        if (curl_easy_getinfo(t.easy.get(), CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK &&
            retryAfter > 0)
            r.retryAfter = std::chrono::seconds(retryAfter);
        r.ending = endingOf(t, code, status);
        r.detail = t.errorText[0] != '\0' ? std::string(t.errorText) : curl_easy_strerror(code);
        if (t.writeError != 0)
            r.detail = std::strerror(t.writeError);
        if (!t.refusedRedirect.empty()) {
            r.ending = Ending::refused;
            r.detail = "redirect not followed: " + curl::singleHeaderLine(t.refusedRedirect);
        }
        if (t.overLimit || code == CURLE_FILESIZE_EXCEEDED) {
            r.ending = Ending::tooLarge;
            r.detail = "larger than " + std::to_string(t.maxBody) + " bytes";
        }
        return r;
    }

    static Ending endingOf(const Transfer& t, CURLcode code, long status) {
        switch (code) {
            case CURLE_OK:
                return status == 0 ? Ending::reset : Ending::complete;
            case CURLE_URL_MALFORMAT:
                return Ending::badUrl;
            case CURLE_UNSUPPORTED_PROTOCOL:  // what came back does not read as HTTP
                return Ending::garbled;
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_CONNECT:
                return Ending::noConnection;
            case CURLE_WRITE_ERROR:
                return t.writeError == ENOSPC || t.writeError == EDQUOT ? Ending::diskFull
                                                                        : Ending::writeFailed;
            default:
                return curl::kindOf(code, t.errorText, Ending::failed);
        }
    }
};

TransferPool::TransferPool(const PoolLimits& limits, const NetworkSettings& settings)
    : state_(std::make_unique<State>(limits, settings)) {
    CURLM* m = state_->multi.get();
    if (m == nullptr)
        return;
    const long perHost = std::max(1, limits.maxConnectionsPerHost);
    curl_multi_setopt(m, CURLMOPT_MAX_HOST_CONNECTIONS, perHost);
    // Room in the connection cache for a few hosts' connections, so that none is closed while
    // an album's photos switch between them.
    curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, std::max(16L, perHost * 4));
    curl_multi_setopt(m, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_NOTHING));
}

TransferPool::~TransferPool() {
    for (auto& [easy, transfer] : state_->running)
        curl_multi_remove_handle(state_->multi.get(), easy);
    state_->running.clear();  // easy handles go before the multi handle and the share
}

void TransferPool::start(std::size_t id, const GetRequest& request) {
    State& s = *state_;
    state_->checkDriver();
    const Destination destination = destinationOf(request);
    const std::optional<Url> url =
        destination.url.empty() ? std::nullopt : parseUrl(destination.url);
    if (!url)
        return s.finishEarly(id, Ending::badUrl, "unusable host or port");
    if (!s.trustError.empty())
        return s.finishEarly(id, Ending::tlsFailed, s.trustError);
    auto t = std::make_unique<Transfer>();
    t->id = id;
    t->easy.reset(curl_easy_init());
    if (!t->easy || !s.multi)
        return s.finishEarly(id, Ending::failed, "libcurl could not start a transfer");
    // A new file of ours or nothing: no link is followed, nothing that stands at the name is
    // truncated, and a FIFO planted there cannot block the pool.
    t->file.fd = ::openat(request.outputDir, request.outputName.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (t->file.fd < 0) {
        const int error = errno;
        return s.finishEarly(
            id, error == ENOSPC || error == EDQUOT ? Ending::diskFull : Ending::writeFailed,
            request.outputName + ": " + std::strerror(error));
    }
    t->secure = request.secure;
    t->syncBody = request.syncBody;
    t->headerText = request.headerText;
    t->headers = headerList(t->headerText, s.cookieFor(*url));
    s.configure(*t, curl::singleHeaderLine(request.agent));
    curl_easy_setopt(t->easy.get(), CURLOPT_URL, destination.url.c_str());
    // Through a proxy an http request names the whole URL; otherwise the target as composed.
    const std::string proxy = curl::proxyFor(destination.url, s.settings.proxy);
    curl_easy_setopt(t->easy.get(), CURLOPT_PROXY, proxy.c_str());
    const bool absolute = !proxy.empty() && !request.secure;
    curl_easy_setopt(t->easy.get(), CURLOPT_REQUEST_TARGET,
                     absolute ? destination.url.c_str() : destination.target.c_str());
    CURL* easy = t->easy.get();
    if (curl_multi_add_handle(s.multi.get(), easy) != CURLM_OK)
        return s.finishEarly(id, Ending::failed, "libcurl refused the transfer");
    s.running.emplace(easy, std::move(t));
}

std::size_t TransferPool::running() const {
    state_->checkDriver();
    return state_->running.size() + state_->syncer->pending();
}

std::vector<Finished> TransferPool::perform(std::chrono::milliseconds wait) {
    State& s = *state_;
    state_->checkDriver();
    std::vector<Finished> out = std::move(s.finished);
    s.finished.clear();
    auto takeSynced = [&] {
        for (Finished& f : s.syncer->take())
            out.push_back(std::move(f));
    };
    takeSynced();
    if (!s.multi)
        return out;
    if (s.running.empty()) {
        // Only files on their way to the disk: wait for the first of them.
        if (out.empty() && s.syncer->pending() > 0) {
            s.syncer->waitForOne(wait);
            takeSynced();
        }
        return out;
    }
    CURLM* m = s.multi.get();
    int stillRunning = 0;
    curl_multi_perform(m, &stillRunning);
    s.collectEnded(out);
    // Wait only when nothing has ended: a transfer that ended leaves its place free for the
    // next photo, and waiting here would keep that place empty for nothing. A sync that ends
    // meanwhile wakes the wait.
    if (out.empty() && stillRunning > 0) {
        curl_multi_poll(m, nullptr, 0, static_cast<int>(wait.count()), nullptr);
        curl_multi_perform(m, &stillRunning);
        s.collectEnded(out);
    }
    takeSynced();
    return out;
}

std::vector<std::size_t> TransferPool::bodiesComplete() {
    state_->checkDriver();
    return state_->syncer->takeHandedOver();
}

std::vector<Progress> TransferPool::progress() {
    state_->checkDriver();
    std::vector<Progress> out = std::move(state_->lastProgress);
    state_->lastProgress.clear();
    for (auto& [easy, t] : state_->running)
        if (t->received != t->reported)
            out.push_back(state_->progressOf(*t));
    return out;
}

void TransferPool::abortAll() {
    State& s = *state_;
    state_->checkDriver();
    for (auto& [easy, t] : s.running) {
        curl_multi_remove_handle(s.multi.get(), easy);
        s.finishEarly(t->id, Ending::aborted, "aborted");
        s.finished.back().result.createdFile = true;
    }
    s.running.clear();
}

}  // namespace http::transfers
