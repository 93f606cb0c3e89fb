// Albums that need their owner's login: the cookies of a browser's cookies.txt go with the list
// and photo requests, the list requests carry the login's account and token, and no cookie value
// is ever printed. Tested against the fake album service only.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "qzone/login.h"
#include "tests/cli/cli_test_support.h"
#include "text/gbk_literal.h"

namespace {

using fixtures::FakeAlbum;

constexpr char kAccount[] = "10001";
constexpr char kKey[] = "Secret-PKey_42";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class CliCookiesTest : public ::testing::Test {
  protected:
    CliCookiesTest() {
        service_.setAlbums(kAccount, {FakeAlbum{"L1", "私密"_gbk, 2, 4096, {}}});
        service_.setLoginRequired(fixtures::FakeAlbumService::LoginCheck{
            std::string("p_skey=") + kKey, std::to_string(qzone::loginToken(kKey)), kAccount});
        // The service's hosts, and the album-list and photo host the fake route names.
        std::ofstream(cookies_) << "# Netscape HTTP Cookie File\n"
                                   ".qq.com\tTRUE\t/\tFALSE\t0\tuin\to00"
                                << kAccount
                                << "\n"
                                   "#HttpOnly_.qq.com\tTRUE\t/\tFALSE\t0\tp_skey\t"
                                << kKey
                                << "\n"
                                   "127.0.0.1\tFALSE\t/\tFALSE\t0\tp_skey\t"
                                << kKey << "\n";
        ::chmod(cookies_.c_str(), 0600);
    }

    // --classic: these are the anonymous lists' requests with a browser's login; the current
    // lists a login otherwise goes to are tested in login_test.cpp.
    clitest::Finished run(std::vector<std::string> arguments) {
        arguments.push_back("--classic");
        return clitest::runCli(arguments, clitest::serviceEnvironment(service_));
    }

    fixtures::FakeAlbumService service_;
    clitest::TemporaryDirectory out_;
    std::string cookies_ = out_.path() + "/cookies.txt";
};

TEST_F(CliCookiesTest, WithoutTheLoginTheRunSaysWhatToDo) {
    const clitest::Finished result = run({"download", kAccount, "--all", "-o", out_.path()});
    EXPECT_EQ(result.exitStatus, 3) << result.out << result.err;
    EXPECT_TRUE(contains(result.err,
                         "the service wants a login for this account: run 'qzone-album "
                         "login'"))
        << result.err;
}

TEST_F(CliCookiesTest, TheLoginGoesWithEveryRequestAndIsNeverPrinted) {
    const clitest::Finished result = run(
        {"download", kAccount, "--all", "-o", out_.path(), "--cookies", cookies_, "-v", "--json"});
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    for (int n = 1; n <= 2; ++n)
        EXPECT_EQ(clitest::readFile(out_.path() + "/L1/" + std::to_string(n) + ".jpg"),
                  service_.photoBytes("L1", n));
    std::size_t photos = 0;
    for (const fixtures::RecordedRequest& request : service_.requests()) {
        if (request.target.find("/photo/") != std::string::npos) {
            ++photos;
            EXPECT_TRUE(contains(request.header("Cookie").value_or(""), kKey)) << request.target;
        }
    }
    EXPECT_EQ(photos, 2u);
    EXPECT_FALSE(contains(result.out + result.err, kKey)) << "a cookie value was printed";
}

TEST_F(CliCookiesTest, AFileOthersCanReadIsWarnedOfAndAMissingOneRefused) {
    ::chmod(cookies_.c_str(), 0644);
    const clitest::Finished shared = run({"list", kAccount, "--cookies", cookies_});
    EXPECT_EQ(shared.exitStatus, 0) << shared.err;
    EXPECT_TRUE(contains(shared.err, "can be read by other users")) << shared.err;
    EXPECT_TRUE(contains(shared.out, "L1")) << shared.out;

    const clitest::Finished missing = run({"list", kAccount, "--cookies", cookies_ + ".gone"});
    EXPECT_EQ(missing.exitStatus, 2);
    EXPECT_TRUE(contains(missing.err, "cookies.txt.gone")) << missing.err;
}

// Browsers' cookies expire: a login whose p_skey has passed its expiry is said to have expired,
// before any request, rather than to be missing.
TEST_F(CliCookiesTest, AnExpiredLoginIsCalledExpired) {
    const std::string expired = out_.path() + "/expired.txt";
    std::ofstream(expired) << ".qq.com\tTRUE\t/\tFALSE\t0\tuin\to0010001\n"
                              ".qq.com\tTRUE\t/\tFALSE\t1700000000\tp_skey\t"
                           << kKey << "\n";
    ::chmod(expired.c_str(), 0600);
    const clitest::Finished result = run({"list", kAccount, "--cookies", expired});
    EXPECT_EQ(result.exitStatus, 3) << result.err;
    EXPECT_EQ(result.err, "qzone-album: the login in the cookie file " + expired +
                              " has expired (its p_skey cookie expired on 2023-11-14 22:13 UTC): "
                              "log in to Qzone in your browser again and export its cookies "
                              "afresh\n");
    EXPECT_TRUE(service_.requests().empty());
}

}  // namespace
