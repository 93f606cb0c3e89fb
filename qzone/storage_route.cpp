#include "qzone/storage_route.h"

#include "http/timed_request.h"
#include "qzone/service_hosts.h"
#include "text/primitives.h"
#include "text/scanning.h"

namespace qzone {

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

RouteOutcome lookupRoute(const std::function<Text()>& accountText, platform::EventPump* events) {
    Text url = storageRouteUrl(accountText());
    http::TimedRequestOptions options;
    options.events = events;
    const platform::Result<Bytes> reply = http::timedRequest(url, options);
    RouteOutcome outcome;
    // The time-out is told apart by its kind: a route reply that reads like the time-out
    // message is only a reply without a host.
    if (!reply && reply.error().kind == platform::ErrorKind::timedOut) {
        outcome.status = ListStatus::timedOut;
        return outcome;
    }
    outcome.host = routeHostFromReply(text::bytesToText(reply.valueOr(Bytes())));
    outcome.status = outcome.host.empty() ? ListStatus::unreachable : ListStatus::ok;
    return outcome;
}

Text lookupStorageRoute(const std::function<Text()>& accountText, platform::EventPump* events) {
    return lookupRoute(accountText, events).host;
}

}  // namespace qzone
