// The owner's login as the album service reads it from a browser's cookies: the account the
// cookies belong to ("uin" without its leading "o" and zeros) and the request token g_tk, the
// service's public hash of the login key (p_skey, else skey). List requests made with a login
// carry both in place of the fixed "uin=0" and "g_tk=6827", and every request carries the
// cookies that match it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/cookie_jar.h"
#include "text/types.h"

namespace qzone {

// h = 5381; for each byte b of the key: h = h + (h << 5) + b; the result is h & 0x7fffffff.
std::int64_t loginToken(std::string_view key);

struct ServiceLogin {
    Text account;  // the logged-in account, digits
    std::int64_t token = 0;
    http::CookieJar cookies;
};

// The login that a cookie jar holds; std::nullopt when it holds no login key.
std::optional<ServiceLogin> loginFromCookies(http::CookieJar cookies);

// A list request URL of this program (album list or photo list) with the login's account and
// token in place of the fixed values.
Text withLogin(const Text& listUrl, const ServiceLogin& login);

}  // namespace qzone
