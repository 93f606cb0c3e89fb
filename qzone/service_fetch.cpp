// The one adapter from the service seam to the HTTP engine: a single GET on libcurl with the
// program's shared transfer options, no redirect followed, the reply's bytes and Set-Cookie
// lines kept.
#include "qzone/service_fetch.h"

#include <curl/curl.h>

#include <new>

#include "platform/curl_common.h"
#include "platform/http_client.h"

namespace qzone {
namespace {

struct Received {
    ServiceReply reply;
    bool tooLarge = false;
};

size_t appendBody(char* data, size_t size, size_t count, void* userdata) noexcept {
    auto* received = static_cast<Received*>(userdata);
    if (size * count > platform::kMaxListReplyBytes - received->reply.body.size()) {
        received->tooLarge = true;
        return 0;
    }
    try {
        received->reply.body.append(data, size * count);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return size * count;
}

// Every header line of the final response; Set-Cookie and Location are kept.
size_t readHeader(char* data, size_t size, size_t count, void* userdata) noexcept {
    auto* received = static_cast<Received*>(userdata);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    try {
        if (platform::curl::startsWithIgnoreCase(line, "HTTP/")) {
            received->reply.setCookies.clear();
            received->reply.location.clear();
        } else if (platform::curl::startsWithIgnoreCase(line, "set-cookie:")) {
            received->reply.setCookies.emplace_back(platform::curl::trimBlanks(line.substr(11)));
        } else if (platform::curl::startsWithIgnoreCase(line, "location:")) {
            received->reply.location = std::string(platform::curl::trimBlanks(line.substr(9)));
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return size * count;
}

platform::Result<ServiceReply> fetchOnce(const ServiceRequest& request) {
    platform::curl::EasyHandle easy(curl_easy_init());
    platform::curl::MultiHandle multi(curl_multi_init());
    if (!easy || !multi)
        return platform::Error{platform::ErrorKind::failed, "no memory for the request"};
    platform::curl::TransferWatch watch;
    platform::curl::Slist connectTo;
    platform::curl::applyCommonOptions(easy.get(), watch, connectTo);
    const std::string url = platform::curl::encodeRequestTarget(request.url);
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy.get(), CURLOPT_USERAGENT,
                     platform::HttpClient::defaultUserAgent().c_str());
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS,
                     static_cast<long>(platform::listTimeLimit().count()));
    const std::string proxy =
        platform::curl::proxyFor(request.url, platform::curl::proxyFromEnvironment());
    curl_easy_setopt(easy.get(), CURLOPT_PROXY, proxy.c_str());
    const std::string cookie = platform::curl::singleHeaderLine(request.cookieHeader);
    if (!cookie.empty())
        curl_easy_setopt(easy.get(), CURLOPT_COOKIE, cookie.c_str());
    Received received;
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, &readHeader);
    curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &received);
    watch.restart();
    const CURLcode result = platform::curl::performWatched(multi.get(), easy.get(), watch);
    if (received.tooLarge)
        return platform::Error{platform::ErrorKind::failed, "the reply was too large"};
    if (result != CURLE_OK)
        return platform::Error{result == CURLE_OPERATION_TIMEDOUT ? platform::ErrorKind::timedOut
                                                                  : platform::ErrorKind::failed,
                               curl_easy_strerror(result)};
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    received.reply.status = static_cast<int>(status);
    return std::move(received.reply);
}

}  // namespace

ServiceFetch engineServiceFetch() {
    return [](const ServiceRequest& request) -> platform::Result<ServiceReply> {
        try {
            return fetchOnce(request);
        } catch (const std::bad_alloc&) {
            return platform::Error{platform::ErrorKind::failed, "no memory for the request"};
        }
    };
}

}  // namespace qzone
