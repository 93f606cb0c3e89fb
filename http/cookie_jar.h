// A user's cookies in the Netscape cookies.txt format (what browser extensions export, libcurl's
// own cookie files, "#HttpOnly_" lines included), read by libcurl's own parser, and the Cookie
// header a request to a given URL carries: the cookies whose domain, path, secure flag and
// expiry match it. Values are kept for the requests only; nothing here prints them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http {

struct Url;

struct Cookie {
    std::string domain;  // without a leading "."
    bool includeSubdomains = false;
    std::string path = "/";
    bool secure = false;
    std::int64_t expires = 0;  // seconds since the epoch; 0: a session cookie
    std::string name;
    std::string value;
};

class CookieJar {
  public:
    CookieJar() = default;
    explicit CookieJar(std::vector<Cookie> cookies) : cookies_(std::move(cookies)) {}

    // "name=value; name2=value2" for a request to `url` ("http[s]://host[:port]/path?query") at
    // `now` (seconds since the epoch); "" when no cookie goes with it.
    // The URL is read by parseUrl (http/url.h); one it refuses gets no cookie.
    std::string headerFor(std::string_view url, std::int64_t now) const;
    std::string headerFor(const Url& url, std::int64_t now) const;
    // The value of the first cookie of that name, whatever its domain.
    std::optional<std::string> value(std::string_view name) const;
    std::size_t size() const { return cookies_.size(); }

  private:
    std::vector<Cookie> cookies_;
};

struct CookieJarLoad {
    std::optional<CookieJar> jar;
    std::string error;              // when no jar: one line naming the file and why
    bool readableByOthers = false;  // the file's mode lets other users read it
    // Cookies of the file whose expiry has passed (libcurl leaves them out of the jar), their
    // values blanked: so that a front end can say a login expired rather than that none is
    // there.
    std::vector<Cookie> expired;
};

// Reads a cookies.txt file with libcurl's parser.
CookieJarLoad loadCookieFile(const std::string& path);

// The cookies of libcurl's cookie-list lines (domain, subdomains flag, path, secure flag,
// expiry, name, value, separated by tabs; "#HttpOnly_" before the domain); other lines are
// left out.
std::vector<Cookie> cookiesFromLines(const std::vector<std::string>& lines);

}  // namespace http
