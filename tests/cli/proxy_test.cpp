// The command line's requests through a proxy: the one the usual environment names, or the one
// --proxy gives, except the hosts no_proxy names. The fake album service plays the proxy: a
// request that reaches it through one names the whole URL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/cli_test_support.h"
#include "tests/fixtures/loopback_server.h"
#include "text/gbk_literal.h"

namespace {

using fixtures::FakeAlbum;

constexpr char kAccount[] = "10001";

class CliProxyTest : public ::testing::Test {
  protected:
    CliProxyTest() { service_.setAlbums(kAccount, {FakeAlbum{"P1", "代理"_gbk, 2, 4096, {}}}); }

    std::string proxyUrl() const { return "http://" + service_.hostPort(); }

    clitest::Finished download(std::vector<std::string> extra, std::vector<std::string> env) {
        std::vector<std::string> arguments{"download", kAccount, "--all", "-o", out_.path()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return clitest::runCli(arguments, env);
    }

    // Whether every request the service saw came through a proxy (its target a whole URL).
    bool allThroughAProxy() const {
        for (const fixtures::RecordedRequest& request : service_.requests())
            if (!request.target.starts_with("http://"))
                return false;
        return !service_.requests().empty();
    }

    void expectAlbumSaved() const {
        for (int n = 1; n <= 2; ++n)
            EXPECT_EQ(clitest::readFile(out_.path() + "/P1/" + std::to_string(n) + ".jpg"),
                      service_.photoBytes("P1", n));
    }

    fixtures::FakeAlbumService service_;
    clitest::TemporaryDirectory out_;
};

TEST_F(CliProxyTest, TheEnvironmentsProxyCarriesEveryRequest) {
    const clitest::Finished result = download({}, {"http_proxy=" + proxyUrl()});
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    expectAlbumSaved();
    EXPECT_TRUE(allThroughAProxy());
    EXPECT_EQ(service_.requests().front().target.rfind("http://route.store.qq.com/", 0), 0u)
        << service_.requests().front().target;
}

TEST_F(CliProxyTest, TheGivenProxyWinsOverTheEnvironment) {
    const std::string dead = "http://127.0.0.1:" + std::to_string(fixtures::unusedLoopbackPort());
    const clitest::Finished result = download({"--proxy", proxyUrl()}, {"http_proxy=" + dead});
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    expectAlbumSaved();
    EXPECT_TRUE(allThroughAProxy());
}

// As with curl, an empty --proxy means no proxy at all, whatever the environment names.
TEST_F(CliProxyTest, AnEmptyProxyMeansNone) {
    const std::string dead = "http://127.0.0.1:" + std::to_string(fixtures::unusedLoopbackPort());
    std::vector<std::string> env = clitest::serviceEnvironment(service_);
    env.push_back("http_proxy=" + dead);
    env.push_back("all_proxy=" + dead);
    const clitest::Finished result = download({"--proxy", ""}, env);
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    expectAlbumSaved();
    for (const fixtures::RecordedRequest& request : service_.requests())
        EXPECT_EQ(request.target.front(), '/') << request.target;
}

TEST_F(CliProxyTest, HostsNoProxyNamesGoDirect) {
    const std::string dead = "http://127.0.0.1:" + std::to_string(fixtures::unusedLoopbackPort());
    std::vector<std::string> env = clitest::serviceEnvironment(service_);
    env.push_back("http_proxy=" + dead);
    env.push_back("no_proxy=qq.com,127.0.0.1");
    const clitest::Finished result = download({}, env);
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    expectAlbumSaved();
    for (const fixtures::RecordedRequest& request : service_.requests())
        EXPECT_EQ(request.target.front(), '/') << request.target;
}

}  // namespace
