// The download URLs of an album's photos, one per line, from the photo-list service.
#pragma once

#include <cstddef>
#include <functional>

#include "http/network_settings.h"
#include "platform/event_pump.h"
#include "qzone/list_outcome.h"
#include "text/types.h"

namespace qzone {

// "http://" + photo-list host + path and query with account and album ID as given; the fixed
// query values are sent on every request.
Text photoListUrl(const Text& account, const Text& albumId);

// Every value after "\"url\" : \"" up to the next quote, in reply order, each with its backslash
// characters removed and ended by CRLF. The list ends at the first empty or unterminated value.
// `afterEachUrl` runs once after each URL is collected.
Text photoUrlsFromReply(const Text& reply, const std::function<void()>& afterEachUrl);

// The URLs photoUrlsFromReply finds, one element each, at most `maxPhotos` of them
// (`truncated` turns true when there were more).
TextArray photoUrlListFromReply(const Text& reply, std::size_t maxPhotos, bool& truncated);

struct PhotoListOutcome {
    Text urls;  // one URL per line, each ended by CRLF; "" when there are none
    ListStatus status = ListStatus::unreachable;
};

// Fetches the photo list of one album. With `events` (the window's pump), the pump is served
// while the request waits (its stop request ends the request at once), and pending window
// events are processed once per URL collected.
PhotoListOutcome listPhotos(const Text& account, const Text& albumId,
                            const http::NetworkSettings& settings,
                            platform::EventPump* events = nullptr);

// The URL lines alone.
Text fetchPhotoUrls(const Text& account, const Text& albumId, const http::NetworkSettings& settings,
                    platform::EventPump* events = nullptr);

}  // namespace qzone
