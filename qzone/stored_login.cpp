/*
 * Keeps a login between runs as one JSON document. storedLoginJson and parseStoredLogin turn a
 * StoredLogin into text and back, and readStoredLogin reads at most about kMaxStoredLoginBytes
 * from the file before parsing. writeStoredLogin makes the folder, then writes a fresh temporary
 * file beside the target, syncs it and renames it over the old one, so a reader sees either the
 * old document or the new one. Parsing drops a cookie that would not fit into a header, but a
 * missing or non-numeric account or a missing cookie array makes the whole file damaged.
 * serviceLoginOf turns the stored cookies into what the list requests need.
 */
#include "qzone/stored_login.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

namespace qzone {
namespace {

using Json = nlohmann::json;

// Written as the "format" member; parseStoredLogin does not read it back.
constexpr int kFormat = 1;

// Must be called right after the failing call, before anything else can change errno.
std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Returns the path up to its last slash: "a/b/c.json" gives "a/b", "/login.json" gives "/", and a
// bare "login.json" gives ".".
std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The folder and any missing parents; the last one only its owner may enter.
std::optional<std::string> makeFolder(const std::string& folder) {
    // A folder that already exists is kept with whatever mode it has; an existing non-folder is an
    // error.
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode) ? std::nullopt
                                     : std::optional<std::string>(folder + " is not a folder");
    const std::string parent = parentOf(folder);
    // Recursion stops at the first parent that exists, and at "/" or "." because parentOf returns
    // those unchanged.
    if (parent != folder && ::stat(parent.c_str(), &info) != 0)
        if (std::optional<std::string> problem = makeFolder(parent))
            return problem;
    // EEXIST is accepted because another process may create the folder between the stat and this
    // mkdir.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return systemError("cannot create " + folder);
    return std::nullopt;
}

// Loops because write may take fewer bytes than asked. An interrupted call is retried, and a
// failed write or a zero-byte write gives false.
bool writeAll(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// An absent or non-string member reads as "". A numeric account, for example, therefore becomes ""
// and is rejected.
std::string stringMember(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

// XDG_CONFIG_HOME is used only when it is an absolute path. A relative or empty value falls back
// to HOME, and with HOME unset the base becomes ./.config.
std::string defaultLoginPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : ".") + "/.config";
    }
    return base + "/qzone-album/login.json";
}

// Every cookie keeps all seven fields, so parseStoredLogin can rebuild it.
std::string storedLoginJson(const StoredLogin& login) {
    Json cookies = Json::array();
    for (const http::Cookie& cookie : login.cookies)
        cookies.push_back({{"domain", cookie.domain},
                           {"includeSubdomains", cookie.includeSubdomains},
                           {"path", cookie.path},
                           {"secure", cookie.secure},
                           {"expires", cookie.expires},
                           {"name", cookie.name},
                           {"value", cookie.value}});
    const Json document{{"format", kFormat},
                        {"account", login.account},
                        {"nickname", login.nickname},
                        {"cookies", std::move(cookies)}};
    // The replace handler substitutes invalid UTF-8 instead of throwing, so a cookie value that is
    // not valid UTF-8 cannot abort the write.
    return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<StoredLogin> parseStoredLogin(std::string_view text) {
    // Checked before parsing, so oversized text never reaches the parser.
    if (text.size() > kMaxStoredLoginBytes)
        return std::nullopt;
    // Parsing without exceptions yields a discarded value on malformed text. That value is not an
    // object, so the result is std::nullopt.
    const Json document = Json::parse(text, nullptr, false);
    if (!document.is_object())
        return std::nullopt;
    StoredLogin login;
    login.account = stringMember(document, "account");
    login.nickname = stringMember(document, "nickname");
    // The account must be one or more ASCII digits: "10001" passes, while "" and "1000a" reject
    // the whole file.
    if (login.account.empty() || login.account.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const auto cookies = document.find("cookies");
    if (cookies == document.end() || !cookies->is_array())
        return std::nullopt;
    // An entry that is not an object, or that fails the checks below, is skipped. The login is
    // still returned, possibly with no cookies at all.
    for (const Json& entry : *cookies) {
        if (!entry.is_object())
            continue;
        http::Cookie cookie;
        cookie.domain = stringMember(entry, "domain");
        cookie.path = stringMember(entry, "path");
        cookie.name = stringMember(entry, "name");
        cookie.value = stringMember(entry, "value");
        const auto flag = [&](const char* name) {
            const auto it = entry.find(name);
            return it != entry.end() && it->is_boolean() && it->get<bool>();
        };
        cookie.includeSubdomains = flag("includeSubdomains");
        cookie.secure = flag("secure");
        const auto expires = entry.find("expires");
        // A missing or non-integer expiry leaves expires at the Cookie's own initial value.
        if (expires != entry.end() && expires->is_number_integer())
            cookie.expires = expires->get<std::int64_t>();
        // A value or name with a control character, a ';' or a ',' could not go into a header.
        const auto headerSafe = [](const std::string& part) {
            return std::none_of(part.begin(), part.end(), [](char c) {
                return static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ';' || c == ',';
            });
        };
        // Domain, name and path are required, and the path must start with '/'. A name with '=' is
        // refused because '=' separates name from value in a cookie header.
        if (cookie.domain.empty() || cookie.name.empty() || cookie.path.empty() ||
            cookie.path.front() != '/' || !headerSafe(cookie.name) || !headerSafe(cookie.value) ||
            !headerSafe(cookie.domain) || cookie.name.find('=') != std::string::npos)
            continue;
        login.cookies.push_back(std::move(cookie));
    }
    return login;
}

platform::Result<StoredLogin> readStoredLogin(const std::string& path) {
    // O_NOFOLLOW makes a symbolic link at the path fail to open instead of being followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // A missing file gives empty text, which callers take as no login stored; every other
        // failure carries a reason.
        if (errno == ENOENT)
            return platform::Error{platform::ErrorKind::failed, ""};
        return platform::Error{platform::ErrorKind::failed, systemError("cannot read " + path)};
    }
    std::string text;
    char buffer[16384];
    bool tooLarge = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Stops as soon as the text passes the limit, so at most one buffer (16384 bytes) beyond
        // kMaxStoredLoginBytes is ever held.
        if (text.size() > kMaxStoredLoginBytes) {
            tooLarge = true;
            break;
        }
    }
    ::close(fd);
    // A file that is too large and one that does not parse both end as the same damaged-file
    // message.
    std::optional<StoredLogin> login = tooLarge ? std::nullopt : parseStoredLogin(text);
    if (!login)
        return platform::Error{platform::ErrorKind::failed,
                               "the stored login " + path + " is damaged; log in again"};
    return std::move(*login);
}

std::optional<std::string> writeStoredLogin(const std::string& path, const StoredLogin& login) {
    const std::string folder = parentOf(path);
    if (std::optional<std::string> problem = makeFolder(folder))
        return problem;
    // A folder made earlier by something else may let others in: the login's folder is ours.
    struct stat info {};
    // lstat keeps a symbolic link in place of the folder from being changed. Only a folder owned
    // by this user with any group or other bits (077) set is tightened, and a chmod failure is
    // ignored.
    if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::geteuid() && (info.st_mode & 077) != 0)
        ::chmod(folder.c_str(), 0700);
    // The temporary file sits in the same folder as the target, so rename can replace the target
    // in one step.
    const std::string temporary = path + ".tmp";
    // A leftover of a killed run is ours to replace.
    ::unlink(temporary.c_str());
    // O_EXCL with O_NOFOLLOW refuses anything that appeared at the temporary name after the
    // unlink.
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return systemError("cannot write " + temporary);
    // The contents are synced before the rename, so the name never points at a file whose data is
    // not yet on disk.
    const bool written = writeAll(fd, storedLoginJson(login)) && ::fsync(fd) == 0;
    // Saved before close, which may change errno, so a write or fsync failure is reported with its
    // own cause.
    const int savedErrno = errno;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        errno = written ? errno : savedErrno;
        const std::string problem = systemError("cannot write " + path);
        ::unlink(temporary.c_str());
        return problem;
    }
    // Syncing the folder makes the rename itself durable. A failure here is not reported, because
    // the file is already in place.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return std::nullopt;
}

bool forgetStoredLogin(const std::string& path) {
    // A file that is already gone counts as success, so forgetting twice is not an error.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

// The account comes from the stored record and overwrites whatever loginFromCookies put there.
std::optional<ServiceLogin> serviceLoginOf(const StoredLogin& login) {
    std::optional<ServiceLogin> service = loginFromCookies(http::CookieJar(login.cookies));
    if (!service)
        return std::nullopt;
    service->account = login.account;
    return service;
}

}  // namespace qzone
