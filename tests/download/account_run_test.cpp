// The run of albums as events, without a front end: a list that does not come while the
// service is away is asked for again, a list cut at the cap counts its photos as not fetched.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "download/account_run.h"
#include "tests/fixtures/fake_album_service.h"
#include "tests/fixtures/files.h"

namespace {

using download::AlbumPhotoList;
using download::RunEvent;
using fixtures::FakeAlbum;

class AccountRunEventsTest : public ::testing::Test {
  protected:
    AccountRunEventsTest() {
        service_.setAlbums(
            "1", {FakeAlbum{"A1", "a", 3, 2048, {}, {}}, FakeAlbum{"A2", "b", 2, 2048, {}, {}}});
    }

    AlbumPhotoList list(const Text& albumId, std::size_t photos) const {
        AlbumPhotoList list;
        list.status = AlbumPhotoList::Status::ok;
        for (std::size_t n = 1; n <= photos; ++n)
            list.urls.push_back(service_.photoUrl(albumId, static_cast<int>(n)));
        return list;
    }

    download::RunEnded run(std::function<AlbumPhotoList(const download::RunAlbum&)> lists) {
        download::AccountRunInput input;
        input.albums = {{"A1", "家庭🎂"}, {"A2", "b"}};
        input.listPhotos = std::move(lists);
        input.runDirectory = platform::Path(folder_.path());
        input.firstRetryWait = std::chrono::milliseconds(20);
        input.retryMaxTime = retryMaxTime_;
        return download::runAlbums(input,
                                   [this](const RunEvent& event) { events_.push_back(event); });
    }

    template <typename Event>
    std::vector<Event> eventsOf() const {
        std::vector<Event> found;
        for (const RunEvent& event : events_)
            if (const auto* e = std::get_if<Event>(&event))
                found.push_back(*e);
        return found;
    }

    fixtures::FakeAlbumService service_;
    fixtures::TemporaryDirectory folder_;
    std::vector<RunEvent> events_;
    std::chrono::seconds retryMaxTime_{900};
};

// A photo list that fails while the service is away is asked for again, and the run says it
// waits; once the list comes the album is fetched whole.
TEST_F(AccountRunEventsTest, AListThatFailsWhileTheServiceIsAwayIsAskedForAgain) {
    std::mutex mutex;
    int failuresLeft = 3;
    const download::RunEnded ended = run([&](const download::RunAlbum& album) {
        std::lock_guard lock(mutex);
        if (album.id == "A2" && failuresLeft > 0) {
            --failuresLeft;
            AlbumPhotoList failed;
            failed.problem.cause = download::ListFailure::refused;
            return failed;
        }
        return list(album.id, album.id == "A1" ? 3 : 2);
    });
    EXPECT_EQ(ended.stop, download::RunStop::none);
    EXPECT_EQ(ended.saved, 5u);
    EXPECT_EQ(ended.listsFailed, 0u);
    EXPECT_EQ(failuresLeft, 0);
    EXPECT_EQ(fixtures::readFile(folder_.path() + "/A2/2.jpg"), service_.photoBytes("A2", 2));
}

// Past the retry limit the run stops where it is, resumably: the album and those after it are
// not started, not failed.
TEST_F(AccountRunEventsTest, AServiceAwayBeyondTheLimitStopsTheRunWithoutFailingAlbums) {
    retryMaxTime_ = std::chrono::seconds(0);
    const download::RunEnded ended = run([&](const download::RunAlbum& album) {
        if (album.id == "A2") {
            AlbumPhotoList failed;
            failed.problem.cause = download::ListFailure::timedOut;
            return failed;
        }
        return list(album.id, 3);
    });
    EXPECT_EQ(ended.stop, download::RunStop::serviceGone);
    EXPECT_EQ(ended.saved, 3u);
    EXPECT_EQ(ended.listsFailed, 0u);
    EXPECT_EQ(ended.albumsNotStarted, 1u);
    EXPECT_EQ(eventsOf<download::AlbumFinished>().size(), 1u);
}

// Photos a list names beyond the cap are not fetched and are counted so, in the album's end
// and the run's; the album's name (UTF-8, emoji and all) reaches the events whole.
TEST_F(AccountRunEventsTest, PhotosBeyondTheListCapAreCountedNotFetched) {
    const download::RunEnded ended = run([&](const download::RunAlbum& album) {
        AlbumPhotoList capped = list(album.id, album.id == "A1" ? 3 : 2);
        if (album.id == "A1") {
            capped.capped = true;
            capped.beyondCap = 7;
        }
        return capped;
    });
    EXPECT_EQ(ended.saved, 5u);
    EXPECT_EQ(ended.notFetched, 7u);
    EXPECT_EQ(ended.beyondCap, 7u);
    EXPECT_EQ(ended.albumsComplete, 1u);
    const auto finished = eventsOf<download::AlbumFinished>();
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(finished[0].notFetched, 7u);
    EXPECT_EQ(finished[0].beyondCap, 7u);
    // The name goes through whole, as the front ends get it.
    EXPECT_EQ(finished[0].name, "家庭🎂");
    ASSERT_FALSE(eventsOf<download::AlbumStarted>().empty());
    EXPECT_EQ(eventsOf<download::AlbumStarted>()[0].name, "家庭🎂");
}

}  // namespace
