// The download loop through its seam, worded as the window words it, with no window: photos from a
// fake album service on loopback, files in a temporary run directory, a message recorder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/run_wording.h"
#include "download/download_loop.h"
#include "download/photo_fetcher.h"
#include "tests/fixtures/fake_album_service.h"
#include "tests/fixtures/files.h"
#include "tests/fixtures/http_recorder.h"
#include "tests/fixtures/loopback_server.h"
#include "tests/fixtures/message_recorder.h"
#include "text/codepage.h"
#include "text/gbk_literal.h"

namespace {

using fixtures::FakeAlbum;
using fixtures::fileExists;
using fixtures::folderEntries;
using fixtures::PhotoFault;
using fixtures::readFile;

// Drives download::downloadAllPhotos through a DownloadSeam built the way the window builds it:
// the URL list, the run directory, an album-ID reader, an event sink feeding
// app::AlbumDownloadWording, a cancel flag and an idle callback. The fixture serves photos from a
// FakeAlbumService, records each status line in lines_ and each message box in recorder_, and
// keeps counter_, which the run advances once per saved photo. A test sets photos, album ID,
// counter or hooks, then calls runLoop. It then compares lines, folder contents and messages with
// the helpers, which rebuild the expected GBK wording.
const std::string kAlbum = "V1a";

// A list of zero photos has its own completion wording rather than a count of 0.
Text allSaved(int photos = 3) {
    if (photos == 0)
        return "照片列表里没有照片，没有下载任何照片。"_gbk;
    return "这个相册的"_gbk + std::to_string(photos) +
           "张照片全部下载完成。如需下载其他相册，请更换相册ID继续。"_gbk;
}

bool contains(const Text& text, const Text& part) {
    return text.find(part) != Text::npos;
}

class DownloadLoopTest : public ::testing::Test {
  protected:
    // Every test starts with three working photos; setPhotos replaces them.
    void SetUp() override { setPhotos(3, {}); }

    // Replaces the single album of account 10001 and rebuilds urls_ in photo order, so urls_[n-1]
    // is photo n. faults is keyed by photo number.
    void setPhotos(int count, std::map<int, PhotoFault> faults) {
        service_.setAlbums("10001", {FakeAlbum{kAlbum, "旅行"_gbk, count, 2048, faults}});
        urls_.clear();
        for (int n = 1; n <= count; ++n)
            urls_.push_back(service_.photoUrl(kAlbum, n));
    }

    // The loop does not make the album folder itself: a missing folder is reported as a write
    // failure. Tests that expect saved photos therefore create it first.
    void createAlbumFolder(const std::string& id = kAlbum) {
        std::filesystem::create_directory(run_.path() + "/" + id);
    }

    // Built on each call, so runText_, counter_ and urls_.size() are taken as they stand at that
    // moment. The line callback records a line first and then runs afterLine_, which lets a test
    // act between photos.
    void runLoop() {
        app::AlbumDownloadWording wording({counter_, runText_,
                                           [this](const Text& line) {
                                               lines_.push_back(line);
                                               if (afterLine_)
                                                   afterLine_(line);
                                           },
                                           recorder_.function(), urls_.size()});
        const download::DownloadSeam seam{
            urls_,
            platform::Path(run_.path()),
            wording.readingAlbumId([this] { return albumId_(); }),
            [&wording](const download::RunEvent& event) { wording(event); },
            &cancel_,
            [this] { ++idleCalls_; },
        };
        download::downloadAllPhotos(seam);
    }

    std::string albumPath(int n, const std::string& id = kAlbum) const {
        return run_.path() + "/" + id + "/" + std::to_string(n) + ".jpg";
    }
    Text notWritten(int count, const Text& id = kAlbum) const {
        return "有"_gbk + std::to_string(count) + "张照片无法写入文件夹"_gbk + runText_ + "/" + id +
               "，请检查该文件夹是否可写、磁盘空间是否足够。"_gbk;
    }
    // Photo n's line when saved: its file relative to the albums folder, n of the list's photos.
    Text savedLine(int n, const Text& id = kAlbum) const {
        // For n = 2 with three URLs and the default ID, this gives V1a/2.jpg, the saved wording,
        // 2/3 and CRLF. The number n serves both as the file name and as the position.
        return id + "/" + std::to_string(n) + ".jpg 下载完成 "_gbk + std::to_string(n) + "/" +
               std::to_string(urls_.size()) + "\r\n";
    }
    // Photo n's line when it failed: led by 失败, with its cause in brackets.
    bool isFailedLine(const Text& line, int n, const Text& id = kAlbum) const {
        // Only the head and the tail are fixed; the cause inside the brackets differs by failure
        // and is not compared.
        const Text head = "失败："_gbk + id + "/" + std::to_string(n) + ".jpg（"_gbk;
        const Text tail =
            "） "_gbk + std::to_string(n) + "/" + std::to_string(urls_.size()) + "\r\n";
        return line.starts_with(head) && line.ends_with(tail);
    }

    fixtures::FakeAlbumService service_;
    fixtures::TemporaryDirectory run_;
    // Declared after run_, because members initialise in declaration order and this initializer
    // reads run_'s path.
    Text runText_ = text::utf8ToGbk(run_.path());
    TextArray urls_;
    std::int32_t counter_ = 0;
    std::function<Text()> albumId_ = [] { return Text(kAlbum); };
    std::function<void(const Text&)> afterLine_;
    // Handed to the loop by address; the cancel test sets it from afterLine_.
    std::atomic<bool> cancel_{false};
    // The cancel test requires at least one call.
    int idleCalls_ = 0;
    std::vector<Text> lines_;
    fixtures::MessageRecorder recorder_;
};

TEST_F(DownloadLoopTest, SavesEveryPhotoByteForByteWithAStatusLineEachAndTheCompletionMessage) {
    createAlbumFolder();
    runLoop();
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(readFile(albumPath(n)), service_.photoBytes(kAlbum, n)) << n;
    EXPECT_EQ(folderEntries(run_.path() + "/" + kAlbum),
              (std::vector<std::string>{"1.jpg", "2.jpg", "3.jpg"}));
    EXPECT_EQ(lines_, (std::vector<Text>{savedLine(1), savedLine(2), savedLine(3)}));
    ASSERT_EQ(recorder_.messages().size(), 1u);
    EXPECT_EQ(recorder_.messages()[0].text, allSaved());
    EXPECT_EQ(recorder_.messages()[0].title, "下载完成"_gbk);
    EXPECT_EQ(counter_, 3);
}

TEST_F(DownloadLoopTest, AnEmptyListMakesNoRequestAndOnlyShowsTheCompletionMessage) {
    createAlbumFolder();
    urls_.clear();
    // Starting at 7 shows that an empty list leaves the counter untouched.
    counter_ = 7;
    runLoop();
    EXPECT_TRUE(service_.requests().empty());
    EXPECT_TRUE(lines_.empty());
    EXPECT_TRUE(folderEntries(run_.path() + "/" + kAlbum).empty());
    ASSERT_EQ(recorder_.messages().size(), 1u);
    EXPECT_EQ(recorder_.messages()[0].text, allSaved(0));
    EXPECT_EQ(counter_, 7);
}

TEST_F(DownloadLoopTest, StatusNumbersGoOnFromTheCounterWhileFileNumbersStartAtOne) {
    // The worked example: the third file of album 12345 under D:\tools, fifth photo since start.
    createAlbumFolder("12345");
    albumId_ = [] { return Text("12345"); };
    runText_ = "D:\\tools";
    // counter_ starts at 2 and ends at 5 after three saves, while the third line still names
    // 3.jpg.
    counter_ = 2;
    runLoop();
    ASSERT_EQ(lines_.size(), 3u);
    EXPECT_EQ(lines_[2], savedLine(3, "12345"));
    EXPECT_EQ(counter_, 5);
    EXPECT_EQ(readFile(albumPath(3, "12345")), service_.photoBytes(kAlbum, 3));
}

TEST_F(DownloadLoopTest, PhotosThatCannotBeHadAreReportedAndLeaveNoFile) {
    // Announces 1000 bytes but sends nine and closes, so a short body must count as a failure.
    fixtures::HttpRecorder shortBody(fixtures::respondWith(
        "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\nonly this"));
    struct Case {
        const char* label;
        std::string url;
    };
    const Case cases[] = {
        {"404 error page", ""},  // photo 1 of the album, served as 404
        {"connection reset mid-body", ""},
        {"nothing listens",
         "http://127.0.0.1:" + std::to_string(fixtures::unusedLoopbackPort()) + "/1.jpg"},
        {"empty line in the list", ""},
        {"not a URL", "no scheme or host"},
        {"body shorter than announced", shortBody.url("/x.jpg")},
    };
    setPhotos(2, {{1, PhotoFault::notFound}, {2, PhotoFault::resetMidBody}});
    // The first two cases are the album's own photos 1 and 2, made faulty by setPhotos, and their
    // url fields are not used. The remaining cases are appended from index 2 on; the empty-line
    // case appends its empty url on purpose.
    for (std::size_t i = 2; i < std::size(cases); ++i)
        urls_.push_back(cases[i].url);
    urls_.push_back(service_.photoUrl(kAlbum, 3));  // not in the album any more: 404 as well
    createAlbumFolder();
    runLoop();

    ASSERT_EQ(lines_.size(), urls_.size());
    for (std::size_t i = 0; i < urls_.size(); ++i) {
        // urls_ holds seven entries but there are six cases; the seventh gets a generic label.
        SCOPED_TRACE(i < std::size(cases) ? cases[i].label : "unknown photo");
        const int n = static_cast<int>(i) + 1;
        EXPECT_TRUE(isFailedLine(lines_[i], n)) << lines_[i];
    }
    EXPECT_TRUE(folderEntries(run_.path() + "/" + kAlbum).empty());
    ASSERT_EQ(recorder_.messages().size(), 1u);
    EXPECT_TRUE(contains(recorder_.messages()[0].text, "保存了0张照片，7张失败"_gbk));
    EXPECT_TRUE(
        contains(recorder_.messages()[0].text, "有7张照片下载失败，请检查网络后重新下载。"_gbk));
    EXPECT_EQ(recorder_.messages()[0].title, "下载完成"_gbk);
}

// A chunk size line's number.
std::string hexSize(std::size_t size) {
    // Chunk sizes are written in hexadecimal; for example, 300 gives 12c.
    std::ostringstream out;
    out << std::hex << size;
    return out.str();
}

// Responses a photo host may give that do carry the photo, judged on the final response.
TEST_F(DownloadLoopTest, PhotosBehindUnusualResponsesAreSaved) {
    const std::string photo = "\xFF\xD8 chunked photo bytes \xFF\xD9";
    // The response carries both Content-Length 4 and chunked encoding. Saving the whole photo
    // shows that the chunked framing is what counts.
    const std::string chunked =
        "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n"
        "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
        hexSize(photo.size()) + "\r\n" + photo + "\r\n0\r\n\r\n";
    fixtures::HttpRecorder host([&](const fixtures::RecordedRequest& request) {
        if (request.target == "/chunked.jpg")
            return chunked;
        if (request.target == "/moved.jpg")
            return fixtures::httpResponse(302, "moved", {"Location: /plain.jpg"});
        if (request.target == "/big-headers.jpg")
            return fixtures::httpResponse(200, photo, {"X-Padding: " + std::string(6000, 'p')});
        return fixtures::httpResponse(200, photo);
    });
    struct Case {
        const char* label;
        std::string path;
    };
    const Case cases[] = {
        {"chunked, with a Content-Length that does not match", "/chunked.jpg"},
        {"redirected to the photo", "/moved.jpg"},
        {"header block too large to capture", "/big-headers.jpg"},
    };
    urls_.clear();
    for (const Case& c : cases)
        urls_.push_back(host.url(c.path));
    createAlbumFolder();
    runLoop();

    ASSERT_EQ(lines_.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].label);
        const int n = static_cast<int>(i) + 1;
        EXPECT_EQ(lines_[i], savedLine(n));
        EXPECT_EQ(readFile(albumPath(n)), photo);
    }
    // allSaved() defaults to 3, which matches the three cases here.
    EXPECT_EQ(recorder_.messages().at(0).text, allSaved());
}

TEST_F(DownloadLoopTest, OneFailedPhotoDoesNotStopTheOthers) {
    // Photo 2 is refused by the server; the later photos must still be saved, and the summary
    // credits the single failure to the server.
    setPhotos(4, {{2, PhotoFault::notFound}});
    createAlbumFolder();
    runLoop();
    EXPECT_EQ(folderEntries(run_.path() + "/" + kAlbum),
              (std::vector<std::string>{"1.jpg", "3.jpg", "4.jpg"}));
    EXPECT_TRUE(isFailedLine(lines_[1], 2)) << lines_[1];
    EXPECT_EQ(lines_[3], savedLine(4));
    EXPECT_EQ(readFile(albumPath(4)), service_.photoBytes(kAlbum, 4));
    EXPECT_TRUE(contains(recorder_.messages().at(0).text,
                         "保存了3张照片，1张失败（服务器拒绝1张）。\n有1张照片下载失败"_gbk));
}

// Each case makes photo 1 unwritable. The failed line must use the folder wording, and the run
// directory must end up as listed.
TEST_F(DownloadLoopTest, AFileThatCannotBeWrittenIsNotBlamedOnTheNetwork) {
    struct Case {
        const char* label;
        std::function<void()> prepare;
        std::vector<std::string> runDirectoryAfter;
    };
    const Case cases[] = {
        {"album folder missing", [] {}, {}},
        {"a folder where the file goes",
         [this] {
             createAlbumFolder();
             std::filesystem::create_directory(albumPath(1));
         },
         {kAlbum}},
    };
    // Only photo 1 stays in the list.
    urls_.resize(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts with no album folder, so the second case's prepare makes it again.
        std::filesystem::remove_all(run_.path() + "/" + kAlbum);
        c.prepare();
        lines_.clear();
        counter_ = 0;
        runLoop();
        ASSERT_EQ(lines_.size(), 1u);
        EXPECT_TRUE(isFailedLine(lines_[0], 1)) << lines_[0];
        EXPECT_TRUE(contains(lines_[0], "无法写入文件夹"_gbk)) << lines_[0];
        // In the missing-folder case the run directory stays empty, so the loop made no album
        // folder. In the other case only the directory named 1.jpg remains, with no temporary file
        // left beside it.
        EXPECT_EQ(folderEntries(run_.path()), c.runDirectoryAfter);
        if (!c.runDirectoryAfter.empty()) {
            EXPECT_EQ(folderEntries(run_.path() + "/" + kAlbum), std::vector<std::string>{"1.jpg"});
        }
        // The recorder keeps messages across cases, so only the latest is checked.
        EXPECT_TRUE(recorder_.messages().back().text.ends_with(notWritten(1)));
    }
}

TEST_F(DownloadLoopTest, AnAlbumIdLeadingOutsideItsFolderWritesNothingAndRequestsNothing) {
    // Each ID is of a kind isSafeAlbumId refuses. Every photo must fail without any request and
    // without anything being created in the run directory.
    const Text ids[] = {"", ".", "..", "../x", "/tmp", "a\\b", "a\tb", "\x81/x"};
    createAlbumFolder();
    for (const Text& id : ids) {
        SCOPED_TRACE(id);
        lines_.clear();
        albumId_ = [id] { return id; };
        runLoop();
        // All three photos fail; only the first line's form is checked.
        ASSERT_EQ(lines_.size(), 3u);
        EXPECT_TRUE(isFailedLine(lines_[0], 1, id)) << lines_[0];
    }
    EXPECT_TRUE(service_.requests().empty());
    // Only the folder made at the start remains: no unsafe ID created anything.
    EXPECT_EQ(folderEntries(run_.path()), std::vector<std::string>{kAlbum});
}

TEST_F(DownloadLoopTest, TheAlbumIdIsReadForEveryPhoto) {
    createAlbumFolder();
    createAlbumFolder("other");
    const std::vector<Text> idPerPhoto = {kAlbum, "other", "../escape"};
    std::size_t reads = 0;
    // at() would throw on a fourth read, so reads equal to 3 also shows exactly one read per
    // photo.
    albumId_ = [&] { return idPerPhoto.at(reads++); };
    runLoop();
    EXPECT_EQ(reads, 3u);
    EXPECT_EQ(readFile(albumPath(1)), service_.photoBytes(kAlbum, 1));
    EXPECT_EQ(readFile(albumPath(2, "other")), service_.photoBytes(kAlbum, 2));
    EXPECT_TRUE(isFailedLine(lines_[2], 3, "../escape")) << lines_[2];
    EXPECT_EQ(folderEntries(run_.path()), (std::vector<std::string>{kAlbum, "other"}));
}

TEST_F(DownloadLoopTest, ASecondRunOverwritesTheFilesAndTheFileSystemGetsUtf8Names) {
    // The GBK ID must reach the file system as the UTF-8 folder name made below.
    const Text id = "旅行相册"_gbk;
    const std::string folder = run_.path() + "/旅行相册";
    std::filesystem::create_directory(folder);
    albumId_ = [id] { return id; };
    runLoop();
    for (int n = 1; n <= 3; ++n)
        std::ofstream(folder + "/" + std::to_string(n) + ".jpg") << std::string(5000, 's');
    runLoop();
    EXPECT_EQ(readFile(folder + "/2.jpg"), service_.photoBytes(kAlbum, 2));
    EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"1.jpg", "2.jpg", "3.jpg"}));
    EXPECT_EQ(lines_.back(), savedLine(3, id));
}

TEST_F(DownloadLoopTest, PhotosNotFetchedAndPhotosNotWrittenAreCountedApart) {
    // Photo 1 fails to download and photo 3 fails to write. The message must give the network
    // failure first, then the write failure, each with its own count.
    setPhotos(4, {{1, PhotoFault::notFound}});
    createAlbumFolder();
    std::filesystem::create_directory(albumPath(3));  // a folder where photo 3 goes
    runLoop();
    EXPECT_TRUE(isFailedLine(lines_[0], 1)) << lines_[0];
    EXPECT_TRUE(isFailedLine(lines_[2], 3)) << lines_[2];
    EXPECT_EQ(lines_[3], savedLine(4));
    ASSERT_EQ(recorder_.messages().size(), 1u);
    EXPECT_TRUE(recorder_.messages()[0].text.ends_with(
        "有1张照片下载失败，请检查网络后重新下载。"_gbk + "\n" + notWritten(1)));
}

TEST_F(DownloadLoopTest, ACancelStopsTheLinesAndSkipsTheCompletionMessage) {
    // The cancel is set once the second line is recorded. Photo 4 gives no answer, so a loop that
    // ran on past the cancel would stall there.
    setPhotos(6, {{4, PhotoFault::noAnswer}});
    createAlbumFolder();
    afterLine_ = [this](const Text&) {
        if (lines_.size() == 2)
            cancel_ = true;
    };
    runLoop();
    EXPECT_EQ(lines_.size(), 2u);
    EXPECT_EQ(counter_, 2);
    EXPECT_TRUE(recorder_.messages().empty());
    const std::vector<std::string> left = folderEntries(run_.path() + "/" + kAlbum);
    // The cancelled run must leave no temporary file behind.
    EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](const std::string& name) {
        return name.ends_with(download::kTemporarySuffix);
    }));
    EXPECT_EQ(readFile(albumPath(2)), service_.photoBytes(kAlbum, 2));
    EXPECT_GT(idleCalls_, 0);
}

TEST_F(DownloadLoopTest, TemporaryFilesOfAnInterruptedRunAreRemovedAtTheNextDownload) {
    createAlbumFolder();
    // A tagged temporary file from an earlier run is gone after one run, leaving only the three
    // photos.
    std::ofstream(albumPath(7) + ".1a2b-0" + download::kTemporarySuffix) << "half a photo";
    runLoop();
    EXPECT_EQ(folderEntries(run_.path() + "/" + kAlbum),
              (std::vector<std::string>{"1.jpg", "2.jpg", "3.jpg"}));
}

}  // namespace
