// The proxy list of the HTTP layer's root handle, in the system's format: which server the
// http requests of a session go through.
#pragma once

#include <string>
#include <string_view>

namespace platform::inet {

// The server for http requests out of a proxy list: entries separated by spaces or ";", each
// "scheme=server" or a bare "server" that serves every scheme; an http entry wins over a bare
// one. A "http://" in front of the server is allowed and dropped. "" when the list names no
// server for http.
std::string httpProxyServer(std::string_view list);

}  // namespace platform::inet
