// A whole-account backup that is run again: killed at any moment, then run to its end, it has
// every photo exactly once and byte for byte, and nothing the user had is lost; an album whose
// photos moved keeps each photo under its new number without fetching it again.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "tests/cli/cli_test_support.h"
#include "text/gbk_literal.h"

namespace {

using namespace std::chrono_literals;
using fixtures::FakeAlbum;
using fixtures::PhotoFault;

constexpr char kAccount[] = "10001";

class CliResumeTest : public ::testing::Test {
  protected:
    CliResumeTest() { service_.setKeepAlive(true); }

    clitest::Finished download(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> arguments{"download", kAccount, "--all", "-o", out_.path()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return clitest::runCli(arguments, clitest::serviceEnvironment(service_));
    }

    std::string file(const std::string& album, int n) const {
        return out_.path() + "/" + album + "/" + std::to_string(n) + ".jpg";
    }

    // Every photo of the list is in its numbered file, byte for byte, and nothing half-written
    // is left.
    void expectAlbum(const std::string& album, const std::vector<int>& order) {
        for (std::size_t i = 0; i < order.size(); ++i)
            EXPECT_TRUE(clitest::readFile(file(album, static_cast<int>(i + 1))) ==
                        service_.photoBytes(album, order[i]))
                << album << "/" << i + 1 << ".jpg should hold photo " << order[i];
        EXPECT_TRUE(clitest::temporaryFiles(out_.path() + "/" + album).empty());
    }

    std::size_t photoRequests() const { return clitest::photoRequests(service_); }

    fixtures::FakeAlbumService service_;
    clitest::TemporaryDirectory out_;
};

TEST_F(CliResumeTest, KilledAtAnyMomentThenRunAgainEveryPhotoIsThereOnceAndWhole) {
    std::map<int, PhotoFault> slow;
    for (int n = 1; n <= 8; ++n)
        slow[n] = PhotoFault::slow;
    service_.setAlbums(kAccount, {FakeAlbum{"K1", "一"_gbk, 8, 40000, slow},
                                  FakeAlbum{"K2", "二"_gbk, 8, 40000, slow},
                                  FakeAlbum{"K3", "三"_gbk, 8, 40000, slow}});
    // What the user already has in an album folder of ours stays as it is.
    ASSERT_EQ(::mkdir((out_.path() + "/K2").c_str(), 0755), 0);
    { std::ofstream(out_.path() + "/K2/.qzone-album.json") << "{\"format\":2}\n"; }
    { std::ofstream(out_.path() + "/K2/notes.txt") << "mine"; }

    // Killed without warning after 0, 3, 9 and 17 photos are on disk.
    for (const int killAfter : {0, 3, 9, 17}) {
        clitest::CliProcess process(
            {"download", kAccount, "--all", "--jobs", "2", "-o", out_.path()},
            clitest::serviceEnvironment(service_));
        clitest::waitFor(
            [&] {
                int saved = 0;
                for (const char* album : {"K1", "K2", "K3"})
                    for (int n = 1; n <= 8; ++n)
                        saved += clitest::fileExists(file(album, n)) ? 1 : 0;
                return saved >= killAfter;
            },
            20s);
        process.signal(SIGKILL);
        ASSERT_TRUE(process.wait(10s).has_value());
    }
    const clitest::Finished last = download();
    EXPECT_EQ(last.exitStatus, 0) << last.out << last.err;
    for (const char* album : {"K1", "K2", "K3"})
        expectAlbum(album, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(clitest::readFile(out_.path() + "/K2/notes.txt"), "mine");
}

TEST_F(CliResumeTest, PhotosThatMovedKeepTheirFilesAndOnlyNewOnesAreFetched) {
    service_.setAlbums(kAccount, {FakeAlbum{"M1", "move"_gbk, 5, 8192, {}, {1, 2, 3, 4, 5}}});
    ASSERT_EQ(download().exitStatus, 0);
    const std::size_t first = photoRequests();

    struct Step {
        const char* name;
        std::vector<int> order;
        std::size_t fetched;  // photos requested by this run
    };
    const Step steps[] = {
        {"a photo prepended", {6, 1, 2, 3, 4, 5}, 1},
        {"album unchanged", {6, 1, 2, 3, 4, 5}, 0},
        {"two photos swapped", {6, 2, 1, 3, 4, 5}, 0},
        {"a photo removed", {6, 2, 1, 4, 5}, 0},
        {"removed and new together", {7, 6, 2, 1, 5}, 1},
    };
    std::size_t before = first;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        service_.setAlbums(kAccount, {FakeAlbum{"M1", "move"_gbk, 5, 8192, {}, step.order}});
        const clitest::Finished run = download();
        EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
        expectAlbum("M1", step.order);
        EXPECT_EQ(photoRequests() - before, step.fetched);
        before = photoRequests();
        EXPECT_FALSE(clitest::fileExists(file("M1", static_cast<int>(step.order.size()) + 1)))
            << "no numbered file past the end of the list";
    }
    // Photos that left the album are kept, out of the numbering.
    std::size_t kept = 0;
    for (const std::string& name : clitest::folderEntries(out_.path() + "/M1"))
        if (name.starts_with("removed-"))
            ++kept;
    EXPECT_EQ(kept, 2u);
}

}  // namespace
