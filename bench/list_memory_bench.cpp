// Peak memory of reading the largest list a reply may carry (qzone::kMaxListReplyBytes),
// each case in a process of its own, since the peak (VmHWM) never goes down:
//   albums-json     albums in the service's shape, read as JSON (cut at ListLimits::maxAlbums)
//   photos-json     photos in the service's shape, read as JSON
//   photos-tiny     the smallest photo entries, read as JSON (cut at ListLimits::maxPhotos)
//   photos-scan     the same photos by the bounded scanning parse
//   photos-window   the service-shape photos as the window reads them (URL lines)
// Prints, per case, the entries read, the peak before the request (reply body already built
// for the server) and the peak after. Run without arguments for every case.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bench/process_memory.h"
#include "qzone/json_lists.h"
#include "qzone/list_request.h"
#include "qzone/photo_list.h"
#include "tests/fixtures/loopback_server.h"

namespace {

constexpr std::size_t kReplyBytes = qzone::kMaxListReplyBytes - 64;

std::string wrapped(const std::string& member, const std::string& entries) {
    return "_Callback(\r\n{\"code\":0,\"subcode\":0,\"message\":\"\",\"data\":{\"" + member +
           "\":[" + entries + "]}}\r\n);";
}

// Entries made by `entry(n)` until the reply would pass kReplyBytes.
template <typename Entry>
std::string filledReply(const std::string& member, Entry entry) {
    std::string entries;
    const std::size_t room = kReplyBytes - wrapped(member, "").size();
    for (int n = 1;; ++n) {
        std::string next = (n > 1 ? "," : "") + entry(n);
        if (entries.size() + next.size() > room)
            break;
        entries += next;
    }
    return wrapped(member, entries);
}

std::string albumEntry(int n) {
    return "{\"id\":\"V13abc" + std::to_string(n) + "\",\"name\":\"\xC2\xC3\xD0\xD0 " +
           std::to_string(n) +
           "\",\"desc\":\"\",\"total\":12,\"priv\":1,\"createtime\":1300000000,"
           "\"modifytime\":1300000000,\"order\":0,\"pre\":\"http:\\/\\/a\\/p\"}";
}

std::string photoEntry(int n) {
    const std::string url = "http:\\/\\/b.photo.example\\/psb?\\/V13abc\\/" + std::to_string(n) +
                            "\\/b\\/dGhpcyBpcyBhIHBob3RvIGlk.jpg";
    return "\r\n\t\t{\r\n\t\t\t\"name\" : \"" + std::to_string(n) + "\",\r\n\t\t\t\"pre\" : \"" +
           url + "\",\r\n\t\t\t\"url\" : \"" + url +
           "\",\r\n\t\t\t\"width\" : 16,\r\n\t\t\t\"height\" : 16\r\n\t\t}";
}

std::string tinyPhotoEntry(int n) {
    return "{\"url\":\"u" + std::to_string(n) + "\"}";
}

int runCase(std::string_view name) {
    std::string body;
    if (name == "albums-json")
        body = filledReply("albumList", albumEntry);
    else if (name == "photos-json" || name == "photos-scan" || name == "photos-window")
        body = filledReply("photoList", photoEntry);
    else if (name == "photos-tiny")
        body = filledReply("photoList", tinyPhotoEntry);
    else
        return 2;
    fixtures::LoopbackServer server(
        [&body](fixtures::Connection& connection, fixtures::LoopbackServer&) {
            if (connection.readRequest())
                connection.respond(200, body, {"Connection: close"});
        });
    const long before = ownPeakKiB();
    const qzone::ListReply reply = qzone::requestList(server.url("/list"), http::NetworkSettings{});
    std::size_t entries = 0;
    bool truncated = false;
    const qzone::ListLimits limits;
    if (name == "albums-json") {
        auto data = qzone::albumsFromJson(reply.body, limits.maxAlbums);
        entries = data ? data->albums.size() : 0;
        truncated = data && data->truncated;
    } else if (name == "photos-json" || name == "photos-tiny") {
        auto data = qzone::photosFromJson(reply.body, limits.maxPhotos);
        entries = data ? data->urls.size() : 0;
        truncated = data && data->truncated;
    } else if (name == "photos-scan") {
        entries = qzone::photoUrlListFromReply(reply.body, limits.maxPhotos, truncated).size();
    } else {
        const Text lines = qzone::photoUrlsFromReply(reply.body, {});
        entries = static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
    }
    std::printf("%-14s reply %7.2f MiB  entries %6zu%s  peak before %6.1f MiB  after %6.1f MiB\n",
                std::string(name).c_str(), body.size() / 1048576.0, entries,
                truncated ? " (cut)" : "      ", before / 1024.0, ownPeakKiB() / 1024.0);
    return reply.received ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1)
        return runCase(argv[1]);
    int failures = 0;
    for (const char* name :
         {"albums-json", "photos-json", "photos-tiny", "photos-scan", "photos-window"}) {
        std::fflush(stdout);
        const std::string command = "\"" + std::string(argv[0]) + "\" " + name;
        if (std::system(command.c_str()) != 0)
            ++failures;
    }
    return failures == 0 ? 0 : 1;
}
