// The one URL parser of the program: libcurl's URL API reads a URL the way the connection that
// libcurl makes for it will, so the host a decision is made for (cookies, the login's token) is
// the host the request goes to.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http {

struct Url {
    std::string text;     // the URL as libcurl is given it: spaces, controls and "#" encoded
    bool secure = false;  // https
    std::string host;     // lower case; an IPv6 address in brackets
    int port = 0;         // the port the connection uses (the scheme's when none is named)
    std::string path;     // from "/" up to "?"
    std::string target;   // the request target: the path and "?" query as written
};

// An absolute http or https URL with a host and without user-info ("http://a@b/" is refused:
// people read the host after "@", the connection goes there, and a cookie decision must never
// differ from it); std::nullopt for anything else. Bytes below 0x21, 0x7F and "#" are
// percent-encoded first (a "#" typed into an ID is part of the value, not a fragment); other
// bytes, GBK included, stay as they are.
std::optional<Url> parseUrl(std::string_view url);

// A host name or IPv4 address (letters, digits, "-", "." and "_"), or an IPv6 address in
// brackets. Anything else (a "?" or "@", a space, a percent escape libcurl's URL API kept as it
// was, GBK bytes) would make libcurl read a URL differently from what was asked for, and is no
// host a cookie decision can be made for. An empty host is not one.
bool isPlainHost(std::string_view host);

// Whether `host` is one of `domains` or a name below one ("a.qq.com" is under "qq.com";
// "evilqq.com" is not). ASCII case is ignored; an IP address matches only itself.
bool hostUnder(std::string_view host, const std::vector<std::string>& domains);

}  // namespace http
