/*
 * Copies the fixed service domains into strings and tests a URL's host against them; a URL that
 * http::parseUrl cannot read gives false.
 */
#include "qzone/service_hosts.h"

#include <optional>

#include "http/url.h"

namespace qzone {

std::vector<std::string> serviceDomains() {
    return {std::begin(kServiceDomains), std::end(kServiceDomains)};
}

bool isServiceUrl(std::string_view url) {
    const std::optional<http::Url> parts = http::parseUrl(url);
    return parts && http::hostUnder(parts->host, serviceDomains());
}

}  // namespace qzone
