// The one redirect rule of every HTTP engine of the program (the direct request's, the list
// client's and the transfer pool's): which responses lead on, to which schemes, and how many
// hops a chain may have before it counts as a loop.
#pragma once

#include <string_view>

namespace http {

// A chain of redirects longer than this is treated as a loop and fails the request.
inline constexpr int kMaxRedirects = 20;

// 301, 302, 303, 307 and 308: the responses whose Location is followed.
bool isRedirectStatus(long status);

// "http" or "https" when `url` starts with that scheme and "://" (ASCII case ignored) and has
// something after it; "" for any other URL.
std::string_view httpSchemeOf(std::string_view url);

// Whether a redirect may lead from a URL of scheme `from` to one of scheme `to` (both lower
// case): only to http or https, never from https down to http (the request and its reply would
// travel in the clear), and from http up to https only when `upAllowed`.
bool redirectSchemeAllowed(std::string_view from, std::string_view to, bool upAllowed);

}  // namespace http
