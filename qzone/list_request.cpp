#include "qzone/list_request.h"

namespace qzone {
namespace {

constexpr char kListAgent[] =
    "User-Agent: Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US) AppleWebKit/534.10 (KHTML, "
    "like Gecko) Chrome/7.0.536.2 Safari/534.10";

// The causes the front ends word apart.
platform::NetworkCause causeOf(http::Failure failure) {
    switch (failure) {
        case http::Failure::proxyNotResolved:
            return platform::NetworkCause::proxyNotResolved;
        case http::Failure::nameNotResolved:
            return platform::NetworkCause::hostNotResolved;
        case http::Failure::noConnection:
            return platform::NetworkCause::connectFailed;
        case http::Failure::timedOut:
            return platform::NetworkCause::timedOut;
        default:
            return platform::NetworkCause::other;
    }
}

}  // namespace

ListReply requestList(const Text& url, const http::NetworkSettings& settings,
                      platform::EventPump* events, bool withLogin) {
    http::Request request;
    request.url = url;
    request.headers = {kListAgent, "Accept: */*"};
    request.cookiePolicy = withLogin ? http::CookiePolicy::login : http::CookiePolicy::none;
    request.maxBytes = kMaxListReplyBytes;
    request.timeLimit = settings.listTimeLimit;
    const http::Result<http::Reply> reply = http::fetch(request, settings, events);
    ListReply out;
    if (!reply) {
        const http::Failure kind = reply.error().kind;
        out.tooLarge = kind == http::Failure::tooLarge;
        out.stopped = kind == http::Failure::stopped;
        if (!out.stopped)
            out.failure = networkFailureOf(reply.error());
        return out;
    }
    out.received = true;
    out.status = reply.value().status;
    const std::string& body = reply.value().body;
    out.body = body.substr(0, body.find('\0'));
    return out;
}

platform::NetworkFailure networkFailureOf(const http::FetchError& error) {
    return {causeOf(error.kind), error.detail};
}

ListStatus emptyAlbumListStatus(const ListReply& reply) {
    if (!reply.received)
        return ListStatus::unreachable;
    return reply.status >= 200 && reply.status <= 299 ? ListStatus::empty : ListStatus::refused;
}

}  // namespace qzone
