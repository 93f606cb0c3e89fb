/*
 * Builds the service's login and list URLs from fixed host, path and query pieces, each prefixed
 * with the configured scheme, and provides the percent-encoding and the hash33 those queries use.
 */
#include "qzone/service_endpoints.h"

#include <cstdio>

namespace qzone {
namespace {

std::string origin(const ServiceEndpoints& endpoints, std::string_view host) {
    return endpoints.scheme + "://" + std::string(host);
}

}  // namespace

// Keeps only ASCII letters, digits and -_.~, and turns every other byte into %XX in upper-case
// hex: a space gives "%20", and "é" (C3 A9) gives "%C3%A9".
std::string queryEncoded(std::string_view value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= 'a' && byte <= 'z') || c == '-' || c == '_' || c == '.' ||
                           c == '~';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

std::int64_t hash33(std::string_view text) {
    // Wrapping arithmetic keeps the low 31 bits exactly as the unbounded sum has them.
    std::uint64_t h = 0;
    for (const char c : text)
        h += (h << 5) + static_cast<unsigned char>(c);
    return static_cast<std::int64_t>(h & 0x7fffffff);
}

std::string qrShowUrl(const ServiceEndpoints& endpoints, double random) {
    char t[32];
    // Sixteen fixed decimals: 0.5 gives t=0.5000000000000000.
    std::snprintf(t, sizeof t, "%.16f", random);
    return origin(endpoints, kLoginHost) + kQrShowPath + "?" + kQrShowQuery + "&t=" + t +
           kQrShowQueryTail;
}

std::string qrPollUrl(const ServiceEndpoints& endpoints, std::int64_t qrToken,
                      std::int64_t msSinceShown) {
    // The token and the milliseconds since the code was shown go in as plain decimals between the
    // fixed query pieces.
    return origin(endpoints, kLoginHost) + kQrPollPath + "?" + kQrPollQueryHead +
           "&ptqrtoken=" + std::to_string(qrToken) + kQrPollQueryMiddle +
           std::to_string(msSinceShown) + kQrPollQueryTail;
}

std::string albumPageUrl(const ServiceEndpoints& endpoints, const ListCaller& caller,
                         std::string_view account, std::size_t pageStart, std::size_t pageNum,
                         std::string_view randomDigits) {
    // The account numbers are percent-encoded, while the token, the page numbers and randomDigits
    // go in as given.
    return origin(endpoints, kAlbumListHost) + kAlbumListPath +
           "?g_tk=" + std::to_string(caller.token) + "&callback=" + kListCallback +
           "&t=" + std::string(randomDigits) + "&hostUin=" + queryEncoded(account) +
           "&uin=" + queryEncoded(caller.ownAccount) + kAlbumListFixed +
           "&pageStart=" + std::to_string(pageStart) + "&pageNum=" + std::to_string(pageNum);
}

std::string photoPageUrl(const ServiceEndpoints& endpoints, const ListCaller& caller,
                         std::string_view account, std::string_view albumId, std::size_t pageStart,
                         std::size_t pageNum, std::string_view randomDigits) {
    return origin(endpoints, kPhotoListPageHost) + kPhotoListPagePath +
           "?g_tk=" + std::to_string(caller.token) + "&callback=" + kListCallback +
           "&t=" + std::string(randomDigits) + kPhotoListFixedHead +
           "&hostUin=" + queryEncoded(account) + "&topicId=" + queryEncoded(albumId) +
           kPhotoListFixedMiddle + "&uin=" + queryEncoded(caller.ownAccount) +
           "&pageStart=" + std::to_string(pageStart) + "&pageNum=" + std::to_string(pageNum) +
           kPhotoListFixedTail;
}

std::string photoListPage(const ServiceEndpoints& endpoints) {
    return origin(endpoints, kPhotoListPageHost) + kPhotoListPagePath;
}

}  // namespace qzone
