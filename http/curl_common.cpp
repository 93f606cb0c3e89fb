/*
 * Configures and drives single libcurl transfers. applyCommonOptions and applyTransferOptions set
 * protocols, time limits, proxy defaults, callbacks and trust on an easy handle. They also point
 * the progress and pre-request callbacks at a TransferWatch that must outlive the transfer.
 * performWatched runs the handle through a multi handle, waiting in bounded polls so the cancel
 * flag and the caller's check run between them. Helpers choose a proxy by scheme and no_proxy,
 * escape request targets, compare without case, flatten header lines and build a CA bundle.
 */
#include "http/curl_common.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

#include "http/url.h"

namespace http::curl {
namespace {

// A non-zero return makes libcurl abort. Once connected, any change in either byte count restarts
// the idle clock. If the counts stay at 4096 for 31 seconds against a 30-second idleLimit, the
// transfer stops.
int onProgress(void* data, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* watch = static_cast<TransferWatch*>(data);
    if (watch->cancelled())
        return 1;
    // Until the connection is made, libcurl's connect limit is the one that applies.
    if (!watch->connected)
        return 0;
    auto now = std::chrono::steady_clock::now();
    if (dlnow != watch->lastDown || ulnow != watch->lastUp) {
        watch->lastDown = dlnow;
        watch->lastUp = ulnow;
        watch->lastActivity = now;
        return 0;
    }
    return now - watch->lastActivity > watch->idleLimit ? 1 : 0;
}

// libcurl calls this once the connection is made or reused, just before the request goes out.
int onConnected(void* data, char*, char*, int, int) {
    auto* watch = static_cast<TransferWatch*>(data);
    watch->connected = true;
    watch->lastActivity = std::chrono::steady_clock::now();
    return CURL_PREREQFUNC_OK;
}

}  // namespace

void appendLine(Slist& list, const std::string& line) {
    // libcurl returns the list head, which is the old head when there was one. release then reset
    // hands the pointer back without freeing it. On failure the old list stays owned and
    // unchanged.
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown != nullptr) {
        (void)list.release();
        list.reset(grown);
    }
}

namespace {

// no_proxy as curl reads it: "*" for every host, else names separated by commas (or spaces),
// each matching itself and the names below it; a leading "." changes nothing.
bool bypassesProxy(const std::string& host, std::string_view noProxy) {
    while (!noProxy.empty()) {
        // Entries end at a comma or space; empty entries, such as those between ", ,", are
        // skipped. The host is compared as given, and "example.com" matches "a.example.com" but
        // not "badexample.com".
        const std::size_t end = noProxy.find_first_of(", ");
        std::string entry = lowerCase(trimBlanks(noProxy.substr(0, end)));
        noProxy.remove_prefix(end == std::string_view::npos ? noProxy.size() : end + 1);
        if (entry == "*")
            return true;
        if (!entry.empty() && entry.front() == '.')
            entry.erase(0, 1);
        if (entry.empty())
            continue;
        if (host == entry || (host.size() > entry.size() && host.ends_with(entry) &&
                              host[host.size() - entry.size() - 1] == '.'))
            return true;
    }
    return false;
}

}  // namespace

// The order is: no proxy, then the no_proxy bypass, then an explicit proxy, then the scheme's
// proxy falling back to allProxy. A URL that parseUrl refuses skips the bypass check.
std::string proxyFor(std::string_view url, const ProxySettings& proxy) {
    if (proxy.use == ProxySettings::Use::none)
        return "";
    const std::optional<Url> parts = parseUrl(url);
    if (parts && bypassesProxy(parts->host, proxy.noProxy))
        return "";
    if (proxy.use == ProxySettings::Use::given)
        return proxy.given;
    const std::string& forScheme =
        startsWithIgnoreCase(url, "https://") ? proxy.httpsProxy : proxy.httpProxy;
    return forScheme.empty() ? proxy.allProxy : forScheme;
}

// A byte count of -1 never occurs, so the first progress call after connecting counts as activity.
void TransferWatch::restart() {
    connected = false;
    lastActivity = std::chrono::steady_clock::now();
    lastDown = lastUp = -1;
}

bool TransferWatch::cancelled() const {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

void applyCommonOptions(CURL* easy, TransferWatch& watch, Slist& connectTo,
                        const CommonSettings& settings) {
    const Timeouts& limits = settings.timeouts;
    watch.idleLimit = limits.idle;
    // A reused watch must not keep the connected flag or idle clock of an earlier transfer.
    watch.restart();

    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its time-outs, which matters in a threaded program.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    // A lookup that hangs must not hold up the end of its transfer (a time-out, a cancel, the
    // program's exit): libcurl would otherwise wait for the lookup's thread to return.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    // libcurl calls the progress callback only while NOPROGRESS is 0.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &watch);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &onConnected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &watch);
    // An empty proxy string turns off the proxy environment variables; an empty no-proxy list
    // keeps no_proxy / NO_PROXY from sending a request past the proxy a caller sets later.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    // libcurl keeps a pointer to this list rather than copying it, so the caller's Slist must
    // outlive the transfer.
    for (const std::string& entry : settings.connectTo)
        appendLine(connectTo, entry);
    if (connectTo)
        curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectTo.get());
}

void applyTransferOptions(CURL* easy, TransferWatch& watch, Slist& connectTo,
                          const TransferSetup& setup) {
    applyCommonOptions(easy, watch, connectTo, setup.common);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Redirects come back as responses instead of being followed.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Clamped so that a size above curl_off_t's maximum does not turn negative.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(std::min<std::uint64_t>(
                         setup.maxBodyBytes, std::numeric_limits<curl_off_t>::max())));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, setup.speedFloorBytesPerSecond);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(setup.speedFloorPeriod.count()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, setup.onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, setup.receiver);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, setup.onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, setup.receiver);
    // libcurl needs CURL_ERROR_SIZE bytes here, kept alive through the transfer.
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, setup.errorText);
    if (setup.trust != nullptr)
        applyTrust(easy, *setup.trust);
}

CURLcode performWatched(CURLM* multi, CURL* easy, const TransferWatch& watch,
                        const std::function<bool()>& betweenWaits,
                        std::chrono::milliseconds waitLimit) {
    // The handle is removed on every path after a successful add, so the caller can reuse or clean
    // it up.
    if (curl_multi_add_handle(multi, easy) != CURLM_OK)
        return CURLE_OUT_OF_MEMORY;
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        if (running == 0) {
            int left = 0;
            CURLMsg* message = curl_multi_info_read(multi, &left);
            // With nothing running, the DONE message gives the result; without one, the result is
            // a receive error.
            result = message != nullptr && message->msg == CURLMSG_DONE ? message->data.result
                                                                        : CURLE_RECV_ERROR;
            break;
        }
        if (watch.cancelled()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int ready = 0;
        // Each wait ends after waitLimit or on activity, which bounds how long a cancel or
        // betweenWaits goes unchecked.
        if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(waitLimit.count()), &ready) !=
            CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
        if (betweenWaits && betweenWaits()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
    }
    curl_multi_remove_handle(multi, easy);
    return result;
}

std::string encodeRequestTarget(std::string_view target) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(target.size());
    for (unsigned char c : target) {
        // Escapes control bytes, space, DEL and '#', and keeps '%' and bytes above 0x7F: "/a b#c"
        // becomes "/a%20b%23c".
        if (c <= 0x20 || c == 0x7F || c == '#') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The unsigned char cast keeps bytes above 0x7F from reaching tolower as negative
               // values.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

std::string lowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::string singleHeaderLine(std::string_view line) {
    std::string out(line);
    // CR and LF become spaces, so the text stays one header line of the same length.
    for (char& c : out)
        if (c == '\r' || c == '\n')
            c = ' ';
    return out;
}

}  // namespace http::curl

namespace http::curl {
namespace {

// Appends rather than replaces, which lets trustBundle concatenate files. It returns false on an
// open or read error, and whatever was read stays appended.
bool readWhole(const std::string& path, std::string& out) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    char buffer[16384];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        out.append(buffer, n);
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

}  // namespace

std::string trustBundle(const std::string& extraCaFile, std::string& error) {
    if (extraCaFile.empty())
        return "";
    std::string bundle;
    EasyHandle probe(curl_easy_init());
    char* systemFile = nullptr;
    // libcurl's system CA file comes first. If it cannot be read, the bundle holds only the extra
    // file. The newline keeps the last block of one file from running into the first of the next.
    if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &systemFile) == CURLE_OK &&
        systemFile != nullptr && readWhole(systemFile, bundle))
        bundle += '\n';
    if (!readWhole(extraCaFile, bundle)) {
        // Sets error and returns "", which applyTrust treats as no bundle.
        error = "cannot read the CA file " + extraCaFile;
        return "";
    }
    return bundle;
}

void applyTrust(CURL* easy, const std::string& bundle) {
    if (bundle.empty())
        return;
    // CURL_BLOB_COPY makes libcurl copy the bytes, so the bundle need not outlive this call.
    curl_blob blob{const_cast<char*>(bundle.data()), bundle.size(), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
}

}  // namespace http::curl
