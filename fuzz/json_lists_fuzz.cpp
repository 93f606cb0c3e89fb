// Arbitrary list replies read as JSON: the reader ends on any input (nesting included), keeps to
// its counts, marks a cut list as truncated, yields entries with an ID or URL and no zero byte,
// and the bounded scanning fall-back keeps to the same counts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string_view>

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

// An upload time that reads is one the calendar has: written back, it is the same text.
void checkUploadTime(std::string_view text) {
    const std::optional<std::int64_t> seconds = qzone::uploadTimeSeconds(text);
    if (!seconds)
        return;
    const std::time_t local = static_cast<std::time_t>(*seconds + 8 * 3600);
    std::tm parts{};
    check(::gmtime_r(&local, &parts) != nullptr);
    char back[32];
    std::snprintf(back, sizeof back, "%04d-%02d-%02d %02d:%02d:%02d", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    check(text == back);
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
        check(photos->photos.size() == photos->urls.size());
        for (const qzone::ListedPhoto& photo : photos->photos) {
            check(photo.width >= 0 && photo.height >= 0);
            checkUploadTime(photo.uploadTime);
        }
    }
    checkUploadTime(std::string_view(reply).substr(0, 19));
    (void)qzone::replyCode(reply);

    bool truncated = false;
    check(qzone::albumEntriesFromReply(reply, limit, truncated).size() <= limit);
    check(qzone::photoUrlListFromReply(reply, limit, truncated).size() <= limit);
    return 0;
}
