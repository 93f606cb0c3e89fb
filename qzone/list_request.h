// The one way the album and photo lists are fetched: a fresh client that neither follows
// redirects nor handles cookies, a GET of the URL, and the reply body as text, within the list
// limits of platform/http_client.h (reply size, speed floor, overall time).
#pragma once

#include "platform/event_pump.h"
#include "platform/network_failure.h"
#include "qzone/list_outcome.h"
#include "text/types.h"

namespace qzone {

struct ListReply {
    bool received = false;  // false: the request could not be made or failed on the way
    bool tooLarge = false;  // the reply was beyond the list reply cap (received is false)
    bool stopped = false;   // the event pump asked for a stop (received is false)
    int status = 0;         // HTTP status of the final response, 0 when none arrived
    Text body;              // the reply body up to its first zero byte; "" when none
    platform::NetworkFailure failure;  // why no reply came, when the network library said
};

// `events` (the window's pump, or nullptr) is served while the request waits, and its stop
// request ends the request at once.
// `cookieHeader`: a Cookie header the request carries (the owner's login); "" for none.
ListReply requestList(const Text& url, platform::EventPump* events = nullptr,
                      const std::string& cookieHeader = "");

// What an album-list reply without an album means: no answer (unreachable), an error page
// (refused: a status outside 2xx), or a list the service really left empty.
ListStatus emptyAlbumListStatus(const ListReply& reply);

// The reply body; "" when the request fails.
Text fetchListReply(const Text& url);

}  // namespace qzone
