// Fuzzes the current album and photo list readers: any bytes, in any JSONP wrapper, read
// without a crash; every album read has an ID and every photo a URL to download; what a reply
// says is judged without a crash.
//
// Input: a list reply's body.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "qzone/current_lists.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz_support::check;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const std::optional<qzone::AlbumPage> albums = qzone::readAlbumPage(body);
    if (albums)
        for (const qzone::CurrentAlbum& album : albums->albums)
            check(!album.id.empty());
    const std::optional<qzone::PhotoPage> photos = qzone::readPhotoPage(body);
    if (photos)
        for (const qzone::CurrentPhoto& photo : photos->photos)
            check(!photo.downloadUrl().empty());
    qzone::verdictOf(200, albums ? std::optional(albums->header) : std::nullopt, body);
    return 0;
}
