// What every request of a run works under: time limits, proxy, the login's cookies and the
// hosts they may go to, and the test seams (connect-to map, an extra CA bundle). Each front end
// builds the value and hands it down; nothing below the front end reads the environment.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "http/cookie_jar.h"

namespace http {

class ConnectionShare;

// Which proxy a request goes through. none: direct, whatever the environment says (the
// window's requests). environment: the usual variables as curl reads them (http_proxy for http
// URLs, https_proxy for https URLs, all_proxy for both, except the hosts no_proxy names).
// given: that proxy URL for every request, except the hosts no_proxy names.
struct ProxySettings {
    enum class Use { none, environment, given };
    Use use = Use::none;
    std::string given;  // the proxy URL when Use::given
    std::string httpProxy, httpsProxy, allProxy, noProxy;
};

struct NetworkSettings {
    // `connect` bounds everything before the connection is made (name lookup, TCP connect, TLS
    // handshake); `idle` how long a transfer may then go without a byte moving.
    std::chrono::milliseconds connectTimeout{60000};
    std::chrono::milliseconds idleTimeout{30000};
    // The storage-route lookup's overall limit, and a list request's.
    std::chrono::milliseconds routeTimeLimit{60000};
    std::chrono::milliseconds listTimeLimit{120000};
    ProxySettings proxy;
    // The owner's login (from --cookies or a stored login); empty when there is none. Its
    // cookies go only to hosts under `cookieDomains` (each a domain and its subdomains): with
    // no domains named, cookies go nowhere.
    CookieJar loginCookies;
    std::vector<std::string> cookieDomains;
    // "HOST1:PORT1:HOST2:PORT2" entries: connections for HOST1:PORT1 go to HOST2:PORT2 (tests
    // reach the fake service this way, https on port 443 included).
    std::vector<std::string> connectTo;
    // A PEM bundle of CA certificates trusted besides the system's; "" for the system's alone.
    std::string extraCaFile;
    // When set, fetch() keeps its connections here for the next request of the run (one
    // request at a time, see http/connection_share.h); else each request has its own.
    std::shared_ptr<ConnectionShare> connections;
};

// The one place the environment is read, by a front end at its start: the QZONE_ALBUM_* test
// seams (CONNECT_TIMEOUT_MS, IDLE_TIMEOUT_MS, LIST_TIMEOUT_MS, ROUTE_TIMEOUT_MS, CONNECT_TO,
// CA_FILE) and, when `proxyFromEnvironment`, the usual proxy variables (else no proxy).
NetworkSettings settingsFromEnvironment(bool proxyFromEnvironment);

}  // namespace http
