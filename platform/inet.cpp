// The root and connection handles of the HTTP layer (platform/inet.h). The request handle and
// its transfer live in inet_request.cpp.
#include "platform/inet.h"

#include "http/curl_common.h"
#include "platform/inet_proxy.h"

namespace platform::inet {

// --- Session ---

// Access types other than direct and proxy are refused. With INTERNET_OPEN_TYPE_PROXY a proxy
// list is required; a list that names no server for http ("http=" with nothing after it) leaves
// no usable proxy, so http requests then go direct rather than fail. https requests never use
// the http proxy. The bypass list is not consulted: callers pass an empty one.
std::unique_ptr<Session> Session::open(std::string_view agent, int accessType,
                                       std::optional<std::string_view> proxyList,
                                       std::optional<std::string_view>) {
    if (accessType != INTERNET_OPEN_TYPE_DIRECT && accessType != INTERNET_OPEN_TYPE_PROXY)
        return nullptr;
    if (accessType == INTERNET_OPEN_TYPE_PROXY && !proxyList)
        return nullptr;
    auto session = std::make_unique<Session>(HandleKey());
    // The agent goes out as a header line of its own; a line break in it must not start another.
    session->agent_ = http::curl::singleHeaderLine(agent);
    if (accessType == INTERNET_OPEN_TYPE_PROXY) {
        session->httpProxy_ = httpProxyServer(*proxyList);
        session->useProxy_ = !session->httpProxy_.empty();
    }
    return session;
}

Session::~Session() = default;

// --- Connection ---

// Nothing goes on the wire here. An empty host name or a port outside 0..65535 cannot name a
// server at all and fails at once; a host that merely cannot be reached fails at send().
std::unique_ptr<Connection> Connection::open(Session& session, std::string_view host, int port,
                                             int service) {
    if (service != INTERNET_SERVICE_HTTP || host.empty() || port < 0 || port > 65535)
        return nullptr;
    auto connection = std::make_unique<Connection>(HandleKey(), session);
    connection->host_ = host;
    connection->port_ = port;
    return connection;
}

Connection::~Connection() = default;

}  // namespace platform::inet
