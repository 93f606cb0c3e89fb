/*
 * Decides which statuses redirect and which scheme changes a redirect may make.
 */
#include "http/redirect_rule.h"

#include "http/curl_common.h"

namespace http {

bool isRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view httpSchemeOf(std::string_view url) {
    if (url.size() > 8 && curl::startsWithIgnoreCase(url, "https://"))
        return "https";
    if (url.size() > 7 && curl::startsWithIgnoreCase(url, "http://"))
        return "http";
    return {};
}

// Any other target scheme, "" included, is refused.
bool redirectSchemeAllowed(std::string_view from, std::string_view to, bool upAllowed) {
    if (to == "https")
        return from == "https" || upAllowed;
    return to == "http" && from != "https";
}

}  // namespace http
