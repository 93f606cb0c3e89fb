// A small run-time HTTP client object for the album and photo list requests: open a method and
// an absolute URL, send, read the body as text. Built on libcurl with the program's shared
// transfer options (http/https only, bounded time-outs, no environment proxies) and the limits
// of a list request: a reply of at most kMaxListReplyBytes, a speed floor and an overall limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/event_pump.h"
#include "platform/network_failure.h"

namespace platform {

// The largest list reply kept. A 5 MB album list (about 34,500 albums) fits; a reply past it
// fails the request instead of growing without bound.
inline constexpr std::size_t kMaxListReplyBytes = std::size_t{8} << 20;
// A list that arrives slower than this many bytes a second over kListSpeedFloorPeriod is given
// up.
inline constexpr long kListSpeedFloorBytesPerSecond = 1024;
inline constexpr std::chrono::seconds kListSpeedFloorPeriod{60};
// How long one list request may take in all, redirects included (connect and idle limits of
// http/curl_common.h apply within it). QZONE_ALBUM_LIST_TIMEOUT_MS overrides it (tests).
inline constexpr std::chrono::milliseconds kDefaultListTimeLimit{120000};
std::chrono::milliseconds listTimeLimit();
// With an event pump, the longest stretch the pump goes unserved while a request runs.
inline constexpr std::chrono::milliseconds kListPumpInterval{40};

class HttpClient {
  public:
    // Redirect following and automatic cookie handling start switched on.
    HttpClient() = default;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Off: a redirect reply is what the client reads.
    void setFollowRedirects(bool follow) { followRedirects_ = follow; }
    // Off: requests carry no stored cookies and replies' cookies are not kept. On: the client
    // keeps the cookies its replies set and sends them back on later requests (this client
    // only).
    void setAutoCookies(bool enabled) { autoCookies_ = enabled; }
    // A Cookie header ("name=value; ...") every request of this client carries; "" for none.
    void setCookieHeader(std::string header) { cookieHeader_ = std::move(header); }
    // The calling thread's event pump (the window's), served at least every kListPumpInterval
    // while send() waits; when the pump asks for a stop, send() gives up at once. nullptr (the
    // default): send() simply blocks within its limits.
    void setEventPump(EventPump* events) { events_ = events; }

    // Takes the method and the absolute URL ("http://host[:port]/path?query") of the next
    // request and discards the earlier reply. Returns false for a URL without an http or https
    // scheme or without a host; send() then fails.
    bool open(const std::string& method, const std::string& url);

    // Sends the request as HTTP/1.1 with only the headers Host, User-Agent (the client's default)
    // and "Accept: */*", and reads the whole body whatever the status. Returns false when the
    // request could not be made, ran out of time, was given up at the pump's stop request, for
    // a reply beyond kMaxListReplyBytes and for one that finds no memory; the body is then
    // empty. Bytes of the path and query below 0x21, 0x7F and "#" are percent-encoded (a "#"
    // typed into an ID is part of the value, not a fragment); every other byte of the query
    // (GBK included) goes as it stands, while libcurl itself percent-encodes bytes above 0x7F
    // in the path. Redirects (when followed) go to http or https, but never from https down to
    // http: such a redirect fails the request.
    bool send();

    // The reply body up to its first zero byte; "" when there is none.
    std::string responseText() const;
    // Whether the last send() failed for a reply beyond kMaxListReplyBytes.
    bool replyTooLarge() const { return tooLarge_; }
    // Whether the last send() was given up because the event pump asked for a stop.
    bool stopped() const { return stopped_; }
    // The status of the last send()'s final response; 0 when it failed.
    int status() const { return status_; }
    // Why the last send() got no reply, when the network library said why.
    const NetworkFailure& failure() const { return failure_; }

    // The User-Agent every request carries.
    static const std::string& defaultUserAgent();

  private:
    bool transfer();

    bool followRedirects_ = true;
    bool autoCookies_ = true;
    EventPump* events_ = nullptr;
    bool tooLarge_ = false;
    bool stopped_ = false;
    int status_ = 0;
    NetworkFailure failure_;
    std::string method_;
    std::string url_;  // as libcurl gets it: scheme://authority + encoded target; "" if unusable
    std::string body_;
    std::string cookieHeader_;
    std::string cookies_;  // the kept cookies, one libcurl cookie-list line each
};

}  // namespace platform
