/*
 * Decides the redirect hops of requests that the HTTP layer follows by hand. originOf parses a URL
 * with libcurl's URL API into a lower-case scheme, host and port. redirectFrom reads the status
 * and Location of the response just received on the easy handle and builds the next Hop from the
 * current one. isOriginBoundLine tells which of the caller's header lines are dropped once a hop
 * leaves the first server.
 */
#include "platform/inet_redirect.h"

#include <memory>
#include <utility>

#include "http/curl_common.h"
#include "platform/inet.h"

namespace platform::inet {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

}  // namespace

std::optional<Origin> originOf(const std::string& url) {
    UrlHandle parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    Origin origin;
    for (auto [part, field] :
         {std::pair{CURLUPART_SCHEME, &origin.scheme}, std::pair{CURLUPART_HOST, &origin.host},
          std::pair{CURLUPART_PORT, &origin.port}}) {
        char* text = nullptr;
        if (curl_url_get(parsed.get(), part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK)
            return std::nullopt;
        *field = http::curl::lowerCase(text);
        curl_free(text);
    }
    if (origin.scheme != "http" && origin.scheme != "https")
        return std::nullopt;
    return origin;
}

std::optional<Hop> redirectFrom(CURL* easy, const Hop& current, const Origin& first,
                                std::uint32_t flags, bool secure) {
    // Checked before the response is read, so with this flag even a 3xx response is the final one.
    if ((flags & INTERNET_FLAG_NO_AUTO_REDIRECT) != 0)
        return std::nullopt;
    long status = 0;
    char* location = nullptr;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (!http::isRedirectStatus(status))
        return std::nullopt;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
        location == nullptr)
        return std::nullopt;
    Hop next;
    next.url = location;
    std::optional<Origin> origin = originOf(next.url);
    if (!origin)
        return std::nullopt;
    bool httpsAllowed = secure || (flags & INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS) != 0;
    // The hop's own URL names its scheme; a hop whose URL cannot be read counts as the
    // request's own scheme.
    std::optional<Origin> from = originOf(current.url);
    std::string fromScheme = from ? from->scheme : (secure ? "https" : "http");
    if (!http::redirectSchemeAllowed(fromScheme, origin->scheme, httpsAllowed))
        return std::nullopt;
    // Once a hop has left the first origin, every later hop stays marked off it, even one that
    // returns there.
    next.toFirstServer = current.toFirstServer && *origin == first;
    // Example: a POST answered by 302 goes on as a GET without its body, a 307 keeps the POST and
    // its body, and a HEAD answered by 303 stays a HEAD.
    bool becomesGet = (status == 303 && current.verb != "HEAD") ||
                      ((status == 301 || status == 302) && current.verb == "POST");
    next.verb = becomesGet ? "GET" : current.verb;
    next.withBody = !becomesGet && current.withBody;
    next.body = next.withBody ? current.body : std::string_view();
    return next;
}

bool isOriginBoundLine(std::string_view line) {
    for (std::string_view name : {"Cookie:", "Authorization:", "Host:"})
        if (http::curl::startsWithIgnoreCase(line, name))
            return true;
    return false;
}

}  // namespace platform::inet
