#include "platform/inet_cookie_store.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/curl_common.h"
#include "platform/inet.h"

namespace platform::inet {
namespace {

using http::curl::lowerCase;
using http::curl::trimBlanks;

struct ShareDeleter {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};

// Stands for the system cookie store: one libcurl share holding cookies, used by every thread.
// It lives until the process ends; if an abandoned request still uses it then, libcurl refuses
// the clean-up and the memory goes with the process.
class CookieStore {
  public:
    static CURLSH* share() {
        static CookieStore store;
        return store.share_.get();
    }

  private:
    CookieStore() : share_(curl_share_init()) {
        if (!share_)
            return;
        curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &CookieStore::lock);
        curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &CookieStore::unlock);
        curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }

    // No exception may leave a libcurl callback; std::mutex throws only when misused.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) noexcept {
        static_cast<CookieStore*>(self)->mutexFor(data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) noexcept {
        static_cast<CookieStore*>(self)->mutexFor(data).unlock();
    }
    std::mutex& mutexFor(curl_lock_data data) {
        auto index = static_cast<std::size_t>(data);
        return mutexes_[index < mutexes_.size() ? index : 0];
    }

    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
    std::unique_ptr<CURLSH, ShareDeleter> share_;
};

struct CookieUrl {
    std::string host;  // lower case, without port
    std::string defaultPath;
};

CookieUrl cookieUrl(std::string_view url) {
    std::size_t scheme = url.find("://");
    if (scheme != std::string_view::npos)
        url.remove_prefix(scheme + 3);
    std::size_t authorityEnd = url.find_first_of("/?#");
    std::string_view authority = url.substr(0, authorityEnd);
    if (authority.empty())
        return {};
    std::string_view path = authorityEnd == std::string_view::npos || url[authorityEnd] != '/'
                                ? std::string_view()
                                : url.substr(authorityEnd);
    path = path.substr(0, path.find_first_of("?#"));
    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (authority.empty())
        return {};
    std::size_t colon = authority.front() == '[' ? authority.find("]:") : authority.rfind(':');
    if (colon != std::string_view::npos)
        authority = authority.substr(0, authority.front() == '[' ? colon + 1 : colon);
    // The default path of a cookie is the directory of the URL's path.
    std::size_t lastSlash = path.rfind('/');
    std::string_view directory = lastSlash == 0 || lastSlash == std::string_view::npos
                                     ? std::string_view("/")
                                     : path.substr(0, lastSlash);
    return {lowerCase(authority), std::string(directory)};
}

bool isIpAddress(const std::string& host) {
    return host.front() == '[' || std::all_of(host.begin(), host.end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
           });
}

// A cookie may name the request's host or a parent domain of it, never another site's, and
// never a bare top-level name such as "com".
bool domainFitsHost(const std::string& domain, const std::string& host) {
    if (domain == host)
        return true;
    return domain.find('.') != std::string::npos && !isIpAddress(host) &&
           host.size() > domain.size() && host.ends_with("." + domain);
}

bool hasControlBytes(std::string_view s) {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return c == '\t' || c == '\r' || c == '\n' || c == '\0'; });
}

// The cookie "name=data" (data: the value, then attributes after ";") as a line of the
// Netscape cookie file format, which the store takes as it stands. std::nullopt when the
// cookie cannot be stored.
std::optional<std::string> cookieFileLine(const CookieUrl& url, std::string_view name,
                                          std::string_view data) {
    std::size_t valueEnd = data.find(';');
    std::string_view value = trimBlanks(data.substr(0, valueEnd));
    std::string_view attributes =
        valueEnd == std::string_view::npos ? std::string_view() : data.substr(valueEnd + 1);
    name = trimBlanks(name);
    if (name.empty()) {
        // A nameless call carries the whole "name=value" in the data, as a Set-Cookie line.
        std::size_t equals = value.find('=');
        if (equals == std::string_view::npos)
            return std::nullopt;
        name = trimBlanks(value.substr(0, equals));
        value = trimBlanks(value.substr(equals + 1));
    }
    if (name.empty() || name.find('=') != std::string_view::npos || hasControlBytes(name) ||
        hasControlBytes(value) || url.host.empty())
        return std::nullopt;

    std::string domain = url.host;
    bool includeSubdomains = false;
    std::string path = url.defaultPath;
    bool secure = false;
    std::optional<long long> expires;
    std::optional<long long> maxAge;
    while (!attributes.empty()) {
        std::size_t end = attributes.find(';');
        std::string_view attribute = attributes.substr(0, end);
        attributes.remove_prefix(end == std::string_view::npos ? attributes.size() : end + 1);
        std::size_t equals = attribute.find('=');
        std::string key = lowerCase(trimBlanks(attribute.substr(0, equals)));
        std::string_view argument = equals == std::string_view::npos
                                        ? std::string_view()
                                        : trimBlanks(attribute.substr(equals + 1));
        if (key == "domain" && !argument.empty()) {
            std::string wanted = lowerCase(argument);
            if (wanted.front() == '.')
                wanted.erase(0, 1);
            if (!domainFitsHost(wanted, url.host))
                return std::nullopt;
            domain = wanted;
            includeSubdomains = true;
        } else if (key == "path" && !argument.empty() && argument.front() == '/' &&
                   !hasControlBytes(argument)) {
            path = argument;
        } else if (key == "secure") {
            secure = true;
        } else if (key == "max-age") {
            maxAge = std::strtoll(std::string(argument).c_str(), nullptr, 10);
        } else if (key == "expires") {
            time_t when = curl_getdate(std::string(argument).c_str(), nullptr);
            if (when != -1)
                expires = when;
        }
    }
    // 0 marks a session cookie in the file format; a past time deletes the cookie.
    long long expiry = 0;
    long long now = static_cast<long long>(std::time(nullptr));
    if (maxAge)
        // A lifetime beyond the range of a time stops at its end instead of wrapping into the
        // past (which would delete the cookie at once).
        expiry = *maxAge <= 0 ? 1
                 : *maxAge > std::numeric_limits<long long>::max() - now
                     ? std::numeric_limits<long long>::max()
                     : now + *maxAge;
    else if (expires)
        expiry = *expires <= 0 ? 1 : *expires;

    std::string line = domain;
    line += includeSubdomains ? "\tTRUE\t" : "\tFALSE\t";
    line += path;
    line += secure ? "\tTRUE\t" : "\tFALSE\t";
    line += std::to_string(expiry);
    line += '\t';
    line += name;
    line += '\t';
    line += value;
    return line;
}

}  // namespace

CURLSH* cookieShare() {
    return CookieStore::share();
}

bool setCookie(std::string_view url, std::string_view name, std::string_view data) {
    CookieUrl target = cookieUrl(url);
    if (target.host.empty())
        return false;
    std::optional<std::string> line = cookieFileLine(target, name, data);
    if (!line)
        return false;
    CURLSH* share = cookieShare();
    http::curl::EasyHandle easy(curl_easy_init());
    if (share == nullptr || !easy)
        return false;
    curl_easy_setopt(easy.get(), CURLOPT_SHARE, share);
    return curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, line->c_str()) == CURLE_OK;
}

}  // namespace platform::inet
