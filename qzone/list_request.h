// The one way the album and photo lists are fetched: a GET of the URL on the engine that
// neither follows redirects nor keeps cookies, and the reply body as text, within the list
// limits (reply size, the engine's speed floor, the settings' listTimeLimit).
#pragma once

#include <cstddef>
#include <optional>

#include "http/fetch.h"
#include "http/network_settings.h"
#include "platform/event_pump.h"
#include "platform/network_failure.h"
#include "qzone/list_outcome.h"
#include "text/types.h"

namespace qzone {

// The largest list reply kept. A 5 MB album list (about 34,500 albums) fits; a reply past it
// fails the request instead of growing without bound.
inline constexpr std::size_t kMaxListReplyBytes = std::size_t{8} << 20;

struct ListReply {
    bool received = false;  // false: the request could not be made or failed on the way
    bool tooLarge = false;  // the reply was beyond the list reply cap (received is false)
    bool stopped = false;   // the event pump asked for a stop (received is false)
    int status = 0;         // HTTP status of the final response, 0 when none arrived
    Text body;              // the reply body up to its first zero byte; "" when none
    platform::NetworkFailure failure;  // why no reply came, when the engine said
};

// `events` (the window's pump, or nullptr) is served while the request waits, and its stop
// request ends the request at once. `withLogin`: the request carries the settings' login
// cookies (only where they may go: see http::fetch).
ListReply requestList(const Text& url, const http::NetworkSettings& settings,
                      platform::EventPump* events = nullptr, bool withLogin = false);

// The failure as the front ends word it (proxy name, host name, connection, time-out, other).
platform::NetworkFailure networkFailureOf(const http::FetchError& error);

// What an album-list reply without an album means: no answer (unreachable), an error page
// (refused: a status outside 2xx), or a list the service really left empty.
ListStatus emptyAlbumListStatus(const ListReply& reply);

}  // namespace qzone
