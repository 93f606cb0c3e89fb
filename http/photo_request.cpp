/*
 * Turns a photo URL into its GET request: a fixed agent, a Referer that defaults to the URL
 * itself, and the host, port, TLS flag and target that parseUrl reads.
 */
#include "http/photo_request.h"

#include <optional>

#include "http/curl_common.h"
#include "http/header_value.h"
#include "http/url.h"

namespace http {
namespace {

const Text kAgent =
    "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1; Qelt; .NET CLR 2.0.50727; .NET CLR "
    "3.0.04506.648; .NET CLR 3.5.21022)";

}  // namespace

PlainGetRequest plainGetRequest(const Text& url, const Text& referer) {
    PlainGetRequest request;
    request.agent = kAgent;
    request.headers = "Referer: " + headerSafeValue(referer.empty() ? url : referer) +
                      "\r\nAccept: */*\r\nAccept-Language: zh-cn\r\nContent-Type: "
                      "application/x-www-form-urlencoded";
    // A URL without a scheme names an http host.
    const bool schemed =
        curl::startsWithIgnoreCase(url, "http://") || curl::startsWithIgnoreCase(url, "https://");
    // When parseUrl rejects the URL, the host stays "", which marks the request as unusable; the
    // agent and header lines are still filled in.
    const std::optional<Url> parts = parseUrl(schemed ? url : "http://" + url);
    if (!parts)
        return request;
    request.host = parts->host;
    request.port = parts->port;
    request.secure = parts->secure;
    request.objectName = parts->target;
    return request;
}

}  // namespace http
