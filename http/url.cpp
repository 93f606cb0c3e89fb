/*
 * Parses URLs through libcurl's URL API and matches hosts against cookie domains. parseUrl encodes
 * the text, hands it to a CURLU handle that UrlDeleter frees, and reads each part through part();
 * any refusal returns std::nullopt. isPlainHost gates the host that parseUrl keeps, and hostUnder
 * compares lower-cased names by their dot-separated suffix.
 */
#include "http/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

#include "http/curl_common.h"

namespace http {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct PartText {
    char* text = nullptr;
    ~PartText() { curl_free(text); }
};

// The part, "" when the URL has none.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
    // PartText frees the text that libcurl allocated on every return path, including when building
    // the string throws.
    PartText out;
    const CURLUcode code = curl_url_get(url, which, &out.text, flags);
    // Any error code, a part the URL lacks included, gives std::nullopt, which callers read as
    // absent.
    if (code != CURLUE_OK)
        return std::nullopt;
    return std::string(out.text);
}

}  // namespace

bool isPlainHost(std::string_view host) {
    if (host.empty())
        return false;
    if (host.front() == '[')
        return host.size() > 2 && host.back() == ']' &&
               std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
                   // "[::1]" passes; "[]" fails the size check, since brackets alone hold no
                   // address.
                   return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
               });
    return std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
    });
}

std::optional<Url> parseUrl(std::string_view text) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle)
        return std::nullopt;
    Url url;
    url.text = curl::encodeRequestTarget(text);
    // CURLU_PATH_AS_IS keeps "." and ".." segments, so the path stays as written.
    if (curl_url_set(handle.get(), CURLUPART_URL, url.text.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK)
        return std::nullopt;
    const std::optional<std::string> scheme = part(handle.get(), CURLUPART_SCHEME);
    if (!scheme || (*scheme != "http" && *scheme != "https"))
        return std::nullopt;
    // The scheme must be written out (libcurl would guess one for "example.com/x"), and the
    // host must follow it (libcurl reads "http:///x" as the host "x").
    if (!curl::startsWithIgnoreCase(url.text, *scheme + "://") ||
        url.text.size() == scheme->size() + 3 || url.text[scheme->size() + 3] == '/')
        return std::nullopt;
    if (part(handle.get(), CURLUPART_USER) || part(handle.get(), CURLUPART_PASSWORD) ||
        part(handle.get(), CURLUPART_OPTIONS))
        return std::nullopt;
    const std::optional<std::string> host = part(handle.get(), CURLUPART_HOST);
    const std::optional<std::string> port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!host || host->empty() || !isPlainHost(*host) || !port)
        return std::nullopt;
    url.secure = *scheme == "https";
    url.host = curl::lowerCase(*host);
    // A port text that does not fit an int fails from_chars, and the URL is refused.
    if (std::from_chars(port->data(), port->data() + port->size(), url.port).ec != std::errc())
        return std::nullopt;
    url.path = part(handle.get(), CURLUPART_PATH).value_or("/");
    if (url.path.empty())
        url.path = "/";
    url.target = url.path;
    if (const std::optional<std::string> query = part(handle.get(), CURLUPART_QUERY))
        url.target += "?" + *query;
    return url;
}

bool hostUnder(std::string_view host, const std::vector<std::string>& domains) {
    const std::string name = curl::lowerCase(host);
    // A name with a trailing dot, such as "qq.com.", matches no domain.
    if (name.empty() || name.back() == '.')
        return false;
    // An address is only ever itself: "1.0.0.127" is no name under "0.127".
    const bool address =
        name.front() == '[' || name.find_first_not_of("0123456789.") == std::string::npos;
    for (const std::string& entry : domains) {
        const std::string domain = curl::lowerCase(entry);
        if (domain.empty())
            continue;
        if (name == domain)
            return true;
        // "a.qq.com" under "qq.com": 8 > 6, the suffix matches, and index 8-6-1=1 holds a '.'. For
        // "evilqq.com", index 3 holds 'l', so it does not match.
        if (!address && name.size() > domain.size() && name.ends_with(domain) &&
            name[name.size() - domain.size() - 1] == '.')
            return true;
    }
    return false;
}

}  // namespace http
