// The current album and photo lists against the fake service: paging, both album-list shapes,
// a broken page, the codes, the pace and the push-back, and the saved replies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "qzone/current_lists.h"
#include "qzone/reply_archive.h"
#include "qzone/service_fetch.h"
#include "tests/fixtures/fake_login_service.h"
#include "tests/fixtures/files.h"

namespace {

using fixtures::FakeAlbum;
using fixtures::FakeLoginService;
using qzone::CurrentListStatus;

// verdictOf decides from three inputs: the HTTP status, the reply header if one was read, and the
// body text. The cases show how. Codes -3000 and -900 mean loginMissing, -10001 and HTTP 503 mean
// pushedBack, and -11529 and HTTP 404 mean refused. A known message in the header or the body
// decides the verdict even when the code is only -1 or no header was read. In the -3000 case the
// second header field (-4001) and the message "x" do not change the outcome.
TEST(ListVerdict, ReadsCodesMessagesAndStatuses) {
    struct Case {
        const char* name;
        int status;
        std::optional<qzone::ReplyHeader> header;
        const char* body;
        CurrentListStatus verdict;
    };
    const Case cases[] = {
        {"ok", 200, qzone::ReplyHeader{0, 0, ""}, "", CurrentListStatus::ok},
        {"-3000", 200, qzone::ReplyHeader{-3000, -4001, "x"}, "", CurrentListStatus::loginMissing},
        {"-900", 200, qzone::ReplyHeader{-900, 0, ""}, "", CurrentListStatus::loginMissing},
        {"尚未登录", 200, qzone::ReplyHeader{-1, 0, "您尚未登录"}, "",
         CurrentListStatus::loginMissing},
        {"登录超时 in a page", 200, std::nullopt, "<p>登录超时</p>",
         CurrentListStatus::loginMissing},
        {"-10001", 200, qzone::ReplyHeader{-10001, 0, ""}, "", CurrentListStatus::pushedBack},
        {"使用人数过多", 200, qzone::ReplyHeader{-1, 0, "使用人数过多"}, "",
         CurrentListStatus::pushedBack},
        {"服务器繁忙", 200, std::nullopt, "服务器繁忙", CurrentListStatus::pushedBack},
        {"HTTP 503", 503, std::nullopt, "", CurrentListStatus::pushedBack},
        {"private", 200, qzone::ReplyHeader{-11529, 0, "主人设置了权限"}, "",
         CurrentListStatus::refused},
        {"HTTP 404", 404, std::nullopt, "", CurrentListStatus::refused},
    };
    // Each case's name is streamed with the check, so a failure names the case that broke.
    for (const Case& c : cases)
        EXPECT_EQ(qzone::verdictOf(c.status, c.header, c.body), c.verdict) << c.name;
}

// The readers take any JSONP callback name ("_Callback", "x", "shine0_Callback"), with or without
// a trailing semicolon.
TEST(PageReaders, AcceptAnyWrapperBothShapesAndPhotoFieldsAsTheyAre) {
    // Sorted shape: one flat albumListModeSort array. The entry with no id is not kept but counted
    // in unreadable, and the total "7" arrives as a string yet is read as the number 7.
    const std::optional<qzone::AlbumPage> sorted = qzone::readAlbumPage(
        "_Callback({\"code\":0,\"data\":{\"albumListModeSort\":[{\"id\":\"V1\",\"name\":"
        "\"家 🎂\",\"total\":\"7\"},{\"name\":\"no id\"}],\"albumsInUser\":2}});");
    ASSERT_TRUE(sorted);
    ASSERT_EQ(sorted->albums.size(), 1u);
    EXPECT_EQ(sorted->albums[0].name, "家 🎂");
    EXPECT_EQ(sorted->albums[0].total, 7u);
    EXPECT_EQ(sorted->unreadable, 1u);
    // Class shape: albumListModeClass holds groups, each with its own albumList. The null group
    // adds nothing, the second group yields A and B, and nextPageStart is read from data.
    const std::optional<qzone::AlbumPage> byClass = qzone::readAlbumPage(
        "x({\"code\":0,\"data\":{\"albumListModeClass\":[{\"albumList\":null},{\"albumList\":"
        "[{\"id\":\"A\"},{\"id\":\"B\"}]}],\"nextPageStart\":2}})");
    ASSERT_TRUE(byClass);
    EXPECT_EQ(byClass->albums.size(), 2u);
    EXPECT_EQ(byClass->nextPageStart, 2u);

    // Numeric fields such as width come as strings ("640") and are read as numbers. The upload
    // time stays as the service wrote it.
    const std::optional<qzone::PhotoPage> photos = qzone::readPhotoPage(
        "shine0_Callback({\"code\":0,\"data\":{\"photoList\":[{\"url\":\"http://a/1\","
        "\"raw\":\"http://a/raw\",\"lloc\":\"L\",\"uploadtime\":\"2020-01-02 03:04:05\","
        "\"width\":\"640\",\"is_video\":1,\"video_info\":{\"video_url\":\"http://v\"}}],"
        "\"totalInAlbum\":1}})");
    ASSERT_TRUE(photos);
    ASSERT_EQ(photos->photos.size(), 1u);
    const qzone::CurrentPhoto& photo = photos->photos[0];
    // downloadUrl gives the raw address over the plain url when both are present.
    EXPECT_EQ(photo.downloadUrl(), "http://a/raw");
    EXPECT_EQ(photo.width, 640);
    EXPECT_TRUE(photo.isVideo);
    EXPECT_EQ(photo.videoUrl, "http://v");
    EXPECT_EQ(photo.uploadtime, "2020-01-02 03:04:05");
    // A null photoList is still a readable page, but text that is not wrapped JSON gives no page
    // at all.
    EXPECT_TRUE(qzone::readPhotoPage("x({\"code\":0,\"data\":{\"photoList\":null}})"));
    EXPECT_FALSE(qzone::readPhotoPage("<html>"));
}

// Runs the list requests against the fake album service behind FakeLoginService. The timings are
// cut to milliseconds so paging, pacing and push-back run fast.
class CurrentListsTest : public testing::Test {
  protected:
    void SetUp() override {
        // lists() builds its fetch from settingsFromEnvironment, so this variable must be set
        // before any lists() call to point the engine at the fake.
        setenv("QZONE_ALBUM_CONNECT_TO", login.connectToValue().c_str(), 1);
        settings.endpoints.scheme = "http";
        settings.pace = std::chrono::milliseconds(1);
        settings.firstPushBackWait = std::chrono::milliseconds(20);
        settings.pushBackTotal = std::chrono::milliseconds(100);
        // 45 albums named A0 to A44. A0 holds 250 photos and every other album holds 1, which
        // gives the paging tests a long album.
        std::vector<FakeAlbum> albums;
        for (int i = 0; i < 45; ++i)
            albums.push_back(FakeAlbum{"A" + std::to_string(i), "", i == 0 ? 250 : 1, 512});
        // A comma, quotes and an emoji in one name check that the name survives both the service
        // reply and the parse.
        albums[1].currentName = "家 🎂, \"x\"";
        photos.setAlbums("10001", albums);
    }
    // The variable is cleared so later tests in the process do not reach the fake of a finished
    // test.
    void TearDown() override { unsetenv("QZONE_ALBUM_CONNECT_TO"); }

    // Builds a fresh CurrentLists on each call for account 10001. The token is loginToken of the
    // fake's p_skey, and the jar holds p_skey for qzone.qq.com and skey for qq.com. It uses
    // settings as they are at the time of the call, so tests change settings first. A null archive
    // means no replies are saved.
    qzone::CurrentLists lists(qzone::ReplyArchive* archive = nullptr) {
        qzone::ServiceLogin service;
        service.account = "10001";
        service.token = qzone::loginToken(FakeLoginService::kPSkey);
        service.cookies = http::CookieJar(
            {{"qzone.qq.com", true, "/", false, 0, "p_skey", FakeLoginService::kPSkey},
             {"qq.com", true, "/", false, 0, "skey", FakeLoginService::kSkey}});
        return qzone::CurrentLists(qzone::engineServiceFetch(http::settingsFromEnvironment(false)),
                                   service, settings, archive);
    }

    // Declared before login, because login is built with a reference to it and members are
    // constructed in declaration order.
    fixtures::FakeAlbumService photos;
    FakeLoginService login{photos};
    qzone::CurrentListSettings settings;
};

TEST_F(CurrentListsTest, FortyFiveAlbumsComeInThreePagesInEitherShape) {
    // Both album-list shapes are run against the same 45 albums. The result must be identical,
    // including the odd name and A0's total of 250.
    for (const bool byClass : {false, true}) {
        SCOPED_TRACE(byClass ? "by class" : "sorted");
        login.setAlbumsByClass(byClass);
        // The fake keeps counting requests across both passes, so only the requests added in this
        // pass are compared.
        const std::size_t before = login.requestsTo(qzone::kAlbumListPath).size();
        const qzone::AlbumsListing listing = lists().albums("10001");
        EXPECT_EQ(listing.outcome.status, CurrentListStatus::ok);
        ASSERT_EQ(listing.albums.size(), 45u);
        EXPECT_EQ(listing.albums[44].id, "A44");
        EXPECT_EQ(listing.albums[1].name, "家 🎂, \"x\"");
        EXPECT_EQ(listing.albums[0].total, 250u);
        EXPECT_EQ(login.requestsTo(qzone::kAlbumListPath).size() - before, 3u);
    }
}

// 250 photos at 100 per page are three requests, with pageStart 0, 100 and 200. The 95 ms bound
// sits just under the 100 ms pace to allow for timer slack.
TEST_F(CurrentListsTest, TwoHundredFiftyPhotosComeInPagesOfAHundredAtAPace) {
    settings.pace = std::chrono::milliseconds(100);
    const qzone::PhotosListing listing = lists().photos("10001", "A0", 250);
    EXPECT_EQ(listing.outcome.status, CurrentListStatus::ok);
    ASSERT_EQ(listing.photos.size(), 250u);
    EXPECT_FALSE(listing.listedShort());
    EXPECT_EQ(listing.photos[249].url, photos.photoUrl("A0", 250));
    const auto requests = login.requestsTo(qzone::kPhotoListPagePath);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[2].target.find("&pageStart=200&pageNum=100"), std::string::npos);
    EXPECT_GE(requests[2].arrived - requests[1].arrived, std::chrono::milliseconds(95));
}

// The unreadable entry falls between photoUrl 137 and 139, so the entries after it shift down by
// one. listedShort stays false with 249 of 250 kept, so an unreadable entry still counts toward
// the stated total.
TEST_F(CurrentListsTest, ABrokenPageLosesOnlyItsUnreadableEntry) {
    login.setBrokenPhoto("A0", 137);
    const qzone::PhotosListing listing = lists().photos("10001", "A0", 250);
    EXPECT_EQ(listing.outcome.status, CurrentListStatus::ok);
    EXPECT_EQ(listing.photos.size(), 249u);
    EXPECT_EQ(listing.unreadable, 1u);
    EXPECT_EQ(listing.photos[136].url, photos.photoUrl("A0", 137));
    EXPECT_EQ(listing.photos[137].url, photos.photoUrl("A0", 139));
    EXPECT_FALSE(listing.listedShort());
}

// A list that returns fewer photos than stated still has status ok. The shortfall is reported only
// through listedShort and stated.
TEST_F(CurrentListsTest, AListShorterThanStatedIsSaidAndARepeatedPageEndsIt) {
    login.setPhotoPageCap(0);  // every page comes back empty
    const qzone::PhotosListing empty = lists().photos("10001", "A0", 250);
    EXPECT_EQ(empty.outcome.status, CurrentListStatus::ok);
    EXPECT_TRUE(empty.listedShort());
    EXPECT_EQ(empty.stated, 250u);

    login.setPhotoPageCap(100);
    // When every page returns the same first 100 photos, the second page repeats the first and
    // ends the listing after two requests, rather than asking again for ever.
    login.setPhotoPagesIgnoreStart(true);
    const std::size_t before = login.requestsTo(qzone::kPhotoListPagePath).size();
    const qzone::PhotosListing repeated = lists().photos("10001", "A0", 250);
    EXPECT_EQ(repeated.photos.size(), 100u);
    EXPECT_TRUE(repeated.listedShort());
    EXPECT_EQ(login.requestsTo(qzone::kPhotoListPagePath).size() - before, 2u);
}

// Each fault on the album list gives its status, a message carrying the service's text (or "HTTP
// 502" for a bare status), and no albums.
TEST_F(CurrentListsTest, CodesEndTheListWithWhatTheyMean) {
    struct Case {
        const char* name;
        FakeLoginService::ListFault fault;
        CurrentListStatus status;
        const char* message;
    };
    const Case cases[] = {
        {"expired",
         {-3000, "对不起，您尚未登录或者登录超时。"},
         CurrentListStatus::loginMissing,
         "尚未登录"},
        {"refused", {-11529, "主人设置了权限"}, CurrentListStatus::refused, "主人设置了权限"},
        {"pushing back", {-10001, "使用人数过多"}, CurrentListStatus::pushedBack, "使用人数过多"},
        {"HTTP 502", {0, "", 502}, CurrentListStatus::pushedBack, "HTTP 502"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        login.setListFault(c.fault);
        const qzone::AlbumsListing listing = lists().albums("10001");
        EXPECT_EQ(listing.outcome.status, c.status);
        EXPECT_NE(listing.outcome.message.find(c.message), std::string::npos)
            << listing.outcome.message;
        EXPECT_TRUE(listing.albums.empty());
    }
    // With the fault cleared, an expired login is still caught, this time by check().
    login.setListFault(std::nullopt);
    login.expireLogin();
    EXPECT_EQ(lists().check().status, CurrentListStatus::loginMissing);
}

// The passing run gets two pushed-back replies and then succeeds. Each wait is announced through
// the notice hook before it is taken, doubling from firstPushBackWait (20 ms to 40 ms).
TEST_F(CurrentListsTest, PushBackWaitsDoublingThenGoesOnOrStops) {
    std::vector<std::chrono::milliseconds> waits;
    login.setListFault(FakeLoginService::ListFault{-10001, "使用人数过多", 200, 2});
    qzone::CurrentLists passing = lists();
    passing.setNotices([&](const qzone::ListNotice& notice) { waits.push_back(notice.wait); });
    EXPECT_EQ(passing.albums("10001").albums.size(), 45u);
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(20),
                                                             std::chrono::milliseconds(40)}));

    waits.clear();
    // With no end to the push-back, the waits run until pushBackTotal (100 ms) is spent. Doubling
    // would give 80 ms for the third wait, but the remaining budget caps it.
    login.setListFault(FakeLoginService::ListFault{-10001, "使用人数过多"});
    qzone::CurrentLists stopping = lists();
    stopping.setNotices([&](const qzone::ListNotice& notice) { waits.push_back(notice.wait); });
    EXPECT_EQ(stopping.photos("10001", "A0").outcome.status, CurrentListStatus::pushedBack);
    // 20 + 40 + 40 (the rest of the 100 ms allowed in all).
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(20),
                                                             std::chrono::milliseconds(40),
                                                             std::chrono::milliseconds(40)}));
}

// The album list is held for 20 s, and a second thread sets the stop flag after 200 ms. The call
// must return stopped well under 3 s, so the stop ends the wait on the open request rather than
// waiting out the delay.
TEST_F(CurrentListsTest, AStopEndsARequestInFlight) {
    login.setAlbumListDelay(std::chrono::seconds(20));
    // The flag is atomic because the stopper thread writes it while the listing thread reads it.
    // The thread is joined before the flag goes out of scope.
    std::atomic<bool> stop{false};
    qzone::CurrentLists stoppable = lists();
    stoppable.setStop(&stop);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(stoppable.albums("10001").outcome.status, CurrentListStatus::stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    stopper.join();
}

// Every reply the archive saves for a photo listing keeps its GET line, with g_tk shown only as
// "(blanked)". None of the fake's secrets and not the numeric token may appear in any saved file.
TEST_F(CurrentListsTest, SavedRepliesHoldNoSecret) {
    const fixtures::TemporaryDirectory dir;
    qzone::ReplyArchive archive(dir.path());
    login.setBrokenPhoto("A0", 3);
    lists(&archive).photos("10001", "A0", 250);
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++files;
        const std::string text = fixtures::readFile(entry.path().string());
        EXPECT_NE(text.find("GET http://h5.qzone.qq.com/"), std::string::npos);
        EXPECT_NE(text.find("g_tk=(blanked)"), std::string::npos);
        for (const std::string& secret : login.secrets())
            EXPECT_EQ(text.find(secret), std::string::npos) << entry.path();
        EXPECT_EQ(text.find(std::to_string(qzone::loginToken(FakeLoginService::kPSkey))),
                  std::string::npos);
    }
    EXPECT_GT(files, 3u);
}

}  // namespace
