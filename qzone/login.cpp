/*
 * Derives the album login from browser cookies and splices its account and token into list URLs by
 * overwriting query values in place.
 */
#include "qzone/login.h"

namespace qzone {
namespace {

// Only a parameter preceded by '&' is matched, and only its first occurrence. "&uin=" does not
// match "&hostUin=", so the album owner in a photo URL is left alone. The value runs to the next
// '&' or to the end.
void replaceValue(Text& url, std::string_view name, const Text& value) {
    const std::string key = "&" + std::string(name) + "=";
    const std::size_t at = url.find(key);
    if (at == Text::npos)
        return;
    const std::size_t start = at + key.size();
    const std::size_t end = url.find('&', start);
    url.replace(start, end == Text::npos ? Text::npos : end - start, value);
}

}  // namespace

std::int64_t loginToken(std::string_view key) {
    // Wrapping arithmetic keeps the low 31 bits exactly as the unbounded sum has them.
    std::uint64_t h = 5381;
    for (const char c : key)
        h = h + (h << 5) + static_cast<unsigned char>(c);
    return static_cast<std::int64_t>(h & 0x7fffffff);
}

std::optional<ServiceLogin> loginFromCookies(http::CookieJar cookies) {
    std::optional<std::string> key = cookies.value("p_skey");
    // An empty p_skey counts as absent, so skey is tried next.
    if (!key || key->empty())
        key = cookies.value("skey");
    if (!key || key->empty())
        return std::nullopt;
    ServiceLogin login;
    login.token = loginToken(*key);
    std::string uin = cookies.value("uin").value_or("");
    if (!uin.empty() && (uin.front() == 'o' || uin.front() == 'O'))
        uin.erase(0, 1);
    uin.erase(0, uin.find_first_not_of('0'));
    for (const char c : uin)
        if (c < '0' || c > '9')
            return std::nullopt;
    // No uin cookie, or one made only of zeros, leaves the account "0".
    login.account = uin.empty() ? "0" : uin;
    login.cookies = std::move(cookies);
    return login;
}

Text withLogin(const Text& listUrl, const ServiceLogin& login) {
    Text url = listUrl;
    replaceValue(url, "uin", login.account);
    replaceValue(url, "g_tk", std::to_string(login.token));
    return url;
}

}  // namespace qzone
