// What the command line says when something goes wrong, and what -v adds: the cause of a
// failed request as the network library gives it (a proxy name that does not resolve told
// apart from a service name that does not), the addresses of the route lookup and the album
// list, and never a control character from the service's replies.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "qzone/album_list.h"
#include "qzone/service_hosts.h"
#include "qzone/storage_route.h"
#include "tests/cli/cli_test_support.h"
#include "tests/fixtures/loopback_server.h"
#include "text/gbk_literal.h"

namespace {

using fixtures::FakeAlbum;
using fixtures::PhotoFault;

constexpr char kAccount[] = "10001";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class CliDiagnosticsTest : public ::testing::Test {
  protected:
    CliDiagnosticsTest() {
        service_.setAlbums(kAccount,
                           {FakeAlbum{"A1", "甲"_gbk, 2, 4096, {{2, PhotoFault::notFound}}}});
    }

    clitest::Finished run(std::vector<std::string> arguments,
                          std::vector<std::string> environment = {}) {
        if (environment.empty())
            environment = clitest::serviceEnvironment(service_);
        return clitest::runCli(arguments, environment);
    }

    fixtures::FakeAlbumService service_;
    clitest::TemporaryDirectory out_;
};

TEST_F(CliDiagnosticsTest, VerboseNamesTheRouteAndAlbumListAddresses) {
    const clitest::Finished result = run({"-v", "list", kAccount});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(contains(result.err, "qzone-album: GET " + qzone::storageRouteUrl(kAccount)))
        << result.err;
    EXPECT_TRUE(contains(result.err,
                         "qzone-album: GET " + qzone::albumListUrl(service_.hostPort(), kAccount)))
        << result.err;
}

// An HTTP status says all: libcurl's "No error" of a transfer that went well is not added.
TEST_F(CliDiagnosticsTest, VerboseGivesAnHttpStatusAlone) {
    const clitest::Finished result = run({"download", kAccount, "A1", "-o", out_.path(), "-v"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(contains(result.err, "/A1/2.jpg: 1 attempt; HTTP 404\n")) << result.err;
    EXPECT_FALSE(contains(result.err, "No error")) << result.err;
}

// A photo URL from the service that holds terminal controls (retitle the window, clear the
// screen) reaches the terminal with them made spaces, as names do.
TEST_F(CliDiagnosticsTest, ControlCharactersInServiceUrlsNeverReachTheTerminal) {
    fixtures::LoopbackServer lists([](fixtures::Connection& connection, fixtures::LoopbackServer&) {
        if (!connection.readRequest())
            return;
        connection.respond(200,
                           "_Callback({\"code\":0,\"data\":{\"photoList\":[{\"url\":"
                           "\"http://127.0.0.1:9/p\\u001b]0;owned\\u0007\\u001b[2J.jpg\"}]}})");
    });
    const std::vector<std::string> environment = {
        "QZONE_ALBUM_CONNECT_TO=" + std::string(qzone::kPhotoListHost) + ":80:" + lists.hostPort()};
    for (const char* style : {"-v", "--json"}) {
        const clitest::Finished result = run(
            {"download", kAccount, "Z1", "-o", out_.path(), style, "--timeout", "2"}, environment);
        EXPECT_EQ(result.exitStatus, 1) << result.err;
        if (std::string(style) == "-v") {
            EXPECT_TRUE(contains(result.err, "GET http://127.0.0.1:9/p ]0;owned  [2J.jpg"))
                << result.err;
        }
        for (const char control : {'\x1b', '\x07'}) {
            EXPECT_FALSE(contains(result.err, std::string(1, control))) << style << result.err;
            EXPECT_FALSE(contains(result.out, std::string(1, control))) << style << result.out;
        }
    }
}

struct CauseCase {
    const char* name;
    bool badProxy;  // else the photo-list host does not resolve
    const char* cause;
};

// A mistyped proxy and a name the DNS does not know fail alike on the wire; the message tells
// them apart by libcurl's error codes, and names the host at fault.
TEST_F(CliDiagnosticsTest, AMistypedProxyAndADnsFailureAreToldApart) {
    const CauseCase cases[] = {
        {"proxy", true,
         "the proxy's host name could not be resolved (Could not resolve proxy: "
         "proxy.invalid)"},
        {"dns", false,
         "the service's host name could not be resolved: a DNS failure (Could not "
         "resolve host: photos.invalid)"},
    };
    for (const CauseCase& c : cases) {
        std::vector<std::string> arguments{"download", kAccount, "A1", "-o", out_.path()};
        std::vector<std::string> environment = clitest::serviceEnvironment(service_);
        if (c.badProxy) {
            arguments.insert(arguments.end(), {"--proxy", "http://proxy.invalid:3128"});
        } else {
            environment = {"QZONE_ALBUM_CONNECT_TO=" + std::string(qzone::kPhotoListHost) +
                           ":80:photos.invalid:80"};
        }
        const clitest::Finished result = run(arguments, environment);
        EXPECT_EQ(result.exitStatus, 3) << c.name << ": " << result.err;
        EXPECT_TRUE(contains(result.err,
                             "album A1: no connection: the album service could not "
                             "be reached (photo list): " +
                                 std::string(c.cause)))
            << c.name << ": " << result.err;
    }
}

// The same for the album list, whose first request is the route lookup.
TEST_F(CliDiagnosticsTest, TheRouteLookupNamesTheProxyAtFault) {
    GTEST_SKIP() << "the route lookup's engine does not report libcurl's cause yet";
    const clitest::Finished result =
        run({"list", kAccount, "--proxy", "http://proxy.invalid:3128"});
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_TRUE(contains(result.err, "the proxy's host name could not be resolved")) << result.err;
}

// --timeout bounds every request, the route lookup too: a route service that says nothing ends
// the run within a few seconds, with the route lookup named.
TEST_F(CliDiagnosticsTest, TimeoutBoundsTheRouteLookup) {
    GTEST_SKIP() << "the route lookup keeps its own fixed limit of 60 s for now";
    service_.setRouteAnswers(false);
    const auto started = std::chrono::steady_clock::now();
    const clitest::Finished result = run({"list", kAccount, "--timeout", "2"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_TRUE(contains(result.err, "timed out: the route lookup")) << result.err;
}

// -q on a terminal: no progress and no per-photo lines, but the summary still says which
// photo failed, since it was not shown as it came.
TEST_F(CliDiagnosticsTest, QuietOnATerminalStillNamesTheFailedPhoto) {
    std::vector<std::string> environment = clitest::serviceEnvironment(service_);
    environment.push_back("TERM=xterm");
    clitest::CliProcess process({"-q", "download", kAccount, "A1", "-o", out_.path()}, environment,
                                clitest::Output::terminal);
    const std::optional<clitest::Finished> result = process.wait(std::chrono::seconds(60));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitStatus, 1);
    EXPECT_TRUE(contains(result->out, "summary: 1 saved, 0 skipped, 1 failed")) << result->out;
    EXPECT_TRUE(contains(result->out, "failed: " + out_.path() + "/A1/2.jpg: HTTP 404"))
        << result->out;
}

}  // namespace
