/*
 * Builds a run's NetworkSettings from environment variables. Each time limit keeps the struct's
 * default unless its variable holds a positive number, and the connect-to entries are split on
 * commas. The proxy variables are read only when the front end asks for them; otherwise the proxy
 * stays at its default.
 */
#include "http/network_settings.h"

#include <cstdlib>
#include <string_view>

namespace http {
namespace {

// An empty lower-case value counts as unset, so the upper-case name is tried. With no upper-case
// name given, or neither variable set, the result is "".
std::string environmentValue(const char* lower, const char* upper = nullptr) {
    const char* value = std::getenv(lower);
    if ((value == nullptr || *value == '\0') && upper != nullptr)
        value = std::getenv(upper);
    return value == nullptr ? "" : value;
}

// strtoll stops at the first non-digit, so "1500ms" gives 1500 ms, while "", "abc", "0" and "-5"
// all keep the fallback.
std::chrono::milliseconds milliseconds(const char* name, std::chrono::milliseconds fallback) {
    const std::string value = environmentValue(name);
    char* end = nullptr;
    const long long ms = std::strtoll(value.c_str(), &end, 10);
    if (value.empty() || end == value.c_str() || ms <= 0)
        return fallback;
    return std::chrono::milliseconds(ms);
}

// Empty entries are dropped: "a,,b," gives {"a", "b"}.
std::vector<std::string> commaList(std::string_view rest) {
    std::vector<std::string> entries;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        if (const std::string_view entry = rest.substr(0, comma); !entry.empty())
            entries.emplace_back(entry);
        rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    }
    return entries;
}

}  // namespace

NetworkSettings settingsFromEnvironment(bool proxyFromEnvironment) {
    NetworkSettings settings;
    settings.connectTimeout =
        milliseconds("QZONE_ALBUM_CONNECT_TIMEOUT_MS", settings.connectTimeout);
    settings.idleTimeout = milliseconds("QZONE_ALBUM_IDLE_TIMEOUT_MS", settings.idleTimeout);
    settings.listTimeLimit = milliseconds("QZONE_ALBUM_LIST_TIMEOUT_MS", settings.listTimeLimit);
    settings.routeTimeLimit = milliseconds("QZONE_ALBUM_ROUTE_TIMEOUT_MS", settings.routeTimeLimit);
    settings.connectTo = commaList(environmentValue("QZONE_ALBUM_CONNECT_TO"));
    settings.extraCaFile = environmentValue("QZONE_ALBUM_CA_FILE");
    if (proxyFromEnvironment) {
        ProxySettings& proxy = settings.proxy;
        proxy.use = ProxySettings::Use::environment;
        // libcurl reads http_proxy only in lower case, so that a CGI's HTTP_PROXY request
        // header cannot name one.
        proxy.httpProxy = environmentValue("http_proxy");
        proxy.httpsProxy = environmentValue("https_proxy", "HTTPS_PROXY");
        proxy.allProxy = environmentValue("all_proxy", "ALL_PROXY");
        proxy.noProxy = environmentValue("no_proxy", "NO_PROXY");
    }
    return settings;
}

}  // namespace http
