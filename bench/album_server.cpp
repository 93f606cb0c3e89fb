// A small keep-alive HTTP/1.1 photo server for the link benchmarks: serves N photos of S bytes at
// /photo/<n>.jpg from one address, one thread per connection, and counts the connections and
// requests it sees, so that a run can show how many connections a client opened.
//
//   album_server --bind ADDRESS [--port PORT] --photos N --size BYTES [--log FILE]
//   album_server --bind ADDRESS [--port PORT] --account ACCOUNT --album ID:PHOTOS:BYTES...
//
// The second form is a whole account of the album service, for qzone-album itself: the storage
// route (naming this server as the album-list host), the album list, each album's photo list and
// the photos at /photo/<ID>/<n>.jpg, in the fake album service's reply shapes. The route and
// photo-list hosts reach it through QZONE_ALBUM_CONNECT_TO; the photo lists point straight at
// ADDRESS:PORT. Every reply, whatever it is, leaves in one write on a TCP_NODELAY connection.
//
// Port 0 (the default) lets the system pick one. Once listening, it prints "listening PORT" on
// standard output. SIGUSR1 prints "connections C requests R" for the time since the last report
// and starts counting afresh; SIGTERM or SIGINT ends it. --log writes one line per request,
// "MILLISECONDS CONNECTION TARGET", to show when each connection asked for what.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/fixtures/album_replies.h"
#include "tests/fixtures/sample_jpeg.h"

namespace {

constexpr std::size_t kMaxHeaderBlock = 64 * 1024;
constexpr char kAlbumName[] = "linkbench";

// The album name of every album of an account: "旅行" in GBK.
constexpr char kAccountAlbumName[] = "\xC2\xC3\xD0\xD0";

struct AlbumSpec {
    std::string id;
    int photos = 0;
    std::size_t size = 0;
};

struct Options {
    std::string address;
    int port = 0;
    int photos = 0;
    std::size_t size = 0;
    std::string log;
    std::string account;
    std::vector<AlbumSpec> albums;
};

std::atomic<long> connections{0};
std::atomic<long> requests{0};

// The request log, when one is asked for.
std::mutex logMutex;
std::FILE* requestLog = nullptr;
const auto started = std::chrono::steady_clock::now();

void logRequest(int connection, std::string_view target) {
    if (requestLog == nullptr)
        return;
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    const std::lock_guard<std::mutex> lock(logMutex);
    std::fprintf(requestLog, "%.1f %d %.*s\n", ms, connection, static_cast<int>(target.size()),
                 target.data());
    std::fflush(requestLog);
}

// The photos, made once before the server listens, so that no request waits for one.
std::vector<std::string> photos;

// An account's album, with its photos and its photo-list reply made before the first request.
struct Album {
    std::vector<std::string> photos;
    std::string photoList;
};
std::string account;
std::string albumList;
std::string route;
std::map<std::string, Album, std::less<>> albums;

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: album_server --bind ADDRESS [--port PORT] --photos N --size BYTES\n"
                 "       album_server --bind ADDRESS [--port PORT] --account ACCOUNT "
                 "--album ID:PHOTOS:BYTES...\n");
    std::exit(2);
}

// "ID:PHOTOS:BYTES"; the ID is ASCII without '/', '?', '&', '"' or ':'.
std::optional<AlbumSpec> parseAlbum(std::string_view value) {
    const std::size_t first = value.find(':');
    const std::size_t second = value.find(':', first == std::string_view::npos ? 0 : first + 1);
    if (first == 0 || first == std::string_view::npos || second == std::string_view::npos)
        return std::nullopt;
    AlbumSpec album{std::string(value.substr(0, first)), 0, 0};
    if (album.id.find_first_of("/?&\"") != std::string::npos)
        return std::nullopt;
    album.photos = std::atoi(std::string(value.substr(first + 1, second - first - 1)).c_str());
    album.size = std::strtoull(std::string(value.substr(second + 1)).c_str(), nullptr, 10);
    if (album.photos <= 0 || album.size == 0)
        return std::nullopt;
    return album;
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--bind")
            options.address = value;
        else if (name == "--port")
            options.port = std::atoi(value);
        else if (name == "--photos")
            options.photos = std::atoi(value);
        else if (name == "--size")
            options.size = std::strtoull(value, nullptr, 10);
        else if (name == "--log")
            options.log = value;
        else if (name == "--account")
            options.account = value;
        else if (name == "--album") {
            const std::optional<AlbumSpec> album = parseAlbum(value);
            if (!album)
                usage();
            options.albums.push_back(*album);
        } else
            usage();
    }
    const bool photoMode = options.photos > 0 && options.size > 0;
    const bool accountMode = !options.account.empty() && !options.albums.empty();
    if (argc % 2 == 0 || options.address.empty() || photoMode == accountMode)
        usage();
    return options;
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The value of the first header line "NAME: value" of the block, lower-cased (the name is given
// in lower case; ASCII case is ignored).
std::optional<std::string> headerValue(std::string_view block, std::string_view name) {
    std::string lower(block);
    for (char& c : lower)
        c = lowerAscii(c);
    for (std::size_t at = lower.find("\r\n"); at != std::string::npos;
         at = lower.find("\r\n", at + 2)) {
        const std::size_t start = at + 2;
        const std::size_t end = lower.find("\r\n", start);
        const std::string_view line =
            std::string_view(lower).substr(start, end == std::string::npos ? end : end - start);
        if (line.size() > name.size() && line.substr(0, name.size()) == name &&
            line[name.size()] == ':')
            return std::string(line.substr(name.size() + 1));
    }
    return std::nullopt;
}

bool headerHasToken(std::string_view block, std::string_view name, std::string_view token) {
    const std::optional<std::string> value = headerValue(block, name);
    return value && value->find(token) != std::string::npos;
}

// The photo a target "/photo/<n>.jpg" or "/photo/<ID>/<n>.jpg" names, if we serve it.
const std::string* photoFor(std::string_view target) {
    constexpr std::string_view prefix = "/photo/";
    constexpr std::string_view suffix = ".jpg";
    if (target.size() <= prefix.size() + suffix.size() ||
        target.substr(0, prefix.size()) != prefix ||
        target.substr(target.size() - suffix.size()) != suffix)
        return nullptr;
    std::string_view name =
        target.substr(prefix.size(), target.size() - prefix.size() - suffix.size());
    const std::vector<std::string>* set = &photos;
    if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
        const auto album = albums.find(name.substr(0, slash));
        if (album == albums.end())
            return nullptr;
        set = &album->second.photos;
        name.remove_prefix(slash + 1);
    }
    std::size_t n = 0;
    for (char c : name) {
        if (c < '0' || c > '9' || n > set->size())
            return nullptr;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    if (n < 1 || n > set->size())
        return nullptr;
    return &(*set)[n - 1];
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lowerAscii(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The value of a query parameter of a request target, percent-decoded; "" when absent.
std::string queryValue(std::string_view target, std::string_view name) {
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos)
        return "";
    std::string_view rest = target.substr(question + 1);
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest.remove_prefix(amp == std::string_view::npos ? rest.size() : amp + 1);
        const std::size_t eq = pair.find('=');
        if (pair.substr(0, eq) != name)
            continue;
        std::string out;
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '%' && i + 2 < value.size() && hexValue(value[i + 1]) >= 0 &&
                hexValue(value[i + 2]) >= 0) {
                out += static_cast<char>(hexValue(value[i + 1]) * 16 + hexValue(value[i + 2]));
                i += 2;
            } else {
                out += value[i];
            }
        }
        return out;
    }
    return "";
}

struct Reply {
    std::string_view status;
    std::string_view contentType;
    std::string_view body;
};

// The reply to a GET of `target`.
Reply replyTo(std::string_view target) {
    constexpr std::string_view script = "application/x-javascript; charset=gbk";
    const std::string_view path = target.substr(0, target.find('?'));
    if (const std::string* photo = photoFor(path))
        return {"200 OK", "image/jpeg", *photo};
    if (!account.empty()) {
        if (path == "/GetRoute")
            return {"200 OK", script, route};
        if (path == "/fcgi-bin/fcg_list_album_v2" && queryValue(target, "hostUin") == account)
            return {"200 OK", script, albumList};
        if (path == "/fcgi-bin/fcg_list_photo_v2" && queryValue(target, "hostUin") == account)
            if (const auto album = albums.find(queryValue(target, "albumid"));
                album != albums.end())
                return {"200 OK", script, album->second.photoList};
    }
    return {"404 Not Found", "text/plain", "not found\n"};
}

// Writes the header and the body with as few system calls as the socket allows.
bool sendAll(int fd, std::string_view head, std::string_view body) {
    while (!head.empty() || !body.empty()) {
        iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                          {const_cast<char*>(body.data()), body.size()}};
        msghdr message{};
        message.msg_iov = head.empty() ? parts + 1 : parts;
        message.msg_iovlen = head.empty() ? 1 : 2;
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0)
            return false;
        std::size_t left = static_cast<std::size_t>(sent);
        const std::size_t fromHead = std::min(left, head.size());
        head.remove_prefix(fromHead);
        left -= fromHead;
        body.remove_prefix(left);
    }
    return true;
}

// Answers one request whose header block is `block`; false when the connection is to close.
bool answer(int fd, int connection, std::string_view block) {
    ++requests;
    const std::size_t lineEnd = block.find("\r\n");
    const std::string_view requestLine = block.substr(0, lineEnd);
    const std::size_t firstSpace = requestLine.find(' ');
    const std::size_t secondSpace = requestLine.find(' ', firstSpace + 1);
    if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos)
        return false;
    const std::string_view method = requestLine.substr(0, firstSpace);
    const std::string_view target =
        requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    const std::string_view version = requestLine.substr(secondSpace + 1);
    logRequest(connection, target);
    const bool keepAlive = version == "HTTP/1.1"
                               ? !headerHasToken(block, "connection", "close")
                               : headerHasToken(block, "connection", "keep-alive");
    const Reply reply =
        method == "GET" ? replyTo(target) : Reply{"404 Not Found", "text/plain", "not found\n"};
    const std::string head = "HTTP/1.1 " + std::string(reply.status) +
                             "\r\nContent-Type: " + std::string(reply.contentType) +
                             "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                             (keepAlive ? "\r\n" : "\r\nConnection: close\r\n") + "\r\n";
    return sendAll(fd, head, reply.body) && keepAlive;
}

// Serves requests on one connection until the peer closes or asks to close. A request body
// announced by Content-Length is read and ignored; a chunked one ends the connection.
void serveConnection(int fd, int connection) {
    std::string pending;
    std::size_t bodyLeft = 0;
    char buffer[16 * 1024];
    for (;;) {
        const std::size_t skipped = std::min(bodyLeft, pending.size());
        pending.erase(0, skipped);
        bodyLeft -= skipped;
        const std::size_t end = bodyLeft > 0 ? std::string::npos : pending.find("\r\n\r\n");
        if (end != std::string::npos) {
            const std::string block = pending.substr(0, end + 2);
            pending.erase(0, end + 4);
            if (headerValue(block, "transfer-encoding") || !answer(fd, connection, block))
                break;
            bodyLeft = std::strtoull(headerValue(block, "content-length").value_or("0").c_str(),
                                     nullptr, 10);
            continue;
        }
        if (pending.size() > kMaxHeaderBlock)
            break;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
}

// The account's route, album list and photo lists, once the port is known: they name this
// server's address.
void describeAccount(const Options& options) {
    if (options.account.empty())
        return;
    account = options.account;
    const std::string host = options.address + ":" + std::to_string(options.port);
    route = fixtures::routeReplyBody(host, options.address + ":1");
    std::vector<fixtures::AlbumListEntry> entries;
    for (const AlbumSpec& album : options.albums) {
        entries.push_back({album.id, kAccountAlbumName, album.photos});
        const std::string base = "http://" + host;
        albums[album.id].photoList = fixtures::photoListReplyBody(
            album.photos,
            [&](int n) { return base + "/photo/" + album.id + "/" + std::to_string(n) + ".jpg"; },
            [&](int n) { return base + "/thumb/" + album.id + "/" + std::to_string(n) + ".jpg"; });
    }
    albumList = fixtures::albumListReplyBody(entries);
}

int listenOn(Options& options) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(options.port));
    if (fd < 0 || ::inet_pton(AF_INET, options.address.c_str(), &address.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 512) != 0) {
        std::perror("album_server: listen");
        std::exit(1);
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    options.port = ntohs(address.sin_port);
    std::printf("listening %d\n", options.port);
    std::fflush(stdout);
    return fd;
}

// Reports and ends on signals; every other thread has them blocked.
void watchSignals(const sigset_t& signals) {
    for (;;) {
        int signal = 0;
        if (::sigwait(&signals, &signal) != 0)
            continue;
        std::printf("connections %ld requests %ld\n", connections.exchange(0),
                    requests.exchange(0));
        std::fflush(stdout);
        if (signal != SIGUSR1)
            std::_Exit(0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parseOptions(argc, argv);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    for (int n = 1; n <= options.photos; ++n)
        photos.push_back(fixtures::sampleJpeg(kAlbumName, n, options.size));
    for (const AlbumSpec& album : options.albums)
        for (int n = 1; n <= album.photos; ++n)
            albums[album.id].photos.push_back(fixtures::sampleJpeg(album.id, n, album.size));
    if (!options.log.empty() && (requestLog = std::fopen(options.log.c_str(), "w")) == nullptr) {
        std::perror(options.log.c_str());
        return 1;
    }
    const int listenFd = listenOn(options);
    describeAccount(options);
    int accepted = 0;
    std::thread(watchSignals, signals).detach();
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // The last piece of a body should leave at once, not wait for the peer's delayed ACK.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ++connections;
        std::thread(serveConnection, fd, ++accepted).detach();
    }
}
