// Where one request of the HTTP layer goes: the checks on a host name and a verb, and the URL
// and request target built from a connection's host and port and a request's object name.
#pragma once

#include <string>
#include <string_view>

namespace platform::inet {

// Host names and IPv4 addresses, or an IPv6 address in brackets. Anything else (a "?" or "@",
// a space, GBK bytes) would make libcurl read the URL differently from what was asked for, so
// such a host fails the send as a name that does not resolve would.
bool isUsableHost(std::string_view host);

// A verb goes into the request line as it stands, so it must be a plain token.
bool isToken(std::string_view verb);

// `target` is the request line's target exactly as it is sent: spaces, control bytes and "#"
// percent-encoded, every other byte (GBK included) as it stands.
struct Destination {
    std::string url;  // scheme://host[:port] + target; "" when the host cannot be used
    std::string target;
};

// Port 0 stands for the scheme's default port, as an unset port does for the system's API.
Destination destinationOf(bool secure, const std::string& host, int port,
                          std::string_view objectName);

}  // namespace platform::inet
