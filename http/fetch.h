// One request on the program's libcurl engine, for the single requests of a run (the storage
// route, the album and photo lists, the login's requests): the whole body in memory, every
// response header of every hop, redirects followed hop by hop (or not at all), cookies decided
// anew for every hop, and a typed failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/cookie_jar.h"
#include "http/network_settings.h"
#include "platform/event_pump.h"
#include "platform/result.h"

namespace http {

// Why a request has no reply.
enum class Failure {
    badUrl,           // not an absolute http or https URL, user-info in it, or no host
    nameNotResolved,  // the host name did not resolve
    noConnection,     // refused or unreachable
    proxyFailed,      // the proxy could not be reached or refused the tunnel
    tlsFailed,        // the TLS handshake or the server's certificate failed
    timedOut,         // a time limit ran out (connect, idle or the request's overall limit)
    tooSlow,          // below the speed floor for its whole period
    reset,            // the connection broke before or during the response
    cutShort,         // the body ended before its announced length
    garbled,          // the reply was not HTTP
    tooLarge,         // the body is beyond the request's maxBytes
    refusedRedirect,  // a redirect to another scheme, from https down to http, or a loop
    stopped,          // the event pump asked for a stop
    failed,           // anything else (detail says what)
};

struct FetchError {
    Failure kind = Failure::failed;
    std::string detail;  // libcurl's words or ours, without cookie values
};

template <typename T>
using Result = platform::Result<T, FetchError>;

// Which cookies a request carries. Whatever the choice, cookies go only to hosts under the
// settings' cookieDomains, are matched on the URL each hop connects to, and Secure ones only
// over https.
enum class CookiePolicy {
    none,
    login,  // the settings' loginCookies
    given,  // Request::cookies
};

struct Request {
    std::string url;  // absolute http or https URL; bytes libcurl would not send are encoded
    // Header lines ("Name: value") sent in this order after Host; no Accept line unless given.
    std::vector<std::string> headers;
    CookiePolicy cookiePolicy = CookiePolicy::none;
    CookieJar cookies;  // with CookiePolicy::given
    bool followRedirects = false;
    std::uint64_t maxBytes = std::uint64_t{8} << 20;
    std::chrono::milliseconds timeLimit{120000};  // the whole request, redirects included
    // Unset: the settings' idleTimeout; the route lookup sets its own.
    std::optional<std::chrono::milliseconds> idleLimit;
};

struct Reply {
    int status = 0;    // the final response's
    std::string body;  // binary safe
    // Every header line of every response received, status lines included, without CRLF.
    std::vector<std::string> headerLines;
    // The value of every Set-Cookie line of every response, in order.
    std::vector<std::string> setCookies;
    std::string finalUrl;  // the URL of the last hop

    // The value of the final response's first header of that name (ASCII case ignored).
    std::string header(std::string_view name) const;
};

// Runs the request on the calling thread. With `events` (the window's pump) the pump is served
// at least every kPumpInterval while the request waits, and its stop request ends the request at
// once (Failure::stopped); without it the call simply blocks within the limits.
inline constexpr std::chrono::milliseconds kPumpInterval{40};
Result<Reply> fetch(const Request& request, const NetworkSettings& settings,
                    platform::EventPump* events = nullptr);

// One English phrase for a failure, e.g. "the connection was refused".
std::string describeFailure(Failure failure);

}  // namespace http
