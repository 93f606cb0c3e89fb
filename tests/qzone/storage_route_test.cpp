// The route reply parser and the route URL.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "http/timed_request.h"
#include "qzone/storage_route.h"
#include "tests/fixtures/http_recorder.h"

namespace {

struct RouteCase {
    const char* name;
    Text reply;
    Text host;
};

class RouteReply : public testing::TestWithParam<RouteCase> {};

// Each RouteCase from the Replies instantiation runs through this one check, so a case adds only
// data, never new assertions.
TEST_P(RouteReply, YieldsTheDefaultKeysHost) {
    // An expected "" means the parser must hand back an empty Text when it finds no host; nothing
    // here separates "no host" from any other failure.
    EXPECT_EQ(qzone::routeHostFromReply(GetParam().reply), GetParam().host);
}

// Worked example: "default" names k1, the reply is one line holding both "k1" and "k1_bak", and
// the expected host is k1's "p" value hostA, not the backup's hostB.
const Text kExample = R"({"default":"k1","k1":{"r":1,"p":"hostA"},"k1_bak":{"r":2,"p":"hostB"}})";

// The lambda makes each case's name the test's suffix, so the names must be unique and hold only
// letters, digits and underscores, as googletest requires.
INSTANTIATE_TEST_SUITE_P(
    Replies, RouteReply,
    testing::Values(
        RouteCase{"WorkedExample", kExample, "hostA"},
        RouteCase{"CapitalMarkersStillMatch",
                  R"({"DEFAULT":"k1","k1":{"r":1,"p":"hostA"},"K1_BAK":{"r":2,"p":"hostB"}})",
                  "hostA"},
        RouteCase{"DefaultKeyAmongOthers",
                  R"({"default":"gz","sz":{"r":1,"p":"s1"},"sz_bak":{"r":2,"p":"s2"},)"
                  R"("gz":{"r":3,"p":"g1"},"gz_bak":{"r":4,"p":"g2"}})",
                  "g1"},
        RouteCase{"HostWithPortKeptWhole",
                  R"({"default":"k1","k1":{"r":1,"p":"127.0.0.1:8080"},"k1_bak":{"r":2,"p":"x"}})",
                  "127.0.0.1:8080"},
        // The host comes from the line that holds key + "_bak": with the backup entry first,
        // that line is the one with the default key and no "p".
        RouteCase{"BackupEntryFirst",
                  R"({"default":"k1","k1_bak":{"r":2,"p":"hostB"},"k1":{"r":1,"p":"hostA"}})", ""},
        RouteCase{"NoBackupForTheKey",
                  R"({"default":"k1","k1":{"r":1,"p":"hostA"},"k2_bak":{"r":2,"p":"hostB"}})", ""},
        RouteCase{"BackupLineWithoutHost",
                  R"({"default":"k1","k1":{"r":1,"q":"hostA"},"k1_bak":{"r":2,"p":"hostB"}})", ""},
        // Without the exact marker the key is "", so the first line holding any "_bak" wins.
        RouteCase{"SpacesAroundTheColon",
                  R"({"default" : "gz","sz":{"r":1,"p":"s1"},"sz_bak":{"r":2,"p":"s2"},)"
                  R"("gz":{"r":3,"p":"g1"},"gz_bak":{"r":4,"p":"g2"}})",
                  "s1"},
        RouteCase{"TimeOutMessage", http::timedRequestTimeoutMessage(), ""},
        RouteCase{"EmptyReply", "", ""},
        RouteCase{"ErrorPage", "<html><body>502 Bad Gateway</body></html>", ""}),
    [](const testing::TestParamInfo<RouteCase>& info) { return info.param.name; });

// storageRouteUrl is expected to paste the account into UIN exactly as given: no trimming and no
// escaping, so spaces stay as they are and an empty account still leaves "UIN=".
TEST(StorageRouteUrl, CarriesTheAccountAsGiven) {
    struct Case {
        Text account;
        Text url;
    };
    const Case cases[] = {
        {"10001", "http://route.store.qq.com/GetRoute?UIN=10001&type=json&version=2&json_esc=1"},
        {"", "http://route.store.qq.com/GetRoute?UIN=&type=json&version=2&json_esc=1"},
        {" 1 2", "http://route.store.qq.com/GetRoute?UIN= 1 2&type=json&version=2&json_esc=1"},
    };
    // Streaming the account into the failure message shows which case broke, which matters for the
    // empty and space-filled accounts.
    for (const Case& c : cases)
        EXPECT_EQ(qzone::storageRouteUrl(c.account), c.url) << c.account;
}

}  // namespace

// What the route lookup puts on the wire, byte for byte, and how it waits: a peer sees these.
namespace {

using namespace std::chrono_literals;

// The backup entry here has no "p", yet the wire tests still expect hostA, so the host must come
// from k1's own entry.
constexpr char kRouteReply[] = R"({"default":"k1","k1":{"r":1,"p":"hostA"},"k1_bak":{"r":2}})";

// The window's pump as the lookup sees it: counts how often it is served.
class CountingPump : public platform::EventPump {
  public:
    // Each processPending call counts as one service of the pump.
    void processPending() override { ++served; }
    // Sleeps at most 10 ms whatever limit the lookup asks for, so a long wait turns into many
    // short, counted calls rather than one sleep.
    void waitForEvents(std::chrono::milliseconds limit) override {
        std::this_thread::sleep_for(std::min(limit, std::chrono::milliseconds(10)));
        ++served;
    }
    // Does nothing, so wake-ups are not counted as service.
    void wakeUp() override {}
    std::atomic<int> served{0};
};

class RouteOnTheWire : public testing::Test {
  protected:
    // QZONE_ALBUM_CONNECT_TO is set only for the length of this call and sends
    // route.store.qq.com:80 to the loopback port, so port must be set before calling; events
    // defaults to null, meaning no pump is served.
    qzone::RouteOutcome lookup(const Text& account, platform::EventPump* events = nullptr) {
        fixtures::ScopedEnvironment connectTo(
            "QZONE_ALBUM_CONNECT_TO", "route.store.qq.com:80:127.0.0.1:" + std::to_string(port));
        // The account is captured by value, so the callable stays valid however long the lookup
        // keeps it.
        return qzone::lookupRoute([account] { return account; }, events);
    }
    // Stays 0 until a test stores its server's port; each test sets it right after starting the
    // server.
    std::uint16_t port = 0;
};

TEST_F(RouteOnTheWire, RequestLineAndHeadersAsSent) {
    // The recorder answers every request with 200 and kRouteReply and keeps each raw request for
    // the checks below.
    fixtures::HttpRecorder route(fixtures::respondWith(fixtures::httpResponse(200, kRouteReply)));
    port = route.port();
    const qzone::RouteOutcome outcome = lookup("10001");
    EXPECT_EQ(outcome.status, qzone::ListStatus::ok);
    EXPECT_EQ(outcome.host, "hostA");
    const std::vector<fixtures::RecordedRequest> requests = route.requests();
    // Exactly one request: the lookup must not retry or send a second request once it has an
    // answer.
    ASSERT_EQ(requests.size(), 1u);
    const std::string url =
        "http://route.store.qq.com/GetRoute?UIN=10001&type=json&version=2&json_esc=1";
    // A byte-exact comparison: header order, spelling and the final blank line all matter, the
    // Referer repeats the full route URL, and any extra header fails the test.
    EXPECT_EQ(requests[0].raw,
              "GET /GetRoute?UIN=10001&type=json&version=2&json_esc=1 HTTP/1.1\r\n"
              "Host: route.store.qq.com\r\n"
              "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR "
              "2.0.50727; .NET CLR 3.0.04506.648; .NET CLR 3.5.21022)\r\n"
              "Accept: image/gif, image/bmp, image/x-xbitmap, image/jpeg, image/pjpeg, "
              "application/x-shockwave-flash, application/vnd.ms-excel, "
              "application/vnd.ms-powerpoint, application/msword, */*\r\n"
              "Referer: " +
                  url +
                  "\r\n"
                  "Accept-Language: zh-cn\r\n\r\n");
}

// The window keeps processing its events while the lookup waits for a slow route.
TEST_F(RouteOnTheWire, ThePumpIsServedWhileTheLookupWaits) {
    // The server reads the request, then holds its answer for up to 700 ms, so the lookup has to
    // wait that long before it gets a reply.
    fixtures::LoopbackServer route(
        [](fixtures::Connection& connection, fixtures::LoopbackServer& server) {
            if (!connection.readRequest())
                return;
            server.waitForStop(700ms);
            connection.respond(200, kRouteReply);
        });
    port = route.port();
    CountingPump pump;
    EXPECT_EQ(lookup("10001", &pump).host, "hostA");
    // With each wait capped at 10 ms, a 700 ms delay leaves room for about 70 calls; at least 10
    // shows the pump keeps being served during the wait rather than only before or after it.
    EXPECT_GE(pump.served.load(), 10);
}

// A route that never answers is given up after 60 seconds, no sooner.
TEST_F(RouteOnTheWire, ASilentRouteIsGivenUpAfterSixtySeconds) {
    // The server reads the request and then stays silent for up to 90 s, longer than the lookup's
    // 60 s limit.
    fixtures::LoopbackServer route(
        [](fixtures::Connection& connection, fixtures::LoopbackServer& server) {
            connection.readRequest();
            server.waitForStop(90s);
        });
    port = route.port();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lookup("10001").status, qzone::ListStatus::timedOut);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The 59.9 s lower bound allows for timer slack, and the 63 s upper bound allows for start-up
    // and shutdown; an early give-up or no limit at all fails.
    EXPECT_GE(waited, 59900ms);
    EXPECT_LT(waited, 63s);
}

}  // namespace
