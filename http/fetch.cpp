/*
 * Runs one HTTP request through libcurl on the calling thread and returns the final reply or a
 * FetchError. Exchange takes the connection-share lease, builds the trust bundle and configures
 * the easy handle once. It then runs one watched transfer per hop, rebuilding the headers, cookie,
 * proxy and remaining time for each hop's URL, until nextHop finds a final response or refuses a
 * redirect. onBody and onHeader fill one Received across all hops, and run moves its contents into
 * the Reply. failureOf turns libcurl codes into Failure kinds, and describeFailure words them.
 */
#include "http/fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <ctime>
#include <new>

#include "http/connection_share.h"
#include "http/curl_common.h"
#include "http/redirect_rule.h"
#include "http/url.h"

namespace http {
namespace {

using Clock = std::chrono::steady_clock;

// libcurl's speed floor for a single request: a reply slower than this over the period is
// given up.
constexpr long kSpeedFloorBytesPerSecond = 1024;
// A reply averaging under 1024 bytes per second over 60 seconds is ended; kindOf reports that
// time-out as tooSlow.
constexpr std::chrono::seconds kSpeedFloorPeriod{60};

// What arrives, from every hop: the body of the latest response only, every header line.
struct Received {
    // The limit for the body of the current response; onHeader empties body at each status line,
    // so a redirect's body never counts against the final one.
    std::uint64_t maxBytes = 0;
    bool tooLarge = false;
    std::string body;
    std::vector<std::string> headerLines;
    std::vector<std::string> setCookies;
};

// No exception may leave a libcurl callback: a body past the limit, or one that finds no
// memory, ends the transfer with a write error instead.
size_t onBody(char* data, size_t size, size_t count, void* self) noexcept {
    auto* received = static_cast<Received*>(self);
    const std::size_t n = size * count;
    // Written so it cannot underflow: with maxBytes 1000, 900 bytes held and 200 arriving, 200 >
    // 1000 - 900, so the transfer ends. Returning 0 instead of n is what makes libcurl stop with a
    // write error.
    if (n >
        received->maxBytes - std::min<std::uint64_t>(received->maxBytes, received->body.size())) {
        received->tooLarge = true;
        return 0;
    }
    try {
        received->body.append(data, n);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* self) noexcept {
    auto* received = static_cast<Received*>(self);
    std::string_view line(data, size * count);
    // The blank line ending each header block strips to empty and is accepted without being
    // recorded.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.empty())
        return size * count;
    try {
        if (line.starts_with("HTTP/")) {
            // A new response (interim, redirect or final): the body so far was another's.
            received->body.clear();
        } else if (curl::startsWithIgnoreCase(line, "Set-Cookie:")) {
            // 11 is the length of "Set-Cookie:", so "Set-Cookie: a=1; Path=/" keeps "a=1; Path=/".
            received->setCookies.emplace_back(curl::trimBlanks(line.substr(11)));
        }
        // Status lines are kept too, so Reply::header can find where the last response's block
        // starts.
        received->headerLines.emplace_back(line);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return size * count;
}

// The request's lines for one hop, the Cookie line of that hop last. A User-Agent line becomes
// libcurl's own (sent right after Host); a line with a blank value goes in libcurl's "Name;"
// form, as libcurl drops "Name:" lines. libcurl's own Accept and Expect lines are left out.
curl::Slist headerList(const std::vector<std::string>& lines, const std::string& cookie,
                       std::string& agent) {
    curl::Slist list;
    bool accept = false;
    for (const std::string& raw : lines) {
        std::string line = curl::singleHeaderLine(raw);
        const std::size_t colon = line.find(':');
        // A line with no colon, or one starting with a colon, has no header name and is dropped.
        if (colon == std::string::npos || colon == 0)
            continue;
        const std::string_view name = curl::trimBlanks(std::string_view(line).substr(0, colon));
        const std::string_view value = curl::trimBlanks(std::string_view(line).substr(colon + 1));
        if (curl::equalsIgnoreCase(name, "User-Agent")) {
            agent = std::string(value);
            continue;
        }
        accept = accept || curl::equalsIgnoreCase(name, "Accept");
        if (value.empty())
            line = std::string(name) + ";";
        curl::appendLine(list, line);
    }
    if (!cookie.empty())
        curl::appendLine(list, "Cookie: " + cookie);
    // An empty "Accept:" removes libcurl's default Accept line when the caller gave none.
    if (!accept)
        curl::appendLine(list, "Accept:");
    for (const char* suppressed : {"Expect:", "Proxy-Connection:"})
        curl::appendLine(list, suppressed);
    return list;
}

// The Cookie value for a hop to `url`: only to the settings' cookie domains, matched on the
// URL the connection uses, Secure cookies only over https.
std::string cookieFor(const Request& request, const NetworkSettings& settings, const Url& url) {
    // No Cookie line when the policy is none or the hop's host lies outside the settings' cookie
    // domains, so a redirect to another host loses it.
    if (request.cookiePolicy == CookiePolicy::none || !hostUnder(url.host, settings.cookieDomains))
        return "";
    const CookieJar& jar =
        request.cookiePolicy == CookiePolicy::login ? settings.loginCookies : request.cookies;
    // The jar is asked with the current time in seconds, so expired cookies can be left out.
    return jar.headerFor(url, static_cast<std::int64_t>(std::time(nullptr)));
}

// Codes only a single request reads its own way come first; the rest use the shared reading, with
// failed as the fallback.
Failure failureOf(CURLcode code, const char* errorText) {
    switch (code) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return Failure::badUrl;
        case CURLE_COULDNT_RESOLVE_HOST:
            return Failure::nameNotResolved;
        case CURLE_COULDNT_CONNECT:
            return Failure::noConnection;
        case CURLE_COULDNT_RESOLVE_PROXY:
            return Failure::proxyNotResolved;
        case CURLE_PROXY:
            return Failure::proxyFailed;
        default:
            return curl::kindOf(code, errorText, Failure::failed);
    }
}

// Used once per fetch call: run configures the handle and drives every hop.
class Exchange {
  public:
    Exchange(const Request& request, const NetworkSettings& settings, platform::EventPump* events)
        : request_(request), settings_(settings), events_(events) {}

    Result<Reply> run();

  private:
    Result<Reply> fail(Failure kind, std::string detail) const {
        return FetchError{kind, std::move(detail)};
    }
    void configure();
    CURLcode hop(const Url& url, std::chrono::milliseconds left);
    // The next hop's URL when the response is a redirect to follow; std::nullopt when it is
    // the final response; an error when the redirect must not be followed.
    Result<std::optional<Url>> nextHop(const Url& from, int hops);

    const Request& request_;
    const NetworkSettings& settings_;
    platform::EventPump* events_;
    // Taken before the handle is made and let go after it is gone, so that no other request
    // uses the shared connections while this handle may.
    ConnectionShare::Lease lease_ =
        settings_.connections ? settings_.connections->lease() : ConnectionShare::Lease();
    // Members are destroyed in reverse order, so easy_ and multi_ go before lease_ is released, as
    // the lease comment requires.
    curl::EasyHandle easy_{curl_easy_init()};
    curl::MultiHandle multi_{curl_multi_init()};
    curl::TransferWatch watch_;
    curl::Slist connectTo_;
    // Holds the list libcurl points at for the current hop; it is replaced only between transfers.
    curl::Slist headers_;
    std::string agent_;
    std::string proxy_;
    // configure points setup.trust at this string, so run fills it before calling configure.
    std::string trust_;
    Received received_;
    bool stopped_ = false;
    char errorText_[CURL_ERROR_SIZE] = {};
};

void Exchange::configure() {
    curl::TransferSetup setup;
    setup.common.timeouts.connect = settings_.connectTimeout;
    // A request's own idle limit overrides the settings' one.
    setup.common.timeouts.idle = request_.idleLimit.value_or(settings_.idleTimeout);
    setup.common.connectTo = settings_.connectTo;
    setup.maxBodyBytes = request_.maxBytes;
    setup.speedFloorBytesPerSecond = kSpeedFloorBytesPerSecond;
    setup.speedFloorPeriod = kSpeedFloorPeriod;
    setup.trust = &trust_;
    setup.errorText = errorText_;
    setup.onBody = &onBody;
    setup.onHeader = &onHeader;
    setup.receiver = &received_;
    curl::applyTransferOptions(easy_.get(), watch_, connectTo_, setup);
    // The shared connections are used only while this exchange holds the lease.
    if (lease_)
        curl_easy_setopt(easy_.get(), CURLOPT_SHARE, settings_.connections->handle());
    // onBody checks the same limit on the bytes as they arrive.
    received_.maxBytes = request_.maxBytes;
}

CURLcode Exchange::hop(const Url& url, std::chrono::milliseconds left) {
    CURL* e = easy_.get();
    // Cleared so a hop without a User-Agent line passes nullptr, leaving libcurl's own agent
    // unset.
    agent_.clear();
    // The cookie is chosen again for each hop because a redirect may change host or scheme.
    headers_ = headerList(request_.headers, cookieFor(request_, settings_, url), agent_);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_.get());
    curl_easy_setopt(e, CURLOPT_USERAGENT, agent_.empty() ? nullptr : agent_.c_str());
    curl_easy_setopt(e, CURLOPT_URL, url.text.c_str());
    // Chosen per hop URL; an empty proxy string makes libcurl connect directly.
    proxy_ = curl::proxyFor(url.text, settings_.proxy);
    curl_easy_setopt(e, CURLOPT_PROXY, proxy_.c_str());
    // Each hop may use only what is left of the whole limit: with 30 s allowed and 25 s spent, the
    // next hop gets 5000 ms overall and at most 5000 ms to connect.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min(left, settings_.connectTimeout).count()));
    watch_.restart();
    // Cleared so a message from an earlier hop is never reported for this one.
    errorText_[0] = '\0';
    // Without a pump, each wait for the network lasts at most kCancelCheckInterval; with one, at
    // most kPumpInterval, after which pending events run and a stop request ends the transfer.
    if (events_ == nullptr)
        return curl::performWatched(multi_.get(), e, watch_);
    return curl::performWatched(
        multi_.get(), e, watch_,
        [this] {
            events_->processPending();
            // Recorded so run can report a stop instead of the abort code libcurl returns.
            stopped_ = events_->stopRequested();
            return stopped_;
        },
        kPumpInterval);
}

Result<std::optional<Url>> Exchange::nextHop(const Url& from, int hops) {
    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    // The hop's response is final when redirects are off, the status is no redirect or libcurl
    // names no target.
    if (!request_.followRedirects || !isRedirectStatus(status) ||
        curl_easy_getinfo(easy_.get(), CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
        location == nullptr)
        return std::optional<Url>();
    const std::optional<Url> next = parseUrl(location);
    // A Location parseUrl rejects, or a scheme change redirectSchemeAllowed forbids, is refused;
    // the text is made single-line for the message.
    if (!next || !redirectSchemeAllowed(from.secure ? "https" : "http",
                                        next->secure ? "https" : "http", true))
        return FetchError{Failure::refusedRedirect,
                          "redirect not followed: " + curl::singleHeaderLine(location)};
    // hops starts at 0 for the first response, so at most kMaxRedirects redirects are followed.
    if (hops >= kMaxRedirects)
        return FetchError{Failure::refusedRedirect, "too many redirects"};
    return std::optional<Url>(*next);
}

Result<Reply> Exchange::run() {
    std::optional<Url> url = parseUrl(request_.url);
    if (!url)
        return fail(Failure::badUrl, "not a usable http or https URL");
    if (!easy_ || !multi_)
        return fail(Failure::failed, "libcurl could not start a transfer");
    if (events_ != nullptr && events_->stopRequested())
        return fail(Failure::stopped, "stopped");
    std::string trustError;
    trust_ = curl::trustBundle(settings_.extraCaFile, trustError);
    if (!trustError.empty())
        return fail(Failure::tlsFailed, trustError);
    configure();
    // One deadline covers every hop.
    const Clock::time_point deadline = Clock::now() + request_.timeLimit;
    for (int hops = 0;; ++hops) {
        // Rounded up and checked for zero, since libcurl reads a CURLOPT_TIMEOUT_MS of 0 as no
        // limit at all.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return fail(Failure::timedOut, "the time limit ran out");
        const CURLcode code = hop(*url, left);
        // Checked before the code, which after a pump stop would otherwise be read as a time-out.
        if (stopped_)
            return fail(Failure::stopped, "stopped");
        // Checked before the code because onBody's refusal surfaces as a write error, which
        // failureOf would call failed.
        if (received_.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
            return fail(Failure::tooLarge,
                        "larger than " + std::to_string(request_.maxBytes) + " bytes");
        if (code != CURLE_OK)
            return fail(failureOf(code, errorText_),
                        errorText_[0] != '\0' ? errorText_ : curl_easy_strerror(code));
        Result<std::optional<Url>> next = nextHop(*url, hops);
        if (!next)
            return FetchError(next.error());
        if (!next.value())
            break;
        url = std::move(*next.value());
    }
    Reply reply;
    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    reply.status = static_cast<int>(status);
    // Status 0 means no response line was read.
    if (reply.status == 0)
        return fail(Failure::reset, "no response");
    // Thanks to onHeader's clearing, this holds only the final response's body.
    reply.body = std::move(received_.body);
    reply.headerLines = std::move(received_.headerLines);
    reply.setCookies = std::move(received_.setCookies);
    reply.finalUrl = url->text;
    return reply;
}

}  // namespace

// Returns the first matching value in the final response's block; an absent header and an empty
// value both give "".
std::string Reply::header(std::string_view name) const {
    // The final response's block starts at its status line: the last one.
    std::size_t start = 0;
    for (std::size_t i = 0; i < headerLines.size(); ++i)
        if (headerLines[i].starts_with("HTTP/"))
            start = i;
    for (std::size_t i = start; i < headerLines.size(); ++i) {
        const std::string_view line = headerLines[i];
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos &&
            curl::equalsIgnoreCase(curl::trimBlanks(line.substr(0, colon)), name))
            return std::string(curl::trimBlanks(line.substr(colon + 1)));
    }
    return "";
}

Result<Reply> fetch(const Request& request, const NetworkSettings& settings,
                    platform::EventPump* events) {
    try {
        // An allocation failure outside the callbacks, while setting up or running the exchange,
        // becomes a failed result instead of an exception.
        return Exchange(request, settings, events).run();
    } catch (const std::bad_alloc&) {
        return FetchError{Failure::failed, "out of memory"};
    }
}

std::string describeFailure(Failure failure) {
    switch (failure) {
        case Failure::badUrl:
            return "the address cannot be used";
        case Failure::nameNotResolved:
            return "the host name could not be resolved";
        case Failure::noConnection:
            return "the connection was refused or the host is unreachable";
        case Failure::proxyNotResolved:
            return "the proxy's name could not be resolved";
        case Failure::proxyFailed:
            return "the proxy could not be used";
        case Failure::tlsFailed:
            return "the secure connection failed";
        case Failure::timedOut:
            return "the request timed out";
        case Failure::tooSlow:
            return "the reply came too slowly";
        case Failure::reset:
            return "the connection broke";
        case Failure::cutShort:
            return "the reply was cut short";
        case Failure::garbled:
            return "the reply was not HTTP";
        case Failure::tooLarge:
            return "the reply was too large";
        case Failure::refusedRedirect:
            return "a redirect was refused";
        case Failure::stopped:
            return "stopped";
        case Failure::failed:
            break;
    }
    // failed, and any value not named above, get this general text.
    return "the request failed";
}

}  // namespace http
