/*
 * Builds the photo-list URL, requests it, and scans the reply body for quoted url values. One
 * scanner feeds both the CRLF text form and the capped array form, and listPhotos turns the text
 * form into an outcome.
 */
#include "qzone/photo_list.h"

#include "qzone/list_request.h"
#include "qzone/service_hosts.h"
#include "text/primitives.h"
#include "text/scanning.h"

namespace qzone {
namespace {

constexpr char kPhotoListPath[] =
    "/fcgi-bin/fcg_list_photo_v2?inCharset=gbk&outCharset=gbk&hostUin=";
constexpr char kPhotoListQueryMiddle[] =
    "&notice=0&callbackFun=&format=jsonp&plat=qzone&source=qzone&appid=4&uin=0&albumid=";
constexpr char kPhotoListQueryTail[] = "&t=0.1300872806915424&g_tk=6827";

}  // namespace

Text photoListUrl(const Text& account, const Text& albumId) {
    return "http://" + Text(kPhotoListHost) + kPhotoListPath + account + kPhotoListQueryMiddle +
           albumId + kPhotoListQueryTail;
}

namespace {

// Calls `take(url)` for each URL of a reply, backslashes removed, until it returns false.
template <typename Take>
void scanPhotoUrls(const Text& reply, Take take) {
    Pos pos = 0;
    for (;;) {
        Text url = text::textBetweenAt(reply, "\"url\" : \"", "\"", pos, pos);
        // An empty result ends the scan, so an empty url value also hides every URL after it.
        if (url.empty())
            return;
        // replaceSubtext walks characters, so a backslash that is the trail byte of a GBK
        // character stays.
        if (!take(text::replaceSubtext(url, "\\", "", std::nullopt, true)))
            return;
    }
}

}  // namespace

Text photoUrlsFromReply(const Text& reply, const std::function<void()>& afterEachUrl) {
    Text result;
    scanPhotoUrls(reply, [&](Text url) {
        result += url;
        result += "\r\n";
        if (afterEachUrl)
            afterEachUrl();
        return true;
    });
    return result;
}

TextArray photoUrlListFromReply(const Text& reply, std::size_t maxPhotos, bool& truncated) {
    TextArray urls;
    truncated = false;
    scanPhotoUrls(reply, [&](Text url) {
        // The check runs before the push, so truncated turns true only when a URL beyond the cap
        // exists; with maxPhotos 0 the first URL found sets it.
        if (urls.size() == maxPhotos) {
            truncated = true;
            return false;
        }
        urls.push_back(std::move(url));
        return true;
    });
    return urls;
}

PhotoListOutcome listPhotos(const Text& account, const Text& albumId,
                            const http::NetworkSettings& settings, platform::EventPump* events) {
    const ListReply reply = requestList(photoListUrl(account, albumId), settings, events);
    std::function<void()> afterEachUrl;
    // Window events are thus handled between collected URLs as well as while the request waits.
    if (events != nullptr)
        afterEachUrl = [events] { events->processPending(); };
    PhotoListOutcome outcome;
    outcome.urls = photoUrlsFromReply(reply.body, afterEachUrl);
    // With no URL the status rests on the received flag alone. The HTTP status is not consulted,
    // so a received error page reports empty, not refused.
    if (!outcome.urls.empty())
        outcome.status = ListStatus::ok;
    else
        outcome.status = reply.received ? ListStatus::empty : ListStatus::unreachable;
    return outcome;
}

Text fetchPhotoUrls(const Text& account, const Text& albumId, const http::NetworkSettings& settings,
                    platform::EventPump* events) {
    return listPhotos(account, albumId, settings, events).urls;
}

}  // namespace qzone
