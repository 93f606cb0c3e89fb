#include "http/timed_request.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>

#include "http/request_worker.h"
#include "platform/memory_file.h"
#include "platform/worker_thread.h"
#include "text/codepage.h"
#include "text/gbk_literal.h"
#include "text/primitives.h"

namespace http {

namespace {

const Text kHttpPrefix = "http://";
const Text kHttpsPrefix = "https://";
// How far the worker's idle limit lies beyond the call's time limit.
constexpr std::int64_t kWorkerIdleSlackMilliseconds = 5000;

TimedRequestRecord buildRecord(const Text& url, const TimedRequestOptions& options) {
    TimedRequestRecord record(timed_record::kMemberCount);
    record[timed_record::kUrl] = text::textToBytes(url);
    record[timed_record::kMethod] = text::textToBytes(options.post ? "POST" : "GET");
    record[timed_record::kProxy] = text::textToBytes(options.proxy);
    record[timed_record::kHeaders] = text::textToBytes(options.headers);
    record[timed_record::kPostBody] = options.postBytes;
    record[timed_record::kCookies] = text::textToBytes(options.cookies);
    record[timed_record::kFollowRedirects] =
        text::textToBytes(text::boolToText(options.allowRedirect));
    return record;
}

std::int64_t uptimeMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Seconds to milliseconds; a limit beyond the 32-bit range stops at its end instead of
// wrapping into a negative limit that would time out at once.
std::int64_t limitMilliseconds(int timeoutSeconds) {
    std::int64_t ms = std::int64_t{timeoutSeconds} * 1000;
    return std::clamp<std::int64_t>(ms, std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::max());
}

// Waits for the worker while serving window events after every wake, until the front end
// asks for a stop. The limit is checked at
// each wake: a worker that ends after the limit counts as late. Each single wait lasts at most
// what is left of the limit, so a time-out is noticed close to the limit even when the last
// event came just before it.
std::uint32_t waitForWorker(platform::WorkerThread& worker, std::int64_t limit,
                            platform::EventPump* events) {
    const std::int64_t start = uptimeMilliseconds();
    for (;;) {
        std::uint32_t result = worker.wait(limit - (uptimeMilliseconds() - start), events);
        if (uptimeMilliseconds() - start >= limit)
            result = platform::WAIT_TIMEOUT;
        if (events != nullptr) {
            events->processPending();
            // A front end that is going away (its window closed) does not wait out the limit.
            if (result != platform::WAIT_OBJECT_0 && events->stopRequested())
                return platform::WAIT_TIMEOUT;
        }
        if (result == platform::WAIT_OBJECT_0 || result == platform::WAIT_TIMEOUT)
            return result;
    }
}

Bytes convertedBody(const Bytes& body, int outputConversion) {
    if (outputConversion == kConvertFromUtf8)
        return text::textToBytes(text::utf8ToGbk(text::bytesToText(body)));
    if (outputConversion == kConvertFromBig5)
        return text::textToBytes(text::big5ToSimplifiedGbk(text::bytesToText(body)));
    return body;
}

}  // namespace

const Text& timedRequestTimeoutMessage() {
    return "超时返回，指定网站不能访问，或者你的网络出现问题，你可以把参数中的＂超时返回＂的值设置长一些。"_gbk;
}

platform::Result<Bytes> timedRequest(Text& url, const TimedRequestOptions& options) {
    using platform::Error;
    using platform::ErrorKind;
    if (text::trimSpaces(url) == "")
        return Error{ErrorKind::failed, "no URL"};
    if (text::leftText(url, 7) != kHttpPrefix && text::leftText(url, 8) != kHttpsPrefix)
        url = kHttpPrefix + url;

    auto file = platform::MemoryFile::open();
    if (!file->writeArray(buildRecord(url, options)))
        return Error{ErrorKind::failed, "the request could not be handed to its worker"};
    // The time limit here also governs the worker's transfer: a silent server is given up at
    // this limit, with the time-out message, never earlier by a shorter idle limit inside. The
    // worker's own idle limit lies a little beyond it, so that the wait always runs out first
    // and cancels the worker.
    const std::int64_t limit = limitMilliseconds(options.timeoutSeconds);
    const std::chrono::milliseconds workerIdleLimit(std::max<std::int64_t>(limit, 0) +
                                                    kWorkerIdleSlackMilliseconds);
    auto worker =
        platform::WorkerThread::start([file, workerIdleLimit](const std::atomic<bool>& cancel) {
            requestWorker(file, &cancel, workerIdleLimit);
        });
    if (!worker)
        return Error{ErrorKind::failed, "no worker thread for the request"};

    if (waitForWorker(*worker, limit, options.events) == platform::WAIT_TIMEOUT) {
        // The worker may still be inside its exchange: it is cancelled and left to end on its
        // own, and its writes into the closed file go nowhere.
        worker->abandon();
        file->close();
        return Error{ErrorKind::timedOut, timedRequestTimeoutMessage()};
    }
    worker.reset();

    file->moveToStart();
    std::optional<TimedRequestRecord> record = file->readArray();
    file->close();
    if (!record || record->empty())
        return Bytes();
    if (record->size() != timed_record::kMemberCount)
        return (*record)[timed_record::kBody];
    if (options.rawHeaders != nullptr)
        *options.rawHeaders = text::bytesToText((*record)[timed_record::kRawHeaders]);
    if (options.newCookies != nullptr)
        *options.newCookies = text::bytesToText((*record)[timed_record::kNewCookies]);
    return convertedBody((*record)[timed_record::kBody], options.outputConversion);
}

Bytes timedHttpRequest(Text& url, std::optional<int> method, const std::optional<Text>& proxy,
                       const std::optional<Text>& headers, const std::optional<Bytes>& postBytes,
                       const std::optional<Text>& cookies, std::optional<int> timeoutSeconds,
                       Text* rawHeaders, std::optional<int> outputConversion, Text* newCookies,
                       std::optional<bool> allowRedirect, platform::EventPump* events) {
    TimedRequestOptions options;
    options.post = method == kTimedRequestPost;
    options.proxy = proxy.value_or("");
    options.headers = headers.value_or("");
    options.postBytes = postBytes.value_or(Bytes());
    options.cookies = cookies.value_or("");
    options.timeoutSeconds = timeoutSeconds.value_or(kDefaultTimeoutSeconds);
    options.outputConversion = outputConversion.value_or(0);
    options.allowRedirect = allowRedirect.value_or(true);
    options.rawHeaders = rawHeaders;
    options.newCookies = newCookies;
    options.events = events;
    platform::Result<Bytes> result = timedRequest(url, options);
    if (result)
        return std::move(result).value();
    if (result.error().kind == platform::ErrorKind::timedOut)
        return text::textToBytes(timedRequestTimeoutMessage());
    return {};
}

}  // namespace http
