// Which host serves an account's album list: asked of the storage-route service through a timed
// request, so the window keeps processing events while the lookup waits.
#pragma once

#include <functional>

#include "http/network_settings.h"
#include "platform/event_pump.h"
#include "platform/network_failure.h"
#include "qzone/list_outcome.h"
#include "text/types.h"

namespace qzone {

// "http://" + route host + "/GetRoute?UIN=" + account + the fixed query; the account as given.
Text storageRouteUrl(const Text& account);

// The host named by a route reply: the "p" value in the segment (split at {"r":) that holds the
// default key + "_bak"; "" when the reply does not yield one. Marker searches ignore ASCII case.
Text routeHostFromReply(const Text& reply);

struct RouteOutcome {
    Text host;  // "" unless status is ok
    ListStatus status = ListStatus::unreachable;
    platform::NetworkFailure failure;  // why the route got no reply, when the engine said
};

// Reads the account through `accountText` (the window's account box) and asks the route
// service, within the settings' routeTimeLimit (redirects followed, status not examined).
// `events` (the window's pump, or nullptr) is served while the lookup waits; its stop request
// ends the lookup as a time-out.
RouteOutcome lookupRoute(const std::function<Text()>& accountText,
                         const http::NetworkSettings& settings,
                         platform::EventPump* events = nullptr);

// The host alone, or "" on time-out, failure or an unexpected reply.
Text lookupStorageRoute(const std::function<Text()>& accountText,
                        const http::NetworkSettings& settings,
                        platform::EventPump* events = nullptr);

}  // namespace qzone
