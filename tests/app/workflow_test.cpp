// The window's handlers end to end: account number -> album list -> album ID -> photo list ->
// download, against a fake album service on loopback. The work runs on a thread of its own;
// the tests handle the window's events until it is done (WindowHarness::settle).
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/control_names.h"
#include "qzone/service_hosts.h"
#include "tests/app/app_test_support.h"
#include "tests/fixtures/fake_album_service.h"
#include "tests/fixtures/http_recorder.h"
#include "tests/fixtures/loopback_server.h"
#include "text/codepage.h"
#include "text/gbk_literal.h"
#include "text/primitives.h"

namespace {

using apptest::folderEntries;
using apptest::readFile;
using fixtures::FakeAlbum;
using fixtures::PhotoFault;
namespace names = app::controls;

constexpr char kAccount[] = "10001";
constexpr char kAlbumListPath[] = "/fcgi-bin/fcg_list_album_v2";
constexpr char kPhotoListPath[] = "/fcgi-bin/fcg_list_photo_v2";
constexpr char kRoutePath[] = "/GetRoute";

bool contains(const Text& text, const Text& part) {
    return text.find(part) != Text::npos;
}

// Each test builds its own fake service, environment and window. Members are constructed in
// declaration order, so `service_` exists before `connectTo_` reads its connect-to value, and the
// variable is set before `harness_` is built.
class WorkflowTest : public ::testing::Test {
  protected:
    WorkflowTest() {
        // The third field is the photo count that the album list prints as （3张）. A0, with no
        // photos, serves the empty-list and `没有照片` cases.
        service_.setAlbums(kAccount, {FakeAlbum{"A1", "旅行"_gbk, 3, 4096, {}, {}},
                                      FakeAlbum{"A2", "家人"_gbk, 2, 4096, {}, {}},
                                      FakeAlbum{"A0", "空相册"_gbk, 0, 4096, {}, {}}});
    }

    app::gui::EditBox& box(const char* name) { return harness_.box(name); }
    app::gui::Button& button(const char* name) { return harness_.button(name); }
    app::WindowState& state() { return harness_.state(); }
    QString progressLine() {
        return harness_.window()
            .widget()
            ->findChild<QLabel*>(QString::fromUtf8(names::kProgressLine))
            ->text();
    }

    // A failed ASSERT here returns only from this helper, not from the calling test, so the test's
    // own later checks still run.
    void listAlbums(const Text& account = kAccount) {
        box(names::kAccountBox).setText(account);
        ASSERT_TRUE(harness_.clickAndSettle(names::kAlbumListButton));
    }
    void download(const Text& albumId) {
        box(names::kAlbumIdBox).setText(albumId);
        ASSERT_TRUE(harness_.clickAndSettle(names::kFetchPhotosButton));
    }
    // Photos are saved as `<run directory>/<album>/<n>.jpg`, numbered from 1 within each album.
    std::string photoPath(const std::string& album, int n) const {
        return harness_.runDirectory() + "/" + album + "/" + std::to_string(n) + ".jpg";
    }
    // A photo's line: its file relative to the albums folder, and photo n of `total`.
    Text statusLine(const std::string& album, int n, int total) const {
        // For example, `statusLine("A1", 2, 3)` gives `A1/2.jpg 下载完成 2/3` followed by CRLF, in
        // GBK.
        return album + "/" + std::to_string(n) + ".jpg" + " 下载完成 "_gbk + std::to_string(n) +
               "/" + std::to_string(total) + "\r\n";
    }
    // Every URL line ends in CRLF, the last one too, so this matches the URL box exactly.
    Text urlLines(const std::string& album, int count) const {
        Text lines;
        for (int n = 1; n <= count; ++n)
            lines += service_.photoUrl(album, n) + "\r\n";
        return lines;
    }
    // Counts the photo-list requests the fake service recorded. Zero means the handler refused
    // before touching the network.
    std::size_t photoListRequests() const { return service_.requestsTo(kPhotoListPath).size(); }

    // Recording fake album service on loopback. Its albums, faults, delays and replies are changed
    // per test.
    fixtures::FakeAlbumService service_;
    fixtures::ScopedEnvironment connectTo_{"QZONE_ALBUM_CONNECT_TO", service_.connectToValue()};
    apptest::WindowHarness harness_;
};

// Lists the albums, downloads A1, then checks the files, the URL, count and status boxes, the
// state's URL list, the single closing box and the progress line.
TEST_F(WorkflowTest, FromTheAccountNumberToTheSavedFiles) {
    listAlbums();
    EXPECT_EQ(box(names::kAlbumListBox).text(),
              "A1----旅行（3张）\r\nA2----家人（2张）\r\nA0----空相册（0张）\r\n"_gbk);
    ASSERT_TRUE(button(names::kFetchPhotosButton).isEnabled());

    download("A1");
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(readFile(photoPath("A1", n)), service_.photoBytes("A1", n)) << n;
    EXPECT_EQ(folderEntries(harness_.runDirectory() + "/A1"),
              (std::vector<std::string>{"1.jpg", "2.jpg", "3.jpg"}));
    EXPECT_EQ(box(names::kUrlBox).text(), urlLines("A1", 3));
    EXPECT_EQ(box(names::kCountBox).text(), "3") << "one photo per URL line";
    EXPECT_EQ(state().photoUrlList, text::splitText(urlLines("A1", 3), "\r\n"));
    EXPECT_EQ(box(names::kStatusBox).text(),
              statusLine("A1", 1, 3) + statusLine("A1", 2, 3) + statusLine("A1", 3, 3));
    ASSERT_EQ(harness_.messages().size(), 1u);
    EXPECT_EQ(harness_.messages()[0].title, "下载完成"_gbk);
    EXPECT_TRUE(contains(harness_.messages()[0].text, "3张照片全部下载完成"_gbk));
    EXPECT_TRUE(progressLine().startsWith(QStringLiteral("照片 3/3")))
        << progressLine().toStdString();
}

// Nothing to save gives a prompt that says why, and no folder; never 下载完成.
TEST_F(WorkflowTest, APhotoListThatCannotBeHadIsRefusedOrEmptySaysWhichAndMakesNoFolder) {
    // An address on a loopback port that nothing listens on, so any connection routed there fails.
    const std::string nobody = "127.0.0.1:" + std::to_string(fixtures::unusedLoopbackPort());
    struct Case {
        const char* label;
        Text albumId;
        std::function<void()> arrange;
        Text says;
    };
    // The "service down" case maps the photo-list host's port 80 onto the dead address in the
    // connect-to variable, in the form host:port:address.
    const Case cases[] = {
        {"service down", "A1",
         [&] {
             ::setenv("QZONE_ALBUM_CONNECT_TO",
                      (std::string(qzone::kPhotoListHost) + ":80:" + nobody).c_str(), 1);
         },
         "无法连接相册服务"_gbk},
        {"login needed", "A1",
         [&] {
             service_.setLoginRequired(
                 fixtures::FakeAlbumService::LoginCheck{"p_skey=x", "1", kAccount});
         },
         "需要登录"_gbk},
        {"no photo in the list", "A0", [] {}, "没有照片"_gbk},
    };
    // Listed once, with the service reachable, because the fetch button stays disabled until a
    // non-empty album list.
    listAlbums();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Points the variable back at the fake service at the start of each case, so the previous
        // case's override cannot carry over.
        fixtures::ScopedEnvironment connectTo{"QZONE_ALBUM_CONNECT_TO", service_.connectToValue()};
        c.arrange();
        const std::size_t before = harness_.messages().size();
        download(c.albumId);
        // Cleared right after the download so the following cases are not asked to log in.
        service_.setLoginRequired(std::nullopt);
        ASSERT_EQ(harness_.messages().size(), before + 1);
        EXPECT_EQ(harness_.messages().back().title, "提示"_gbk);
        EXPECT_TRUE(contains(harness_.messages().back().text, c.says))
            << text::gbkToUtf8(harness_.messages().back().text);
        // A refused or empty photo list must leave the run directory empty and the download
        // counter at zero.
        EXPECT_TRUE(folderEntries(harness_.runDirectory()).empty()) << "no folder";
        EXPECT_EQ(state().downloadCounter, 0);
    }
}

// The account carries a leading space and a trailing tab. The album ID carries spaces and CRLF.
TEST_F(WorkflowTest, IdsAreTrimmedOfSurroundingWhiteSpace) {
    box(names::kAccountBox).setText(" 10001\t");
    ASSERT_TRUE(harness_.clickAndSettle(names::kAlbumListButton));
    ASSERT_TRUE(button(names::kFetchPhotosButton).isEnabled());
    download(" A2 \r\n");
    EXPECT_EQ(folderEntries(harness_.runDirectory()), std::vector<std::string>{"A2"});
    EXPECT_EQ(readFile(photoPath("A2", 2)), service_.photoBytes("A2", 2));
    // No photo-list request may carry an encoded space, so the trimming happened before the
    // request was built.
    for (const fixtures::RecordedRequest& request : service_.requestsTo(kPhotoListPath))
        EXPECT_EQ(request.target.find("%20"), std::string::npos) << request.target;
}

TEST_F(WorkflowTest, AnEmptyOrUnsafeAlbumIdOnlyShowsAPrompt) {
    struct Case {
        const char* label;
        Text albumId;
        Text says;
    };
    const Case cases[] = {
        {"empty", "", "请先复制要下载的相册ID"_gbk},
        {"spaces only", "  ", "请先复制要下载的相册ID"_gbk},
        {"parent folder", "..", "相册ID不能是"_gbk},
        {"path", "../../tmp/x", "相册ID不能是"_gbk},
        {"backslash", "A1\\..", "相册ID不能是"_gbk},
    };
    // Albums are listed first so the fetch button is enabled and the click reaches the album-ID
    // check.
    listAlbums();
    // Marks the status box so the test can show that a refused ID leaves it untouched.
    box(names::kStatusBox).setText("kept");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::size_t before = harness_.messages().size();
        download(c.albumId);
        ASSERT_EQ(harness_.messages().size(), before + 1);
        EXPECT_TRUE(contains(harness_.messages().back().text, c.says));
        EXPECT_EQ(harness_.messages().back().title, "提示"_gbk);
    }
    // Across all five cases, not one photo-list request went out.
    EXPECT_EQ(photoListRequests(), 0u);
    EXPECT_EQ(box(names::kStatusBox).text(), "kept");
    EXPECT_TRUE(folderEntries(harness_.runDirectory()).empty());
}

// A1's three photos and then A2's two bring the counter to 5. A2's files and status lines still
// start at 1, and the count box shows only A2's 2.
TEST_F(WorkflowTest, TheCounterGoesOnIntoASecondAlbumWhoseFilesStartAtOne) {
    listAlbums();
    download("A1");
    download("A2");
    EXPECT_EQ(box(names::kStatusBox).text(), statusLine("A2", 1, 2) + statusLine("A2", 2, 2));
    EXPECT_EQ(readFile(photoPath("A2", 1)), service_.photoBytes("A2", 1));
    EXPECT_EQ(state().downloadCounter, 5);
    EXPECT_EQ(box(names::kCountBox).text(), "2");
}

// Photo 2 is cut to 10 bytes. The second click downloads all of A1 again, restores the full file
// and shows a second closing box.
TEST_F(WorkflowTest, ClickingTwiceDownloadsTheAlbumTwiceAndMendsItsFiles) {
    listAlbums();
    download("A1");
    std::filesystem::resize_file(photoPath("A1", 2), 10);
    ASSERT_TRUE(harness_.clickAndSettle(names::kFetchPhotosButton));
    EXPECT_EQ(readFile(photoPath("A1", 2)), service_.photoBytes("A1", 2));
    EXPECT_EQ(box(names::kStatusBox).text(),
              statusLine("A1", 1, 3) + statusLine("A1", 2, 3) + statusLine("A1", 3, 3));
    EXPECT_EQ(harness_.messages().size(), 2u);
}

// The count box is for reading; the list's download (after the wait, or by the hidden 按钮3)
// goes into the folder of the album the list belongs to, whatever the album-ID box says.
TEST_F(WorkflowTest, TheCountBoxNeverWritesIntoAnotherAlbum) {
    listAlbums();
    download("A2");
    // A2's first photo is kept for comparison, to prove no later download overwrites it.
    const std::string a2First = readFile(photoPath("A2", 1));
    download("A1");
    // After A1's download the ID box names A2 and someone types 9 into the count box. Neither may
    // steer the download button away from A1.
    box(names::kAlbumIdBox).setText("A2");
    apptest::typeInto(box(names::kCountBox).widget(), QStringLiteral("9"));
    EXPECT_EQ(box(names::kCountBox).text(), "3") << "the count box takes no typing";
    EXPECT_FALSE(harness_.handlers().busy());

    ASSERT_TRUE(harness_.clickAndSettle(names::kDownloadButton));
    EXPECT_EQ(readFile(photoPath("A2", 1)), a2First);
    EXPECT_FALSE(std::filesystem::exists(photoPath("A2", 3)));
    // Only .jpg names are compared, so any other entries in the folder do not affect the check.
    std::vector<std::string> a2;
    for (const std::string& name : folderEntries(harness_.runDirectory() + "/A2"))
        if (name.ends_with(".jpg"))
            a2.push_back(name);
    EXPECT_EQ(a2, (std::vector<std::string>{"1.jpg", "2.jpg"})) << "nothing renamed away";

    // The album-ID box edited during the wait before the download: the list's album still.
    QTimer::singleShot(300, [&] { box(names::kAlbumIdBox).setText("A2"); });
    download("A1");
    EXPECT_EQ(readFile(photoPath("A2", 1)), a2First);
    EXPECT_EQ(readFile(photoPath("A1", 3)), service_.photoBytes("A1", 3));
}

// The fetch button is locked at start, unlocked by the first non-empty list, and not locked again
// by a later empty one.
TEST_F(WorkflowTest, TheDownloadButtonStaysLockedUntilANonEmptyAlbumList) {
    EXPECT_FALSE(button(names::kFetchPhotosButton).isEnabled());
    button(names::kFetchPhotosButton).click();
    EXPECT_TRUE(harness_.messages().empty()) << "a locked button does nothing";

    // The fake service has no albums for 20002, so the list comes back empty.
    listAlbums("20002");  // no albums
    EXPECT_EQ(box(names::kAlbumListBox).text(), "");
    EXPECT_FALSE(button(names::kFetchPhotosButton).isEnabled());

    listAlbums();
    EXPECT_TRUE(button(names::kFetchPhotosButton).isEnabled());

    listAlbums("20002");
    EXPECT_EQ(box(names::kAlbumListBox).text(), "") << "every click replaces the whole list";
    EXPECT_TRUE(button(names::kFetchPhotosButton).isEnabled()) << "never locked again";
    // Download-all follows the current list, which is empty, even though fetch stays unlocked.
    EXPECT_FALSE(button(names::kDownloadAllButton).isEnabled()) << "no album to download";
}

// Cases run in order, and each case's setup undoes the one before it: the route reply, then status
// 500, then the login check. Reordering them changes what each case tests.
TEST_F(WorkflowTest, AnEmptyAlbumListSaysWhy) {
    const std::string nobody = "127.0.0.1:" + std::to_string(fixtures::unusedLoopbackPort());
    struct Case {
        const char* label;
        Text account;
        std::function<void()> arrange;
        Text list;
        std::optional<Text> says;
    };
    const Case cases[] = {
        {"albums", kAccount, [] {},
         "A1----旅行（3张）\r\nA2----家人（2张）\r\nA0----空相册（0张）\r\n"_gbk, std::nullopt},
        {"an account without albums", "20002", [] {}, "", "没有可以下载的相册"_gbk},
        {"a route reply that names no host", kAccount,
         [&] { service_.setRouteReply(std::string("not a route reply")); }, "",
         "无法连接相册服务"_gbk},
        {"an error page instead of the list", kAccount,
         [&] {
             // Clears the bad route reply from the previous case before switching to an error
             // status.
             service_.setRouteReply(std::nullopt);
             service_.setAlbumListStatus(500);
         },
         "", "拒绝"_gbk},
        {"a login wanted", kAccount,
         [&] {
             service_.setAlbumListStatus(200);
             service_.setLoginRequired(
                 fixtures::FakeAlbumService::LoginCheck{"p_skey=x", "1", kAccount});
         },
         "", "需要登录"_gbk},
        {"nothing listening", kAccount,
         [&] {
             // Login check off, and the storage-route host redirected to the dead port.
             service_.setLoginRequired(std::nullopt);
             ::setenv("QZONE_ALBUM_CONNECT_TO",
                      (std::string(qzone::kStorageRouteHost) + ":80:" + nobody).c_str(), 1);
         },
         "", "无法连接相册服务"_gbk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.arrange();
        const std::size_t before = harness_.messages().size();
        // A stale list is placed in the box before each click, so each case shows the click
        // replaces it, with "" when the listing fails.
        box(names::kAlbumListBox).setText("old list\r\n");
        listAlbums(c.account);
        EXPECT_EQ(box(names::kAlbumListBox).text(), c.list);
        // A box appears only for cases that name a reason. A successful list shows none.
        ASSERT_EQ(harness_.messages().size(), before + (c.says ? 1 : 0));
        if (c.says) {
            EXPECT_TRUE(contains(harness_.messages().back().text, *c.says))
                << text::gbkToUtf8(harness_.messages().back().text);
            EXPECT_EQ(harness_.messages().back().title, "提示"_gbk);
        }
    }
}

// A slow list: its line shows at once, the buttons that would start another request are
// disabled, a second click starts nothing, and the window keeps handling events.
TEST_F(WorkflowTest, ASlowAlbumListShowsItsLineAtOnceAndCannotBeStartedTwice) {
    // The route answer is held 1.5 s, long enough to observe the busy state before `settle`.
    service_.setRouteDelay(std::chrono::milliseconds(1500));
    int ticks = 0;
    QTimer ticker;
    // At 50 ms per tick, the ten ticks required show the event loop ran at least about half a
    // second during the request instead of blocking.
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);
    box(names::kAccountBox).setText(kAccount);
    button(names::kAlbumListButton).click();
    // Read straight after `click()`, before any event handling, so the line must be set
    // synchronously by the click.
    EXPECT_EQ(progressLine(), QStringLiteral("正在获取相册列表…"));
    EXPECT_FALSE(button(names::kAlbumListButton).isEnabled());
    EXPECT_TRUE(button(names::kStopButton).isEnabled());
    EXPECT_EQ(harness_.window().widget()->cursor().shape(), Qt::BusyCursor);
    button(names::kAlbumListButton).click();  // disabled: nothing
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(box(names::kAccountBox).widget(), &enter);
    ASSERT_TRUE(harness_.settle());
    ticker.stop();
    EXPECT_GE(ticks, 10);
    EXPECT_EQ(service_.requestsTo(kRoutePath).size(), 1u);
    EXPECT_EQ(box(names::kAlbumListBox).text(),
              "A1----旅行（3张）\r\nA2----家人（2张）\r\nA0----空相册（0张）\r\n"_gbk);
    EXPECT_TRUE(button(names::kAlbumListButton).isEnabled());
    EXPECT_FALSE(button(names::kStopButton).isEnabled());
    EXPECT_NE(harness_.window().widget()->cursor().shape(), Qt::BusyCursor);
}

// A list sent one byte a second, or a route that never answers, would hold the request for
// minutes: closing the window, or 停止, ends it at once, without a box.
TEST_F(WorkflowTest, ClosingOrStoppingDuringAListRequestEndsItAtOnce) {
    struct Case {
        const char* label;
        bool photoList;
        bool close;  // false: 停止
    };
    for (const Case& c :
         {Case{"album list, close", false, true}, Case{"photo list, close", true, true},
          Case{"album list, stop", false, false}, Case{"photo list, stop", true, false}}) {
        SCOPED_TRACE(c.label);
        // Each case has its own window, so closing it leaves the fixture's `harness_` and the
        // other cases unaffected.
        apptest::WindowHarness harness;
        // Trickle off while the album list for the photo-list cases is fetched, so setup is quick.
        service_.setListTrickle(std::nullopt);
        harness.box(names::kAccountBox).setText(kAccount);
        if (c.photoList) {
            ASSERT_TRUE(harness.clickAndSettle(names::kAlbumListButton));
            harness.box(names::kAlbumIdBox).setText("A1");
        }
        service_.setListTrickle(std::chrono::milliseconds(1000));
        // Half a second into the trickled list, the window is closed or 停止 is clicked.
        QTimer::singleShot(500, [&] {
            if (c.close)
                harness.window().close();
            else
                harness.button(names::kStopButton).click();
        });
        const auto clicked = std::chrono::steady_clock::now();
        ASSERT_TRUE(harness.clickAndSettle(c.photoList ? names::kFetchPhotosButton
                                                       : names::kAlbumListButton));
        // The bound is far shorter than a trickled list would take, so the request must have been
        // cut off.
        EXPECT_LT(std::chrono::steady_clock::now() - clicked, std::chrono::seconds(15));
        EXPECT_TRUE(harness.messages().empty());
        EXPECT_EQ(harness.box(c.photoList ? names::kUrlBox : names::kAlbumListBox).text(), "");
        EXPECT_TRUE(folderEntries(harness.runDirectory()).empty());
    }
    // Trickle is turned off again so the fake service is left in its normal state for the
    // fixture's remaining teardown.
    service_.setListTrickle(std::nullopt);
}

TEST_F(WorkflowTest, TheOffScreenButtonsCopyTheUrlsAndDownloadTheListAsItStands) {
    listAlbums();
    download("A1");
    button(names::kCopyButton).click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(urlLines("A1", 3)));

    // 按钮3 downloads the URL list as it stands, into the list's album.
    state().photoUrlList = {service_.photoUrl("A1", 3)};
    std::filesystem::remove(photoPath("A1", 1));
    const std::size_t before = harness_.messages().size();
    ASSERT_TRUE(harness_.clickAndSettle(names::kDownloadButton));
    EXPECT_EQ(readFile(photoPath("A1", 1)), service_.photoBytes("A1", 3));
    EXPECT_EQ(harness_.messages().size(), before + 1);
}

TEST_F(WorkflowTest, FailedPhotosTitleTheClosingBoxWithTheirCount) {
    // Replaces the albums with A5 alone, whose photo 3 gets a not-found answer.
    service_.setAlbums(kAccount,
                       {FakeAlbum{"A5", "五张"_gbk, 5, 4096, {{3, PhotoFault::notFound}}, {}}});
    listAlbums();
    download("A5");
    ASSERT_EQ(harness_.messages().size(), 1u);
    // Four of five photos saved. The title counts the one failure, and the status line shows the
    // HTTP 404 and its place, 3/5.
    EXPECT_EQ(harness_.messages()[0].title, "下载结束（1张失败）"_gbk);
    EXPECT_TRUE(
        contains(harness_.messages()[0].text, "保存了4张照片，1张失败（服务器拒绝1张）"_gbk))
        << text::gbkToUtf8(harness_.messages()[0].text);
    EXPECT_TRUE(
        contains(box(names::kStatusBox).text(), "失败：A5/3.jpg（服务器拒绝，HTTP 404） 3/5"_gbk))
        << text::gbkToUtf8(box(names::kStatusBox).text());
    EXPECT_FALSE(std::filesystem::exists(photoPath("A5", 3)));
}

// Photo 2 never answers: with long time limits only a stop or a close ends the album soon.
class SlowAlbumTest : public WorkflowTest {
  protected:
    // S1 has three photos. Photo 2 gets no answer, so the download stalls after 1.jpg.
    SlowAlbumTest() {
        service_.setAlbums(kAccount,
                           {FakeAlbum{"S1", "慢"_gbk, 3, 4096, {{2, PhotoFault::noAnswer}}, {}}});
    }
    // Runs `action` once, on the first round of events after a photo is saved.
    void duringTheDownload(apptest::WindowHarness& harness, std::function<void()> action) {
        // The probe checks every 10 ms and stops itself before `action`, so `action` runs only
        // once. The connection lives on `probe_`, so each call adds another one.
        QObject::connect(&probe_, &QTimer::timeout, [this, &harness, action = std::move(action)] {
            if (!std::filesystem::exists(harness.runDirectory() + "/S1/1.jpg"))
                return;
            probe_.stop();
            action();
        });
        probe_.start(10);
    }
    // Only whole photos, never 2.jpg, no temporary file.
    void expectNothingHalfWritten(const apptest::WindowHarness& harness) {
        const std::string folder = harness.runDirectory() + "/S1";
        for (const std::string& name : folderEntries(folder)) {
            SCOPED_TRACE(name);
            if (name.ends_with(".jpg")) {
                EXPECT_TRUE(name == "1.jpg" || name == "3.jpg");
                // `name[0] - '0'` turns "1.jpg" into photo 1. This works because the only names
                // accepted here are single digits.
                EXPECT_EQ(readFile(folder + "/" + name), service_.photoBytes("S1", name[0] - '0'));
            } else {
                EXPECT_EQ(name.find(".qzpart"), std::string::npos) << "temporary file left";
            }
        }
    }

    // A two-minute idle limit, so the stalled photo cannot end the album within the tests' 30 s
    // bound. Only stop or close can.
    fixtures::ScopedEnvironment idleLimit_{"QZONE_ALBUM_IDLE_TIMEOUT_MS", "120000"};
    QTimer probe_;
};

TEST_F(SlowAlbumTest, DuringTheDownloadTheWindowIsBusyButAnswersAndStopEndsItCleanly) {
    listAlbums();
    bool checked = false;
    duringTheDownload(harness_, [&] {
        checked = true;
        EXPECT_TRUE(harness_.handlers().busy());
        for (const char* name :
             {names::kAlbumListButton, names::kFetchPhotosButton, names::kDownloadAllButton})
            EXPECT_FALSE(button(name).isEnabled()) << name;
        EXPECT_TRUE(button(names::kStopButton).isEnabled());
        EXPECT_EQ(harness_.window().widget()->cursor().shape(), Qt::BusyCursor);
        // Input is not dropped: the user can still type and read.
        apptest::typeInto(box(names::kAlbumIdBox).widget(), QStringLiteral("x"));
        // The typed x is appended to the "S1" already there, which shows the box still takes input
        // while busy.
        EXPECT_EQ(box(names::kAlbumIdBox).text(), "S1x");
        EXPECT_TRUE(box(names::kStatusBox).widget()->isEnabled());
        button(names::kStopButton).click();
    });
    const auto clicked = std::chrono::steady_clock::now();
    download("S1");
    EXPECT_LT(std::chrono::steady_clock::now() - clicked, std::chrono::seconds(30));
    // Without this, a download that ended on its own would pass the timing and message checks
    // without ever testing the busy state.
    ASSERT_TRUE(checked) << "the download ended before the probe ran";
    ASSERT_EQ(harness_.messages().size(), 1u);
    EXPECT_EQ(harness_.messages()[0].title, "下载已停止"_gbk);
    EXPECT_TRUE(contains(harness_.messages()[0].text, "没有留下写了一半的文件"_gbk));
    expectNothingHalfWritten(harness_);
    EXPECT_TRUE(button(names::kFetchPhotosButton).isEnabled());
}

TEST_F(SlowAlbumTest, ClosingTheWindowStopsTheWaitOrTheDownloadWithoutAMessage) {
    // false: the window closes 300 ms after the click, in the wait before the download. true: it
    // closes once 1.jpg is saved.
    for (const bool duringDownload : {false, true}) {
        SCOPED_TRACE(duringDownload ? "during the download" : "in the wait before it");
        apptest::WindowHarness harness;
        harness.box(names::kAccountBox).setText(kAccount);
        ASSERT_TRUE(harness.clickAndSettle(names::kAlbumListButton));
        const auto close = [&harness] { harness.window().close(); };
        if (duringDownload)
            duringTheDownload(harness, close);
        else
            QTimer::singleShot(300, close);
        const std::size_t requestsBefore = service_.requests().size();
        harness.box(names::kAlbumIdBox).setText("S1");
        const auto clicked = std::chrono::steady_clock::now();
        ASSERT_TRUE(harness.clickAndSettle(names::kFetchPhotosButton));
        // Stopped here because its handler holds a reference to this iteration's `harness`, which
        // is destroyed at the end of the loop body.
        probe_.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - clicked, std::chrono::seconds(30));
        EXPECT_TRUE(harness.messages().empty()) << "no message after a close";
        expectNothingHalfWritten(harness);
        if (!duringDownload) {
            EXPECT_TRUE(folderEntries(harness.runDirectory() + "/S1").empty());
            // Closed during the wait, only the photo-list request went out and no photo was
            // fetched.
            EXPECT_EQ(service_.requests().size(), requestsBefore + 1) << "only the photo list";
        }
    }
}

}  // namespace
