// The run-wide photo engine: several albums over one set of connections, albums handed over
// one after another, and a host that pushes back gets fewer photos at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "download/photo_fetcher.h"
#include "tests/fixtures/fake_album_service.h"
#include "tests/fixtures/files.h"

namespace {

using download::AlbumBatch;
using download::PhotoEngine;
using download::PhotoOutcome;
using fixtures::FakeAlbum;
using fixtures::PhotoFault;
using fixtures::readFile;
using std::chrono::milliseconds;

struct Folder {
    fixtures::TemporaryDirectory dir;
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ~Folder() { ::close(fd); }
};

class PhotoEngineTest : public ::testing::Test {
  protected:
    PhotoEngineTest() {
        service_.setKeepAlive(true);
        options_.retry.delays = {milliseconds(20)};
    }

    // Album `id` of the fake service as a batch into `folder`, outcomes noted as "ID/N".
    AlbumBatch batchOf(const std::string& id, int count, Folder& folder) {
        AlbumBatch batch;
        batch.folder = folder.fd;
        for (int n = 1; n <= count; ++n)
            batch.jobs.push_back({service_.photoUrl(id, n), platform::Path(folder.dir.path()) /
                                                                (std::to_string(n) + ".jpg")});
        batch.settled = [this, id](const PhotoOutcome& outcome) {
            handed_.push_back(id + "/" + std::to_string(outcome.index + 1) +
                              (outcome.saved ? "" : " " + download::describeFailure(outcome)));
        };
        return batch;
    }

    fixtures::FakeAlbumService service_;
    download::FetchOptions options_;
    std::vector<std::string> handed_;
};

TEST_F(PhotoEngineTest, AlbumsShareConnectionsAndAreHandedOverOneAfterAnother) {
    // The first photo of the first album is the slowest: the album's other photos are fetched
    // meanwhile, and nothing of a later album is handed over before it.
    service_.setAlbums(
        "10001", {FakeAlbum{"B1", "one", 4, 4096, {{1, PhotoFault::answersLast}}},
                  FakeAlbum{"B2", "two", 4, 4096, {}}, FakeAlbum{"B3", "three", 4, 4096, {}}});
    options_.maxInFlight = 3;
    Folder f1, f2, f3;
    {
        PhotoEngine engine(options_);
        engine.add(batchOf("B1", 4, f1));
        engine.add(batchOf("B2", 4, f2));
        engine.add(batchOf("B3", 4, f3));
        ASSERT_TRUE(engine.runToEnd());
        EXPECT_EQ(engine.unfinishedAlbums(), 0u);
    }

    const std::vector<std::string> expected{"B1/1", "B1/2", "B1/3", "B1/4", "B2/1", "B2/2",
                                            "B2/3", "B2/4", "B3/1", "B3/2", "B3/3", "B3/4"};
    EXPECT_EQ(handed_, expected);
    EXPECT_LE(service_.connections(), 3) << "connections are kept from album to album";
    EXPECT_EQ(readFile(f3.dir.path() + "/4.jpg"), service_.photoBytes("B3", 4));
}

TEST_F(PhotoEngineTest, ARetryAfterHoldsBackEveryPhotoOfThatHost) {
    // Photo 2 is slow, so that the 429 to photo 1 comes while photo 2 is still in flight.
    service_.setAlbums(
        "10001",
        {FakeAlbum{"R1", "busy", 6, 4096, {{1, PhotoFault::busyOnce}, {2, PhotoFault::slow}}}});
    options_.maxInFlight = 2;
    Folder folder;
    PhotoEngine engine(options_);
    engine.add(batchOf("R1", 6, folder));
    ASSERT_TRUE(engine.runToEnd());

    ASSERT_EQ(handed_.size(), 6u);
    for (const std::string& h : handed_)
        EXPECT_EQ(h.find(' '), std::string::npos) << h;
    // Photos 1 and 2 went out together; photo 1 was told to come back in a second, and no
    // request of that host went out before then.
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 7u);
    const auto told = requests[0].target.find("/1.jpg") != std::string::npos ? requests[0].arrived
                                                                             : requests[1].arrived;
    for (std::size_t i = 2; i < requests.size(); ++i)
        EXPECT_GE(requests[i].arrived - told, milliseconds(900)) << requests[i].target;
}

TEST_F(PhotoEngineTest, AHostThatRefusesWorkGetsFewerPhotosAtOnceThenMoreAgain) {
    // The first four photos get a 503 each: the host's limit halves down to one.
    std::map<int, PhotoFault> faults;
    for (int n = 1; n <= 16; ++n)
        faults[n] = n <= 4 ? PhotoFault::failsOnce : PhotoFault::slow;
    service_.setAlbums("10001", {FakeAlbum{"S1", "busy", 16, 64 * 1024, faults}});
    options_.maxInFlight = 4;
    Folder folder;
    PhotoEngine engine(options_);
    engine.add(batchOf("S1", 16, folder));
    ASSERT_TRUE(engine.runToEnd());

    ASSERT_EQ(handed_.size(), 16u);
    for (const std::string& h : handed_)
        EXPECT_EQ(h.find(' '), std::string::npos) << h;
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 20u);
    // Right after the four refusals one photo goes out, then two ... (without the back-off,
    // four would go out together again) ...
    for (std::size_t i = 4; i < 7; ++i)
        EXPECT_LE(requests[i].othersInFlight, 1) << i;
    // ... and by the end the host has its full width back.
    int widest = 0;
    for (std::size_t i = 4; i < requests.size(); ++i)
        widest = std::max(widest, requests[i].othersInFlight + 1);
    EXPECT_GE(widest, 3);
}

}  // namespace
