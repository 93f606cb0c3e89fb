// Every host, path and fixed query value of the QR login and of the current album and photo
// lists, in one table, with the URL builders that use it. The facts come from captured
// requests of the live service rather than a published interface; the least certain one (the
// photo list's host) is marked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qzone {

// The login pages.
inline constexpr char kLoginHost[] = "ssl.ptlogin2.qq.com";
inline constexpr char kQrShowPath[] = "/ptqrshow";
inline constexpr char kQrPollPath[] = "/ptqrlogin";
inline constexpr char kQrShowQuery[] = "appid=549000912&e=2&l=M&s=3&d=72&v=4";
inline constexpr char kQrShowQueryTail[] = "&daid=5&pt_3rd_aid=0";
inline constexpr char kQrPollQueryHead[] =
    "u1=https%3A%2F%2Fqzs.qq.com%2Fqzone%2Fv5%2Floginsucc.html%3Fpara%3Dizone";
inline constexpr char kQrPollQueryMiddle[] =
    "&ptredirect=0&h=1&t=1&g=1&from_ui=1&ptlang=2052&action=0-0-";
inline constexpr char kQrPollQueryTail[] =
    "&js_ver=20032614&js_type=1&login_sig=&pt_uistyle=40&aid=549000912&daid=5";
// The cookie ptqrshow sets and ptqrlogin wants back.
inline constexpr char kQrCookie[] = "qrsig";

// The current lists.
inline constexpr char kAlbumListHost[] = "h5.qzone.qq.com";
inline constexpr char kAlbumListPath[] =
    "/proxy/domain/photo.qzone.qq.com/fcgi-bin/fcg_list_album_v3";
// Uncertain: reports disagree on the photo list's host; this is the one most captures show.
inline constexpr char kPhotoListPageHost[] = "h5.qzone.qq.com";
inline constexpr char kPhotoListPagePath[] =
    "/proxy/domain/photo.qzone.qq.com/fcgi-bin/cgi_list_photo";
inline constexpr char kAlbumListFixed[] =
    "&appid=4&inCharset=utf-8&outCharset=utf-8&source=qzone&plat=qzone&format=jsonp&notice=0"
    "&filter=1&handset=4&pageNumModeSort=40&pageNumModeClass=15&needUserInfo=1&idcNum=4"
    "&callbackFun=shine0&mode=2&sortOrder=1";
inline constexpr char kPhotoListFixedHead[] = "&mode=0&idcNum=4";
inline constexpr char kPhotoListFixedMiddle[] = "&noTopic=0";
inline constexpr char kPhotoListFixedTail[] =
    "&skipCmtCount=0&singleurl=1&batchId=&notice=0&appid=4&inCharset=utf-8&outCharset=utf-8"
    "&source=qzone&plat=qzone&outstyle=json&format=jsonp&json_esc=1&question=&answer="
    "&callbackFun=shine0";
inline constexpr char kListCallback[] = "shine0_Callback";

// The scheme every URL above is built with: "https" on the live service; a test may set
// "http" (read at the front end's edge) to reach a fake without TLS.
struct ServiceEndpoints {
    std::string scheme = "https";
};

// The QR image; `random` is in (0, 1).
std::string qrShowUrl(const ServiceEndpoints& endpoints, double random);
// One poll of the QR code's state.
std::string qrPollUrl(const ServiceEndpoints& endpoints, std::int64_t qrToken,
                      std::int64_t msSinceShown);

struct ListCaller {
    std::string ownAccount;  // digits
    std::int64_t token = 0;  // g_tk of the p_skey sent
};

std::string albumPageUrl(const ServiceEndpoints& endpoints, const ListCaller& caller,
                         std::string_view account, std::size_t pageStart, std::size_t pageNum,
                         std::string_view randomDigits);
// `albumId` is percent-encoded into the query.
std::string photoPageUrl(const ServiceEndpoints& endpoints, const ListCaller& caller,
                         std::string_view account, std::string_view albumId, std::size_t pageStart,
                         std::size_t pageNum, std::string_view randomDigits);

// The photo list's page without its query (no token in it): the Referer a video's request
// carries.
std::string photoListPage(const ServiceEndpoints& endpoints);

// A query value with everything but unreserved characters percent-encoded.
std::string queryEncoded(std::string_view value);

// hash33 of the QR cookie, the ptqrtoken: h = 0; h += (h << 5) + c for each character; the
// result is h & 0x7fffffff.
std::int64_t hash33(std::string_view text);

}  // namespace qzone
