#include "platform/http_client.h"

#include "http/curl_common.h"
#include "http/redirect_rule.h"
#include "platform/inet.h"
#include "platform/inet_redirect.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <new>
#include <optional>
#include <string_view>

namespace platform {
namespace {

constexpr char kUserAgent[] =
    "Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US) AppleWebKit/534.10 (KHTML, like Gecko) "
    "Chrome/7.0.536.2 Safari/534.10";
// The list client gives up on a chain sooner than the other engines (kMaxRedirects): a list
// reply is never more than a hop or two away.
constexpr long kMaxListRedirects = 10;

using Clock = std::chrono::steady_clock;

// The body received so far, and whether it was cut off at the limit.
struct Received {
    std::string body;
    bool tooLarge = false;
};

// A method must be a plain token: it goes into the request line as it stands.
bool isToken(std::string_view method) {
    return !method.empty() && std::all_of(method.begin(), method.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    });
}

// Splits "scheme://authority/target" and rebuilds it for libcurl with the target encoded, so
// that no space or control byte reaches the request line. libcurl itself reads "http:///x" as
// the host "x", so a missing host is refused here. Returns "" for an unusable URL.
std::string urlForCurl(std::string_view url) {
    std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos)
        return "";
    std::string_view scheme = url.substr(0, schemeEnd);
    if (!http::curl::equalsIgnoreCase(scheme, "http") &&
        !http::curl::equalsIgnoreCase(scheme, "https"))
        return "";
    std::string_view rest = url.substr(schemeEnd + 3);
    std::size_t authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    if (authority.empty())
        return "";
    std::string_view target =
        authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    std::string out(scheme);
    out += "://";
    out += authority;
    if (!target.empty() && target.front() != '/')
        out += '/';
    out += http::curl::encodeRequestTarget(target);
    return out;
}

// No exception may leave a libcurl callback: a reply past the limit, or one that finds no
// memory, ends the transfer with a write error instead.
size_t appendBody(char* data, size_t size, size_t count, void* userdata) noexcept {
    auto* received = static_cast<Received*>(userdata);
    if (size * count > kMaxListReplyBytes - received->body.size()) {
        received->tooLarge = true;
        return 0;
    }
    try {
        received->body.append(data, size * count);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return size * count;
}

// Also run again for every redirect hop, so each setting undoes what another may have left.
void applyMethod(CURL* easy, const std::string& method) {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (method == "HEAD")
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    else if (method != "GET")
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
}

// Whether the reply just received is a redirect from an https URL to an http one.
bool isDowngrade(CURL* easy, const inet::Hop& hop) {
    long status = 0;
    char* location = nullptr;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (!http::isRedirectStatus(status))
        return false;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
        location == nullptr)
        return false;
    const std::optional<inet::Origin> from = inet::originOf(hop.url);
    const std::optional<inet::Origin> to = inet::originOf(location);
    return from && to && !http::redirectSchemeAllowed(from->scheme, to->scheme, true);
}

// Runs one transfer. Without a pump it blocks as curl_easy_perform would (within the handle's
// limits); with one, the pump is served at least every kListPumpInterval, and its stop request
// ends the transfer at once (`stopped` then turns true).
NetworkCause causeOf(CURLcode code) {
    switch (code) {
        case CURLE_OK:
            return NetworkCause::none;
        case CURLE_COULDNT_RESOLVE_PROXY:
            return NetworkCause::proxyNotResolved;
        case CURLE_COULDNT_RESOLVE_HOST:
            return NetworkCause::hostNotResolved;
        case CURLE_COULDNT_CONNECT:
            return NetworkCause::connectFailed;
        case CURLE_OPERATION_TIMEDOUT:
            return NetworkCause::timedOut;
        default:
            return NetworkCause::other;
    }
}

CURLcode performServing(CURLM* multi, CURL* easy, const http::curl::TransferWatch& watch,
                        EventPump* events, bool& stopped) {
    if (events == nullptr)
        return http::curl::performWatched(multi, easy, watch);
    return http::curl::performWatched(
        multi, easy, watch,
        [&] {
            events->processPending();
            stopped = events->stopRequested();
            return stopped;
        },
        kListPumpInterval);
}

// Hands the kept cookies to a fresh handle; its cookie engine is on from then.
void loadCookies(CURL* easy, const std::string& cookies) {
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
    std::string_view rest = cookies;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string line(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (!line.empty())
            curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());
    }
}

std::string savedCookies(CURL* easy) {
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &list) != CURLE_OK)
        return "";
    http::curl::Slist owned(list);
    std::string out;
    for (const curl_slist* item = list; item != nullptr; item = item->next) {
        out += item->data;
        out += '\n';
    }
    return out;
}

}  // namespace

const std::string& HttpClient::defaultUserAgent() {
    static const std::string agent = kUserAgent;
    return agent;
}

bool HttpClient::open(const std::string& method, const std::string& url) {
    body_.clear();
    url_.clear();
    method_.clear();
    if (!isToken(method))
        return false;
    url_ = urlForCurl(url);
    if (url_.empty())
        return false;
    method_ = method;
    return true;
}

std::chrono::milliseconds listTimeLimit() {
    const char* value = std::getenv("QZONE_ALBUM_LIST_TIMEOUT_MS");
    if (value == nullptr || *value == '\0')
        return kDefaultListTimeLimit;
    char* end = nullptr;
    long long ms = std::strtoll(value, &end, 10);
    if (end == value || ms <= 0)
        return kDefaultListTimeLimit;
    return std::chrono::milliseconds(ms);
}

bool HttpClient::send() {
    body_.clear();
    tooLarge_ = false;
    stopped_ = false;
    status_ = 0;
    failure_ = {};
    if (url_.empty())
        return false;
    try {
        return transfer();
    } catch (const std::bad_alloc&) {
        return false;  // no memory for the request's own pieces: this request fails
    }
}

bool HttpClient::transfer() {
    if (events_ != nullptr && events_->stopRequested()) {
        stopped_ = true;
        return false;
    }
    http::curl::EasyHandle easy(curl_easy_init());
    http::curl::MultiHandle multi(curl_multi_init());
    if (!easy || !multi)
        return false;
    http::curl::TransferWatch watch;
    http::curl::Slist connectTo;
    http::curl::applyCommonOptions(easy.get(), watch, connectTo);
    curl_easy_setopt(easy.get(), CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy.get(), CURLOPT_USERAGENT, kUserAgent);
    // Redirects are followed here, hop by hop, so that each hop's scheme can be judged.
    curl_easy_setopt(easy.get(), CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy.get(), CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(kMaxListReplyBytes));
    curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_LIMIT, kListSpeedFloorBytesPerSecond);
    curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(kListSpeedFloorPeriod.count()));
    if (autoCookies_)
        loadCookies(easy.get(), cookies_);
    if (!cookieHeader_.empty())
        curl_easy_setopt(easy.get(), CURLOPT_COOKIE, cookieHeader_.c_str());
    Received received;
    char errorText[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &received);

    const Clock::time_point deadline = Clock::now() + listTimeLimit();
    const bool secure = http::curl::startsWithIgnoreCase(url_, "https:");
    const std::optional<inet::Origin> first = inet::originOf(url_);
    inet::Hop hop;
    hop.url = url_;
    hop.verb = method_;
    bool done = false;
    CURLcode result = CURLE_OK;
    const http::ProxySettings proxy = http::curl::proxyFromEnvironment();
    for (long redirects = 0; !done; ++redirects) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        curl_easy_setopt(easy.get(), CURLOPT_URL, hop.url.c_str());
        curl_easy_setopt(easy.get(), CURLOPT_PROXY, http::curl::proxyFor(hop.url, proxy).c_str());
        curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        applyMethod(easy.get(), hop.verb);
        received.body.clear();
        watch.restart();
        result = performServing(multi.get(), easy.get(), watch, events_, stopped_);
        if (result != CURLE_OK)
            break;
        std::optional<inet::Hop> next;
        if (followRedirects_ && first) {
            // http may lead up to https; nothing leads from https down to http.
            next = inet::redirectFrom(easy.get(), hop, *first,
                                      inet::INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS, secure);
            if (!next && isDowngrade(easy.get(), hop))
                break;
        }
        if (!next) {
            done = true;
        } else if (redirects == kMaxListRedirects) {
            break;
        } else {
            hop = std::move(*next);
        }
    }
    if (autoCookies_)
        cookies_ = savedCookies(easy.get());
    tooLarge_ = received.tooLarge || result == CURLE_FILESIZE_EXCEEDED;
    if (result != CURLE_OK && !stopped_)
        failure_ = {causeOf(result), errorText[0] != '\0' ? errorText : curl_easy_strerror(result)};
    if (!done)
        return false;
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    status_ = static_cast<int>(status);
    body_ = std::move(received.body);
    return true;
}

std::string HttpClient::responseText() const {
    return body_.substr(0, body_.find('\0'));
}

}  // namespace platform
