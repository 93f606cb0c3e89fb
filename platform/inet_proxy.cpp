/*
 * Picks the http proxy server out of a proxy list in one pass. The list is cut into entries at
 * spaces and semicolons. The first bare entry and the first entry starting with "http=" (in any
 * case) are remembered, and the http one is preferred.
 */
#include "platform/inet_proxy.h"

#include "http/curl_common.h"

namespace platform::inet {
namespace {

constexpr std::string_view kProxyListHttpEntry = "http=";
constexpr std::string_view kHttpScheme = "http://";

}  // namespace

std::string httpProxyServer(std::string_view list) {
    std::string bare;
    std::string http;
    bool haveHttp = false;
    while (!list.empty()) {
        std::size_t end = list.find_first_of(" ;");
        std::string_view entry = list.substr(0, end);
        list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
        if (entry.empty())
            continue;
        std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos) {
            if (bare.empty())
                bare = entry;
        } else if (!haveHttp && http::curl::startsWithIgnoreCase(entry, kProxyListHttpEntry)) {
            http = entry.substr(kProxyListHttpEntry.size());
            haveHttp = true;
        }
    }
    std::string server = haveHttp ? http : bare;
    if (http::curl::startsWithIgnoreCase(server, kHttpScheme))
        server.erase(0, kHttpScheme.size());
    return server;
}

}  // namespace platform::inet
