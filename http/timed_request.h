// One HTTP request on a worker thread under a time limit: the window thread waits for it while
// it keeps serving window events, and gets a fixed message instead of a body when time runs out.
#pragma once

#include <optional>

#include "platform/event_pump.h"
#include "platform/result.h"
#include "text/types.h"

namespace http {

// What timedHttpRequest returns in place of a body when its time limit ran out.
const Text& timedRequestTimeoutMessage();

inline constexpr int kTimedRequestPost = 1;  // method: any other value is GET
inline constexpr int kConvertFromUtf8 = 1;   // outputConversion: utf8ToGbk
inline constexpr int kConvertFromBig5 = 2;   // outputConversion: big5ToSimplifiedGbk
inline constexpr int kDefaultTimeoutSeconds = 60;

// What a timed request sends and how long it may wait; the defaults are those of
// timedHttpRequest's absent arguments.
struct TimedRequestOptions {
    bool post = false;
    Text proxy;  // HTTP proxy host:port; "" goes direct
    Text headers;
    Bytes postBytes;
    Text cookies;
    int timeoutSeconds = kDefaultTimeoutSeconds;
    int outputConversion = 0;  // kConvertFromUtf8, kConvertFromBig5 or none
    bool allowRedirect = true;
    Text* rawHeaders = nullptr;  // out, written only when the worker ended in time
    Text* newCookies = nullptr;  // out, written only when the worker ended in time
    platform::EventPump* events = nullptr;
};

// The request of timedHttpRequest with its outcome typed: the body (empty when the exchange
// failed on the way), or ErrorKind::timedOut when the limit ran out or the pump asked for a
// stop (its text is timedRequestTimeoutMessage()), or ErrorKind::failed when the request could
// not be made at all (a blank url, no worker). `url` is completed as timedHttpRequest does.
platform::Result<Bytes> timedRequest(Text& url, const TimedRequestOptions& options = {});

// The positional form, which returns the time-out message in place of a body.
// url (in/out): gets "http://" in front when it starts with neither "http://" nor "https://"
// (exact case). A blank url returns empty Bytes at once. Time limit: timeoutSeconds (60 when
// absent; 0 or less always times out). rawHeaders and newCookies are written only when given
// and only when the worker ended in time. allowRedirect defaults to true. A failed request
// returns empty Bytes. `events`: the waiting thread's event pump (the window's), served while
// the worker runs; without it the call simply blocks until the worker ends or time runs out.
// When the pump asks for a stop, the wait ends as if the limit had run out.
Bytes timedHttpRequest(Text& url, std::optional<int> method = {},
                       const std::optional<Text>& proxy = {},
                       const std::optional<Text>& headers = {},
                       const std::optional<Bytes>& postBytes = {},
                       const std::optional<Text>& cookies = {},
                       std::optional<int> timeoutSeconds = {}, Text* rawHeaders = nullptr,
                       std::optional<int> outputConversion = {}, Text* newCookies = nullptr,
                       std::optional<bool> allowRedirect = {},
                       platform::EventPump* events = nullptr);

}  // namespace http
