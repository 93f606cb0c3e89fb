// The request handle of the HTTP layer (platform/inet.h): the header lines it sends, the
// transfer with its redirect chain on libcurl, and the response it keeps for reading.
#include "platform/inet.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "http/curl_common.h"
#include "platform/inet_body_buffer.h"
#include "platform/inet_cookie_store.h"
#include "platform/inet_redirect.h"
#include "platform/inet_target.h"

namespace platform::inet {
namespace {

// libcurl's receive buffer, as large as the curl tool's: fewer, larger reads from the socket.
constexpr long kReceiveBufferSize = 100 * 1024;

}  // namespace

struct Request::State {
    // Fixed at open(): the request as it will be sent.
    Destination destination;
    std::string verb;
    std::string agent;
    std::string proxyUrl;  // "" for direct access
    bool http10 = false;
    bool secure = false;
    std::uint32_t flags = 0;
    const std::atomic<bool>* cancel = nullptr;
    std::optional<std::chrono::milliseconds> idleLimit;  // else the shared default
    std::optional<std::size_t> bodyLimit;

    // The response of the last send().
    BodyBuffer body;
    std::string headerBlock;  // the last complete header block received
    std::string incomingBlock;
    bool inHeaderBlock = false;
    bool responded = false;

    void clearResponse() {
        body.clear();
        headerBlock.clear();
        incomingBlock.clear();
        inHeaderBlock = false;
        responded = false;
    }

    // libcurl hands over every header line of every response: interim (1xx) responses, the
    // responses of redirects, the final response and, after a chunked body, trailer lines. A
    // block starts at a status line and ends at the empty line; the last complete block is the
    // final response's. The body belongs to the final response alone, so a new status line
    // also drops what an earlier response's body left.
    void onHeaderLine(std::string_view line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        if (!inHeaderBlock) {
            if (!line.starts_with("HTTP/"))
                return;
            inHeaderBlock = true;
            incomingBlock.clear();
            body.clear();
        }
        incomingBlock.append(line);
        incomingBlock.append("\r\n");
        if (line.empty()) {
            headerBlock = std::move(incomingBlock);
            incomingBlock.clear();
            inHeaderBlock = false;
        }
    }
};

namespace {

// No exception may leave a libcurl callback: a piece that cannot be kept (no memory, or a body
// past its limit) ends the transfer with a write error instead.
size_t onBody(char* data, size_t size, size_t count, void* state) noexcept {
    return static_cast<Request::State*>(state)->body.append(data, size * count) ? size * count : 0;
}

size_t onHeader(char* data, size_t size, size_t count, void* state) noexcept {
    try {
        static_cast<Request::State*>(state)->onHeaderLine(std::string_view(data, size * count));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return size * count;
}

// The caller's header text as libcurl's header list. Lines are cut at "\r\n"; a CR or LF left
// inside a line becomes a space, so no value ever makes a line of its own. A line without a
// name is not a header and is left out. libcurl drops a line whose value is blank, so such a
// line is handed over in its "Name;" form, which libcurl sends as "Name:".
http::curl::Slist headerList(std::string_view headerText, bool toFirstServer) {
    http::curl::Slist list;
    while (!headerText.empty()) {
        std::size_t end = headerText.find("\r\n");
        std::string_view raw = headerText.substr(0, end);
        headerText.remove_prefix(end == std::string_view::npos ? headerText.size() : end + 2);
        if (raw.empty())
            continue;
        std::string line = http::curl::singleHeaderLine(raw);
        std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            continue;
        if (!toFirstServer && isOriginBoundLine(line))
            continue;
        if (http::curl::trimBlanks(std::string_view(line).substr(colon + 1)).empty())
            line = line.substr(0, colon) + ";";
        http::curl::appendLine(list, line);
    }
    // Lines libcurl would add of its own accord: the request carries only what the caller
    // composed (plus request line, Host, User-Agent and Content-Length).
    for (const char* suppressed : {"Accept:", "Expect:", "Content-Type:", "Proxy-Connection:"})
        http::curl::appendLine(list, suppressed);
    return list;
}

// The verb and body as libcurl expresses them, resetting whatever an earlier hop set. POST with
// a body goes as libcurl's own POST; every other verb with a body, GET included, goes as a
// custom verb carrying the body.
void applyVerbAndBody(CURL* easy, const Hop& hop) {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
    if (hop.withBody) {
        // A null body pointer would make libcurl read the body from its default reader (stdin).
        static constexpr char kNoBody[] = "";
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, hop.body.empty() ? kNoBody : hop.body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(hop.body.size()));
        if (hop.verb != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.verb.c_str());
    } else if (hop.verb == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (hop.verb != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.verb.c_str());
    }
}

// The handle with everything that stays the same for every hop of the chain.
void applyRequestOptions(CURL* e, Request::State& s) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    // The target goes out as composed: no removal of "." and ".." segments.
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                     static_cast<long>(s.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1));
    // An empty agent sends no User-Agent line at all.
    if (!s.agent.empty())
        curl_easy_setopt(e, CURLOPT_USERAGENT, s.agent.c_str());
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if ((s.flags & INTERNET_FLAG_NO_COOKIES) == 0) {
        curl_easy_setopt(e, CURLOPT_SHARE, cookieShare());
        curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");  // switches the cookie engine on
    }
    // A body announced beyond the limit is refused before any of it arrives.
    if (s.bodyLimit)
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*s.bodyLimit));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &s);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &s);
}

// The transfer itself, redirects included; libcurl follows none itself, so that every hop's
// request target, verb, body and header lines are exactly the ones chosen here. False on
// failure; the caller then drops whatever arrived.
bool transfer(Request::State& s, std::string_view headerText, std::string_view body) {
    std::optional<Origin> first = originOf(s.destination.url);
    http::curl::EasyHandle easy(curl_easy_init());
    http::curl::MultiHandle multi(curl_multi_init());
    if (!first || !easy || !multi)
        return false;
    CURL* e = easy.get();
    http::curl::TransferWatch watch;
    watch.cancel = s.cancel;
    http::curl::Slist connectTo;
    http::curl::applyCommonOptions(e, watch, connectTo);
    if (s.idleLimit)
        watch.idleLimit = *s.idleLimit;
    applyRequestOptions(e, s);

    Hop hop{s.destination.url,
            s.destination.target,
            s.verb,
            body,
            !body.empty() || s.verb == "POST",
            true};
    const http::ProxySettings environmentProxy = http::curl::proxyFromEnvironment();
    for (long redirects = 0;; ++redirects) {
        // A caller's proxy serves http requests only; without one the process's proxy choice
        // applies. Through a proxy an http request's target is the absolute URL.
        const std::string proxy = !s.proxyUrl.empty()
                                      ? (hop.url.starts_with("http:") ? s.proxyUrl : "")
                                      : http::curl::proxyFor(hop.url, environmentProxy);
        const bool viaProxy = !proxy.empty() && hop.url.starts_with("http:");
        std::string target = viaProxy && !hop.target.empty() ? hop.url : hop.target;
        curl_easy_setopt(e, CURLOPT_URL, hop.url.c_str());
        curl_easy_setopt(e, CURLOPT_REQUEST_TARGET, target.empty() ? nullptr : target.c_str());
        curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
        http::curl::Slist headers = headerList(headerText, hop.toFirstServer);
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
        applyVerbAndBody(e, hop);
        watch.restart();

        // A transfer cut short (time-out, cancel, dropped connection, a body past its limit)
        // keeps nothing: a partial body must never pass for a whole one.
        if (http::curl::performWatched(multi.get(), e, watch) != CURLE_OK || s.headerBlock.empty())
            return false;
        std::optional<Hop> next = redirectFrom(e, hop, *first, s.flags, s.secure);
        if (!next)
            return true;
        if (redirects == http::kMaxRedirects)
            return false;
        hop = std::move(*next);
    }
}

}  // namespace

Request::Request(HandleKey, std::unique_ptr<State> state) : state_(std::move(state)) {}
Request::~Request() = default;

// The verb must be a token and the version HTTP/1.1 or HTTP/1.0 (empty means HTTP/1.1); an
// empty verb means GET. INTERNET_FLAG_SECURE makes it an https request. Nothing is checked
// against the network yet.
std::unique_ptr<Request> Request::open(Connection& connection, std::string_view verb,
                                       std::string_view objectName, std::string_view version,
                                       std::uint32_t flags) {
    if (verb.empty())
        verb = "GET";
    if (!isToken(verb))
        return nullptr;
    if (!version.empty() && version != "HTTP/1.1" && version != "HTTP/1.0")
        return nullptr;
    auto state = std::make_unique<State>();
    state->verb = verb;
    state->http10 = version == "HTTP/1.0";
    state->flags = flags;
    state->secure = (flags & INTERNET_FLAG_SECURE) != 0;
    state->destination =
        destinationOf(state->secure, connection.host_, connection.port_, objectName);
    const Session& session = connection.session_;
    state->agent = session.agent_;
    if (session.useProxy_)
        state->proxyUrl = "http://" + session.httpProxy_;
    return std::make_unique<Request>(HandleKey(), std::move(state));
}

void Request::setCancelFlag(const std::atomic<bool>* flag) {
    state_->cancel = flag;
}

void Request::setIdleLimit(std::chrono::milliseconds limit) {
    state_->idleLimit = limit;
}

void Request::setBodyLimit(std::size_t bytes) {
    state_->bodyLimit = bytes;
    state_->body.setLimit(bytes);
}

bool Request::send(std::string_view headerText, std::string_view body) {
    State& s = *state_;
    s.clearResponse();
    if (s.destination.url.empty() || (s.cancel != nullptr && s.cancel->load()))
        return false;
    bool done = false;
    try {
        done = transfer(s, headerText, body);
    } catch (const std::bad_alloc&) {
        done = false;  // no memory for the request's own pieces: this request fails
    }
    if (!done) {
        s.clearResponse();
        return false;
    }
    s.incomingBlock.clear();
    s.responded = true;
    return true;
}

std::size_t Request::read(char* buffer, std::size_t size) {
    return state_->body.read(buffer, size);
}

std::size_t Request::bytesAvailable() const {
    return state_->body.available();
}

bool Request::queryRawHeaders(char* buffer, std::uint32_t& length) const {
    const State& s = *state_;
    if (!s.responded)
        return false;
    std::size_t needed = s.headerBlock.size() + 1;
    if (buffer == nullptr || length < needed) {
        length = static_cast<std::uint32_t>(needed);
        return false;
    }
    std::memcpy(buffer, s.headerBlock.data(), s.headerBlock.size());
    buffer[s.headerBlock.size()] = '\0';
    length = static_cast<std::uint32_t>(s.headerBlock.size());
    return true;
}

}  // namespace platform::inet
