#include "qzone/album_list.h"

#include "qzone/list_request.h"
#include "qzone/storage_route.h"
#include "text/primitives.h"
#include "text/scanning.h"

namespace qzone {
namespace {

constexpr char kAlbumListPath[] =
    "/fcgi-bin/fcg_list_album_v2?inCharset=gbk&outCharset=gbk&hostUin=";
constexpr char kAlbumListQueryTail[] =
    "&notice=0&callbackFun=&format=jsonp&plat=qzone&source=qzone&appid=4&uin=0"
    "&t=0.4698627623492742&g_tk=6827";
constexpr char kSeparator[] = "----";

Text quotedValue(const Text& field) {
    Pos unused = 0;
    return text::textBetweenAt(field, "\"", "\"", 1, unused);
}

}  // namespace

Text albumListUrl(const Text& host, const Text& account) {
    return "http://" + host + kAlbumListPath + account + kAlbumListQueryTail;
}

namespace {

// Calls `take(id, name)` for each album of a reply's album section until it returns false.
template <typename Take>
void scanAlbums(const Text& reply, Take take) {
    Pos unused = 0;
    const Text section = text::textBetweenAt(reply, "album", "]", 1, unused);
    Pos pos = 0;
    // Once a name search finds nothing (no "name" after the position, or no comma after it),
    // no later one can, as positions only grow: the search is not repeated, which keeps the
    // scan linear in the reply (a reply of many IDs without names would otherwise be searched
    // to its end once per ID).
    bool namesLeft = true;
    for (;;) {
        Text id = quotedValue(text::textBetweenAt(section, "\"id\"", ",", pos, pos));
        if (id.empty())
            return;
        // The name is searched from the comma after the ID, not within the album's own entry:
        // an album without a name takes the next one's, and that album's ID is passed over.
        Text name;
        if (namesLeft) {
            const Pos before = pos;
            const Text field = text::textBetweenAt(section, "\"name\"", ",", pos, pos);
            namesLeft = pos != before;
            name = quotedValue(field);
        }
        if (!take(std::move(id), std::move(name)))
            return;
    }
}

}  // namespace

Text albumLinesFromReply(const Text& reply) {
    Text result;
    scanAlbums(reply, [&result](Text id, Text name) {
        result += id;
        result += kSeparator;
        result += name;
        result += "\r\n";
        return true;
    });
    return result;
}

std::vector<AlbumEntry> albumEntriesFromReply(const Text& reply, std::size_t maxAlbums,
                                              bool& truncated) {
    std::vector<AlbumEntry> entries;
    truncated = false;
    scanAlbums(reply, [&](Text id, Text name) {
        if (entries.size() == maxAlbums) {
            truncated = true;
            return false;
        }
        entries.push_back({std::move(id), std::move(name)});
        return true;
    });
    return entries;
}

AlbumListOutcome listAlbums(const Text& account, const std::function<Text()>& accountText,
                            const http::NetworkSettings& settings, platform::EventPump* events) {
    const RouteOutcome route = lookupRoute(accountText, settings, events);
    AlbumListOutcome outcome;
    // A front end that is going away gets nothing more: no list request after the lookup.
    if (events != nullptr && events->stopRequested()) {
        outcome.status = route.status == ListStatus::ok ? ListStatus::unreachable : route.status;
        return outcome;
    }
    // Without a host the request still goes out (and fails), as the list has always been asked
    // for; only its outcome is reported as the route's.
    const ListReply reply = requestList(albumListUrl(route.host, account), settings, events);
    outcome.lines = albumLinesFromReply(reply.body);
    if (!outcome.lines.empty())
        outcome.status = ListStatus::ok;
    else if (route.status != ListStatus::ok)
        outcome.status = route.status;
    else
        outcome.status = emptyAlbumListStatus(reply);
    return outcome;
}

Text fetchAlbumList(const Text& account, const std::function<Text()>& accountText,
                    const http::NetworkSettings& settings, platform::EventPump* events) {
    return listAlbums(account, accountText, settings, events).lines;
}

std::vector<AlbumEntry> albumEntriesFromLines(const Text& lines) {
    std::vector<AlbumEntry> entries;
    for (const Text& line : text::splitText(lines, "\r\n")) {
        const Pos separator = text::findText(line, kSeparator);
        if (separator == -1)
            continue;
        entries.push_back({text::leftText(line, separator - 1),
                           text::midText(line, separator + text::textLength(kSeparator),
                                         text::textLength(line))});
    }
    return entries;
}

}  // namespace qzone
