#include "qzone/storage_route.h"

#include "http/fetch.h"
#include "http/header_value.h"
#include "qzone/list_request.h"
#include "qzone/service_hosts.h"
#include "text/primitives.h"
#include "text/scanning.h"

namespace qzone {
namespace {

// The route request's lines after Host, as the lookup has always sent them.
constexpr char kRouteAgent[] =
    "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727; "
    ".NET CLR 3.0.04506.648; .NET CLR 3.5.21022)";
constexpr char kRouteAccept[] =
    "Accept: image/gif, image/bmp, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, "
    "application/msword, */*";
constexpr char kRouteLanguage[] = "Accept-Language: zh-cn";
// A route reply is a few hundred bytes; anything near this is no reply of the service.
constexpr std::uint64_t kMaxRouteReplyBytes = std::uint64_t{64} << 20;

}  // namespace

Text storageRouteUrl(const Text& account) {
    return "http://" + Text(kStorageRouteHost) + "/GetRoute?UIN=" + account +
           "&type=json&version=2&json_esc=1";
}

Text routeHostFromReply(const Text& reply) {
    // Every {"r": becomes a line break, so a line runs from one entry's members to the name of
    // the next entry: the line that names key + "_bak" carries the default key's own "p".
    Text lines = text::replaceSubtext(reply, "{\"r\":", "\r\n", std::nullopt, true);
    Text key = text::textBetween(lines, "default\":\"", "\"");
    Text line = text::lineAt(lines, text::findLineContaining(lines, key + "_bak"));
    return text::textBetween(line, "p\":\"", "\"");
}

RouteOutcome lookupRoute(const std::function<Text()>& accountText,
                         const http::NetworkSettings& settings, platform::EventPump* events) {
    const Text url = storageRouteUrl(accountText());
    http::Request request;
    request.url = url;
    request.headers = {kRouteAgent, kRouteAccept, "Referer: " + http::headerSafeValue(url),
                       kRouteLanguage};
    request.followRedirects = true;
    request.maxBytes = kMaxRouteReplyBytes;
    // One limit for the whole lookup: a silent route is given up at it, never earlier.
    request.timeLimit = settings.routeTimeLimit;
    request.idleLimit = settings.routeTimeLimit;
    const http::Result<http::Reply> reply = http::fetch(request, settings, events);
    RouteOutcome outcome;
    if (!reply) {
        const http::Failure kind = reply.error().kind;
        outcome.status = kind == http::Failure::timedOut || kind == http::Failure::stopped
                             ? ListStatus::timedOut
                             : ListStatus::unreachable;
        if (kind != http::Failure::stopped)
            outcome.failure = networkFailureOf(reply.error());
        return outcome;
    }
    outcome.host = routeHostFromReply(reply.value().body);
    outcome.status = outcome.host.empty() ? ListStatus::unreachable : ListStatus::ok;
    return outcome;
}

Text lookupStorageRoute(const std::function<Text()>& accountText,
                        const http::NetworkSettings& settings, platform::EventPump* events) {
    return lookupRoute(accountText, settings, events).host;
}

}  // namespace qzone
