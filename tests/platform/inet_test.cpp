// The WinINet-shaped layer against real servers on 127.0.0.1: what reaches the wire, what comes
// back, and how failures look to the caller.
#include "platform/inet.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/http_recorder.h"
#include "tests/fixtures/stalled_resolver.h"
#include "text/gbk_literal.h"

namespace {

using namespace platform::inet;
using fixtures::FirstBytesRecorder;
using fixtures::HttpRecorder;
using fixtures::httpResponse;
using fixtures::RecordedRequest;
using fixtures::respondWith;
using fixtures::ScopedEnvironment;
using fixtures::StalledResolver;
using namespace std::chrono_literals;

// Exercises the inet layer end to end by opening a Session, then a Connection, then a Request,
// sending, draining the body and querying the raw header block, mostly through perform, which
// turns one Call description into one Exchange record. Recording fixtures stand in for origin
// servers, proxies and stalled name lookups. ScopedEnvironment sets environment seams that reroute
// a host and port to a loopback recorder or shorten time limits for one test. Parameterized suites
// pair a case struct, a PrintTo that prints only the case name, and a value list whose names
// become the test names. kPlain, the default flag set, keeps the cookie store out of requests and
// lets http redirects reach https. The cookie store is process-wide and outlives each test, so
// cookie tests use names no other test uses.
constexpr std::uint32_t kPlain = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NEED_FILE |
                                 INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS;
// Sent as the User-Agent line unless the header text names one; defaultHead builds the expected
// wire lines from it.
const std::string kAgent = "agent/1";

// Describes one request for perform, with a default for every field, so a test sets only what it
// varies. A port of 0 lets the layer pick the scheme's default port, 80 for plain and 443 with
// INTERNET_FLAG_SECURE, as the port tests show.
struct Call {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string verb = "GET";
    std::string object = "/";
    std::uint32_t flags = kPlain;
    std::string headerText;
    std::string body;
    std::string agent = kAgent;
    // When set, the session opens with INTERNET_OPEN_TYPE_PROXY, this list and an empty bypass
    // list; when unset, the session is direct.
    std::optional<std::string> proxyList;
    // Not owned; the atomic must outlive perform. Null leaves the request with no flag to watch.
    const std::atomic<bool>* cancel = nullptr;
    // Left unset, setBodyLimit is never called and the layer's own limit applies.
    std::optional<std::size_t> bodyLimit;
};

// What perform observed. opened is true only once session, connection and request all opened. body
// and rawHeaders are read even after a failed send, so tests can check that a failure leaves them
// empty.
struct Exchange {
    bool opened = false;
    bool sent = false;
    std::string body;
    // nullopt when queryRawHeaders reported failure, which every failed-send case expects.
    std::optional<std::string> rawHeaders;
};

// Queries the final response's header block into a 64 KiB buffer. length goes in as the buffer
// size and comes back as the count of header bytes without the trailing NUL, as the raw-header
// test below shows, so substr drops the NUL and the unused spaces.
std::optional<std::string> rawHeadersOf(const Request& request) {
    std::string buffer(64 * 1024, ' ');
    std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
    if (!request.queryRawHeaders(buffer.data(), length))
        return std::nullopt;
    return buffer.substr(0, length);
}

// Reads until read returns 0, which happens at the end of the body and after a failed send alike.
// piece sets the chunk size, so a caller can pick sizes that do not divide the body evenly.
std::string readAll(Request& request, std::size_t piece = 1024) {
    std::string body;
    std::string buffer(piece, '\0');
    while (std::size_t n = request.read(buffer.data(), buffer.size()))
        body.append(buffer, 0, n);
    return body;
}

// Runs the whole handle chain for one Call. Each early return leaves opened false, so tests can
// tell a refusal at open from a failure at send.
Exchange perform(const Call& call) {
    Exchange out;
    auto session =
        call.proxyList
            ? Session::open(call.agent, INTERNET_OPEN_TYPE_PROXY, *call.proxyList, "")
            : Session::open(call.agent, INTERNET_OPEN_TYPE_DIRECT, std::nullopt, std::nullopt);
    if (!session)
        return out;
    // Opening a connection does not need the port to be valid yet: port 0 is accepted here and
    // resolved per scheme later.
    auto connection = Connection::open(*session, call.host, call.port);
    if (!connection)
        return out;
    auto request = Request::open(*connection, call.verb, call.object, "HTTP/1.1", call.flags);
    if (!request)
        return out;
    out.opened = true;
    // Called even when call.cancel is null.
    request->setCancelFlag(call.cancel);
    if (call.bodyLimit)
        request->setBodyLimit(*call.bodyLimit);
    // Header text and body go out in this one call. Redirects, when they are followed, happen
    // inside it, as the redirect tests show.
    out.sent = request->send(call.headerText, call.body);
    out.body = readAll(*request);
    out.rawHeaders = rawHeadersOf(*request);
    return out;
}

Call callTo(const HttpRecorder& server, std::string object = "/") {
    Call call;
    call.port = server.port();
    call.object = std::move(object);
    return call;
}

// The two lines the layer puts first in every request to a recorder: Host with the recorder's
// host:port, then User-Agent with kAgent. Tests append the expected caller lines and the closing
// blank line after these.
std::string defaultHead(const HttpRecorder& server) {
    return "Host: " + server.hostPort() + "\r\nUser-Agent: " + kAgent + "\r\n";
}

// --- the request on the wire ---

struct HeaderLinesCase {
    // Used both as the test name and by PrintTo, so it must stay a valid identifier without spaces
    // or punctuation.
    const char* name;
    std::string headerText;
    std::string linesOnWire;  // what follows Host and User-Agent
};

// gtest prints a failing parameter through this overload. Printing only the name keeps long header
// text and raw bytes out of failure messages; every case struct below has one like it.
void PrintTo(const HeaderLinesCase& c, std::ostream* os) {
    *os << c.name;
}

// Each parameterized suite derives from TestWithParam with its case struct, and TEST_P bodies
// reach the case through GetParam.
class InetHeaderLinesTest : public ::testing::TestWithParam<HeaderLinesCase> {};

// The whole raw request is compared, so any line the layer adds on its own, such as Accept or
// Content-Length, fails the case. In EmptyLinesDropped, for example, the text has two blank lines
// and a trailing CRLF. Only X-A and X-B reach the wire, each ending in CRLF, followed by the
// single blank line that ends the head.
TEST_P(InetHeaderLinesTest, GoOutAsComposedAndNothingElse) {
    HttpRecorder server(respondWith(httpResponse(200, "ok")));
    Call call = callTo(server, "/x");
    call.headerText = GetParam().headerText;
    Exchange result = perform(call);
    ASSERT_TRUE(result.sent);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].raw,
              "GET /x HTTP/1.1\r\n" + defaultHead(server) + GetParam().linesOnWire + "\r\n");
}

// The last lambda names each test after its case, giving names such as
// Inet/InetHeaderLinesTest.GoOutAsComposedAndNothingElse/DownloadDefaults.
// LoneLineFeedStaysInItsLine and LoneCarriageReturnStaysInItsLine show that a bare LF or CR
// becomes a space, so the text after it stays inside the same header line.
INSTANTIATE_TEST_SUITE_P(
    Inet, InetHeaderLinesTest,
    ::testing::Values(
        HeaderLinesCase{"DownloadDefaults",
                        "Referer: http://h/p.jpg\r\nAccept: */*\r\nAccept-Language: "
                        "zh-cn\r\nContent-Type: application/x-www-form-urlencoded",
                        "Referer: http://h/p.jpg\r\nAccept: */*\r\nAccept-Language: "
                        "zh-cn\r\nContent-Type: application/x-www-form-urlencoded\r\n"},
        HeaderLinesCase{"NoAcceptOfItsOwn", "X-A: 1", "X-A: 1\r\n"},
        HeaderLinesCase{"NothingForEmptyText", "", ""},
        HeaderLinesCase{"EmptyLinesDropped", "\r\nX-A: 1\r\n\r\nX-B: 2\r\n",
                        "X-A: 1\r\nX-B: 2\r\n"},
        HeaderLinesCase{"LoneLineFeedStaysInItsLine", "X-A: one\nInjected: yes",
                        "X-A: one Injected: yes\r\n"},
        HeaderLinesCase{"LoneCarriageReturnStaysInItsLine", "X-A: one\rInjected: yes",
                        "X-A: one Injected: yes\r\n"},
        HeaderLinesCase{"BlankValueKept", "X-Empty:\r\nX-B: 2", "X-Empty:\r\nX-B: 2\r\n"},
        HeaderLinesCase{"LineWithoutNameDropped", "no colon here\r\n: nameless\r\nX-A: 1",
                        "X-A: 1\r\n"},
        HeaderLinesCase{"CookieLineAsGiven", "Cookie: a=1; b=2", "Cookie: a=1; b=2\r\n"}),
    [](const auto& info) { return info.param.name; });

// agentsOnWire lists every User-Agent value the recorder saw, so an empty list means no agent line
// at all, and two entries would mean a duplicated one.
struct AgentCase {
    const char* name;
    std::string sessionAgent;
    std::string headerText;
    std::vector<std::string> agentsOnWire;
};

void PrintTo(const AgentCase& c, std::ostream* os) {
    *os << c.name;
}

class InetAgentTest : public ::testing::TestWithParam<AgentCase> {};

// An empty session agent sends no agent line. A user-agent line in the header text takes the place
// of the session's agent rather than being added beside it.
TEST_P(InetAgentTest, SessionAgentUnlessTheTextNamesOne) {
    HttpRecorder server(respondWith(httpResponse(200, "")));
    Call call = callTo(server);
    call.agent = GetParam().sessionAgent;
    call.headerText = GetParam().headerText;
    ASSERT_TRUE(perform(call).sent);
    std::vector<std::string> agents;
    const RecordedRequest request = server.requests().at(0);
    // Both spellings are collected because a line taken from the header text keeps the caller's
    // case, as user-agent in LineInTextReplacesIt shows.
    for (const auto& [name, value] : request.headers)
        if (name == "User-Agent" || name == "user-agent")
            agents.push_back(value);
    EXPECT_EQ(agents, GetParam().agentsOnWire);
}

// In LineBreaksStayInTheAgentLine each CR and each LF becomes a space. The CRLF after a turns into
// two spaces and the lone LF before Y into one, giving the single value a  X-Injected: 1 Y and no
// separate X-Injected header.
INSTANTIATE_TEST_SUITE_P(
    Inet, InetAgentTest,
    ::testing::Values(AgentCase{"Session", "Mozilla/4.0 (x)", "", {"Mozilla/4.0 (x)"}},
                      AgentCase{"EmptySendsNone", "", "X-A: 1", {}},
                      AgentCase{"LineInTextReplacesIt", "session", "user-agent: X", {"X"}},
                      // An agent taken from a caller's header text may carry line breaks.
                      AgentCase{"LineBreaksStayInTheAgentLine",
                                "a\r\nX-Injected: 1\nY",
                                "",
                                {"a  X-Injected: 1 Y"}}),
    [](const auto& info) { return info.param.name; });

// contentLength is nullopt where the request must carry no Content-Length line at all.
struct VerbCase {
    const char* name;
    std::string verb;
    std::string body;
    std::string method;
    std::optional<std::string> contentLength;
};

void PrintTo(const VerbCase& c, std::ostream* os) {
    *os << c.name;
}

class InetVerbAndBodyTest : public ::testing::TestWithParam<VerbCase> {};

// Content-Length is added whenever a body is given, even to GET, and also for a POST without one,
// as EmptyPost with 0 shows. GET and DELETE without a body carry none, and no case may get
// Content-Type, Expect or Accept lines added by the layer.
TEST_P(InetVerbAndBodyTest, BodyWheneverGivenAndNoHeadersOfLibcurl) {
    HttpRecorder server(respondWith(httpResponse(200, "ok")));
    Call call = callTo(server, "/form");
    call.verb = GetParam().verb;
    call.body = GetParam().body;
    ASSERT_TRUE(perform(call).sent);
    RecordedRequest request = server.requests().at(0);
    EXPECT_EQ(request.method, GetParam().method);
    EXPECT_EQ(request.header("Content-Length"), GetParam().contentLength);
    EXPECT_EQ(request.body, GetParam().body);
    EXPECT_EQ(request.headerCount("Content-Type"), 0);
    EXPECT_EQ(request.headerCount("Expect"), 0);
    EXPECT_EQ(request.headerCount("Accept"), 0);
}

// BinaryBody builds its body with an explicit length of 4 so the NUL bytes stay in.
// LargePostNoExpect sends 2 << 20, that is 2097152 bytes, and still expects no Expect line.
INSTANTIATE_TEST_SUITE_P(
    Inet, InetVerbAndBodyTest,
    ::testing::Values(VerbCase{"GetWithout", "GET", "", "GET", std::nullopt},
                      VerbCase{"Post", "POST", "a=1&b=2", "POST", "7"},
                      VerbCase{"EmptyPost", "POST", "", "POST", "0"},
                      VerbCase{"GetWithBody", "GET", "x=1", "GET", "3"},
                      VerbCase{"PutWithBody", "PUT", "data", "PUT", "4"},
                      VerbCase{"DeleteWithout", "DELETE", "", "DELETE", std::nullopt},
                      VerbCase{"BinaryBody", "POST", std::string("a\0b\0", 4), "POST", "4"},
                      VerbCase{"LargePostNoExpect", "POST", std::string(2 << 20, 'z'), "POST",
                               std::to_string(2 << 20)}),
    [](const auto& info) { return info.param.name; });

// target is the request target exactly as the recorder parsed it from the request line.
struct TargetCase {
    const char* name;
    std::string object;
    std::string target;
};

void PrintTo(const TargetCase& c, std::ostream* os) {
    *os << c.name;
}

class InetRequestTargetTest : public ::testing::TestWithParam<TargetCase> {};

// Space, tab and # become %20, %09 and %23. An existing %41 and a + stay as given, dot segments
// are not resolved, and an empty object is sent as /.
TEST_P(InetRequestTargetTest, SentAsComposedWithSpacesAndControlsEncoded) {
    HttpRecorder server(respondWith(httpResponse(200, "")));
    ASSERT_TRUE(perform(callTo(server, GetParam().object)).sent);
    EXPECT_EQ(server.requests().at(0).target, GetParam().target);
}

INSTANTIATE_TEST_SUITE_P(
    Inet, InetRequestTargetTest,
    ::testing::Values(TargetCase{"Space", "/a b/c.jpg", "/a%20b/c.jpg"},
                      TargetCase{"Tab", "/a\tb", "/a%09b"},
                      TargetCase{"DotSegmentsKept", "/a/../b/./c", "/a/../b/./c"},
                      TargetCase{"QueryNotReencoded", "/p?x=1&y=%41+b", "/p?x=1&y=%41+b"},
                      // A "#" typed into an ID is part of the value, not a fragment.
                      TargetCase{"HashEncodedLikeASpace", "/GetRoute?UIN=12#34 5&type=json",
                                 "/GetRoute?UIN=12%2334%205&type=json"},
                      TargetCase{"EmptyIsRoot", "", "/"}),
    [](const auto& info) { return info.param.name; });

// Checks the raw request line rather than the parsed target: each # in the query goes out as %23,
// while & and = stay as they are.
TEST(InetRequestTarget, TheRequestLineCarriesTheHashEncoded) {
    HttpRecorder server(respondWith(httpResponse(200, "")));
    ASSERT_TRUE(perform(callTo(server, "/list?hostUin=1#2&albumid=a#b")).sent);
    EXPECT_TRUE(server.requests().at(0).raw.starts_with(
        "GET /list?hostUin=1%232&albumid=a%23b HTTP/1.1\r\n"));
}

TEST(InetRequestTarget, GbkBytesGoRawBesideEncodedSpaces) {
    HttpRecorder server(respondWith(httpResponse(200, "")));
    // Mixes one space with non-ASCII bytes from the _gbk literals in the path and the query.
    const std::string object = "/"_gbk + "相册 1"_gbk + "/照片.jpg?名=值"_gbk;
    // Keeps the test meaningful: if the literals produced only ASCII, no byte with the high bit
    // set would be exercised.
    ASSERT_TRUE(std::any_of(object.begin(), object.end(), [](char c) { return c & 0x80; }));
    ASSERT_TRUE(perform(callTo(server, object)).sent);
    // Bytes with the high bit set pass through unencoded, while the one space becomes %20.
    EXPECT_EQ(server.requests().at(0).target, "/"_gbk + "相册%201"_gbk + "/照片.jpg?名=值"_gbk);
}

// --- the response as the caller sees it ---

struct ResponseCase {
    const char* name;
    std::string response;  // raw bytes the server sends
    // The block queryRawHeaders should return: the final response's status line and headers, each
    // ending in CRLF, followed by the blank line.
    std::string headerBlock;
    std::string body;
};

void PrintTo(const ResponseCase& c, std::ostream* os) {
    *os << c.name;
}

class InetResponseTest : public ::testing::TestWithParam<ResponseCase> {};

// A 100 Continue block is skipped, LF-only lines come back as CRLF lines, and a 404 still counts
// as sent, with its body readable.
TEST_P(InetResponseTest, FinalHeaderBlockWithCrLfAndTheWholeBody) {
    HttpRecorder server(respondWith(GetParam().response));
    Exchange result = perform(callTo(server, "/r"));
    ASSERT_TRUE(result.sent);
    EXPECT_EQ(result.rawHeaders, GetParam().headerBlock);
    EXPECT_EQ(result.body, GetParam().body);
}

// ZeroBytesInBody passes an explicit length of 43, which is 17 bytes of status line, 19 of
// Content-Length line, 2 of blank line and 5 of body, so the NULs in the body are kept. In the
// chunked case, the trailer line after the last chunk stays out of the header block.
INSTANTIATE_TEST_SUITE_P(
    Inet, InetResponseTest,
    ::testing::Values(
        ResponseCase{"Plain", "HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 2\r\n\r\nhi",
                     "HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 2\r\n\r\n", "hi"},
        ResponseCase{"InterimResponseSkipped",
                     "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx",
                     "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n", "x"},
        ResponseCase{"BareLineFeedsBecomeCrLf", "HTTP/1.1 200 OK\nX-A: 1\nContent-Length: 1\n\nx",
                     "HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 1\r\n\r\n", "x"},
        ResponseCase{"ErrorStatusBodyReturned",
                     "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone",
                     "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\n", "gone"},
        ResponseCase{"ZeroBytesInBody",
                     std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\na\0b\0c", 43),
                     "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", std::string("a\0b\0c", 5)},
        ResponseCase{"TrailersAreNotTheHeaderBlock",
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-T: "
                     "1\r\n\r\n",
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "abc"},
        ResponseCase{"BodyUntilClose", "HTTP/1.0 200 OK\r\n\r\nto the end",
                     "HTTP/1.0 200 OK\r\n\r\n", "to the end"}),
    [](const auto& info) { return info.param.name; });

// The pattern repeats every 251 bytes, and neither 10 nor 999 is a multiple of 251. A lost,
// repeated or reordered piece therefore changes the joined result.
TEST(InetBody, HandedOutPieceByPieceAndCountedDown) {
    std::string big(1'000'003, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 % 251);
    HttpRecorder server(respondWith(httpResponse(200, big)));
    Call call = callTo(server);
    auto session = Session::open(kAgent, INTERNET_OPEN_TYPE_DIRECT, std::nullopt, std::nullopt);
    auto connection = Connection::open(*session, "127.0.0.1", server.port());
    auto request = Request::open(*connection, "GET", "/", "HTTP/1.1", kPlain);
    ASSERT_TRUE(request->send("", ""));
    // After send, bytesAvailable reports the whole body still unread, here 1000003 bytes, and it
    // drops with each read: 999993 after the first 10 bytes.
    EXPECT_EQ(request->bytesAvailable(), big.size());
    char first[10];
    ASSERT_EQ(request->read(first, sizeof first), sizeof first);
    EXPECT_EQ(request->bytesAvailable(), big.size() - sizeof first);
    // Reads the rest in 999-byte pieces, so the last piece is short and the loop ends on a read of
    // 0.
    EXPECT_EQ(std::string(first, sizeof first) + readAll(*request, 999), big);
    // Once the body is drained, bytesAvailable is 0 and a further read returns 0.
    EXPECT_EQ(request->bytesAvailable(), 0u);
    EXPECT_EQ(request->read(first, sizeof first), 0u);
}

// The block is 38 bytes (17 + 19 + 2). With length 38 there is no room for the NUL, so the query
// fails, sets length to 39, the size it needs, and leaves the buffer untouched. With 39 it
// succeeds, writes the block and a NUL, and sets length to 38, the count without the NUL.
TEST(InetRawHeaders, FailWhenTheBlockAndItsNulDoNotFit) {
    const std::string block = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    HttpRecorder server(respondWith(block));
    auto session = Session::open(kAgent, INTERNET_OPEN_TYPE_DIRECT, std::nullopt, std::nullopt);
    auto connection = Connection::open(*session, "127.0.0.1", server.port());
    auto request = Request::open(*connection, "GET", "/", "HTTP/1.1", kPlain);
    ASSERT_TRUE(request->send("", ""));
    // Filled with # so that any write by the failed query would show.
    std::string buffer(block.size() + 1, '#');
    std::uint32_t length = static_cast<std::uint32_t>(block.size());
    EXPECT_FALSE(request->queryRawHeaders(buffer.data(), length));
    EXPECT_EQ(length, block.size() + 1);
    EXPECT_EQ(buffer, std::string(block.size() + 1, '#'));
    length = static_cast<std::uint32_t>(block.size() + 1);
    ASSERT_TRUE(request->queryRawHeaders(buffer.data(), length));
    EXPECT_EQ(length, block.size());
    EXPECT_EQ(buffer, block + '\0');
}

// --- redirects ---

// Serves a chain of redirects: "/go?N" answers with `status` and Location "/go?N-1", "/go?0"
// with the final body; any other target gets `otherResponse`.
HttpRecorder::Responder redirectChain(int status, std::string finalBody = "final") {
    // N hops make N + 1 requests: /go?2 redirects to /go?1, /go?1 to /go?0, and /go?0 answers 200
    // with finalBody.
    return [=](const RecordedRequest& request) {
        if (request.target.starts_with("/go?")) {
            // stoi reads the digits after /go?. Every Location this chain sends has only digits
            // there.
            int left = std::stoi(request.target.substr(4));
            if (left == 0)
                return httpResponse(200, finalBody);
            return httpResponse(status, "moved", {"Location: /go?" + std::to_string(left - 1)});
        }
        // Any target outside the chain gets 404 with the body unknown, so a wrongly resolved
        // Location shows up as that body.
        return httpResponse(404, "unknown");
    };
}

struct RedirectCase {
    const char* name;
    int status;
    int hops;
    std::string verb;
    std::string body;
    std::uint32_t flags;
    // send's expected result for the whole chain, redirects included.
    bool sent;
    std::string finalBody;
    std::vector<std::string> methods;  // of every request the server saw
    std::string lastBody;              // body of the last request the server saw
};

void PrintTo(const RedirectCase& c, std::ostream* os) {
    *os << c.name;
}

class InetRedirectTest : public ::testing::TestWithParam<RedirectCase> {};

// Verb rules: 302 and 303 turn a POST into a GET without a body, 307 repeats the POST with its
// body, and 301 keeps a PUT and its body. lastBody checks what the final request carried.
TEST_P(InetRedirectTest, FollowedUnlessSuppressedWithBrowserVerbRules) {
    const RedirectCase& c = GetParam();
    HttpRecorder server(redirectChain(c.status));
    Call call = callTo(server, "/go?" + std::to_string(c.hops));
    call.verb = c.verb;
    call.body = c.body;
    call.flags = c.flags;
    Exchange result = perform(call);
    EXPECT_EQ(result.sent, c.sent);
    EXPECT_EQ(result.body, c.finalBody);
    std::vector<std::string> methods;
    for (const RecordedRequest& r : server.requests())
        methods.push_back(r.method);
    EXPECT_EQ(methods, c.methods);
    // Guards the back() call below; every case reaches the server at least once.
    ASSERT_FALSE(server.requests().empty());
    EXPECT_EQ(server.requests().back().body, c.lastBody);
}

// The expected method list when every request of a chain stays GET: the first request plus one for
// each followed hop.
std::vector<std::string> getTimes(std::size_t n) {
    return std::vector<std::string>(n, "GET");
}

// Suppressed reads the 302's own body, moved. TwentyFollowed makes 21 requests and succeeds, while
// LoopFails stops after its 21st request without following that redirect, so send fails and no
// body is read; at most 20 redirects are followed.
INSTANTIATE_TEST_SUITE_P(
    Inet, InetRedirectTest,
    ::testing::Values(
        RedirectCase{"Followed", 302, 2, "GET", "", kPlain, true, "final", getTimes(3), ""},
        RedirectCase{"Suppressed", 302, 2, "GET", "", kPlain | INTERNET_FLAG_NO_AUTO_REDIRECT, true,
                     "moved", getTimes(1), ""},
        RedirectCase{"PostBecomesGetAfter302",
                     302,
                     1,
                     "POST",
                     "a=1",
                     kPlain,
                     true,
                     "final",
                     {"POST", "GET"},
                     ""},
        RedirectCase{"PostBecomesGetAfter303",
                     303,
                     1,
                     "POST",
                     "a=1",
                     kPlain,
                     true,
                     "final",
                     {"POST", "GET"},
                     ""},
        RedirectCase{"PostRepeatedAfter307",
                     307,
                     1,
                     "POST",
                     "a=1",
                     kPlain,
                     true,
                     "final",
                     {"POST", "POST"},
                     "a=1"},
        RedirectCase{
            "PutKeptAfter301", 301, 1, "PUT", "p", kPlain, true, "final", {"PUT", "PUT"}, "p"},
        RedirectCase{"TwentyFollowed", 302, 20, "GET", "", kPlain, true, "final", getTimes(21), ""},
        RedirectCase{"LoopFails", 302, 21, "GET", "", kPlain, false, "", getTimes(21), ""}),
    [](const auto& info) { return info.param.name; });

TEST(InetRedirect, CookieAndAuthorizationLinesStayWithTheFirstServer) {
    HttpRecorder other(respondWith(httpResponse(200, "other")));
    HttpRecorder first(respondWith(httpResponse(302, "", {"Location: " + other.url("/o")})));
    Call call = callTo(first, "/f");
    call.headerText = "Cookie: secret=1\r\nAuthorization: Basic eDp5\r\nX-Kept: yes";
    Exchange result = perform(call);
    ASSERT_TRUE(result.sent);
    EXPECT_EQ(result.body, "other");
    const RecordedRequest toFirst = first.requests().at(0);
    EXPECT_EQ(toFirst.header("Cookie"), "secret=1");
    const RecordedRequest toOther = other.requests().at(0);
    EXPECT_EQ(toOther.headerCount("Cookie"), 0);
    EXPECT_EQ(toOther.headerCount("Authorization"), 0);
    EXPECT_EQ(toOther.header("X-Kept"), "yes");
}

struct RefusedRedirectCase {
    const char* name;
    std::string location;  // "FTP" stands for an ftp:// URL on a loopback port that listens
    // HttpsWithoutPermission leaves out INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS, which kPlain
    // carries.
    std::uint32_t flags;
};

void PrintTo(const RefusedRedirectCase& c, std::ostream* os) {
    *os << c.name;
}

class InetRefusedRedirectTest : public ::testing::TestWithParam<RefusedRedirectCase> {};

// The bystander is built for every case, but only the Ftp case points at it. Zero connections
// there shows the layer never connects to an ftp Location. In each case the 302 itself becomes the
// response: the caller reads its status line and body, and the server sees just one request.
TEST_P(InetRefusedRedirectTest, NotFollowedAndTheRedirectIsTheResponse) {
    HttpRecorder bystander(respondWith("220 ready\r\n"));
    std::string location = GetParam().location;
    if (location == "FTP")
        location = "ftp://127.0.0.1:" + std::to_string(bystander.port()) + "/x";
    HttpRecorder server(respondWith(httpResponse(302, "moved", {"Location: " + location})));
    Call call = callTo(server, "/r");
    call.flags = GetParam().flags;
    Exchange result = perform(call);
    ASSERT_TRUE(result.sent);
    EXPECT_EQ(result.body, "moved");
    ASSERT_TRUE(result.rawHeaders);
    EXPECT_TRUE(result.rawHeaders->starts_with("HTTP/1.1 302"));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(bystander.connections(), 0);
}

// Compare FromHttpToHttpsFollowedWhenAllowed below, where kPlain's
// INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS lets an https Location be followed.
INSTANTIATE_TEST_SUITE_P(
    Inet, InetRefusedRedirectTest,
    ::testing::Values(RefusedRedirectCase{"File", "file:///etc/passwd", kPlain},
                      RefusedRedirectCase{"Ftp", "FTP", kPlain},
                      RefusedRedirectCase{"HttpsWithoutPermission", "https://127.0.0.1:1/x",
                                          INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_COOKIES}),
    [](const auto& info) { return info.param.name; });

// --- where the request goes: proxy, host, port, scheme ---

struct ProxyCase {
    const char* name;
    std::string proxyList;  // "%" stands for the recorder's host:port
    std::string host;       // "%" stands for the recorder's host (direct access)
    std::string target;     // as the recorder sees it
};

void PrintTo(const ProxyCase& c, std::ostream* os) {
    *os << c.name;
}

class InetProxyTest : public ::testing::TestWithParam<ProxyCase> {};

// When host is %, the call goes straight to the recorder and the target stays in origin form.
// Otherwise the call names photos.example on port 0, so the recorder, acting as proxy, receives an
// absolute http URL and a Host line without a port. In both forms the space in the object becomes
// %20.
TEST_P(InetProxyTest, HttpRequestsGoThroughTheListedServerWithAnAbsoluteTarget) {
    HttpRecorder recorder(respondWith(httpResponse(200, "via")));
    std::string list = GetParam().proxyList;
    // find replaces only the first %, and each list here holds at most one.
    if (auto at = list.find('%'); at != std::string::npos)
        list.replace(at, 1, recorder.hostPort());
    Call call;
    call.proxyList = list;
    call.object = "/p/a b.jpg?x=1";
    bool direct = GetParam().host == "%";
    call.host = direct ? "127.0.0.1" : GetParam().host;
    call.port = direct ? recorder.port() : 0;
    call.headerText = "X-A: 1";
    Exchange result = perform(call);
    ASSERT_TRUE(result.sent);
    EXPECT_EQ(result.body, "via");
    const RecordedRequest seen = recorder.requests().at(0);
    std::string host = direct ? recorder.hostPort() : GetParam().host;
    EXPECT_EQ(seen.raw, "GET " + GetParam().target + " HTTP/1.1\r\nHost: " + host +
                            "\r\nUser-Agent: agent/1\r\nX-A: 1\r\n\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Inet, InetProxyTest,
    ::testing::Values(
        ProxyCase{"HttpEntry", "http=%", "photos.example", "http://photos.example/p/a%20b.jpg?x=1"},
        ProxyCase{"HttpEntryWithScheme", "http=http://%", "photos.example",
                  "http://photos.example/p/a%20b.jpg?x=1"},
        ProxyCase{"AmongOtherEntries", "ftp=10.0.0.1:21 http=%;https=10.0.0.2:443",
                  "photos.example", "http://photos.example/p/a%20b.jpg?x=1"},
        ProxyCase{"BareEntry", "%", "photos.example", "http://photos.example/p/a%20b.jpg?x=1"},
        ProxyCase{"EmptyServerMeansDirect", "http=", "%", "/p/a%20b.jpg?x=1"},
        ProxyCase{"OtherSchemesOnlyMeansDirect", "ftp=10.0.0.1:21", "%", "/p/a%20b.jpg?x=1"}),
    [](const auto& info) { return info.param.name; });

// The 302's Location /b is resolved against photos.example, not against the proxy. The second
// request to the proxy is again in absolute form.
TEST(InetProxy, RedirectedRequestsKeepTheAbsoluteTarget) {
    HttpRecorder proxy([](const RecordedRequest& request) {
        if (request.target == "http://photos.example/a")
            return httpResponse(302, "", {"Location: /b"});
        return httpResponse(200, "at b");
    });
    Call call;
    call.proxyList = "http=" + proxy.hostPort();
    call.host = "photos.example";
    call.object = "/a";
    Exchange result = perform(call);
    ASSERT_TRUE(result.sent);
    EXPECT_EQ(result.body, "at b");
    ASSERT_EQ(proxy.requests().size(), 2u);
    EXPECT_EQ(proxy.requests()[1].target, "http://photos.example/b");
}

// Proxy settings of the environment play no part: direct access stays direct, and a proxy list
// with an empty bypass list sends every http request through its server.
struct ProxyEnvironmentCase {
    const char* name;
    const char* variable;
    bool proxyList;  // the session names the proxy recorder; else direct access
};

void PrintTo(const ProxyEnvironmentCase& c, std::ostream* os) {
    *os << c.name;
}

class InetProxyEnvironmentTest : public ::testing::TestWithParam<ProxyEnvironmentCase> {};

// For the direct cases the variable names the proxy recorder's URL; for the no_proxy cases it is
// *. Each case checks that only the recorder the session itself chose received the one request.
TEST_P(InetProxyEnvironmentTest, IsIgnored) {
    HttpRecorder origin(respondWith(httpResponse(200, "origin")));
    HttpRecorder proxy(respondWith(httpResponse(200, "proxy")));
    const std::string proxyUrl = "http://" + proxy.hostPort();
    ScopedEnvironment variable(GetParam().variable,
                               GetParam().proxyList ? std::string("*") : proxyUrl);
    Call call = callTo(origin, "/e");
    if (GetParam().proxyList)
        call.proxyList = "http=" + proxy.hostPort();
    Exchange result = perform(call);
    EXPECT_TRUE(result.sent);
    EXPECT_EQ(result.body, GetParam().proxyList ? "proxy" : "origin");
    EXPECT_EQ(proxy.requests().size(), GetParam().proxyList ? 1u : 0u);
    EXPECT_EQ(origin.requests().size(), GetParam().proxyList ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Inet, InetProxyEnvironmentTest,
    ::testing::Values(ProxyEnvironmentCase{"HttpProxyLowerCase", "http_proxy", false},
                      ProxyEnvironmentCase{"HttpProxyUpperCase", "HTTP_PROXY", false},
                      ProxyEnvironmentCase{"AllProxy", "ALL_PROXY", false},
                      ProxyEnvironmentCase{"NoProxyLowerCase", "no_proxy", true},
                      ProxyEnvironmentCase{"NoProxyUpperCase", "NO_PROXY", true}),
    [](const auto& info) { return info.param.name; });

// The connect-to seam maps photos.example:443 to the origin recorder. With only an http entry in
// the list, the secure request makes no proxy connection and reaches the origin, whose silence
// then fails the send.
TEST(InetProxy, HttpsRequestsGoDirect) {
    HttpRecorder proxy(respondWith(httpResponse(200, "via proxy")));
    FirstBytesRecorder origin;
    ScopedEnvironment seam("QZONE_ALBUM_CONNECT_TO",
                           "photos.example:443:127.0.0.1:" + std::to_string(origin.port()));
    Call call;
    call.proxyList = "http=" + proxy.hostPort();
    call.host = "photos.example";
    call.flags = INTERNET_FLAG_SECURE;
    EXPECT_FALSE(perform(call).sent);
    EXPECT_EQ(proxy.connections(), 0);
    EXPECT_EQ(origin.received().size(), 1u);
}

struct PortCase {
    const char* name;
    std::uint32_t flags;
    int port;
    std::string mappedPort;  // the port the connect-to seam redirects to the recorder
    bool tls;
};

void PrintTo(const PortCase& c, std::ostream* os) {
    *os << c.name;
}

class InetPortAndSchemeTest : public ::testing::TestWithParam<PortCase> {};

// The seam maps photos.example only on mappedPort, so the recorder receives a connection only if
// the layer dials that port. Port 0 must therefore become 80 for plain requests and 443 for secure
// ones.
TEST_P(InetPortAndSchemeTest, DefaultPortPerSchemeAndTlsForSecure) {
    FirstBytesRecorder recorder;
    ScopedEnvironment seam("QZONE_ALBUM_CONNECT_TO",
                           "photos.example:" + GetParam().mappedPort +
                               ":127.0.0.1:" + std::to_string(recorder.port()));
    Call call;
    call.host = "photos.example";
    call.port = GetParam().port;
    call.object = "/x";
    call.flags = GetParam().flags;
    Exchange result = perform(call);
    // The recorder answers nothing: a clean failure either way.
    EXPECT_FALSE(result.sent);
    EXPECT_EQ(result.body, "");
    EXPECT_FALSE(result.rawHeaders);
    std::vector<std::string> received = recorder.received();
    ASSERT_EQ(received.size(), 1u);
    ASSERT_GE(received[0].size(), 3u);
    // A TLS record starts with its content type and then the version's major byte, which is 0x03
    // for every TLS version. A plain request starts with its request line instead.
    if (GetParam().tls) {
        EXPECT_EQ(received[0][0], '\x16');  // TLS handshake record
        EXPECT_EQ(received[0][1], '\x03');
    } else {
        EXPECT_TRUE(received[0].starts_with("GET /x HTTP/1.1\r\nHost: photos.example"));
    }
}

// HttpsIgnoresHttpProxyFlagsOfItsOwn adds RELOAD and NO_AUTO_REDIRECT to SECURE and still expects
// a handshake on 443.
INSTANTIATE_TEST_SUITE_P(
    Inet, InetPortAndSchemeTest,
    ::testing::Values(PortCase{"HttpDefault", kPlain, 80, "80", false},
                      PortCase{"HttpPortZero", kPlain, 0, "80", false},
                      PortCase{"HttpsDefault", INTERNET_FLAG_SECURE, 443, "443", true},
                      PortCase{"HttpsPortZero", INTERNET_FLAG_SECURE, 0, "443", true},
                      PortCase{"HttpsNamedPort", INTERNET_FLAG_SECURE, 8443, "8443", true},
                      PortCase{"HttpsIgnoresHttpProxyFlagsOfItsOwn",
                               INTERNET_FLAG_SECURE | INTERNET_FLAG_RELOAD |
                                   INTERNET_FLAG_NO_AUTO_REDIRECT,
                               443, "443", true}),
    [](const auto& info) { return info.param.name; });

TEST(InetRedirect, FromHttpToHttpsFollowedWhenAllowed) {
    FirstBytesRecorder secure;
    ScopedEnvironment seam("QZONE_ALBUM_CONNECT_TO",
                           "secure.example:443:127.0.0.1:" + std::to_string(secure.port()));
    HttpRecorder server(respondWith(httpResponse(302, "", {"Location: https://secure.example/y"})));
    Exchange result = perform(callTo(server, "/r"));
    EXPECT_FALSE(result.sent);  // the TLS handshake finds no TLS server
    ASSERT_EQ(secure.received().size(), 1u);
    EXPECT_EQ(secure.received()[0].substr(0, 1), "\x16");
}

// --- handles that cannot be opened, sends that fail ---

TEST(InetOpen, RefusesWhatCannotNameARequest) {
    // A proxy session needs a proxy list, and access type 0 is refused. A connection needs a
    // non-empty host, and -1 and 65536 fall outside a port's range. A fourth argument of 1 to
    // Connection::open is refused, while the three-argument form opens.
    auto direct = Session::open(kAgent, INTERNET_OPEN_TYPE_DIRECT, std::nullopt, std::nullopt);
    ASSERT_TRUE(direct);
    EXPECT_FALSE(Session::open(kAgent, INTERNET_OPEN_TYPE_PROXY, std::nullopt, ""));
    EXPECT_FALSE(Session::open(kAgent, 0, std::nullopt, std::nullopt));
    EXPECT_FALSE(Connection::open(*direct, "", 80));
    EXPECT_FALSE(Connection::open(*direct, "a.example", -1));
    EXPECT_FALSE(Connection::open(*direct, "a.example", 65536));
    EXPECT_FALSE(Connection::open(*direct, "a.example", 80, 1));
    auto connection = Connection::open(*direct, "a.example", 80);
    ASSERT_TRUE(connection);
    // A verb with a space or a line break refuses the request at open, before anything is sent.
    // HTTP/2 is refused as the version, while HTTP/1.0 opens.
    EXPECT_FALSE(Request::open(*connection, "GE T", "/", "HTTP/1.1", kPlain));
    EXPECT_FALSE(Request::open(*connection, "GET\r\nX: 1", "/", "HTTP/1.1", kPlain));
    EXPECT_FALSE(Request::open(*connection, "GET", "/", "HTTP/2", kPlain));
    EXPECT_TRUE(Request::open(*connection, "GET", "/", "HTTP/1.0", kPlain));
}

struct FailedSendCase {
    const char* name;
    std::function<std::string(const RecordedRequest&)> respond;  // empty: nobody listens
    // The two odd hosts pair with an empty respond, so their sends go to a port where nothing
    // listens.
    std::string host = "127.0.0.1";
};

void PrintTo(const FailedSendCase& c, std::ostream* os) {
    *os << c.name;
}

class InetFailedSendTest : public ::testing::TestWithParam<FailedSendCase> {};

// opened must be true, so each case fails at send, not at open: Connection::open accepts a host
// with ? or with high bytes.
TEST_P(InetFailedSendTest, LeavesNoBodyAndNoHeaders) {
    std::optional<HttpRecorder> server;
    Call call;
    call.host = GetParam().host;
    // When no server is made, this port has nothing listening; a case with a responder replaces it
    // with the recorder's port.
    call.port = fixtures::unusedLoopbackPort();
    if (GetParam().respond) {
        server.emplace(GetParam().respond);
        call.port = server->port();
    }
    Exchange result = perform(call);
    ASSERT_TRUE(result.opened);
    EXPECT_FALSE(result.sent);
    EXPECT_EQ(result.body, "");
    EXPECT_FALSE(result.rawHeaders);
}

// BodyCutShort announces 100 bytes but sends 10, so a truncated body fails the send and none of it
// is handed out. ClosedWithoutResponse answers with no bytes, and NotHttp with a line that is no
// HTTP status line.
INSTANTIATE_TEST_SUITE_P(
    Inet, InetFailedSendTest,
    ::testing::Values(
        FailedSendCase{"NobodyListens", {}},
        FailedSendCase{"HostWithQueryCharacters", {}, "a.example?x=1"},
        FailedSendCase{"HostWithGbkBytes", {}, "\xCF\xE0\xB2\xE1.example"},
        FailedSendCase{"BodyCutShort",
                       [](const RecordedRequest&) {
                           return "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b";
                       }},
        FailedSendCase{"ClosedWithoutResponse", [](const RecordedRequest&) { return ""; }},
        FailedSendCase{"NotHttp", [](const RecordedRequest&) { return "SSH-2.0-x\r\n"; }}),
    [](const auto& info) { return info.param.name; });

// The server reads the request and then holds the connection for up to five minutes without
// answering. With the idle limit at 1000 ms, send must fail after about that long: no sooner than
// 900 ms and well within 15 s.
TEST(InetSilentServer, IdleTimeoutEndsTheSend) {
    fixtures::LoopbackServer server(
        [](fixtures::Connection& connection, fixtures::LoopbackServer& self) {
            connection.readRequest();
            self.waitForStop(std::chrono::minutes(5));
        });
    ScopedEnvironment idle("QZONE_ALBUM_IDLE_TIMEOUT_MS", "1000");
    Call call;
    call.port = server.port();
    auto started = std::chrono::steady_clock::now();
    Exchange result = perform(call);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(result.sent);
    EXPECT_EQ(result.body, "");
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(15));
}

// No idle limit is set, so only the flag can end the send this soon. The canceller sets it after
// 300 ms and is joined after perform, so cancel outlives the request.
TEST(InetSilentServer, CancelFlagEndsTheSendSoon) {
    fixtures::LoopbackServer server(
        [](fixtures::Connection& connection, fixtures::LoopbackServer& self) {
            connection.readRequest();
            self.waitForStop(std::chrono::minutes(5));
        });
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    Call call;
    call.port = server.port();
    call.cancel = &cancel;
    auto started = std::chrono::steady_clock::now();
    Exchange result = perform(call);
    auto took = std::chrono::steady_clock::now() - started;
    canceller.join();
    EXPECT_FALSE(result.sent);
    EXPECT_LT(took, std::chrono::seconds(10));  // the idle limit would be 30 s
}

// --- time limits before the connection is made ---

// A name lookup counts as connecting: the idle limit starts only once connected, so a slow
// lookup is judged by the connect limit alone.
TEST(InetTimeLimits, ASlowLookupIsJudgedByTheConnectLimitNotTheIdleLimit) {
    // The lookup stalls for 1500 ms, far past the 200 ms idle limit but inside the 60 s connect
    // limit. The send still succeeds.
    HttpRecorder server(respondWith(httpResponse(200, "after a slow lookup")));
    StalledResolver resolver(1500ms);
    ScopedEnvironment connect("QZONE_ALBUM_CONNECT_TIMEOUT_MS", "60000");
    ScopedEnvironment idle("QZONE_ALBUM_IDLE_TIMEOUT_MS", "200");
    Call call = callTo(server, "/slow");
    call.host = "slow-lookup.stall.test";
    Exchange result = perform(call);
    EXPECT_TRUE(result.sent);
    EXPECT_EQ(result.body, "after a slow lookup");
    // Exactly one lookup is made for the one request.
    EXPECT_EQ(resolver.started(), 1);
}

// A lookup that never returns ends the send at the connect limit or at a cancel, and the send
// does not wait for the lookup itself: it returns while the lookup is still held.
struct HangingLookupCase {
    const char* name;
    const char* connectLimitMs;
    bool cancel;
};

void PrintTo(const HangingLookupCase& c, std::ostream* os) {
    *os << c.name;
}

class InetHangingLookupTest : public ::testing::TestWithParam<HangingLookupCase> {};

TEST_P(InetHangingLookupTest, EndsTheSendWhileTheLookupStillHangs) {
    // Held far longer than any limit here; the bound only lets a failing test end.
    StalledResolver resolver(30s);
    // 300 ms ends the ConnectLimit case. The Cancel case sets 60 s, so only the flag can end it
    // within the test's time.
    ScopedEnvironment connect("QZONE_ALBUM_CONNECT_TIMEOUT_MS", GetParam().connectLimitMs);
    std::atomic<bool> cancel{false};
    std::thread canceller;
    Call call;
    // The case name goes into the host, so each case looks up a name of its own.
    call.host = std::string("hanging-") + GetParam().name + ".stall.test";
    call.port = 80;
    if (GetParam().cancel) {
        call.cancel = &cancel;
        canceller = std::thread([&] {
            // Waits, for up to 10 s, until the resolver holds one lookup, so the cancel lands
            // while the lookup hangs rather than before it starts.
            resolver.waitForLookups(1, 10s);
            cancel = true;
        });
    }
    Exchange result = perform(call);
    // Read before the canceller is joined: held is 1 only if the lookup was still blocked when
    // perform returned.
    const int heldWhenReturned = resolver.held();
    if (canceller.joinable())
        canceller.join();
    EXPECT_FALSE(result.sent);
    EXPECT_EQ(resolver.started(), 1);
    EXPECT_EQ(heldWhenReturned, 1) << "the send waited for the lookup to return";
}

INSTANTIATE_TEST_SUITE_P(Inet, InetHangingLookupTest,
                         ::testing::Values(HangingLookupCase{"ConnectLimit", "300", false},
                                           HangingLookupCase{"Cancel", "60000", true}),
                         [](const auto& info) { return info.param.name; });

// --- resources ---

struct BodyLimitCase {
    const char* name;
    std::string response;
    bool sent;
};

void PrintTo(const BodyLimitCase& c, std::ostream* os) {
    *os << c.name;
}

class InetBodyLimitTest : public ::testing::TestWithParam<BodyLimitCase> {};

// With a limit of 10 bytes, a 10-byte body passes and an 11-byte one fails, however its length is
// learned: from Content-Length, from chunks of 6 and 5, or by reading until close. A failed send
// leaves no header block to query and no body.
TEST_P(InetBodyLimitTest, ABodyBeyondTheLimitFailsTheSend) {
    HttpRecorder server(respondWith(GetParam().response));
    Call call = callTo(server);
    call.bodyLimit = 10;
    Exchange result = perform(call);
    EXPECT_EQ(result.sent, GetParam().sent);
    EXPECT_EQ(result.body, GetParam().sent ? "0123456789" : "");
    EXPECT_EQ(result.rawHeaders.has_value(), GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(
    Inet, InetBodyLimitTest,
    ::testing::Values(
        BodyLimitCase{"AtTheLimit", httpResponse(200, "0123456789"), true},
        BodyLimitCase{"AnnouncedBeyond", httpResponse(200, "0123456789A"), false},
        BodyLimitCase{"ChunkedBeyond",
                      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n"
                      "5\r\n6789A\r\n0\r\n\r\n",
                      false},
        BodyLimitCase{"UntilCloseBeyond", "HTTP/1.0 200 OK\r\n\r\n0123456789A", false}),
    [](const auto& info) { return info.param.name; });

// Each response of a redirect chain has a body of its own: only the final one is kept.
TEST(InetBodyLimit, CountsEachResponseOfARedirectChainOnItsOwn) {
    // The 302's body, moved away, and the final body are 10 bytes each. Summed they would be 20
    // and exceed the limit of 10, so success shows that each response is counted on its own.
    HttpRecorder server([](const RecordedRequest& request) {
        if (request.target == "/moved")
            return httpResponse(302, "moved away", {"Location: /final"});
        return httpResponse(200, "0123456789");
    });
    Call call = callTo(server, "/moved");
    call.bodyLimit = 10;
    Exchange result = perform(call);
    EXPECT_TRUE(result.sent);
    EXPECT_EQ(result.body, "0123456789");
}

#if !defined(__SANITIZE_ADDRESS__)
// Pages of the process's address space in use now (/proc/self/statm).
std::size_t addressSpaceBytes() {
    // The first field of /proc/self/statm is the total program size in pages. If the file cannot
    // be opened or parsed, the result is 0.
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (statm != nullptr) {
        if (std::fscanf(statm, "%lu", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    // Converts pages to bytes with the system page size.
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// In a child process whose address space leaves no room for the body: the send fails, the
// process goes on, and the next request works.
TEST(InetResources, NoMemoryForTheBodyFailsThatSendOnly) {
    // /big answers 48 MiB, while the child's limit leaves only 16 MiB above what it already uses,
    // so that body cannot be held. Any other target answers small.
    const std::size_t bodySize = std::size_t{48} << 20;
    HttpRecorder server([&](const RecordedRequest& request) {
        return httpResponse(200, request.target == "/big" ? std::string(bodySize, 'b') : "small");
    });
    // EXPECT_EXIT runs the block in a child process, so the lowered RLIMIT_AS stays out of the
    // rest of the run. std::_Exit ends the child at once, without destructors or atexit handlers.
    // Exit code 0 stands for all four checks: big failed with an empty body, then small succeeded
    // with its body.
    EXPECT_EXIT(
        {
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = addressSpaceBytes() + (std::size_t{16} << 20);
            ::setrlimit(RLIMIT_AS, &limit);
            Exchange big = perform(callTo(server, "/big"));
            Exchange small = perform(callTo(server, "/small"));
            std::_Exit(!big.sent && big.body.empty() && small.sent && small.body == "small" ? 0
                                                                                            : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

// --- the process-wide cookie store ---

// Each test uses cookie names of its own: the store lives as long as the process.
std::optional<std::string> cookieSent(const HttpRecorder& server, std::uint32_t flags,
                                      const std::string& object = "/c") {
    // Sends one request with the given flags and returns the Cookie line of the latest request the
    // server recorded, nullopt when it carried none. The EXPECT records a failure if the send
    // fails, but the function still returns.
    Call call = callTo(server, object);
    call.flags = flags;
    EXPECT_TRUE(perform(call).sent);
    return server.requests().back().header("Cookie");
}

// kPlain with INTERNET_FLAG_NO_COOKIES cleared, so requests both read the store and add response
// cookies to it.
constexpr std::uint32_t kWithStore = kPlain & ~INTERNET_FLAG_NO_COOKIES;

TEST(InetCookieStore, SetCookieIsSentOnlyByRequestsThatUseTheStore) {
    HttpRecorder server(respondWith(httpResponse(200, "")));
    ASSERT_TRUE(setCookie("http://127.0.0.1", "store_a", "1; path=/store_a"));
    EXPECT_EQ(cookieSent(server, kWithStore, "/store_a"), "store_a=1");
    EXPECT_EQ(cookieSent(server, kPlain, "/store_a"), std::nullopt);
}

// Both Set-Cookie lines use path /kept, yet only the one received with the store in use is sent
// later. The one received under kPlain is never stored.
TEST(InetCookieStore, ResponseCookiesKeptOnlyWithoutNoCookies) {
    HttpRecorder server([](const RecordedRequest& request) {
        if (request.target == "/set-kept")
            return httpResponse(200, "", {"Set-Cookie: store_kept=1; path=/kept"});
        if (request.target == "/set-ignored")
            return httpResponse(200, "", {"Set-Cookie: store_ignored=1; path=/kept"});
        return httpResponse(200, "");
    });
    cookieSent(server, kWithStore, "/set-kept");
    cookieSent(server, kPlain, "/set-ignored");
    EXPECT_EQ(cookieSent(server, kWithStore, "/kept/x"), "store_kept=1");
}

struct SetCookieCase {
    const char* name;
    std::string url;
    std::string cookieName;
    std::string data;
    // setCookie's expected result; an accepted cookie can still be absent later, as
    // ExpiredIsNotKept shows.
    bool accepted;
    std::string object;                     // requested from 127.0.0.1 afterwards
    std::optional<std::string> cookieLine;  // what that request carries
};

void PrintTo(const SetCookieCase& c, std::ostream* os) {
    *os << c.name;
}

class InetSetCookieTest : public ::testing::TestWithParam<SetCookieCase> {};

TEST_P(InetSetCookieTest, StoredForTheUrlsHostWithItsAttributes) {
    const SetCookieCase& c = GetParam();
    HttpRecorder server(respondWith(httpResponse(200, "")));
    EXPECT_EQ(setCookie(c.url, c.cookieName, c.data), c.accepted);
    EXPECT_EQ(cookieSent(server, kWithStore, c.object), c.cookieLine);
}

// With an empty name, data itself holds the name=value pair. A max-age of 9223372036854775807, the
// largest signed 64-bit value, and one beyond any 64-bit range both keep the cookie for the next
// request. A foreign domain, a top-level domain, a line break in the value or a URL without a host
// make setCookie return false.
INSTANTIATE_TEST_SUITE_P(
    Inet, InetSetCookieTest,
    ::testing::Values(SetCookieCase{"AttributesNotPartOfTheValue", "http://127.0.0.1", "sc_attr",
                                    "v; path=/sc_attr; HttpOnly", true, "/sc_attr/x", "sc_attr=v"},
                      SetCookieCase{"PathLimitsIt", "http://127.0.0.1", "sc_path",
                                    "v; path=/sc_path", true, "/elsewhere", std::nullopt},
                      SetCookieCase{"PortIgnored", "http://127.0.0.1:1/sc_port/", "sc_port", "v",
                                    true, "/sc_port/a", "sc_port=v"},
                      SetCookieCase{"NamelessCarriesItsPair", "http://127.0.0.1", "",
                                    "sc_pair=w; path=/sc_pair", true, "/sc_pair", "sc_pair=w"},
                      SetCookieCase{"OtherHostNotSent", "http://other.example", "sc_other",
                                    "v; path=/sc_other", true, "/sc_other", std::nullopt},
                      SetCookieCase{"ForeignDomainRefused", "http://127.0.0.1", "sc_foreign",
                                    "v; domain=evil.example; path=/sc_foreign", false,
                                    "/sc_foreign", std::nullopt},
                      SetCookieCase{"TopLevelDomainRefused", "http://a.example", "sc_tld",
                                    "v; domain=example", false, "/", std::nullopt},
                      SetCookieCase{"ExpiredIsNotKept", "http://127.0.0.1", "sc_old",
                                    "v; path=/sc_old; expires=Thu, 01-Jan-1970 00:00:01 GMT", true,
                                    "/sc_old", std::nullopt},
                      SetCookieCase{"LongestMaxAgeKeepsIt", "http://127.0.0.1", "sc_forever",
                                    "v; path=/sc_forever; max-age=9223372036854775807", true,
                                    "/sc_forever", "sc_forever=v"},
                      SetCookieCase{"MaxAgeBeyondRangeKeepsIt", "http://127.0.0.1", "sc_beyond",
                                    "v; path=/sc_beyond; max-age=99999999999999999999999", true,
                                    "/sc_beyond", "sc_beyond=v"},
                      SetCookieCase{"LineBreakInValueRefused", "http://127.0.0.1", "sc_break",
                                    "v\r\nX: 1; path=/sc_break", false, "/sc_break", std::nullopt},
                      SetCookieCase{"NoHostRefused", "http://", "sc_nohost", "v", false, "/",
                                    std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Setting the same name and path again with max-age=0 removes the stored cookie, so the next
// request carries no Cookie line.
TEST(InetCookieStore, MaxAgeZeroDeletesAStoredCookie) {
    HttpRecorder server(respondWith(httpResponse(200, "")));
    ASSERT_TRUE(setCookie("http://127.0.0.1", "store_gone", "1; path=/store_gone"));
    EXPECT_EQ(cookieSent(server, kWithStore, "/store_gone"), "store_gone=1");
    ASSERT_TRUE(setCookie("http://127.0.0.1", "store_gone", "1; path=/store_gone; max-age=0"));
    EXPECT_EQ(cookieSent(server, kWithStore, "/store_gone"), std::nullopt);
}

// Four threads each run ten requests, whose responses set a cookie named conc plus the request's
// number from 0 to 39. Each thread also makes ten setCookie calls named concset plus the same
// number, all on path /conc. Afterwards one request to /conc must carry all 80 cookies, so no
// concurrent write was lost.
TEST(InetCookieStore, SharedSafelyByConcurrentRequests) {
    HttpRecorder server([](const RecordedRequest& request) {
        return httpResponse(200, "",
                            {"Set-Cookie: conc" + request.target.substr(1) + "=1; path=/conc"});
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                Call call = callTo(server, "/" + std::to_string(t * 10 + i));
                call.flags = kWithStore;
                perform(call);
                setCookie("http://127.0.0.1", "concset" + std::to_string(t * 10 + i),
                          "1; path=/conc");
            }
        });
    for (auto& t : threads)
        t.join();
    std::optional<std::string> cookies = cookieSent(server, kWithStore, "/conc");
    ASSERT_TRUE(cookies);
    for (int n = 0; n < 40; ++n) {
        // Each pattern ends with =1, so conc1 is not matched inside conc10 through conc19.
        EXPECT_NE(cookies->find("conc" + std::to_string(n) + "=1"), std::string::npos) << n;
        EXPECT_NE(cookies->find("concset" + std::to_string(n) + "=1"), std::string::npos) << n;
    }
}

}  // namespace
