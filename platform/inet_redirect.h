// Redirects of the HTTP layer, which follows them itself rather than through libcurl: which
// response leads where, with which verb and body, and which header lines stay with the first
// server.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/redirect_rule.h"

namespace platform::inet {

// Scheme, host and port of an absolute http or https URL, in lower case.
struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};
// std::nullopt for anything but an absolute http or https URL.
std::optional<Origin> originOf(const std::string& url);

// One exchange of a request's redirect chain.
struct Hop {
    std::string url;
    std::string target;  // "" after a redirect: libcurl then takes the target from the URL
    std::string verb;
    std::string_view body;
    bool withBody = false;
    bool toFirstServer = true;
};

// The next hop when the response that `easy` just received is a redirect to follow (301, 302,
// 303, 307, 308), under the rule of http/redirect_rule.h. Only http and https are followed,
// from http to https only with INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS (or from an https request),
// and never from an https hop (the first or a later one) to http; nothing is followed with
// INTERNET_FLAG_NO_AUTO_REDIRECT. 301 and 302 turn a POST into a GET and 303 turns everything
// but HEAD into a GET, without the body, as browsers do; 307 and 308 repeat the request as it
// was. std::nullopt leaves the response as the final one.
std::optional<Hop> redirectFrom(CURL* easy, const Hop& current, const Origin& first,
                                std::uint32_t flags, bool secure);

// Lines that belong to the first server alone (Cookie, Authorization, Host): a redirect to
// another server does not carry them.
bool isOriginBoundLine(std::string_view line);

}  // namespace platform::inet
