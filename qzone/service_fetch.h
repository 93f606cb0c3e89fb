// The narrow seam the login and the current lists talk through: one GET with an exact Cookie
// header and redirects never followed, answered with the status, the body as bytes and the
// Set-Cookie lines. Production plugs in the program's HTTP engine (qzone/service_fetch.cpp);
// tests plug in a function.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "http/cookie_jar.h"
#include "http/network_settings.h"
#include "platform/result.h"

namespace qzone {

struct ServiceRequest {
    std::string url;
    // The cookies that may go with it; the engine sends those that match the URL, and only to
    // the service's own domains.
    http::CookieJar cookies;
    // Set from any thread to end the request at once (an error of kind timedOut); may be null.
    const std::atomic<bool>* stop = nullptr;
};

struct ServiceReply {
    int status = 0;
    std::string body;                     // bytes, zero bytes included (the QR image)
    std::vector<std::string> setCookies;  // each Set-Cookie header's value, in order
    std::string location;                 // the Location header of a redirect, "" otherwise
};

// A failed request is an error whose kind says whether time ran out; its text names the cause
// and never a cookie value.
using ServiceFetch = std::function<platform::Result<ServiceReply>(const ServiceRequest&)>;

// The domains login cookies may go to: the service's own.
inline constexpr std::array<const char*, 1> kServiceCookieDomains{"qq.com"};

// The program's HTTP engine behind the seam: no redirects followed, the list reply cap, the
// settings' limits and test seams; cookies only to kServiceCookieDomains.
ServiceFetch engineServiceFetch(http::NetworkSettings settings);

}  // namespace qzone
