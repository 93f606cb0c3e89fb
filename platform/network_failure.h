// Why a request got no reply, as the network library tells it: the kinds a front end words
// differently (a proxy name that does not resolve is a typing mistake in a setting; a service
// name that does not resolve is the network's DNS), and libcurl's own line for the rest.
#pragma once

#include <string>

namespace platform {

enum class NetworkCause {
    none,              // a reply came, or the request was never made
    proxyNotResolved,  // the proxy's host name is unknown (CURLE_COULDNT_RESOLVE_PROXY)
    hostNotResolved,   // the service's host name is unknown (CURLE_COULDNT_RESOLVE_HOST)
    connectFailed,     // no connection to the host or the proxy (CURLE_COULDNT_CONNECT)
    timedOut,          // a time limit ran out (CURLE_OPERATION_TIMEDOUT)
    other,
};

struct NetworkFailure {
    NetworkCause cause = NetworkCause::none;
    std::string text;  // libcurl's line ("Could not resolve proxy: proxy.example"), "" when none
};

}  // namespace platform
