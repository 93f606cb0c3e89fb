/*
 * Checks hosts and verbs character by character and builds a request's destination from them.
 * destinationOf answers an unusable host with an empty Destination. It percent-encodes the object
 * name into a target that starts with "/". The port goes into the URL only when it differs from
 * the scheme's default.
 */
#include "platform/inet_target.h"

#include <algorithm>
#include <cctype>

#include "http/curl_common.h"

namespace platform::inet {

bool isUsableHost(std::string_view host) {
    if (host.empty())
        return false;
    // A bracketed host needs at least one character between the brackets, and each must be a hex
    // digit, ':' or '.'.
    if (host.front() == '[')
        return host.size() > 2 && host.back() == ']' &&
               std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
                   return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
               });
    return std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
    });
}

bool isToken(std::string_view verb) {
    return !verb.empty() && std::all_of(verb.begin(), verb.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    });
}

Destination destinationOf(bool secure, const std::string& host, int port,
                          std::string_view objectName) {
    if (!isUsableHost(host))
        return {};
    Destination out;
    out.target = http::curl::encodeRequestTarget(objectName);
    if (out.target.empty() || out.target.front() != '/')
        out.target.insert(0, 1, '/');
    int defaultPort = secure ? 443 : 80;
    out.url = secure ? "https://" : "http://";
    out.url += host;
    if (port != 0 && port != defaultPort)
        out.url += ":" + std::to_string(port);
    out.url += out.target;
    return out;
}

}  // namespace platform::inet
