/*
 * Turns a cookies.txt file into a CookieJar. loadCookieFile checks the path with stat and a trial
 * open, then has libcurl load the file and return its cookie list. cookiesFromLines keeps only
 * well-formed, printable entries from that list. The same file is then read again to collect the
 * cookies libcurl dropped as expired. headerFor matches each kept cookie against a parsed URL and
 * joins the matches in jar order.
 */
#include "http/cookie_jar.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include "http/curl_common.h"
#include "http/url.h"

namespace http {
namespace {

// Splits at every tab and keeps empty fields, so "a\t\tb" gives three fields and a line without a
// tab gives one.
std::vector<std::string_view> fieldsOf(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos)
            return fields;
        line.remove_prefix(tab + 1);
    }
}

// Only the cookie's domain is lower-cased; the host is compared as given. A subdomain matches only
// at a dot: "example.com" matches "a.example.com" but not "badexample.com".
bool domainMatches(const Cookie& cookie, const std::string& host) {
    const std::string domain = curl::lowerCase(cookie.domain);
    if (host == domain)
        return true;
    return cookie.includeSubdomains && host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

// RFC 6265: the cookie's path is the request's path or a folder of it.
bool pathMatches(const std::string& cookiePath, const std::string& path) {
    // Cookie path "/a" matches "/a" and "/a/b" but not "/ab"; "/a/" matches "/a/b" through its
    // trailing slash.
    if (!path.starts_with(cookiePath))
        return false;
    return path.size() == cookiePath.size() || cookiePath.ends_with('/') ||
           path[cookiePath.size()] == '/';
}

struct EasyCookieList {
    curl_slist* list = nullptr;
    ~EasyCookieList() { curl_slist_free_all(list); }
};

}  // namespace

std::string CookieJar::headerFor(std::string_view url, std::int64_t now) const {
    const std::optional<Url> parts = parseUrl(url);
    return parts ? headerFor(*parts, now) : "";
}

std::string CookieJar::headerFor(const Url& url, std::int64_t now) const {
    std::string header;
    // An expiry of 0 never lapses, and a cookie whose expiry equals now is already left out.
    for (const Cookie& cookie : cookies_) {
        if (!domainMatches(cookie, url.host) || !pathMatches(cookie.path, url.path) ||
            (cookie.secure && !url.secure) || (cookie.expires != 0 && cookie.expires <= now))
            continue;
        if (!header.empty())
            header += "; ";
        header += cookie.name + "=" + cookie.value;
    }
    return header;
}

std::optional<std::string> CookieJar::value(std::string_view name) const {
    for (const Cookie& cookie : cookies_)
        if (cookie.name == name)
            return cookie.value;
    return std::nullopt;
}

std::vector<Cookie> cookiesFromLines(const std::vector<std::string>& lines) {
    std::vector<Cookie> cookies;
    for (std::string_view line : lines) {
        // Removing the 10-byte prefix lets an HttpOnly line be read like any other. A line
        // starting with any other "#" is dropped by the check below.
        if (line.starts_with("#HttpOnly_"))
            line.remove_prefix(10);
        const std::vector<std::string_view> fields = fieldsOf(line);
        // Exactly seven fields and a non-empty name are needed, so a tab inside a value makes the
        // line too long and it is skipped.
        if (fields.size() != 7 || fields[0].empty() || fields[0].front() == '#' ||
            fields[5].empty())
            continue;
        Cookie cookie;
        std::string_view domain = fields[0];
        // Only one dot is removed, so a lone "." leaves an empty domain, which the check below
        // rejects.
        if (domain.front() == '.')
            domain.remove_prefix(1);
        // Only printable bytes go into a header line.
        const auto printable = [](std::string_view text) {
            for (const char c : text)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ';')
                    return false;
            return true;
        };
        if (domain.empty() || !printable(fields[5]) || !printable(fields[6]))
            continue;
        cookie.domain = std::string(domain);
        // Flags count as set only for "TRUE" in any letter case.
        cookie.includeSubdomains = curl::equalsIgnoreCase(fields[1], "TRUE");
        cookie.path = fields[2].empty() ? "/" : std::string(fields[2]);
        cookie.secure = curl::equalsIgnoreCase(fields[3], "TRUE");
        // strtoll gives 0 for an expiry that is not a number, which makes the cookie a session
        // cookie.
        cookie.expires = std::strtoll(std::string(fields[4]).c_str(), nullptr, 10);
        cookie.name = std::string(fields[5]);
        cookie.value = std::string(fields[6]);
        cookies.push_back(std::move(cookie));
    }
    return cookies;
}

namespace {

// The cookies of the file at `path` whose expiry lies in the past, values blanked; the file is
// read up to a cookie file's sensible size.
std::vector<Cookie> expiredCookies(const std::string& path) {
    constexpr std::size_t kMaxLines = 100000;
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; lines.size() < kMaxLines && std::getline(file, line);) {
        // Without this cut, a file with CRLF line endings would leave "\r" on each value, and the
        // printable check would drop every cookie.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
    }
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    std::vector<Cookie> expired;
    for (Cookie& cookie : cookiesFromLines(lines)) {
        // Only a non-zero expiry at or before now counts as expired; session cookies never do.
        if (cookie.expires == 0 || cookie.expires > now)
            continue;
        cookie.value.clear();
        expired.push_back(std::move(cookie));
    }
    return expired;
}

}  // namespace

CookieJarLoad loadCookieFile(const std::string& path) {
    CookieJarLoad load;
    struct stat info {};
    // The stat and the trial open name the failure (a missing file, a directory, no permission),
    // because libcurl's cookie loading skips a file it cannot read without reporting it.
    if (::stat(path.c_str(), &info) != 0) {
        load.error = "cannot read the cookie file " + path + ": " + std::strerror(errno);
        return load;
    }
    if (!S_ISREG(info.st_mode)) {
        load.error = "cannot read the cookie file " + path + ": not a file";
        return load;
    }
    if (FILE* probe = std::fopen(path.c_str(), "r"); probe != nullptr) {
        std::fclose(probe);
    } else {
        load.error = "cannot read the cookie file " + path + ": " + std::strerror(errno);
        return load;
    }
    load.readableByOthers = (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
    curl::EasyHandle easy(curl_easy_init());
    if (!easy) {
        load.error = "cannot read the cookie file " + path + ": libcurl could not start";
        return load;
    }
    // Setting the file only names it; "RELOAD" makes libcurl read it now, so the list is filled
    // without any transfer.
    curl_easy_setopt(easy.get(), CURLOPT_COOKIEFILE, path.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, "RELOAD");
    EasyCookieList list;
    // The returned list belongs to the caller; EasyCookieList frees it on every path out.
    curl_easy_getinfo(easy.get(), CURLINFO_COOKIELIST, &list.list);
    std::vector<std::string> lines;
    for (const curl_slist* item = list.list; item != nullptr; item = item->next)
        lines.emplace_back(item->data);
    load.jar = CookieJar(cookiesFromLines(lines));
    load.expired = expiredCookies(path);
    return load;
}

}  // namespace http
