// A long backup against a service that goes away and pushes back: the run waits for it instead
// of failing its photos, says so once, and ends with every photo saved; a list beyond the cap
// is a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/cli_test_support.h"

namespace {

using namespace std::chrono_literals;
using fixtures::FakeAlbum;
using fixtures::FakeAlbumService;
using fixtures::PhotoFault;

constexpr char kAccount[] = "10001";

class CliOutageTest : public ::testing::Test {
  protected:
    CliOutageTest() {
        service_.setKeepAlive(true);
        std::map<int, PhotoFault> slow;
        for (int n = 1; n <= 5; ++n)
            slow[n] = PhotoFault::slow;
        std::vector<FakeAlbum> albums;
        for (const char* id : {"O1", "O2", "O3", "O4"})
            albums.push_back(FakeAlbum{id, "x", 5, 4096, slow, {}});
        service_.setAlbums(kAccount, albums);
    }

    clitest::Finished download() {
        return clitest::runCli({"download", kAccount, "--all", "-o", out_.path(), "--timeout", "1"},
                               clitest::serviceEnvironment(service_));
    }

    void expectEveryPhoto() {
        for (const char* id : {"O1", "O2", "O3", "O4"}) {
            for (int n = 1; n <= 5; ++n)
                EXPECT_TRUE(clitest::readFile(out_.path() + "/" + id + "/" + std::to_string(n) +
                                              ".jpg") == service_.photoBytes(id, n))
                    << id << "/" << n;
            EXPECT_TRUE(clitest::temporaryFiles(out_.path() + "/" + id).empty());
        }
    }

    FakeAlbumService service_;
    clitest::TemporaryDirectory out_;
};

// Mid-account the service refuses every photo for a while, then takes requests without ever
// answering: the run waits it out and carries on.
TEST_F(CliOutageTest, AnOutageMidAccountEndsWithEveryPhotoSaved) {
    std::atomic<bool> done{false};
    std::thread outage([&] {
        while (!done && clitest::photoRequests(service_) < 6)
            std::this_thread::sleep_for(5ms);
        service_.setOutage(FakeAlbumService::Outage::refused);
        std::this_thread::sleep_for(2500ms);
        service_.setOutage(FakeAlbumService::Outage::silent);
        std::this_thread::sleep_for(2500ms);
        service_.setOutage(FakeAlbumService::Outage::none);
    });
    const clitest::Finished result = download();
    done = true;
    outage.join();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    expectEveryPhoto();
    EXPECT_NE(result.err.find("waiting for the service: retrying in"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("summary: 20 saved, 0 skipped, 0 failed"), std::string::npos)
        << result.err;
}

// 429 without Retry-After to every third photo request: nothing is lost, and it is said once.
TEST_F(CliOutageTest, PushBackWithoutRetryAfterLosesNothing) {
    service_.setPushBack(429, 3);
    const clitest::Finished result = download();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    expectEveryPhoto();
    const std::string said = "the service is slowing us down (429)";
    const std::size_t first = result.err.find(said);
    EXPECT_NE(first, std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(said, first + 1), std::string::npos) << "once: " << result.err;
}

// The album list is asked for again while the service answers with error pages.
TEST_F(CliOutageTest, TheAlbumListIsAskedForAgainWhileTheServiceIsAway) {
    service_.setAlbumListStatus(503);
    std::thread back([&] {
        std::this_thread::sleep_for(1500ms);
        service_.setAlbumListStatus(200);
    });
    const clitest::Finished result =
        clitest::runCli({"list", kAccount}, clitest::serviceEnvironment(service_));
    back.join();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "O1\tx\nO2\tx\nO3\tx\nO4\tx\n");
    EXPECT_NE(result.err.find("waiting for the service: retrying in 1 s"), std::string::npos)
        << result.err;
}

// An account listing more albums than are read: the listing is incomplete, which is a failure
// said even with --quiet.
TEST_F(CliOutageTest, AnAlbumListBeyondTheCapMakesTheExitStatusOne) {
    std::vector<FakeAlbum> albums;
    for (int i = 0; i <= 20000; ++i)
        albums.push_back(FakeAlbum{"C" + std::to_string(i), "c", 0, 1024, {}, {}});
    service_.setAlbums(kAccount, albums);
    const clitest::Finished result =
        clitest::runCli({"list", kAccount, "-q"}, clitest::serviceEnvironment(service_));
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_NE(result.err.find("1 albums listed beyond the list limit"), std::string::npos)
        << result.err;
}

}  // namespace
