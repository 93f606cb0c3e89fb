// The HTTP layer's time limits at their full length, with the program's default settings:
// the things the tests check with shortened limits, timed here as the user would meet them.
//
//   silent route service   a timed request (limit 60 s) to a server that reads the request and
//                          says nothing: the time-out message at 60 s, not an empty reply at the
//                          30 s idle limit
//   silent server          a request to the same kind of server: given up at the 30 s idle
//                          limit, which starts once connected
//   slow lookup            a name lookup that takes 45 s, then a server that answers: the
//                          request succeeds, judged by the 60 s connect limit, not the idle limit
//   hanging lookup         a name lookup that never returns: given up at the 60 s connect limit
//   exit                   stopping the network library while an abandoned worker waits for a
//                          lookup that never returns: done within 1 s
//
// Name lookups of ".stall.test" names are held inside libcurl's own resolver thread by the test
// fixtures' getaddrinfo (tests/fixtures/stalled_resolver.h); everything else is on loopback. The
// first two run beside the other three; about 110 s in all.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "http/network_library.h"
#include "http/timed_request.h"
#include "platform/inet.h"
#include "platform/worker_thread.h"
#include "tests/fixtures/http_recorder.h"
#include "tests/fixtures/loopback_server.h"
#include "tests/fixtures/stalled_resolver.h"

namespace {

namespace inet = platform::inet;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Outcome {
    double seconds = 0;
    bool sent = false;
    std::string body;
};

Outcome get(const std::string& host, int port, const std::atomic<bool>* cancel = nullptr) {
    Outcome out;
    const auto started = Clock::now();
    auto session =
        inet::Session::open("bench", inet::INTERNET_OPEN_TYPE_DIRECT, std::nullopt, std::nullopt);
    auto connection = inet::Connection::open(*session, host, port);
    auto request = inet::Request::open(*connection, "GET", "/", "HTTP/1.1", 0);
    request->setCancelFlag(cancel);
    out.sent = request->send("", "");
    std::string buffer(4096, '\0');
    while (std::size_t n = request->read(buffer.data(), buffer.size()))
        out.body.append(buffer, 0, n);
    out.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return out;
}

void report(const char* what, double seconds, double expected, const char* outcome, bool ok) {
    std::printf("  %-22s %7.2f s  (expected %5.1f s, ratio %.3f)  %s  %s\n", what, seconds,
                expected, seconds / expected, outcome, ok ? "ok" : "WRONG");
}

fixtures::LoopbackServer silentServer() {
    return fixtures::LoopbackServer(
        [](fixtures::Connection& connection, fixtures::LoopbackServer& self) {
            if (connection.readRequest())
                self.waitForStop(std::chrono::minutes(5));
        });
}

}  // namespace

int main() {
    http::startNetworkLibrary();
    fixtures::LoopbackServer silent = silentServer();
    fixtures::HttpRecorder answering(fixtures::respondWith(fixtures::httpResponse(200, "answer")));
    std::printf("Time limits at full length (connect 60 s, idle 30 s, timed request 60 s):\n");

    Outcome route;
    std::thread routeThread([&] {
        Text url = silent.url("/GetRoute?UIN=1");
        const auto started = Clock::now();
        Bytes reply = http::timedHttpRequest(url);
        route.seconds = std::chrono::duration<double>(Clock::now() - started).count();
        route.body = reply;
    });
    Outcome idle;
    std::thread idleThread([&] { idle = get("127.0.0.1", silent.port()); });

    Outcome slow;
    {
        fixtures::StalledResolver resolver(45s);
        slow = get("slow.stall.test", answering.port());
    }
    report("slow lookup", slow.seconds, 45, slow.sent ? "answered" : "failed",
           slow.sent && slow.body == "answer");

    fixtures::StalledResolver resolver(std::chrono::minutes(3));
    Outcome hanging = get("hanging.stall.test", 80);
    report("hanging lookup", hanging.seconds, 60, hanging.sent ? "answered" : "failed",
           !hanging.sent && resolver.held() == 1);

    routeThread.join();
    idleThread.join();
    const bool timedOut = route.body == http::timedRequestTimeoutMessage();
    report("silent route service", route.seconds, 60,
           timedOut ? "time-out message" : (route.body.empty() ? "empty reply" : "a body"),
           timedOut);
    report("silent server", idle.seconds, 30, idle.sent ? "answered" : "failed", !idle.sent);

    auto worker = platform::WorkerThread::start(
        [](const std::atomic<bool>& cancel) { get("exit.stall.test", 80, &cancel); });
    resolver.waitForLookups(2, 10s);
    worker->abandon();
    const auto stopping = Clock::now();
    http::stopNetworkLibrary();
    const double stopSeconds = std::chrono::duration<double>(Clock::now() - stopping).count();
    report("exit", stopSeconds, 1, "stopped", stopSeconds < 1.0 && resolver.held() >= 1);
    return 0;
}
