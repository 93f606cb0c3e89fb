// Arbitrary list replies read as JSON: the reader ends on any input (nesting included), keeps to
// its counts, marks a cut list as truncated, yields entries with an ID or URL and no zero byte,
// and the bounded scanning fall-back keeps to the same counts.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz/fuzz_support.h"
#include "qzone/album_list.h"
#include "qzone/json_lists.h"
#include "qzone/photo_list.h"
#include "text/primitives.h"

using fuzz_support::check;

namespace {

bool noZero(const Text& text) {
    return text.find('\0') == Text::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the limit, so that cut lists are reached too.
    const std::size_t limit = data[0] % 8;
    const Text reply = text::bytesToText(Bytes(reinterpret_cast<const char*>(data) + 1, size - 1));

    if (std::optional<qzone::AlbumListData> albums = qzone::albumsFromJson(reply, limit)) {
        check(albums->albums.size() <= limit);
        check(!albums->truncated || albums->albums.size() == limit);
        for (const qzone::ListedAlbum& album : albums->albums)
            check(noZero(album.id) && noZero(album.name));
        if (std::optional<qzone::AlbumListData> wide = qzone::albumsFromJson(reply, 1000))
            check(wide->albums.size() >= albums->albums.size() && wide->code == albums->code);
        else
            check(false);  // the limit never decides whether a reply is a list
    }
    if (std::optional<qzone::PhotoListData> photos = qzone::photosFromJson(reply, limit)) {
        check(photos->urls.size() <= limit);
        check(!photos->truncated || photos->urls.size() == limit);
        for (const Text& url : photos->urls)
            check(noZero(url));
    }
    (void)qzone::replyCode(reply);

    bool truncated = false;
    check(qzone::albumEntriesFromReply(reply, limit, truncated).size() <= limit);
    check(qzone::photoUrlListFromReply(reply, limit, truncated).size() <= limit);
    return 0;
}
