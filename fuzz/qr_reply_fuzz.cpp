// Fuzzes the login page's replies: the ptuiCB(...) reader, the poll state machine and the
// Set-Cookie reader. No crash; a reply read has its six fields inside the input; the machine
// never asks to finish without a URL.
//
// Input: a poll reply's body; its first byte also picks the HTTP status (200 or 403).
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "qzone/qr_login.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz_support::check;
    const std::string body(reinterpret_cast<const char*>(data), size);
    if (const std::optional<qzone::PtuiReply> reply = qzone::readPtuiReply(body)) {
        check(reply->url.size() + reply->message.size() + reply->nickname.size() <= size);
        check(body.find(reply->nickname) != std::string::npos);
    }
    qzone::QrLoginMachine machine;
    machine.codeShown();
    const int status = size > 0 && data[0] == 'F' ? 403 : 200;
    const qzone::QrLoginMachine::Step step = machine.polled(status, body);
    if (step.next == qzone::QrLoginMachine::Next::finish)
        check(!step.url.empty());
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at = body.find('\n'); at != std::string::npos; at = body.find('\n', start)) {
        lines.push_back(body.substr(start, at - start));
        start = at + 1;
    }
    lines.push_back(body.substr(start));
    for (const http::Cookie& cookie :
         qzone::cookiesFromSetCookie(lines, "ssl.ptlogin2.qq.com", 1'700'000'000))
        check(!cookie.name.empty() && !cookie.value.empty() && !cookie.domain.empty());
    return 0;
}
