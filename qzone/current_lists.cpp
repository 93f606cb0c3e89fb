/*
 * Reads the service's JSON album and photo list pages, judges each reply and pages through an
 * account's albums or an album's photos. albums() and photos() step through ranges by way of
 * readAlbumRange and readPhotoRange. Each range goes to fetchPage, which sends it through paced():
 * requests are serialised under requestMutex_, spaced by settings_.pace and saved to the archive.
 * fetchPage parses the body with readAlbumPage or readPhotoPage, judges it with verdictOf and
 * retries pushed-back replies with doubling waits. A reply that claims success but cannot be
 * parsed makes the range readers halve the range until single entries, each counted unreadable.
 */
#include "qzone/current_lists.h"

#include <ctime>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "qzone/reply_archive.h"

namespace qzone {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The codes and words of a login that is missing or expired, and of a service pushing back.
constexpr int kLoginCode = -3000;
constexpr int kNoLoginCode = -900;
constexpr int kBusyCode = -10001;
constexpr std::string_view kLoginWords[] = {"尚未登录", "登录超时"};
constexpr std::string_view kBusyWords[] = {"使用人数过多", "服务器繁忙"};

// Plain byte substring search, so an empty text always gives false.
bool holdsAny(std::string_view text, const std::string_view (&words)[2]) {
    for (std::string_view word : words)
        if (text.find(word) != std::string_view::npos)
            return true;
    return false;
}

// The JSON object a JSONP wrapper of any name holds: from the first "{" to the last "}".
std::optional<Json> jsonOf(std::string_view body) {
    // Keeps the JSONP callback name and trailing ");" out of the parse: for cb({"code":0}); the
    // text parsed is {"code":0}. A parse error gives a discarded value rather than an exception,
    // which the is_object check turns into nullopt.
    const std::size_t open = body.find('{');
    const std::size_t close = body.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    Json document = Json::parse(body.substr(open, close - open + 1), nullptr, false);
    if (!document.is_object())
        return std::nullopt;
    return document;
}

// Strings come back as they are and integers as decimal text; a missing key, float, boolean, null,
// array or object gives "".
std::string text(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end())
        return "";
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_number_integer())
        return std::to_string(it->get<std::int64_t>());
    return "";
}

// A number given as a number or as digits in a string.
std::optional<std::int64_t> number(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end())
        return std::nullopt;
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    if (it->is_number_float())
        return static_cast<std::int64_t>(it->get<double>());
    if (it->is_boolean())
        return it->get<bool>() ? 1 : 0;
    if (it->is_string()) {
        const std::string digits = it->get<std::string>();
        // At most 18 digits, so stoll cannot overflow. A sign, space or decimal point is rejected,
        // so "-5" and "1.0" give nullopt, while a JSON float is truncated toward zero.
        if (digits.empty() || digits.size() > 18 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        return std::stoll(digits);
    }
    return std::nullopt;
}

std::optional<std::size_t> count(const Json& object, const char* name) {
    const std::optional<std::int64_t> value = number(object, name);
    // Negative values become nullopt rather than wrapping to a huge size_t.
    if (!value || *value < 0)
        return std::nullopt;
    return static_cast<std::size_t>(*value);
}

int integer(const Json& object, const char* name) {
    const std::int64_t value = number(object, name).value_or(0);
    // A missing value reads as 0, so a reply without "code" looks like code 0. Anything outside
    // ±2147483647, including -2147483648, also collapses to 0.
    return value < -2147483647 || value > 2147483647 ? 0 : static_cast<int>(value);
}

ReplyHeader headerOf(const Json& document) {
    return {integer(document, "code"), integer(document, "subcode"), text(document, "message")};
}

// The static empty object lets a missing or non-object "data" read as a data block with no fields,
// so every find on it simply fails instead of needing its own check.
const Json& dataOf(const Json& document) {
    static const Json empty = Json::object();
    const auto it = document.find("data");
    return it != document.end() && it->is_object() ? *it : empty;
}

void readAlbums(const Json& list, AlbumPage& page) {
    if (!list.is_array())
        return;
    for (const Json& entry : list) {
        CurrentAlbum album;
        // An entry that is not an object, or whose id is missing, empty or neither string nor
        // integer, counts as unreadable and is skipped.
        if (entry.is_object())
            album.id = text(entry, "id");
        if (album.id.empty()) {
            ++page.unreadable;
            continue;
        }
        album.name = text(entry, "name");
        album.total = count(entry, "total");
        album.desc = text(entry, "desc");
        album.createtime = number(entry, "createtime").value_or(0);
        album.lastuploadtime = number(entry, "lastuploadtime").value_or(0);
        album.priv = integer(entry, "priv");
        album.allowAccess = integer(entry, "allowAccess");
        page.albums.push_back(std::move(album));
    }
}

CurrentPhoto photoOf(const Json& entry) {
    CurrentPhoto photo;
    photo.url = text(entry, "url");
    photo.raw = text(entry, "raw");
    photo.originUrl = text(entry, "origin_url");
    photo.lloc = text(entry, "lloc");
    photo.sloc = text(entry, "sloc");
    photo.name = text(entry, "name");
    photo.desc = text(entry, "desc");
    photo.uploadtime = text(entry, "uploadtime");
    photo.width = integer(entry, "width");
    photo.height = integer(entry, "height");
    photo.isVideo = integer(entry, "is_video") != 0;
    const auto video = entry.find("video_info");
    // A non-empty video_info marks the photo as a video even when is_video is 0; video_url is
    // preferred and download_url is the fallback.
    if (video != entry.end() && video->is_object() && !video->empty()) {
        photo.isVideo = true;
        photo.videoUrl = text(*video, "video_url");
        if (photo.videoUrl.empty())
            photo.videoUrl = text(*video, "download_url");
    }
    return photo;
}

// A reply whose JSON could not be read but that says it succeeded: a corrupted entry in it.
bool claimsSuccess(std::string_view body) {
    // Looks only at the first "code" key in the raw text, nested or not. It skips spaces, tabs and
    // colons, then requires a lone 0: "code": 0, is true, while "code":-3000 and "code":01 are
    // false.
    const std::size_t at = body.find("\"code\"");
    if (at == std::string_view::npos)
        return false;
    std::size_t i = at + 6;
    while (i < body.size() && (body[i] == ' ' || body[i] == ':' || body[i] == '\t'))
        ++i;
    return i < body.size() && body[i] == '0' &&
           (i + 1 == body.size() || body[i + 1] < '0' || body[i + 1] > '9');
}

std::string randomDigits() {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    // Always nine digits, 100000000 to 999999999. The engine is thread_local, so threads never
    // share generator state.
    return std::to_string(100000000 + random() % 900000000);
}

}  // namespace

// Order of preference is raw, then origin_url, then url. The reference points into this photo, so
// it lives only as long as the photo does.
const std::string& CurrentPhoto::downloadUrl() const {
    if (!raw.empty())
        return raw;
    if (!originUrl.empty())
        return originUrl;
    return url;
}

ListedPhoto listedPhotoOf(const CurrentPhoto& photo, const std::string& listPage) {
    ListedPhoto listed;
    listed.width = photo.width;
    listed.height = photo.height;
    listed.uploadTime = photo.uploadtime;
    // copyUrl is filled only when raw or origin_url won and differs from url, leaving url as a
    // second source. The key prefers lloc over sloc, and only videos carry the list page as
    // referer.
    if (photo.downloadUrl() != photo.url)
        listed.copyUrl = photo.url;
    listed.key = photo.lloc.empty() ? photo.sloc : photo.lloc;
    listed.name = photo.name;
    listed.desc = photo.desc;
    listed.isVideo = photo.isVideo;
    listed.videoUrl = photo.videoUrl;
    if (photo.isVideo)
        listed.videoReferer = listPage;
    return listed;
}

std::optional<AlbumPage> readAlbumPage(std::string_view body) {
    const std::optional<Json> document = jsonOf(body);
    if (!document)
        return std::nullopt;
    AlbumPage page;
    page.header = headerOf(*document);
    const Json& data = dataOf(*document);
    // Albums from the sorted array, every class group's albumList and the plain albumList are all
    // appended. An album listed in several of them appears more than once here; readAlbumRange
    // drops the repeats by ID.
    if (const auto sorted = data.find("albumListModeSort"); sorted != data.end())
        readAlbums(*sorted, page);
    if (const auto classes = data.find("albumListModeClass");
        classes != data.end() && classes->is_array())
        for (const Json& group : *classes)
            if (group.is_object())
                if (const auto list = group.find("albumList"); list != group.end())
                    readAlbums(*list, page);
    // Some replies put the array under the older name.
    if (const auto plain = data.find("albumList"); plain != data.end())
        readAlbums(*plain, page);
    page.albumsInUser = count(data, "albumsInUser");
    page.nextPageStart = count(data, "nextPageStart");
    return page;
}

std::optional<PhotoPage> readPhotoPage(std::string_view body) {
    const std::optional<Json> document = jsonOf(body);
    if (!document)
        return std::nullopt;
    PhotoPage page;
    page.header = headerOf(*document);
    const Json& data = dataOf(*document);
    if (const auto list = data.find("photoList"); list != data.end() && list->is_array())
        for (const Json& entry : *list) {
            CurrentPhoto photo;
            if (entry.is_object())
                photo = photoOf(entry);
            if (photo.downloadUrl().empty())
                ++page.unreadable;
            else
                page.photos.push_back(std::move(photo));
        }
    page.totalInAlbum = count(data, "totalInAlbum");
    // Replies that give no usable totalInAlbum fall back to "total".
    if (!page.totalInAlbum)
        page.totalInAlbum = count(data, "total");
    return page;
}

CurrentListStatus verdictOf(int httpStatus, const std::optional<ReplyHeader>& header,
                            std::string_view body) {
    // Order matters: any 5xx is a push-back whatever the body says. Login words are checked before
    // busy words, in the parsed message or else the whole raw body, and an unparsed reply without
    // them is refused. Example: HTTP 200 with code -10001 is pushedBack, HTTP 404 with code 0 is
    // refused.
    if (httpStatus >= 500)
        return CurrentListStatus::pushedBack;
    const std::string_view message = header ? std::string_view(header->message) : body;
    if (holdsAny(message, kLoginWords))
        return CurrentListStatus::loginMissing;
    if (holdsAny(message, kBusyWords))
        return CurrentListStatus::pushedBack;
    if (!header)
        return CurrentListStatus::refused;
    // -3000 comes with subcode -4001 for an expired login and others for a missing one.
    if (header->code == kLoginCode || header->code == kNoLoginCode)
        return CurrentListStatus::loginMissing;
    if (header->code == kBusyCode)
        return CurrentListStatus::pushedBack;
    if (header->code != 0 || httpStatus < 200 || httpStatus >= 300)
        return CurrentListStatus::refused;
    return CurrentListStatus::ok;
}

CurrentLists::CurrentLists(ServiceFetch fetch, ServiceLogin login, CurrentListSettings settings,
                           ReplyArchive* archive)
    : fetch_(std::move(fetch)),
      login_(std::move(login)),
      settings_(std::move(settings)),
      archive_(archive) {
    // Each of these cookie values present in the login is handed to the archive's addSecret before
    // any reply can be saved.
    if (archive_ != nullptr)
        for (const char* name : {"p_skey", "skey", "pt4_token", "p_uin", "uin", "pt2gguin"})
            if (std::optional<std::string> value = login_.cookies.value(name))
                archive_->addSecret(*value);
}

// Sleeps in slices of at most 50 ms and checks stopped() between them, so a stop ends the pause
// within about 50 ms. A zero or negative wait returns !stopped() at once.
bool CurrentLists::pause(std::chrono::milliseconds wait) const {
    const Clock::time_point until = Clock::now() + wait;
    while (Clock::now() < until) {
        if (stopped())
            return false;
        std::this_thread::sleep_for(
            std::min<Clock::duration>(std::chrono::milliseconds(50), until - Clock::now()));
    }
    return !stopped();
}

platform::Result<ServiceReply> CurrentLists::paced(const std::string& url) {
    // The lock is held across both the pacing pause and the fetch. Requests from several threads
    // therefore go out one at a time, each at least settings_.pace after the previous reply came
    // back. A stop during the pause surfaces as a timedOut error with the text "stopped".
    std::lock_guard lock(requestMutex_);
    if (lastRequest_) {
        const Clock::time_point next = *lastRequest_ + settings_.pace;
        if (Clock::now() < next &&
            !pause(std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now())))
            return platform::Error{platform::ErrorKind::timedOut, "stopped"};
    }
    const ServiceRequest request{url, login_.cookies, stop_};
    platform::Result<ServiceReply> reply = fetch_(request);
    // Set after fetch_ returns, failed or not, so pacing counts from the end of the last request;
    // failed replies are archived too.
    lastRequest_ = Clock::now();
    if (archive_ != nullptr)
        archive_->save("list", request, reply);
    return reply;
}

template <typename Page>
struct CurrentLists::Fetched {
    ListOutcome outcome;
    std::optional<Page> page;
    bool broken = false;  // says it succeeded, but its JSON could not be read
};

template <typename Page, typename Reader>
CurrentLists::Fetched<Page> CurrentLists::fetchPage(const std::string& url, Reader read) {
    Fetched<Page> fetched;
    std::chrono::milliseconds waited{0};
    // Waits start at firstPushBackWait, double each time and are clipped so their sum never passes
    // pushBackTotal. With 1 s and 5 s the waits are 1, 2 and 2 s, and a fourth push-back returns
    // pushedBack. A pushBackTotal of 0 gives up at the first push-back.
    std::chrono::milliseconds wait = settings_.firstPushBackWait;
    for (;;) {
        if (stopped()) {
            fetched.outcome = {CurrentListStatus::stopped, "stopped", 0};
            return fetched;
        }
        platform::Result<ServiceReply> reply = paced(url);
        if (!reply) {
            fetched.outcome = {
                stopped() ? CurrentListStatus::stopped : CurrentListStatus::unreachable,
                reply.error().text, 0};
            return fetched;
        }
        const ServiceReply& r = reply.value();
        std::optional<Page> page = read(r.body);
        // Only a 2xx reply that failed to parse yet claims code 0 counts as broken. The outcome is
        // left as default-made, so callers look at broken before outcome.
        if (!page && r.status >= 200 && r.status < 300 && claimsSuccess(r.body)) {
            fetched.broken = true;
            return fetched;
        }
        const std::optional<ReplyHeader> header =
            page ? std::optional<ReplyHeader>(page->header) : std::nullopt;
        const CurrentListStatus verdict = verdictOf(r.status, header, r.body);
        fetched.outcome.code = header ? header->code : 0;
        // Prefers the service's own message; otherwise it says whether a 2xx reply was not a list
        // or gives the HTTP status.
        fetched.outcome.message =
            header && !header->message.empty()
                ? header->message
                : (r.status >= 200 && r.status < 300 ? "a reply that is no list"
                                                     : "HTTP " + std::to_string(r.status));
        // The page is handed back only with an ok verdict; refused or login replies keep just
        // their outcome.
        if (verdict != CurrentListStatus::pushedBack) {
            fetched.outcome.status = verdict;
            if (verdict == CurrentListStatus::ok)
                fetched.page = std::move(page);
            return fetched;
        }
        if (waited >= settings_.pushBackTotal) {
            fetched.outcome.status = CurrentListStatus::pushedBack;
            return fetched;
        }
        wait = std::min(wait, settings_.pushBackTotal - waited);
        if (notices_)
            notices_({ListNotice::Kind::pushBackWait, wait});
        if (!pause(wait)) {
            fetched.outcome = {CurrentListStatus::stopped, "stopped", 0};
            return fetched;
        }
        waited += wait;
        wait *= 2;
    }
}

void CurrentLists::readPhotoRange(const std::string& account, const std::string& albumId,
                                  std::size_t start, std::size_t count, PhotosListing& out,
                                  std::size_t& added, std::set<std::string>& seen) {
    const ListCaller caller{login_.account, login_.token};
    Fetched<PhotoPage> fetched = fetchPage<PhotoPage>(
        photoPageUrl(settings_.endpoints, caller, account, albumId, start, count, randomDigits()),
        readPhotoPage);
    if (fetched.broken) {
        // A broken range is split in halves, 30 into 15 and 15, then 7 and 8, and so on. A single
        // broken photo is counted unreadable and still advances added, so paging moves past it.
        // The second half is read only while the first left the listing ok.
        if (count == 1) {
            ++out.unreadable;
            ++added;
            return;
        }
        const std::size_t half = count / 2;
        readPhotoRange(account, albumId, start, half, out, added, seen);
        if (out.outcome.status == CurrentListStatus::ok)
            readPhotoRange(account, albumId, start + half, count - half, out, added, seen);
        return;
    }
    if (fetched.outcome.status != CurrentListStatus::ok) {
        out.outcome = fetched.outcome;
        return;
    }
    PhotoPage& page = *fetched.page;
    // The first stated total is kept, except that a page read from start 0 replaces it.
    if (page.totalInAlbum && (!out.stated || start == 0))
        out.stated = page.totalInAlbum;
    // A photo listed again (a page the service repeats) is kept once.
    for (CurrentPhoto& photo : page.photos)
        if (out.photos.size() < settings_.maxPhotos &&
            seen.insert(photo.lloc.empty() ? photo.downloadUrl() : photo.lloc).second)
            out.photos.push_back(std::move(photo));
    out.unreadable += page.unreadable;
    added += page.photos.size() + page.unreadable;
}

PhotosListing CurrentLists::photos(const std::string& account, const std::string& albumId,
                                   std::optional<std::size_t> albumTotal) {
    PhotosListing out;
    out.stated = albumTotal;
    out.page = photoListPage(settings_.endpoints);
    std::size_t position = 0;
    std::set<std::string> seen;
    // Ends on a failed outcome or on reaching maxPhotos; inside, also when a page adds nothing new
    // or the position reaches the stated total.
    while (out.outcome.status == CurrentListStatus::ok && out.photos.size() < settings_.maxPhotos) {
        std::size_t added = 0;
        const std::size_t before = out.photos.size() + out.unreadable;
        readPhotoRange(account, albumId, position, settings_.photoPageSize, out, added, seen);
        position += added;
        // A page that adds nothing new (none at all, or only photos listed before) ends it.
        if (out.photos.size() + out.unreadable == before || (out.stated && position >= *out.stated))
            break;
    }
    return out;
}

void CurrentLists::readAlbumRange(const std::string& account, std::size_t start, std::size_t count,
                                  AlbumsListing& out, std::size_t& added,
                                  std::optional<std::size_t>& next) {
    const ListCaller caller{login_.account, login_.token};
    Fetched<AlbumPage> fetched = fetchPage<AlbumPage>(
        albumPageUrl(settings_.endpoints, caller, account, start, count, randomDigits()),
        readAlbumPage);
    if (fetched.broken) {
        if (count == 1) {
            ++out.unreadable;
            ++added;
            next = start + 1;
            return;
        }
        const std::size_t half = count / 2;
        readAlbumRange(account, start, half, out, added, next);
        if (out.outcome.status == CurrentListStatus::ok)
            readAlbumRange(account, start + half, count - half, out, added, next);
        return;
    }
    if (fetched.outcome.status != CurrentListStatus::ok) {
        out.outcome = fetched.outcome;
        return;
    }
    AlbumPage& page = *fetched.page;
    // Unlike photos, every page's albumsInUser overwrites the stated count.
    if (page.albumsInUser)
        out.stated = page.albumsInUser;
    // Rebuilt from all albums kept so far, so repeats across pages and within this page are both
    // dropped.
    std::set<std::string> seen;
    for (const CurrentAlbum& album : out.albums)
        seen.insert(album.id);
    std::size_t fresh = 0;
    for (CurrentAlbum& album : page.albums)
        if (out.albums.size() < settings_.maxAlbums && seen.insert(album.id).second) {
            out.albums.push_back(std::move(album));
            ++fresh;
        }
    out.unreadable += page.unreadable;
    added += fresh + page.unreadable;
    // Uses nextPageStart only when it moves forward; otherwise it steps past what this page
    // returned. Example: start 0, 30 albums and 1 unreadable with no nextPageStart gives next 31.
    next = page.nextPageStart && *page.nextPageStart > start
               ? *page.nextPageStart
               : start + page.albums.size() + page.unreadable;
}

AlbumsListing CurrentLists::albums(const std::string& account) {
    AlbumsListing out;
    std::size_t position = 0;
    while (out.outcome.status == CurrentListStatus::ok && out.albums.size() < settings_.maxAlbums) {
        std::size_t added = 0;
        std::optional<std::size_t> next;
        readAlbumRange(account, position, settings_.albumPageSize, out, added, next);
        // Stops when nothing new was added, when no forward position is known, or once kept plus
        // unreadable albums reach the stated count.
        if (added == 0 || !next || *next <= position ||
            (out.stated && out.albums.size() + out.unreadable >= *out.stated))
            break;
        position = *next;
    }
    return out;
}

// Asks for a single album of the logged-in account to test the login and the route. A broken reply
// yields a default-made outcome.
ListOutcome CurrentLists::check() {
    const ListCaller caller{login_.account, login_.token};
    Fetched<AlbumPage> fetched = fetchPage<AlbumPage>(
        albumPageUrl(settings_.endpoints, caller, login_.account, 0, 1, randomDigits()),
        readAlbumPage);
    if (fetched.broken)
        return {};
    return fetched.outcome;
}

}  // namespace qzone
