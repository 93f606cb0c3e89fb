// An account's albums as text, one line per album: album ID + "----" + album name + CRLF.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "http/network_settings.h"
#include "platform/event_pump.h"
#include "qzone/list_outcome.h"
#include "text/types.h"

namespace qzone {

// "http://" + host + the album-list path and query with the account as given; the fixed query
// values are sent on every request.
Text albumListUrl(const Text& host, const Text& account);

// The album lines of an album-list reply. The album section runs from the first "album" to the
// next "]"; in it every "id" value (quoted, before the next comma) is paired with the next
// "name" value after it. All searches are exact. "" when no album is found.
Text albumLinesFromReply(const Text& reply);

struct AlbumListOutcome {
    Text lines;  // the album lines, "" when there are none
    ListStatus status = ListStatus::unreachable;
};

// Looks up the album-list host (reading the account box through `accountText`), fetches the
// list of `account` from it and returns its album lines with what became of the requests.
// `events` (the window's pump, or nullptr) is served while the route lookup and the list request
// wait; when it asks for a stop, both give up at once.
AlbumListOutcome listAlbums(const Text& account, const std::function<Text()>& accountText,
                            const http::NetworkSettings& settings,
                            platform::EventPump* events = nullptr);

// The album lines alone.
Text fetchAlbumList(const Text& account, const std::function<Text()>& accountText,
                    const http::NetworkSettings& settings, platform::EventPump* events = nullptr);

struct AlbumEntry {
    Text id;
    Text name;
};

// The albums of album lines: each line split at its first "----".
std::vector<AlbumEntry> albumEntriesFromLines(const Text& lines);

// The albums albumLinesFromReply finds in a reply, at most `maxAlbums` of them (`truncated`
// turns true when there were more), without going through lines: a "----" in a name stays in
// the name.
std::vector<AlbumEntry> albumEntriesFromReply(const Text& reply, std::size_t maxAlbums,
                                              bool& truncated);

}  // namespace qzone
