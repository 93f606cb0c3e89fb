/*
 * Performs the single GET behind every list and copies the client's flags, status, failure and
 * body into a ListReply. The status helper then tells silence, error pages and truly empty lists
 * apart.
 */
#include "qzone/list_request.h"

#include "platform/http_client.h"

namespace qzone {

ListReply requestList(const Text& url, platform::EventPump* events,
                      const std::string& cookieHeader) {
    platform::HttpClient client;
    client.setFollowRedirects(false);
    client.setAutoCookies(false);
    client.setCookieHeader(cookieHeader);
    client.setEventPump(events);
    client.open("GET", url);
    ListReply reply;
    reply.received = client.send();
    reply.tooLarge = client.replyTooLarge();
    reply.stopped = client.stopped();
    reply.status = client.status();
    reply.failure = client.failure();
    reply.body = client.responseText();
    return reply;
}

ListStatus emptyAlbumListStatus(const ListReply& reply) {
    if (!reply.received)
        return ListStatus::unreachable;
    // Redirects are not followed, so a 302 also lands here as refused; only 200 to 299 counts as
    // empty.
    return reply.status >= 200 && reply.status <= 299 ? ListStatus::empty : ListStatus::refused;
}

Text fetchListReply(const Text& url) {
    return requestList(url).body;
}

}  // namespace qzone
