// The whole-account run as the window words it, without a window: albums in order into their
// folders, the albums that end before a photo is fetched, repeats, a cancel, the closing
// message and the progress figures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/run_wording.h"
#include "download/account_run.h"
#include "download/run_progress.h"
#include "tests/fixtures/fake_album_service.h"
#include "tests/fixtures/files.h"
#include "tests/fixtures/http_recorder.h"
#include "text/gbk_literal.h"

namespace {

using AccountAlbum = download::RunAlbum;
using AccountRunSummary = download::RunEnded;
using download::AlbumPhotoList;
using download::PhotoFailure;
using fixtures::FakeAlbum;
using fixtures::PhotoFault;

// The fake service holds three albums of 2048-byte photos: A1 with 3 good photos, A2 with photo 1
// missing, and S1 whose photo 2 gets no answer.
class AccountRunTest : public ::testing::Test {
  protected:
    AccountRunTest() {
        service_.setAlbums("1", {FakeAlbum{"A1", "a", 3, 2048, {}, {}},
                                 FakeAlbum{"A2", "b", 2, 2048, {{1, PhotoFault::notFound}}, {}},
                                 FakeAlbum{"S1", "s", 3, 2048, {{2, PhotoFault::noAnswer}}, {}}});
    }

    // The photo lists as the service would give them; "F" fails, "E" is empty.
    AlbumPhotoList list(const Text& albumId) const {
        // A default list is returned for "F" to stand for a failed one. Any id not in counts, such
        // as "E", comes back with the empty status.
        AlbumPhotoList list;
        if (albumId == "F")
            return list;
        list.status = AlbumPhotoList::Status::empty;
        const std::map<Text, int> counts{{"A1", 3}, {"A2", 2}, {"S1", 3}};
        const auto count = counts.find(albumId);
        if (count == counts.end())
            return list;
        list.status = AlbumPhotoList::Status::ok;
        for (int n = 1; n <= count->second; ++n)
            list.urls.push_back(service_.photoUrl(albumId, n));
        return list;
    }

    // Lines and messages are cleared per run, but counter_ is not, so it keeps counting across
    // runs.
    AccountRunSummary run(std::vector<AccountAlbum> albums) {
        lines_.clear();
        messages_.clear();
        app::AccountRunWording wording(
            {counter_, "R", [this](const Text& line) { lines_.push_back(line); },
             [this](const Text& text, const Text&) { messages_.push_back(text); }});
        download::AccountRunInput input;
        input.albums = std::move(albums);
        // Lists are asked for on several threads at once.
        input.listPhotos = [this](const download::RunAlbum& album, platform::EventPump&) {
            {
                std::lock_guard lock(listMutex_);
                ++listRequests_[album.id];
            }
            return list(album.id);
        };
        input.runDirectory = platform::Path(folder_.path());
        // At most two photos are fetched at once. skipExisting lets a second run pass over files
        // already saved.
        input.fetch.maxInFlight = 2;
        input.fetch.skipExisting = true;
        // idle_ is empty unless a test sets it; the cancel test uses it to raise cancel_ during
        // the run.
        input.idle = idle_;
        return download::runAlbums(
            input, [&wording](const download::RunEvent& event) { wording(event); }, &cancel_);
    }

    std::mutex listMutex_;
    fixtures::FakeAlbumService service_;
    fixtures::TemporaryDirectory folder_;
    std::int32_t counter_ = 0;
    std::vector<Text> lines_;
    std::vector<Text> messages_;
    std::map<Text, int> listRequests_;
    std::atomic<bool> cancel_{false};
    std::function<void()> idle_;
};

TEST_F(AccountRunTest, AlbumsThatEndEarlyKeepTheirPlaceAndRepeatsRunOnce) {
    // A file where the album's folder would go.
    std::ofstream(folder_.path() + "/A2").put('x');
    const AccountRunSummary summary =
        run({{"F", "f"}, {"A1", "a"}, {"..", "up"}, {"E", "e"}, {"A1", "again"}, {"A2", "b"}});
    const std::vector<Text> expected = {
        "相册F（f）：照片列表获取失败\r\n"_gbk,
        "A1/1.jpg 下载完成 1/3\r\n"_gbk,
        "A1/2.jpg 下载完成 2/3\r\n"_gbk,
        "A1/3.jpg 下载完成 3/3\r\n"_gbk,
        "相册A1（a）：3张照片，新下载3张，已有0张，下载失败0张\r\n"_gbk,
        "相册..（up）：相册ID不能用作文件夹名，已跳过\r\n"_gbk,
        "相册E（e）：没有照片\r\n"_gbk,
    };
    // The folder failure line ends with a reason that varies, so it is checked by prefix only.
    ASSERT_EQ(lines_.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<Text>(lines_.begin(), lines_.end() - 1), expected);
    // rfind with position 0 returns 0 only when the line starts with the prefix.
    EXPECT_EQ(lines_.back().rfind("相册A2（b）：文件夹无法使用："_gbk, 0), 0u) << lines_.back();
    EXPECT_EQ(summary.albums, 5u);
    EXPECT_EQ(summary.albumsComplete, 1u);
    EXPECT_EQ(summary.saved, 3u);
    EXPECT_EQ(summary.listsFailed, 1u);
    EXPECT_EQ(summary.unsafeIds, 1u);
    EXPECT_EQ(summary.emptyAlbums, 1u);
    EXPECT_EQ(summary.foldersFailed, 1u);
    // An unsafe id is skipped before its list is requested, and the repeated A1 is listed once.
    EXPECT_EQ(listRequests_.count(".."), 0u) << "an unsafe ID is never asked for";
    EXPECT_EQ(listRequests_["A1"], 1);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], app::accountRunMessage(summary));
}

TEST_F(AccountRunTest, ASecondRunFetchesOnlyWhatIsMissingAndCountsFailuresByCause) {
    const std::vector<AccountAlbum> albums = {{"A1", "a"}, {"A2", "b"}};
    AccountRunSummary first = run(albums);
    // The first run saves A1's 3 photos and A2/2, which makes 4. A2/1 fails with notFound, counted
    // as an HTTP status failure.
    EXPECT_EQ(first.saved, 4u);
    EXPECT_EQ(first.failed, 1u);
    EXPECT_EQ((first.failures),
              (std::map<PhotoFailure, std::size_t>{{PhotoFailure::httpStatus, 1}}));
    EXPECT_EQ(first.albumsComplete, 1u);
    EXPECT_EQ(first.bytes, 4u * 2048);
    EXPECT_EQ(fixtures::readFile(folder_.path() + "/A2/2.jpg"), service_.photoBytes("A2", 2));
    EXPECT_FALSE(std::filesystem::exists(folder_.path() + "/A2/1.jpg"));

    // After the delete, the second run fetches only A1/3. A1/1, A1/2 and A2/2 already exist, and
    // A2/1 fails again, giving 1 saved, 3 already there and 1 failed.
    std::filesystem::remove(folder_.path() + "/A1/3.jpg");
    const std::size_t requests = service_.requests().size();
    AccountRunSummary second = run(albums);
    EXPECT_EQ(second.saved, 1u);
    EXPECT_EQ(second.alreadyThere, 3u);
    EXPECT_EQ(second.failed, 1u);
    EXPECT_EQ(fixtures::readFile(folder_.path() + "/A1/3.jpg"), service_.photoBytes("A1", 3));
    // A1/3 once, A2/1 with its retries; nothing else.
    const auto served = service_.requests();
    // Only requests made after the first run are checked.
    for (std::size_t i = requests; i < served.size(); ++i) {
        const std::string& target = served[i].target;
        EXPECT_TRUE(target.ends_with("A1/3.jpg") || target.ends_with("A2/1.jpg")) << target;
    }
    // Relative to the albums folder, with the photo's place among those the run knows of.
    EXPECT_TRUE(lines_[0].starts_with("A1/1.jpg 已存在 1/"_gbk)) << lines_[0];
    // Each run writes 5 photo lines (A1's 3 and A2's 2), so two runs give 10.
    EXPECT_EQ(counter_, 10) << "one per photo line, across runs";
}

TEST_F(AccountRunTest, ACancelEndsTheRunWithoutMessageOrTemporaryFiles) {
    // A 120 s idle limit keeps S1/2's missing answer from ending the run by itself, so finishing
    // within 30 s shows the cancel ended it.
    fixtures::ScopedEnvironment idleLimit{"QZONE_ALBUM_IDLE_TIMEOUT_MS", "120000"};
    const auto started = std::chrono::steady_clock::now();
    // The cancel is raised once S1/3 is saved, while S1/2 still has no answer.
    idle_ = [&] {
        if (std::filesystem::exists(folder_.path() + "/S1/3.jpg"))
            cancel_ = true;
    };
    const AccountRunSummary summary = run({{"S1", "s"}, {"A1", "a"}});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(summary.stop, download::RunStop::user);
    EXPECT_TRUE(messages_.empty());
    for (const char* album : {"S1", "A1"}) {
        const std::string folder = folder_.path() + "/" + album;
        if (!std::filesystem::exists(folder))
            continue;
        for (const std::string& name : fixtures::folderEntries(folder)) {
            SCOPED_TRACE(folder + "/" + name);
            // No partial download file may be left behind after a cancel.
            EXPECT_EQ(name.find(".qzpart"), std::string::npos);
            if (name.ends_with(".jpg")) {
                // The file name parses as the photo number, e.g. "3.jpg" gives 3, so each saved
                // file must hold exactly that photo's bytes.
                EXPECT_EQ(fixtures::readFile(folder + "/" + name),
                          service_.photoBytes(album, std::stoi(name)));
            }
        }
    }
    // S1/2 never gets an answer, so it must never appear as a file.
    EXPECT_FALSE(std::filesystem::exists(folder_.path() + "/S1/2.jpg"));
}

TEST(AccountRunMessage, NamesEveryKindOfTroubleThatHappened) {
    struct Case {
        const char* label;
        AccountRunSummary summary;
        Text text;
    };
    AccountRunSummary clean;
    clean.albums = 2;
    clean.albumsComplete = 2;
    clean.saved = 7;
    clean.alreadyThere = 3;
    AccountRunSummary troubled;
    troubled.albums = 6;
    troubled.albumsComplete = 1;
    troubled.saved = 2;
    troubled.failed = 4;
    troubled.failures = {{PhotoFailure::timedOut, 3}, {PhotoFailure::diskFull, 1}};
    troubled.listsFailed = 1;
    troubled.foldersFailed = 1;
    troubled.unsafeIds = 1;
    troubled.emptyAlbums = 1;
    AccountRunSummary refused = clean;
    refused.notImages = 1;
    refused.placeholders = 2;
    refused.videosSkipped = 3;
    // Refusals add to the counts line itself. Failure causes, failed lists, unusable folders,
    // unsafe ids and empty albums each add a line of their own.
    const Case cases[] = {
        {"all saved", clean,
         "全部下载结束：共2个相册，其中2个相册的照片已全部保存\n新下载7张照片，3张已经存在，0张下载失败"_gbk},
        {"not images, protected photos and videos apart from the failures", refused,
         "全部下载结束：共2个相册，其中2个相册的照片已全部保存\n新下载7张照片，3张已经存在，0张下载"
         "失败"
         "，不是图片1张，加密照片（服务器只给了占位图片）2张，视频3个未下载（没有视频地址）"_gbk},
        {"every kind of trouble", troubled,
         "全部下载结束：共6个相册，其中1个相册的照片已全部保存\n新下载2张照片，0张已经存在，4张下载"
         "失败\n"
         "下载失败的原因：连接超时3张，磁盘空间不足1张\n1个相册的照片列表获取失败，请检查网络后重新"
         "下载\n"
         "1个相册的文件夹无法使用，请检查保存位置是否可写、磁盘空间是否足够\n"
         "1个相册的ID不能用作文件夹名，已跳过\n1个相册没有照片"_gbk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(app::accountRunMessage(c.summary), c.text);
    }
}

TEST(PausedLine, SaysWhyTheRunWaitsAndForHowLong) {
    download::RunPaused away;
    // The default reason words a wait for the server. pushBack adds the HTTP status to the line.
    away.retryIn = std::chrono::seconds(20);
    EXPECT_EQ(app::pausedLine(away), "等待服务器恢复，20 秒后重试"_gbk);
    download::RunPaused busy = away;
    busy.reason = download::RunPaused::Reason::pushBack;
    busy.status = 429;
    EXPECT_EQ(app::pausedLine(busy), "服务器繁忙（429），20 秒后重试"_gbk);
}

TEST(ProgressMeter, CountsBytesInFlightOnceAndEstimatesFromFetchedPhotosOnly) {
    using Clock = download::ProgressMeter::Clock;
    const Clock::time_point start{};
    download::ProgressMeter meter(start);
    meter.planned(4);
    EXPECT_FALSE(meter.figures(start + std::chrono::seconds(1)).left) << "nothing fetched yet";
    meter.settled(0, 0, true, true);  // already there: no bytes, no time
    // Reports for the same photo replace each other rather than add up: photo 1 counts 1000, and
    // with photo 2's 300 that makes 1300.
    meter.received({0, 1, 500, 1000});
    meter.received({0, 1, 1000, 1000});
    meter.received({0, 2, 300, std::nullopt});
    download::ProgressFigures figures = meter.figures(start + std::chrono::seconds(2));
    EXPECT_EQ(figures.bytes, 1300u);
    EXPECT_EQ(figures.settled, 1u);
    EXPECT_FALSE(figures.left) << "a skipped photo says nothing of the time the others take";
    // Photo 1 settles with its 1000 bytes, and photo 2 restarts from 100, giving 1000 + 100 =
    // 1100.
    meter.settled(0, 1, true, false, 1000);
    meter.received({0, 2, 100, std::nullopt});  // a new attempt starts again
    figures = meter.figures(start + std::chrono::seconds(4));
    EXPECT_EQ(figures.bytes, 1100u);
    // 1100 bytes over 4 s gives 275 bytes a second.
    EXPECT_DOUBLE_EQ(figures.bytesPerSecond, 275.0);
    ASSERT_TRUE(figures.left);
    EXPECT_EQ(figures.left->count(), 8) << "4 s per fetched photo, 2 to go";
    meter.settled(0, 2, false, false);
    meter.settled(0, 3, true, false, 50);
    figures = meter.figures(start + std::chrono::seconds(5));
    EXPECT_EQ(figures.settled, 4u);
    // The failed photo 2 keeps its 100 bytes and photo 3 adds 50: 1000 + 100 + 50 = 1150.
    EXPECT_EQ(figures.bytes, 1150u) << "a failed photo's bytes were received all the same";
    // 1150 B is about 1.12 KB, shown as 1.1 KB, and 1150 B over 5 s is 230 B a second.
    EXPECT_EQ(app::progressLine(figures), "已接收 1.1 KB，230 B/秒"_gbk);
}

}  // namespace
