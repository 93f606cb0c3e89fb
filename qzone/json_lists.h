// Album and photo lists read as JSON data, for the download of several albums: the reply's
// JSONP wrapper is stripped and the rest parsed as JSON, so that names with commas, quotes,
// brackets or \u escapes come out whole. A reply that is no JSON falls back to the scanning
// parse of qzone/album_list.h and qzone/photo_list.h (bounded by the same counts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/network_settings.h"
#include "platform/event_pump.h"
#include "platform/network_failure.h"
#include "qzone/album_list.h"
#include "qzone/list_outcome.h"
#include "text/types.h"

namespace qzone {

struct ServiceLogin;

// The most entries read from one list; entries beyond are dropped and the list marked
// truncated. An album list of 20,000 albums is about 3 MB, a photo list of 50,000 photos about
// 13 MB in the service's shape: both beyond anything an account holds, and the reply itself is
// capped at platform::kMaxListReplyBytes (8 MiB) before it is read.
struct ListLimits {
    std::size_t maxAlbums = 20000;
    std::size_t maxPhotos = 50000;
};

// The reply's "code" when the service wants a login before it shows the list.
inline constexpr int kLoginNeededCode = -3000;

// An album as the service's list names it: the ID as the classic requests carry it (GBK; IDs
// are ASCII in practice), the name whole (UTF-8, emoji and all).
struct ListedAlbum {
    Text id;
    std::string name;
    std::optional<std::uint64_t> photos;  // the album's "total", when the list gives it
};

struct AlbumListData {
    std::vector<ListedAlbum> albums;
    std::optional<int> code;      // the top-level "code" member, when it is an int
    bool truncated = false;       // more albums than the limit: the first ones are kept
    std::size_t beyondLimit = 0;  // how many more
};

// What a photo list says of a photo besides its address; 0 or "" where it says nothing.
struct ListedPhoto {
    int width = 0;
    int height = 0;
    std::string uploadTime;  // "YYYY-MM-DD HH:MM:SS", China Standard Time, as given
    // Where the photo's URL is its original: the list's ordinary copy, fetched when the
    // original cannot be had. "" when the URL is the only one.
    std::string copyUrl;
    // The list's own name of the photo, which stays when its address changes (lloc, else sloc).
    std::string key;
    std::string name;  // the photo's title and description, UTF-8
    std::string desc;
    // The entry is a video: its URL is the cover picture, `videoUrl` (when not "") the video.
    bool isVideo = false;
    std::string videoUrl;
    std::string videoReferer;  // the Referer the video's request carries ("" none)
};

// An upload time as the lists give it, "YYYY-MM-DD HH:MM:SS" in China Standard Time (UTC+8),
// as seconds since 1970-01-01 UTC; nullopt for anything else (another form, a date that does
// not exist, a year before 1970 or after 9999).
std::optional<std::int64_t> uploadTimeSeconds(std::string_view text);

struct PhotoListData {
    TextArray urls;                   // as the requests carry them (GBK)
    std::vector<ListedPhoto> photos;  // what else each entry said, one per URL
    std::optional<int> code;
    bool truncated = false;
    std::size_t beyondLimit = 0;
};

// The albums of an album-list reply (GBK). The JSON runs from the reply's first "{" or "[" to
// its last "}" or "]" (whatever a JSONP callback wraps around it). Read is the first array of
// objects found under a member named "albumList" or "album", anywhere in the document; each
// object's "id" (converted to GBK) and "name" (kept as UTF-8, nothing lost) string members. An
// entry without an "id" string is skipped; a missing or non-string "name" gives "". std::nullopt
// when the reply is no valid JSON or has no such array (an empty array is a list with no album).
std::optional<AlbumListData> albumsFromJson(const Text& reply, std::size_t maxAlbums);

// The photo URLs of a photo-list reply, the same way: the first array of objects under
// "photoList" or "pic"; each object's "url" string member (entries without one are skipped).
std::optional<PhotoListData> photosFromJson(const Text& reply, std::size_t maxPhotos);

// The top-level integer "code" of a reply that is JSON (in the same wrapper); std::nullopt
// otherwise.
std::optional<int> replyCode(const Text& reply);

// What became of reading one list over the network.
struct AlbumsRead {
    std::vector<ListedAlbum> albums;
    ListStatus status = ListStatus::unreachable;
    std::optional<int> code;
    bool truncated = false;            // the album limit was hit
    std::size_t beyondLimit = 0;       // albums listed beyond it, when known
    bool tooLarge = false;             // the reply was beyond the reply cap and was not read
    Text host;                         // the album-list host the route named, "" when none
    platform::NetworkFailure failure;  // why the album list got no reply, when known
    bool loginNeeded() const { return code == kLoginNeededCode; }
};

struct PhotosRead {
    TextArray urls;
    std::vector<ListedPhoto> photos;  // one per URL, or none (a list read by scanning)
    ListStatus status = ListStatus::unreachable;
    std::optional<int> code;
    bool truncated = false;
    std::size_t beyondLimit = 0;
    bool tooLarge = false;
    platform::NetworkFailure failure;  // why the photo list got no reply, when known
    bool loginNeeded() const { return code == kLoginNeededCode; }
};

// The album list of an account: the storage-route lookup, then the list from the host it
// names, read as JSON and, when that fails, by the scanning parse. For a background thread:
// it blocks within the requests' limits; `events` (may be null) is served while it waits, and
// its stop request ends the requests at once.
// With `login`, the list requests carry the owner's account, token and cookies.
// The login's account and token go only into a URL of a service host (qzone/service_hosts.h):
// a route reply that names another host gets the anonymous request.
AlbumsRead readAlbums(const Text& account, const http::NetworkSettings& settings,
                      const ListLimits& limits = {}, const ServiceLogin* login = nullptr,
                      platform::EventPump* events = nullptr);

// The photo URLs of one album, the same way. The album ID goes into the URL as given. A list
// that names no photo is `refused` when the service answered with an error status or an error
// code of its own, `empty` otherwise.
PhotosRead readPhotos(const Text& account, const Text& albumId,
                      const http::NetworkSettings& settings, const ListLimits& limits = {},
                      const ServiceLogin* login = nullptr, platform::EventPump* events = nullptr);

}  // namespace qzone
