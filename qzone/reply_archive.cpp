/*
 * Turns each request and reply of the service seam into a text record with its secrets blanked,
 * and writes it to a numbered file. Secret query values, every cookie value in Cookie and
 * Set-Cookie lines, and every cookie value save() has already seen are replaced by kBlanked.
 * archived() wraps a fetch so that save() runs after every call. The mutex guards the secret set
 * and the file counter, which all calls share.
 */
#include "qzone/reply_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace qzone {
namespace {

// Query member names whose values are blanked; the match is exact and case-sensitive.
constexpr std::array<std::string_view, 6> kSecretQuery{"g_tk",   "ptqrtoken", "qrsig",
                                                       "ptsigx", "p_skey",    "skey"};
// Bodies are written as text; an image says only what it is.
constexpr std::string_view kPngSignature{"\x89PNG", 4};

bool secretName(std::string_view name) {
    for (std::string_view secret : kSecretQuery)
        if (name == secret)
            return true;
    return false;
}

// Blanks the value of every secret member of an "a=1&b=2" run in `text`, from `from` on.
std::string blankQueryValues(std::string text, std::size_t from) {
    // Walks one member at a time, each ending at '&', '#' or the end of the text; from 0,
    // "a=1&qrsig=xyz&b=2" becomes "a=1&qrsig=(blanked)&b=2".
    std::size_t at = from;
    while (at < text.size()) {
        const std::size_t end = text.find_first_of("&#", at);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        const std::size_t equals = text.find('=', at);
        if (equals != std::string::npos && equals < stop &&
            secretName(std::string_view(text).substr(at, equals - at))) {
            text.replace(equals + 1, stop - equals - 1, kBlanked);
            // The replacement shifts the text, so the next member starts just past the new value
            // and its separator.
            at = equals + 1 + std::string_view(kBlanked).size() + 1;
        } else {
            at = stop + 1;
        }
    }
    return text;
}

}  // namespace

std::string blankedUrl(std::string_view url) {
    const std::size_t query = url.find('?');
    if (query == std::string_view::npos)
        return std::string(url);
    return blankQueryValues(std::string(url), query + 1);
}

// Only the first name=value before any ';' is blanked, and attributes such as Path or Expires
// stay; a line whose first '=' falls after a ';' is kept unchanged.
std::string blankedSetCookie(std::string_view line) {
    const std::size_t equals = line.find('=');
    const std::size_t semicolon = line.find(';');
    if (equals == std::string_view::npos || equals > semicolon)
        return std::string(line);
    std::string out(line.substr(0, equals + 1));
    out += kBlanked;
    if (semicolon != std::string_view::npos)
        out += line.substr(semicolon);
    return out;
}

std::string blankedCookieHeader(std::string_view header) {
    std::string out;
    // Splits on ';', drops leading spaces and keeps each name only: "a=1; b=2" becomes
    // "a=(blanked); b=(blanked)", and a pair without '=' keeps its whole text as the name.
    while (!header.empty()) {
        const std::size_t end = header.find(';');
        std::string_view pair = header.substr(0, end);
        while (!pair.empty() && pair.front() == ' ')
            pair.remove_prefix(1);
        if (!out.empty())
            out += "; ";
        out += pair.substr(0, pair.find('='));
        out += '=';
        out += kBlanked;
        header.remove_prefix(end == std::string_view::npos ? header.size() : end + 1);
    }
    return out;
}

ReplyArchive::ReplyArchive(std::string folder) : folder_(std::move(folder)) {
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
}

void ReplyArchive::addSecret(const std::string& value) {
    // Very short values would blank ordinary text; such a value is no secret worth the name.
    if (value.size() < 4)
        return;
    std::lock_guard lock(mutex_);
    secrets_.insert(value);
}

std::string ReplyArchive::blanked(std::string text) const {
    std::lock_guard lock(mutex_);
    // The search resumes after the inserted marker, so each occurrence is replaced once and the
    // marker is never searched again.
    for (const std::string& secret : secrets_)
        for (std::size_t at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + std::string_view(kBlanked).size()))
            text.replace(at, secret.size(), kBlanked);
    return text;
}

std::string ReplyArchive::record(const ServiceRequest& request,
                                 const platform::Result<ServiceReply>& reply) const {
    std::string out = "GET " + blankedUrl(request.url) + "\n";
    const std::string cookies =
        request.cookies.headerFor(request.url, static_cast<std::int64_t>(std::time(nullptr)));
    if (!cookies.empty())
        out += "Cookie: " + blankedCookieHeader(cookies) + "\n";
    if (!reply) {
        out += "\nno reply: " + reply.error().text + "\n";
        return blanked(std::move(out));
    }
    out += "\nstatus " + std::to_string(reply.value().status) + "\n";
    for (const std::string& line : reply.value().setCookies)
        out += "Set-Cookie: " + blankedSetCookie(line) + "\n";
    if (!reply.value().location.empty())
        out += "Location: " + blankedUrl(reply.value().location) + "\n";
    const std::string& body = reply.value().body;
    // A body that starts with the PNG signature is recorded by its size alone; any other body has
    // its secret query values blanked as text.
    if (body.substr(0, kPngSignature.size()) == kPngSignature)
        out += "\n(a PNG image of " + std::to_string(body.size()) + " bytes)\n";
    else
        out += "\n" + blankQueryValues(body, 0) + "\n";
    return blanked(std::move(out));
}

void ReplyArchive::save(std::string_view kind, const ServiceRequest& request,
                        const platform::Result<ServiceReply>& reply) {
    // Each received cookie value becomes a secret before the record is built, so this reply's own
    // body is blanked of it too; addSecret drops values shorter than four bytes.
    if (reply)
        for (const std::string& line : reply.value().setCookies) {
            const std::size_t equals = line.find('=');
            if (equals != std::string::npos)
                addSecret(line.substr(equals + 1, line.find(';') - equals - 1));
        }
    const std::string text = record(request, reply);
    int number = 0;
    {
        std::lock_guard lock(mutex_);
        // The number is taken under the lock, so concurrent saves get distinct numbers; the fifth
        // save of kind "poll" writes 005-poll.txt.
        number = ++count_;
    }
    char name[32];
    std::snprintf(name, sizeof name, "%03d-", number);
    const std::string path = folder_ + "/" + name + std::string(kind) + ".txt";
    // With O_EXCL and O_NOFOLLOW the open fails on an existing file or a symlink, and mode 0600
    // makes the file readable by its owner only; when the open fails, the record is dropped
    // without a word.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

ServiceFetch archived(ServiceFetch fetch, ReplyArchive* archive, std::string kind) {
    if (archive == nullptr)
        return fetch;
    return [fetch = std::move(fetch), archive, kind = std::move(kind)](const ServiceRequest& r) {
        platform::Result<ServiceReply> reply = fetch(r);
        archive->save(kind, r, reply);
        return reply;
    };
}

}  // namespace qzone
