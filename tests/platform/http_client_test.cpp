// The list client against a recording loopback server: what goes on the wire and what is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/event_pump.h"
#include "platform/http_client.h"
#include "platform/inet_redirect.h"
#include "tests/fixtures/http_recorder.h"
#include "tests/fixtures/loopback_server.h"

namespace {

using fixtures::Connection;
using fixtures::LoopbackServer;
using fixtures::RecordedRequest;
using platform::HttpClient;

using Clock = std::chrono::steady_clock;

// The largest reply the client keeps, and one byte beyond it.
constexpr std::size_t kLargestBody = platform::kMaxListReplyBytes;
constexpr std::size_t kHugeBody = platform::kMaxListReplyBytes + 1;

// A reply that announces 1000 bytes and sends one every 200 ms, until the server stops.
void trickle(Connection& connection, LoopbackServer& server) {
    connection.write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n");
    for (int i = 0; i < 1000; ++i)
        if (!connection.write("x") || server.waitForStop(std::chrono::milliseconds(200)))
            return;
}

// A chunked body of `size` bytes, so that nothing announces its length in advance.
void streamBody(Connection& connection, std::size_t size) {
    connection.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
    const std::string piece(1 << 20, 'x');
    for (std::size_t sent = 0; sent < size;) {
        const std::size_t n = std::min(piece.size(), size - sent);
        char head[32];
        std::snprintf(head, sizeof head, "%zx\r\n", n);
        if (!connection.write(head) || !connection.write(std::string_view(piece).substr(0, n)) ||
            !connection.write("\r\n"))
            return;
        sent += n;
    }
    connection.write("0\r\n\r\n");
}

// Answers by path; every request is recorded.
void answer(Connection& connection, LoopbackServer& server) {
    std::optional<RecordedRequest> request = connection.readRequest();
    if (!request)
        return;
    server.record(*request);
    const std::string path = request->target.substr(0, request->target.find('?'));
    const std::vector<std::string> close = {"Connection: close"};
    if (path == "/cookie")
        connection.respond(200, "set", {"Set-Cookie: a=1; Path=/", "Connection: close"});
    else if (path == "/redirect")
        connection.respond(302, "moved", {"Location: /target", "Connection: close"});
    else if (path == "/target")
        connection.respond(200, "arrived", close);
    else if (path == "/missing")
        connection.respond(404, "not here", close);
    else if (path == "/zero")
        connection.respond(200, std::string("ab\0cd", 5), close);
    else if (path == "/empty")
        connection.respond(200, "", close);
    else if (path == "/huge")
        streamBody(connection, kHugeBody);
    else if (path == "/largest")
        streamBody(connection, kLargestBody);
    else if (path == "/trickle")
        trickle(connection, server);
    else
        connection.respond(200, "ok", close);
}

class HttpClientTest : public testing::Test {
  protected:
    std::string get(HttpClient& client, const std::string& path) {
        client.open("GET", server.url(path));
        client.send();
        return client.responseText();
    }

    LoopbackServer server{answer};
};

TEST_F(HttpClientTest, SendsOnlyHostUserAgentAndAcceptWithTheTargetAsBuilt) {
    HttpClient client;
    client.setFollowRedirects(false);
    client.setAutoCookies(false);
    // GBK bytes go raw; a space, a tab and CR LF cannot reach the request line as they stand.
    ASSERT_EQ(get(client, "/list?a=1&name=\xC2\xC3\xD0\xD0&s=x y\tz\r\nX-Injected: 1"), "ok");

    std::vector<RecordedRequest> requests = server.recorded();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& r = requests[0];
    EXPECT_EQ(r.requestLine,
              "GET /list?a=1&name=\xC2\xC3\xD0\xD0&s=x%20y%09z%0D%0AX-Injected:%201 HTTP/1.1");
    std::set<std::string> names;
    for (const auto& [name, value] : r.headers)
        names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"Host", "User-Agent", "Accept"}));
    EXPECT_EQ(r.headers.size(), 3u);
    EXPECT_EQ(r.header("Host"), server.hostPort());
    EXPECT_EQ(r.header("Accept"), "*/*");
    EXPECT_EQ(r.header("User-Agent"),
              "Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US) AppleWebKit/534.10 (KHTML, like "
              "Gecko) Chrome/7.0.536.2 Safari/534.10");
}

// A "#" typed into an account or album ID is part of the query: it goes percent-encoded, like a
// space, instead of cutting the query off as the start of a fragment.
TEST_F(HttpClientTest, AHashInTheQueryIsSentEncoded) {
    HttpClient client;
    client.setFollowRedirects(false);
    client.setAutoCookies(false);
    ASSERT_EQ(get(client, "/list?hostUin=12#34&albumid=a#b c&t=1"), "ok");
    ASSERT_EQ(server.recorded().size(), 1u);
    EXPECT_EQ(server.recorded()[0].requestLine,
              "GET /list?hostUin=12%2334&albumid=a%23b%20c&t=1 HTTP/1.1");
}

TEST_F(HttpClientTest, AReplyBeyondTheListLimitFailsAndLeavesNoBody) {
    HttpClient client;
    client.setFollowRedirects(false);
    client.setAutoCookies(false);
    client.open("GET", server.url("/huge"));
    EXPECT_FALSE(client.send());
    EXPECT_TRUE(client.replyTooLarge());
    EXPECT_EQ(client.responseText(), "");

    client.open("GET", server.url("/largest"));
    EXPECT_TRUE(client.send());
    EXPECT_FALSE(client.replyTooLarge());
    EXPECT_EQ(client.responseText().size(), kLargestBody);
}

// A pump that counts how often it is served and asks for a stop after `stopAfter` rounds.
class CountingPump : public platform::EventPump {
  public:
    explicit CountingPump(int stopAfter) : stopAfter_(stopAfter) {}
    void processPending() override {
        const Clock::time_point now = Clock::now();
        if (rounds_ > 0)
            longestGap_ = std::max(longestGap_, now - last_);
        last_ = now;
        ++rounds_;
    }
    void waitForEvents(std::chrono::milliseconds) override {}
    void wakeUp() override {}
    bool stopRequested() const override { return rounds_ >= stopAfter_; }

    int rounds() const { return rounds_; }
    Clock::duration longestGap() const { return longestGap_; }

  private:
    int stopAfter_;
    int rounds_ = 0;
    Clock::time_point last_{};
    Clock::duration longestGap_{};
};

// A list sent a byte at a time stays above no idle limit; the overall limit ends it.
TEST_F(HttpClientTest, ATrickledReplyEndsAtTheOverallLimit) {
    fixtures::ScopedEnvironment limit("QZONE_ALBUM_LIST_TIMEOUT_MS", "1500");
    for (bool withPump : {false, true}) {
        CountingPump pump(1 << 30);
        HttpClient client;
        if (withPump)
            client.setEventPump(&pump);
        client.open("GET", server.url("/trickle"));
        const Clock::time_point start = Clock::now();
        EXPECT_FALSE(client.send()) << withPump;
        const auto took = Clock::now() - start;
        EXPECT_GE(took, std::chrono::milliseconds(1400)) << withPump;
        EXPECT_LT(took, std::chrono::seconds(5)) << withPump;
        EXPECT_FALSE(client.stopped()) << withPump;
        EXPECT_EQ(client.responseText(), "") << withPump;
        if (withPump) {
            EXPECT_GE(pump.rounds(), 20);
            EXPECT_LT(pump.longestGap(), std::chrono::milliseconds(150));
        }
    }
}

TEST_F(HttpClientTest, APumpThatAsksForAStopEndsTheRequestAtOnce) {
    for (int stopAfter : {0, 5}) {
        CountingPump pump(stopAfter);
        HttpClient client;
        client.setEventPump(&pump);
        client.open("GET", server.url("/trickle"));
        const Clock::time_point start = Clock::now();
        EXPECT_FALSE(client.send()) << stopAfter;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << stopAfter;
        EXPECT_TRUE(client.stopped()) << stopAfter;
        EXPECT_EQ(client.responseText(), "") << stopAfter;
    }
    // A stop before the request: nothing goes out.
    EXPECT_EQ(server.recorded().size(), 1u);
}

TEST_F(HttpClientTest, ARequestWithAPumpReadsTheSameReply) {
    CountingPump pump(1 << 30);
    HttpClient client;
    client.setEventPump(&pump);
    EXPECT_EQ(get(client, "/redirect"), "arrived");
    ASSERT_EQ(server.recorded().size(), 2u);
    EXPECT_EQ(server.recorded()[1].requestLine, "GET /target HTTP/1.1");
}

// Which scheme a redirect may lead to; https never leads down to http.
TEST(RedirectScheme, NeverFromHttpsDownToHttp) {
    struct Case {
        const char* from;
        const char* to;
        bool upAllowed;
        bool allowed;
    };
    const Case cases[] = {
        {"http", "http", false, true},   {"http", "https", false, false},
        {"http", "https", true, true},   {"https", "https", false, true},
        {"https", "http", false, false}, {"https", "http", true, false},
        {"http", "ftp", true, false},    {"https", "file", true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(http::redirectSchemeAllowed(c.from, c.to, c.upAllowed), c.allowed)
            << c.from << " -> " << c.to << " up " << c.upAllowed;
}

TEST_F(HttpClientTest, FollowsRedirectsOnlyWhenAskedTo) {
    struct Case {
        const char* name;
        std::optional<bool> follow;  // nullopt: the client's default
        std::string body;
        std::size_t requests;
    };
    const Case cases[] = {
        {"Default", std::nullopt, "arrived", 2},
        {"On", true, "arrived", 2},
        {"Off", false, "moved", 1},
    };
    std::size_t before = 0;
    for (const Case& c : cases) {
        HttpClient client;
        if (c.follow)
            client.setFollowRedirects(*c.follow);
        EXPECT_EQ(get(client, "/redirect"), c.body) << c.name;
        std::size_t after = server.recorded().size();
        EXPECT_EQ(after - before, c.requests) << c.name;
        before = after;
    }
}

TEST_F(HttpClientTest, AutoCookiesDecideWhetherCookiesAreKeptAndSent) {
    struct Case {
        const char* name;
        std::optional<bool> first;  // setting for the request that gets the cookie
        bool second;                // setting for the request after it
        bool cookieSent;
    };
    const Case cases[] = {
        {"DefaultThenOn", std::nullopt, true, true}, {"OnThenOn", true, true, true},
        {"OffThenOff", false, false, false},         {"NotKeptWhenOff", false, true, false},
        {"NotSentWhenOff", true, false, false},
    };
    for (const Case& c : cases) {
        HttpClient client;
        if (c.first)
            client.setAutoCookies(*c.first);
        ASSERT_EQ(get(client, "/cookie"), "set") << c.name;
        client.setAutoCookies(c.second);
        ASSERT_EQ(get(client, "/plain"), "ok") << c.name;
        RecordedRequest last = server.recorded().back();
        if (c.cookieSent)
            EXPECT_EQ(last.header("Cookie"), "a=1") << c.name;
        else
            EXPECT_EQ(last.headerCount("Cookie"), 0) << c.name;
    }
}

TEST_F(HttpClientTest, ReadsTheBodyAsText) {
    struct Case {
        const char* path;
        std::string text;
    };
    const Case cases[] = {
        {"/missing", "not here"},  // whatever the status
        {"/zero", "ab"},           // up to the first zero byte
        {"/empty", ""},
    };
    for (const Case& c : cases) {
        HttpClient client;
        client.setFollowRedirects(false);
        client.setAutoCookies(false);
        EXPECT_EQ(get(client, c.path), c.text) << c.path;
    }
}

TEST_F(HttpClientTest, FailedRequestsLeaveTheBodyEmpty) {
    const std::string unused = "127.0.0.1:" + std::to_string(fixtures::unusedLoopbackPort());
    const std::string cases[] = {
        "http://" + unused + "/plain",  // nothing listens
        "http:///fcgi-bin/plain",       // no host
        "http://",                      // nothing at all after the scheme
        "ftp://" + server.hostPort() + "/plain",
        server.hostPort() + "/plain",  // no scheme
    };
    // libcurl alone would read "http:///fcgi-bin/plain" as the host "fcgi-bin": send that host
    // here, so that such a request would show up.
    setenv("QZONE_ALBUM_CONNECT_TO", ("fcgi-bin:80:" + server.hostPort()).c_str(), 1);
    for (const std::string& url : cases) {
        HttpClient client;
        client.open("GET", url);
        EXPECT_FALSE(client.send()) << url;
        EXPECT_EQ(client.responseText(), "") << url;
    }
    unsetenv("QZONE_ALBUM_CONNECT_TO");
    EXPECT_TRUE(server.recorded().empty());
}

TEST_F(HttpClientTest, OpenDiscardsTheEarlierReply) {
    HttpClient client;
    ASSERT_EQ(get(client, "/plain"), "ok");
    client.open("GET", server.url("/target"));
    EXPECT_EQ(client.responseText(), "");
    // A failing request after a good one does not show the good one's body.
    client.open("GET", "http:///plain");
    client.send();
    EXPECT_EQ(client.responseText(), "");
}

}  // namespace
