// The built program as its own process, on a virtual X display, driven the way a user drives
// it: typing into the boxes and clicking the buttons at their places in the window, pressing
// Enter on the message box, and closing the window as the window manager asks it to. The album
// it saves is compared with what the fake service served.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QWidget>

#include "tests/app/app_test_support.h"
#include "tests/app/x_session.h"
#include "tests/fixtures/fake_album_service.h"
#include "text/gbk_literal.h"

namespace {

using namespace std::chrono_literals;
using apptest::Point;
using Clock = std::chrono::steady_clock;

constexpr const char* kAccountBox = "编辑框帐号";
constexpr const char* kAlbumListButton = "按钮1";

constexpr char kAccount[] = "10001";
constexpr char kPhotoListPath[] = "/fcgi-bin/fcg_list_photo_v2";

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// One copy of the program in a run directory of its own, its window found on the display.
class ExecutableTest : public ::testing::Test {
  protected:
    void SetUp() override { setUpDisplay("800x600"); }

    void setUpDisplay(const std::string& screen) {
        program_ = apptest::builtExecutable();
        ASSERT_TRUE(std::filesystem::exists(program_)) << "build the program first: " << program_;
        if (apptest::commandOutput("command -v xdotool").empty())
            GTEST_SKIP() << "xdotool is not installed";
        display_ = std::make_unique<apptest::VirtualDisplay>(screen);
        if (!display_->ready())
            GTEST_SKIP() << "Xvfb cannot start here";
        driver_ = std::make_unique<apptest::Driver>(display_->name());
    }

    // Starts the program with `extraEnvironment` and waits for its window; `scale` is the
    // QT_SCALE_FACTOR it runs at.
    void start(std::vector<std::string> extraEnvironment = {}, int scale = 1) {
        scale_ = scale;
        const std::string copy = runDirectory_.path() + "/qzone-album-downloader";
        std::filesystem::copy_file(program_, copy);
        programLog_ = runDirectory_.path() + "/program.log";
        std::vector<std::string> environment = apptest::programEnvironment(
            display_->name(), service_.connectToValue(), runDirectory_.path());
        environment.insert(environment.begin(), extraEnvironment.begin(), extraEnvironment.end());
        app_ = std::make_unique<apptest::ChildProcess>(std::vector<std::string>{copy}, environment,
                                                       std::nullopt, programLog_);
        ASSERT_TRUE(app_->started());
        ASSERT_TRUE(apptest::waitFor(
            [&] {
                window_ = driver_->findWindow("Vintra");
                return !window_.empty();
            },
            20s))
            << "the main window did not appear; the program wrote:\n"
            << apptest::readFile(programLog_);
        std::this_thread::sleep_for(500ms);
        const std::string geometry = driver_->run("getwindowgeometry " + window_);
        const std::size_t at = geometry.find("Geometry: ");
        ASSERT_NE(at, std::string::npos) << geometry;
        windowSize_ = QSize(std::stoi(geometry.substr(at + 10)),
                            std::stoi(geometry.substr(geometry.find('x', at) + 1)));
    }

    // The window-relative centre of a control of the window's top row in the program's window:
    // the same form laid out here at the window's size (in logical pixels). Lower rows depend
    // on the display's fonts; they are reached with the keyboard (keyTo).
    apptest::Point place(const char* name) const {
        const auto form = apptest::loadShownWindow();
        form->widget()->resize(windowSize_ / scale_);
        QCoreApplication::processEvents();
        const QWidget* control = form->widget()->findChild<QWidget*>(QString::fromUtf8(name));
        const QPoint centre = control->mapTo(form->widget(), control->rect().center());
        return {centre.x() * scale_, centre.y() * scale_};
    }

    // Lists the account's albums (Enter in the account box) and waits until the list is in.
    void listAlbums() {
        driver_->replaceText(window_, place(kAccountBox), kAccount);
        driver_->run("key Return");
        ASSERT_TRUE(apptest::waitFor(
            [&] { return !service_.requestsTo("/fcgi-bin/fcg_list_album_v2").empty(); }, 20s))
            << "no album list was requested";
        std::this_thread::sleep_for(500ms);
    }

    // Puts the focus into the account box and presses Tab `tabs` times: with a list shown and
    // nothing running, 1 reaches 取相册列表, 2 扫码登录, 3 全部下载, 4 the album-ID box,
    // 5 取照片下载.
    void keyTo(int tabs) {
        driver_->click(window_, place(kAccountBox));
        for (int i = 0; i < tabs; ++i)
            driver_->run("key Tab");
    }

    // Lists the account's albums and starts the download of one; returns once the photo list
    // has been asked for.
    void startDownload(const std::string& albumId) {
        listAlbums();
        ASSERT_TRUE(apptest::waitFor(
            [&] {
                keyTo(4);
                driver_->run("key --clearmodifiers ctrl+a BackSpace");
                driver_->run("type --delay 20 '" + albumId + "'");
                driver_->run("key Tab Return");
                return apptest::waitFor(
                    [&] { return !service_.requestsTo(kPhotoListPath).empty(); }, 2s);
            },
            20s))
            << "no photo list was requested";
    }

    // 全部下载, with the keyboard.
    void downloadAll() {
        keyTo(3);
        driver_->run("key Return");
    }

    std::string albumFolder(const std::string& albumId) const {
        return runDirectory_.path() + "/" + albumId;
    }
    std::size_t photoRequests() const {
        const auto requests = service_.requests();
        return std::count_if(requests.begin(), requests.end(), [](const auto& request) {
            return request.target.rfind("/photo/", 0) == 0;
        });
    }
    std::uint32_t windowId() const { return static_cast<std::uint32_t>(std::stoul(window_)); }

    // Asks the window to close as a window manager does; the time until the process has ended,
    // or nothing when it is still running after `limit`.
    std::optional<double> closeAndTimeTheExit(std::chrono::milliseconds limit) {
        apptest::WindowManagerStandIn manager(display_->name());
        EXPECT_TRUE(manager.connected());
        const Clock::time_point asked = Clock::now();
        manager.requestClose(windowId());
        if (!apptest::waitFor([&] { return !app_->running(); }, limit, 10ms))
            return std::nullopt;
        return millisecondsBetween(asked, Clock::now());
    }

    std::string program_;
    std::unique_ptr<apptest::VirtualDisplay> display_;
    std::unique_ptr<apptest::Driver> driver_;
    fixtures::FakeAlbumService service_;
    apptest::TemporaryDirectory runDirectory_;
    std::string programLog_;
    std::unique_ptr<apptest::ChildProcess> app_;
    std::string window_;
    void savesTheWholeAlbum(int scale);
    QSize windowSize_;
    int scale_ = 1;
};

// Lists, downloads album A1 and dismisses the closing box with Enter, clicking the controls at
// their places at the program's scale.
void ExecutableTest::savesTheWholeAlbum(int scale) {
    service_.setAlbums(kAccount, {fixtures::FakeAlbum{"A1", "旅行"_gbk, 4, 64 * 1024, {}, {}}});
    start({"QT_SCALE_FACTOR=" + std::to_string(scale)}, scale);
    startDownload("A1");

    std::string messageBox;
    ASSERT_TRUE(apptest::waitFor(
        [&] {
            messageBox = driver_->findWindow("下载完成");
            return !messageBox.empty();
        },
        30s))
        << "the completion message did not appear";
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(apptest::readFile(albumFolder("A1") + "/" + std::to_string(n) + ".jpg"),
                  service_.photoBytes("A1", n))
            << n;
    }
    EXPECT_EQ(apptest::folderEntries(albumFolder("A1")),
              (std::vector<std::string>{"1.jpg", "2.jpg", "3.jpg", "4.jpg"}));

    driver_->run("windowfocus --sync " + messageBox);
    driver_->run("key Return");
    EXPECT_TRUE(apptest::waitFor([&] { return driver_->findWindow("下载完成").empty(); }, 10s))
        << "Enter did not dismiss the completion message";
    EXPECT_TRUE(app_->running());
}

TEST_F(ExecutableTest, DrivenOnAVirtualDisplayItSavesTheWholeAlbum) {
    savesTheWholeAlbum(1);
}

// At 200 % on a 1920 x 1080 screen the window fits the screen, and every control it takes to
// download an album is where the layout puts it, and works.
TEST_F(ExecutableTest, AtScale2TheWindowFitsAndItsControlsWork) {
    setUpDisplay("1920x1080");
    if (IsSkipped())
        return;
    savesTheWholeAlbum(2);
    EXPECT_LE(windowSize_.width(), 1920);
    EXPECT_LE(windowSize_.height(), 1080);
}

// 全部下载 over an account of three albums, twice: every photo saved byte for byte the first
// time; the second time every photo is already there and none is asked for again.
TEST_F(ExecutableTest, DownloadAllTwiceSavesEveryAlbumOnceAndThenFetchesNothing) {
    service_.setAlbums(kAccount, {fixtures::FakeAlbum{"B1", "一"_gbk, 3, 64 * 1024, {}, {}},
                                  fixtures::FakeAlbum{"B2", "二"_gbk, 2, 32 * 1024, {}, {}},
                                  fixtures::FakeAlbum{"B3", "三"_gbk, 4, 16 * 1024, {}, {}}});
    start();
    listAlbums();
    ASSERT_TRUE(apptest::waitFor(
        [&] {
            downloadAll();
            return apptest::waitFor([&] { return !service_.requestsTo(kPhotoListPath).empty(); },
                                    2s);
        },
        20s))
        << "no photo list was requested";
    const auto dismissClosingMessage = [&] {
        std::string messageBox;
        EXPECT_TRUE(apptest::waitFor(
            [&] {
                messageBox = driver_->findWindow("下载完成");
                return !messageBox.empty();
            },
            30s))
            << "the closing message did not appear";
        driver_->run("windowfocus --sync " + messageBox);
        driver_->run("key Return");
        EXPECT_TRUE(apptest::waitFor([&] { return driver_->findWindow("下载完成").empty(); }, 10s))
            << "Enter did not dismiss the closing message";
    };
    dismissClosingMessage();
    const std::map<std::string, int> counts = {{"B1", 3}, {"B2", 2}, {"B3", 4}};
    for (const auto& [album, count] : counts) {
        std::vector<std::string> names;
        for (int n = 1; n <= count; ++n) {
            names.push_back(std::to_string(n) + ".jpg");
            EXPECT_EQ(apptest::readFile(albumFolder(album) + "/" + names.back()),
                      service_.photoBytes(album, n))
                << album << "/" << n;
        }
        std::sort(names.begin(), names.end());
        std::vector<std::string> entries = apptest::folderEntries(albumFolder(album));
        // The folder's own record, if any, is not a photo.
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [](const std::string& name) {
                                         return !name.ends_with(".jpg") &&
                                                name.find(".qzpart") == std::string::npos;
                                     }),
                      entries.end());
        EXPECT_EQ(entries, names) << album;
    }
    EXPECT_EQ(photoRequests(), 9u);

    const std::size_t listsBefore = service_.requestsTo(kPhotoListPath).size();
    downloadAll();
    dismissClosingMessage();
    EXPECT_EQ(service_.requestsTo(kPhotoListPath).size(), listsBefore + 3);
    EXPECT_EQ(photoRequests(), 9u) << "a photo already saved was asked for again";
    EXPECT_TRUE(app_->running());
}

// A desktop pings its windows and offers to kill one that does not answer within a few
// seconds. One photo that never answers keeps the album going (three attempts of 1.5 s each,
// with the pauses between them) while the window is pinged every 200 ms. 取相册列表 is disabled
// meanwhile: a click on it does nothing then, and nothing once the album is done.
TEST_F(ExecutableTest, DuringADownloadItAnswersEveryPingWithinHalfASecondAndDropsClicks) {
    service_.setAlbums(
        kAccount, {fixtures::FakeAlbum{
                      "S1", "慢"_gbk, 6, 64 * 1024, {{2, fixtures::PhotoFault::noAnswer}}, {}}});
    start({"QZONE_ALBUM_IDLE_TIMEOUT_MS=1500"});
    apptest::WindowManagerStandIn manager(display_->name());
    ASSERT_TRUE(manager.connected());
    startDownload("S1");

    std::map<std::uint32_t, Clock::time_point> sent;
    std::map<std::uint32_t, double> latency;
    const auto collect = [&](std::chrono::milliseconds limit) {
        for (std::uint32_t serial : manager.answers(limit)) {
            if (sent.count(serial) != 0 && latency.count(serial) == 0)
                latency[serial] = millisecondsBetween(sent[serial], Clock::now());
        }
    };
    std::uint32_t serial = 0;
    bool clicked = false;
    Clock::time_point lastLook = Clock::now();
    const Clock::time_point end = Clock::now() + 40s;
    bool finished = false;
    while (!finished && Clock::now() < end) {
        sent[++serial] = Clock::now();
        manager.ping(windowId(), serial);
        const Clock::time_point next = sent[serial] + 200ms;
        while (Clock::now() < next)
            collect(std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()));
        if (Clock::now() - lastLook > 1s) {
            finished = !driver_->findWindow("下载结束").empty();
            lastLook = Clock::now();
            if (!clicked && !finished && apptest::fileExists(albumFolder("S1") + "/1.jpg")) {
                driver_->click(window_, place(kAlbumListButton));
                clicked = true;
            }
        }
    }
    collect(1s);
    ASSERT_TRUE(finished) << "the album did not end";
    EXPECT_GE(sent.size(), 15u) << "the download should have lasted several seconds";

    double worst = 0;
    for (const auto& [number, time] : sent) {
        const auto answer = latency.find(number);
        EXPECT_NE(answer, latency.end()) << "ping " << number << " was never answered";
        if (answer != latency.end())
            worst = std::max(worst, answer->second);
    }
    std::printf("%zu pings, %zu answered, slowest answer %.1f ms\n", sent.size(), latency.size(),
                worst);
    EXPECT_LE(worst, 500.0);

    ASSERT_TRUE(clicked);
    const std::string messageBox = driver_->findWindow("下载结束");
    driver_->run("windowfocus --sync " + messageBox);
    driver_->run("key Return");
    EXPECT_TRUE(apptest::waitFor([&] { return driver_->findWindow("下载结束").empty(); }, 10s));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(service_.requestsTo("/fcgi-bin/fcg_list_album_v2").size(), 1u)
        << "the click during the download was handled";
}

TEST_F(ExecutableTest, ClosingTheWindowBeforeTheDownloadStartsEndsTheProgram) {
    service_.setAlbums(kAccount, {fixtures::FakeAlbum{"C1", "关"_gbk, 4, 64 * 1024, {}, {}}});
    start();
    startDownload("C1");
    // The photo list has been asked for: the program is reading it or in the one-second wait
    // before the first photo.
    const std::optional<double> exit = closeAndTimeTheExit(10s);
    ASSERT_TRUE(exit.has_value()) << "the program is still running";
    std::printf("closed before the download: the program ended after %.0f ms\n", *exit);
    EXPECT_EQ(photoRequests(), 0u) << "no photo is fetched once the window has closed";
    EXPECT_TRUE(apptest::folderEntries(albumFolder("C1")).empty());
}

TEST_F(ExecutableTest, ClosingTheWindowDuringTheDownloadCancelsItAndKeepsFinishedPhotos) {
    // Photos 4 to 6 never answer: without a cancel the album would never end.
    using fixtures::PhotoFault;
    service_.setAlbums(
        kAccount,
        {fixtures::FakeAlbum{
            "C2",
            "关"_gbk,
            6,
            64 * 1024,
            {{4, PhotoFault::noAnswer}, {5, PhotoFault::noAnswer}, {6, PhotoFault::noAnswer}},
            {}}});
    start({"QZONE_ALBUM_IDLE_TIMEOUT_MS=120000"});
    startDownload("C2");
    const std::vector<std::string> finished = {"1.jpg", "2.jpg", "3.jpg"};
    ASSERT_TRUE(apptest::waitFor(
        [&] {
            return photoRequests() >= 6 &&
                   std::all_of(finished.begin(), finished.end(), [&](const std::string& name) {
                       return apptest::fileExists(albumFolder("C2") + "/" + name);
                   });
        },
        30s))
        << "the first photos were not saved";

    const std::optional<double> exit = closeAndTimeTheExit(10s);
    ASSERT_TRUE(exit.has_value()) << "the program is still running";
    std::printf("closed during the download: the program ended after %.0f ms\n", *exit);
    EXPECT_EQ(apptest::folderEntries(albumFolder("C2")), finished)
        << "no temporary or partial file is left";
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(apptest::readFile(albumFolder("C2") + "/" + std::to_string(n) + ".jpg"),
                  service_.photoBytes("C2", n));
}

}  // namespace

namespace {

// 停止 during a download, reached with the keyboard as the only enabled button after the
// account box: the run ends, the box says it stopped, and only whole photos are left.
TEST_F(ExecutableTest, StopDuringTheDownloadLeavesNothingHalfWritten) {
    using fixtures::PhotoFault;
    service_.setAlbums(
        kAccount, {fixtures::FakeAlbum{
                      "D1",
                      "停"_gbk,
                      6,
                      64 * 1024,
                      {{4, PhotoFault::noAnswer}, {5, PhotoFault::noAnswer}, {6, PhotoFault::drip}},
                      {}}});
    start({"QZONE_ALBUM_IDLE_TIMEOUT_MS=120000"});
    startDownload("D1");
    ASSERT_TRUE(apptest::waitFor(
        [&] { return apptest::fileExists(albumFolder("D1") + "/3.jpg") && photoRequests() >= 6; },
        30s))
        << "the first photos were not saved";
    keyTo(1);  // 取相册列表, 扫码登录 and 全部下载 are disabled: 停止 is next
    driver_->run("key Return");
    std::string box;
    ASSERT_TRUE(apptest::waitFor(
        [&] {
            box = driver_->findWindow("下载已停止");
            return !box.empty();
        },
        10s))
        << "no box said the download stopped";
    EXPECT_TRUE(app_->running());
    for (const std::string& name : apptest::folderEntries(albumFolder("D1"))) {
        SCOPED_TRACE(name);
        EXPECT_EQ(name.find(".qzpart"), std::string::npos) << "a temporary file is left";
        if (name.ends_with(".jpg")) {
            EXPECT_EQ(apptest::readFile(albumFolder("D1") + "/" + name),
                      service_.photoBytes("D1", std::stoi(name)));
        }
    }
    EXPECT_FALSE(apptest::fileExists(albumFolder("D1") + "/4.jpg"));
}

}  // namespace
