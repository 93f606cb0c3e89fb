// The single-request entry of the engine against loopback recorders: what goes on the wire,
// what comes back (binary bodies, every Set-Cookie), which hosts get cookies, and the typed
// failures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "http/fetch.h"
#include "tests/fixtures/http_recorder.h"

namespace {

using fixtures::HttpRecorder;
using fixtures::RecordedRequest;
using namespace std::chrono_literals;

// A window's pump as the engine sees it: counts how often it is served and asks for a stop
// once it has been served `stopAfter` times.
class CountingPump : public platform::EventPump {
  public:
    // The default of -1 never asks for a stop; with 3, stopRequested turns true once
    // processPending has run three times.
    explicit CountingPump(int stopAfter = -1) : stopAfter_(stopAfter) {}
    void processPending() override { ++served; }
    void waitForEvents(std::chrono::milliseconds) override {}
    void wakeUp() override {}
    bool stopRequested() const override { return stopAfter_ >= 0 && served >= stopAfter_; }
    // Incremented by processPending and read by the tests to see how often the engine served the
    // pump while a request waited.
    int served = 0;

  private:
    int stopAfter_;
};

// Every cookie made here matches subdomains, so a cookie for qq.com is also offered to
// photo.qq.com; secure defaults to false.
http::Cookie cookie(std::string domain, std::string name, std::string value, bool secure = false) {
    http::Cookie c;
    c.domain = std::move(domain);
    c.includeSubdomains = true;
    c.name = std::move(name);
    c.value = std::move(value);
    c.secure = secure;
    return c;
}

// Settings whose connect-to map sends `host`:80 and :443 to the recorder's port.
http::NetworkSettings settingsFor(const std::string& host, std::uint16_t port) {
    http::NetworkSettings settings;
    settings.connectTo = {host + ":80:127.0.0.1:" + std::to_string(port)};
    // Only hosts under qq.com may receive cookies; a test below clears this list to show that no
    // domains means no cookies.
    settings.cookieDomains = {"qq.com"};
    return settings;
}

TEST(Fetch, SendsTheGivenLinesAndReadsABinaryBodyAndEveryCookie) {
    // Sixteen bytes with embedded zero bytes, built with an explicit length so the literal is not
    // cut at the first zero; the body matches only if the engine keeps it as raw bytes.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    HttpRecorder server(fixtures::respondWith(fixtures::httpResponse(
        200, png,
        {"Set-Cookie: qrsig=abc; Path=/", "Set-Cookie: other=1", "Content-Type: image/png"})));
    http::Request request;
    request.url = server.url("/ptqrshow?appid=1&t=0.5");
    request.headers = {"User-Agent: test-agent", "Referer: http://x/"};
    // Default settings have no connect-to map and no cookie domains, so the request goes straight
    // to the recorder's own URL.
    const http::Result<http::Reply> reply = http::fetch(request, http::NetworkSettings{});
    ASSERT_TRUE(reply) << reply.error().detail;
    EXPECT_EQ(reply.value().status, 200);
    EXPECT_EQ(reply.value().body, png);
    // Each Set-Cookie value comes back whole with its attributes, in arrival order, and other
    // headers stay out of this list.
    EXPECT_EQ(reply.value().setCookies, (std::vector<std::string>{"qrsig=abc; Path=/", "other=1"}));
    // A lookup by the lower-case name still finds the Content-Type header.
    EXPECT_EQ(reply.value().header("content-type"), "image/png");
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The exact bytes show the engine adds only a Host line with the port and passes the given
    // lines unchanged, adding no Cookie or Accept line of its own.
    EXPECT_EQ(requests[0].raw,
              "GET /ptqrshow?appid=1&t=0.5 HTTP/1.1\r\nHost: " + server.hostPort() +
                  "\r\nUser-Agent: test-agent\r\nReferer: http://x/\r\n\r\n");
}

// Cookies are decided for every hop on the URL the connection uses: the service host gets
// them, a redirect to any other host does not, whatever the first hop carried.
TEST(Fetch, CookiesGoOnlyToServiceHostsHopByHop) {
    HttpRecorder elsewhere(fixtures::respondWith(fixtures::httpResponse(200, "photo")));
    HttpRecorder service(fixtures::respondWith(fixtures::httpResponse(
        302, "", {"Location: " + elsewhere.url("/x.jpg"), "Set-Cookie: hop=1"})));
    http::NetworkSettings settings = settingsFor("photo.qq.com", service.port());
    settings.loginCookies = http::CookieJar(
        {cookie("qq.com", "p_skey", "secret"), cookie("qq.com", "skey", "tls-only", true)});
    http::Request request;
    request.url = "http://photo.qq.com/a.jpg";
    // The login policy draws cookies from settings.loginCookies, and they are filtered for each
    // hop by cookie domain and by scheme.
    request.cookiePolicy = http::CookiePolicy::login;
    request.followRedirects = true;
    const http::Result<http::Reply> reply = http::fetch(request, settings);
    ASSERT_TRUE(reply) << reply.error().detail;
    EXPECT_EQ(reply.value().body, "photo");
    EXPECT_EQ(reply.value().finalUrl, elsewhere.url("/x.jpg"));
    // Set-Cookie lines are gathered across the hops: here only the 302 sets one, and the final 200
    // sets none.
    EXPECT_EQ(reply.value().setCookies, std::vector<std::string>{"hop=1"});
    ASSERT_EQ(service.requests().size(), 1u);
    // The Secure cookie stays off plain http.
    EXPECT_EQ(service.requests()[0].header("Cookie"), "p_skey=secret");
    ASSERT_EQ(elsewhere.requests().size(), 1u);
    EXPECT_EQ(elsewhere.requests()[0].headerCount("Cookie"), 0) << elsewhere.requests()[0].raw;

    // Not following: the redirect is the reply, with its cookie.
    request.followRedirects = false;
    const http::Result<http::Reply> unfollowed = http::fetch(request, settings);
    ASSERT_TRUE(unfollowed);
    EXPECT_EQ(unfollowed.value().status, 302);
    EXPECT_EQ(unfollowed.value().header("Location"), elsewhere.url("/x.jpg"));
    // Still one request: when redirects are not followed, the engine never contacts the Location
    // target.
    EXPECT_EQ(elsewhere.requests().size(), 1u);
}

TEST(Fetch, GivenCookiesAndNoDomainsMeanNoCookies) {
    HttpRecorder server(fixtures::respondWith(fixtures::httpResponse(200, "")));
    http::NetworkSettings settings = settingsFor("ssl.ptlogin2.qq.com", server.port());
    http::Request request;
    request.url = "http://ssl.ptlogin2.qq.com/ptqrlogin?x=1";
    // The given policy uses request.cookies instead of the login jar; the ptlogin2.qq.com cookie
    // covers ssl.ptlogin2.qq.com through subdomain matching.
    request.cookiePolicy = http::CookiePolicy::given;
    request.cookies = http::CookieJar({cookie("ptlogin2.qq.com", "qrsig", "q1")});
    ASSERT_TRUE(http::fetch(request, settings));
    settings.cookieDomains.clear();
    ASSERT_TRUE(http::fetch(request, settings));
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Cookie"), "qrsig=q1");
    // Same request and same cookies, but with an empty domain list the second send has no Cookie
    // header.
    EXPECT_EQ(requests[1].headerCount("Cookie"), 0);
}

TEST(Fetch, RefusesUserInfoAndOtherUnusableUrls) {
    HttpRecorder server(fixtures::respondWith(fixtures::httpResponse(200, "")));
    const std::string port = std::to_string(server.port());
    // Refused in turn: a recorder address hidden as userinfo before photo.qq.com, real userinfo, a
    // non-http scheme, a broken percent escape, a missing scheme, an empty host and an empty
    // string.
    for (const std::string url :
         {"http://127.0.0.1:" + port + "@photo.qq.com/x.jpg",
          "http://user:pw@127.0.0.1:" + port + "/", "ftp://127.0.0.1:" + port + "/",
          std::string("http://a%zz.qq.com/"), "127.0.0.1:" + port + "/x", std::string("http:///x"),
          std::string()}) {
        http::Request request;
        request.url = url;
        request.cookiePolicy = http::CookiePolicy::login;
        const http::Result<http::Reply> reply =
            http::fetch(request, settingsFor("photo.qq.com", server.port()));
        ASSERT_FALSE(reply) << url;
        EXPECT_EQ(reply.error().kind, http::Failure::badUrl) << url;
    }
    // Zero connections shows each URL was refused before anything was dialed.
    EXPECT_EQ(server.connections(), 0);
}

TEST(Fetch, FailuresAreTyped) {
    HttpRecorder big(fixtures::respondWith(fixtures::httpResponse(200, std::string(5000, 'x'))));
    HttpRecorder redirectDown(
        fixtures::respondWith(fixtures::httpResponse(302, "", {"Location: gopher://127.0.0.1/"})));
    fixtures::LoopbackServer silent(
        [](fixtures::Connection&, fixtures::LoopbackServer& s) { s.waitForStop(10s); });
    struct Case {
        const char* name;
        std::string url;
        http::Failure kind;
    };
    // Each case yields its own Failure kind. A closed port gives noConnection, and a 5000-byte
    // body against maxBytes 4096 gives tooLarge. A redirect to gopher gives refusedRedirect, and a
    // server that accepts but never answers outlasts the 300 ms limit and gives timedOut.
    const Case cases[] = {
        {"Refused", "http://127.0.0.1:" + std::to_string(fixtures::unusedLoopbackPort()) + "/",
         http::Failure::noConnection},
        {"TooLarge", big.url("/"), http::Failure::tooLarge},
        {"OtherScheme", redirectDown.url("/"), http::Failure::refusedRedirect},
        {"Silent", silent.url("/"), http::Failure::timedOut},
    };
    for (const Case& c : cases) {
        http::Request request;
        request.url = c.url;
        request.maxBytes = 4096;
        request.followRedirects = true;
        request.timeLimit = 300ms;
        const http::Result<http::Reply> reply = http::fetch(request, http::NetworkSettings{});
        ASSERT_FALSE(reply) << c.name;
        EXPECT_EQ(reply.error().kind, c.kind) << c.name << ": " << reply.error().detail;
    }
}

// While a request waits the pump is served, and its stop ends the request at once.
TEST(Fetch, ServesThePumpAndStopsWhenItAsks) {
    // The first request is answered late; the second is never answered, so only the pump's
    // stop can end it.
    std::atomic<int> seen{0};
    fixtures::LoopbackServer slow(
        [&seen](fixtures::Connection& connection, fixtures::LoopbackServer& s) {
            connection.readRequest();
            // Only the first connection sees seen at 0 and is answered after about 400 ms. Later
            // connections wait up to 60 s and return without answering if waitForStop reports the
            // stop.
            if (seen++ > 0 && s.waitForStop(60s))
                return;
            s.waitForStop(400ms);
            connection.respond(200, "late");
        });
    http::Request request;
    request.url = slow.url("/");
    CountingPump pump;
    const http::Result<http::Reply> reply = http::fetch(request, http::NetworkSettings{}, &pump);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply.value().body, "late");
    // During the roughly 400 ms wait the engine served the pump at least five times.
    EXPECT_GE(pump.served, 5);

    // This pump asks for a stop after its third service, while the server holds the second request
    // unanswered.
    CountingPump stopping(3);
    const auto start = std::chrono::steady_clock::now();
    const http::Result<http::Reply> stopped =
        http::fetch(request, http::NetworkSettings{}, &stopping);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, http::Failure::stopped);
    // The 10 s bound is far below the 60 s the server would hold the connection.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s)
        << "the stop, not the server, ended it";
}

}  // namespace
