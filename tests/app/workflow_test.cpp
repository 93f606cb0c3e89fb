// The window's handlers end to end: account number -> album list -> album ID -> photo list ->
// count box -> download, against a fake album service on loopback.
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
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

const Text& allSaved() {
    return "这个相册的所有照片下载完成如需下其他相册请更换相册ID继续"_gbk;
}

class WorkflowTest : public ::testing::Test {
  protected:
    WorkflowTest() {
        service_.setAlbums(kAccount, {FakeAlbum{"A1", "旅行"_gbk, 3, 4096, {}, {}},
                                      FakeAlbum{"A2", "家人"_gbk, 2, 4096, {}, {}},
                                      FakeAlbum{"A0", "空相册"_gbk, 0, 4096, {}, {}}});
    }

    app::gui::EditBox& box(const char* name) { return harness_.box(name); }
    app::gui::Button& button(const char* name) { return harness_.button(name); }
    app::WindowState& state() { return harness_.state(); }

    void listAlbums(const Text& account = kAccount) {
        box(names::kAccountBox).setText(account);
        button(names::kAlbumListButton).click();
    }
    void download(const Text& albumId) {
        box(names::kAlbumIdBox).setText(albumId);
        button(names::kFetchPhotosButton).click();
    }
    std::string photoPath(const std::string& album, int n) const {
        return harness_.runDirectory() + "/" + album + "/" + std::to_string(n) + ".jpg";
    }
    Text statusLine(const std::string& album, int n, int counter) const {
        return text::utf8ToGbk(harness_.runDirectory()) + "/" + album + "/" + std::to_string(n) +
               ".jpg" + "下载完成 "_gbk + std::to_string(counter) + "\r\n";
    }
    Text urlLines(const std::string& album, int count) const {
        Text lines;
        for (int n = 1; n <= count; ++n)
            lines += service_.photoUrl(album, n) + "\r\n";
        return lines;
    }
    std::size_t photoListRequests() const { return service_.requestsTo(kPhotoListPath).size(); }

    fixtures::FakeAlbumService service_;
    fixtures::ScopedEnvironment connectTo_{"QZONE_ALBUM_CONNECT_TO", service_.connectToValue()};
    apptest::WindowHarness harness_;
};

TEST_F(WorkflowTest, FromTheAccountNumberToTheSavedFiles) {
    listAlbums();
    EXPECT_EQ(box(names::kAlbumListBox).text(), "A1----旅行\r\nA2----家人\r\nA0----空相册\r\n"_gbk);
    ASSERT_TRUE(button(names::kFetchPhotosButton).isEnabled());

    // What the user sees when the completion message comes up.
    std::size_t membersAtMessage = 0;
    harness_.recorder().whileShown(
        [&](const apptest::Message&) { membersAtMessage = state().photoUrlList.size(); });
    download("A1");

    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(readFile(photoPath("A1", n)), service_.photoBytes("A1", n)) << n;
    EXPECT_EQ(folderEntries(harness_.runDirectory() + "/A1"),
              (std::vector<std::string>{"1.jpg", "2.jpg", "3.jpg"}));
    EXPECT_EQ(box(names::kUrlBox).text(), urlLines("A1", 3));
    EXPECT_EQ(box(names::kCountBox).text(), "3") << "one photo per URL line";
    EXPECT_EQ(state().photoUrlList, text::splitText(urlLines("A1", 3), "\r\n"));
    EXPECT_EQ(membersAtMessage, 3u);
    EXPECT_EQ(box(names::kStatusBox).text(),
              statusLine("A1", 1, 1) + statusLine("A1", 2, 2) + statusLine("A1", 3, 3));
    ASSERT_EQ(harness_.messages().size(), 1u);
    EXPECT_EQ(harness_.messages()[0].text, allSaved());
    EXPECT_EQ(harness_.messages()[0].title, "下载完成"_gbk);
}

// The route lookup would wait up to its 60 s limit for a silent service; a closing window ends
// it at once, asks for no list and shows no box.
TEST_F(WorkflowTest, ClosingTheWindowDuringTheAlbumListLookupEndsItWithoutAMessage) {
    service_.setRouteAnswers(false);
    QTimer::singleShot(300, [this] { harness_.window().close(); });
    const auto clicked = std::chrono::steady_clock::now();
    listAlbums();
    EXPECT_LT(std::chrono::steady_clock::now() - clicked, std::chrono::seconds(30));
    EXPECT_TRUE(harness_.messages().empty());
    EXPECT_TRUE(service_.requestsTo(kAlbumListPath).empty());
    EXPECT_EQ(box(names::kAlbumListBox).text(), "");
}

// A list sent one byte a second would hold the click for minutes; meanwhile the window keeps
// painting and answering, and closing it ends the request at once, without a box.
TEST_F(WorkflowTest, ClosingTheWindowDuringATrickledListEndsItAtOnce) {
    struct Case {
        const char* name;
        bool photoList;  // false: the album list
    };
    for (const Case& c : {Case{"AlbumList", false}, Case{"PhotoList", true}}) {
        apptest::WindowHarness harness;
        harness.box(names::kAccountBox).setText(kAccount);
        if (c.photoList) {
            service_.setListTrickle(std::nullopt);
            harness.button(names::kAlbumListButton).click();
            ASSERT_TRUE(harness.button(names::kFetchPhotosButton).isEnabled()) << c.name;
            harness.box(names::kAlbumIdBox).setText("A1");
        }
        service_.setListTrickle(std::chrono::milliseconds(1000));
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(50);
        QTimer::singleShot(800, [&harness] { harness.window().close(); });
        const auto clicked = std::chrono::steady_clock::now();
        harness.button(c.photoList ? names::kFetchPhotosButton : names::kAlbumListButton).click();
        const auto took = std::chrono::steady_clock::now() - clicked;
        ticker.stop();
        EXPECT_LT(took, std::chrono::milliseconds(1500)) << c.name;
        EXPECT_GE(ticks, 8) << c.name << ": the window kept processing events";
        EXPECT_TRUE(harness.messages().empty()) << c.name;
        EXPECT_EQ(harness.box(c.photoList ? names::kUrlBox : names::kAlbumListBox).text(), "")
            << c.name;
    }
}

TEST_F(WorkflowTest, TheCounterGoesOnIntoASecondAlbumWhoseFilesStartAtOne) {
    listAlbums();
    download("A1");
    download("A2");
    EXPECT_EQ(box(names::kStatusBox).text(), statusLine("A2", 1, 4) + statusLine("A2", 2, 5));
    EXPECT_EQ(readFile(photoPath("A2", 1)), service_.photoBytes("A2", 1));
    EXPECT_EQ(state().downloadCounter, 5);
    EXPECT_EQ(box(names::kCountBox).text(), "2");
}

TEST_F(WorkflowTest, ClickingTwiceDownloadsTheAlbumTwiceAndOverwritesItsFiles) {
    listAlbums();
    download("A1");
    std::filesystem::resize_file(photoPath("A1", 2), 10);
    // Same texts in 编辑框1 and 编辑框2: the chain runs all the same.
    button(names::kFetchPhotosButton).click();
    EXPECT_EQ(readFile(photoPath("A1", 2)), service_.photoBytes("A1", 2));
    EXPECT_EQ(box(names::kStatusBox).text(),
              statusLine("A1", 1, 4) + statusLine("A1", 2, 5) + statusLine("A1", 3, 6));
    EXPECT_EQ(harness_.messages().size(), 2u);
}

TEST_F(WorkflowTest, AnEmptyOrUnsafeAlbumIdOnlyShowsAPrompt) {
    struct Case {
        const char* label;
        Text albumId;
        Text prompt;
    };
    const Text unsafe =
        "相册ID不能是“.”或“..”，也不能含有斜杠“/”、反斜杠“\\”或控制字符，请重新复制相册ID"_gbk;
    const Case cases[] = {
        {"empty", "", "请先复制要下载的相册ID相册ID在上面提取"_gbk},
        {"parent folder", "..", unsafe},
        {"path", "../../tmp/x", unsafe},
        {"backslash", "A1\\..", unsafe},
        {"line break", "A1\r\n", unsafe},
    };
    listAlbums();
    box(names::kStatusBox).setText("kept");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::size_t before = harness_.messages().size();
        download(c.albumId);
        ASSERT_EQ(harness_.messages().size(), before + 1);
        EXPECT_EQ(harness_.messages().back().text, c.prompt);
        EXPECT_EQ(harness_.messages().back().title, "提示"_gbk);
    }
    EXPECT_EQ(photoListRequests(), 0u);
    EXPECT_EQ(box(names::kStatusBox).text(), "kept");
    EXPECT_TRUE(folderEntries(harness_.runDirectory()).empty());
    EXPECT_EQ(state().downloadCounter, 0);
}

TEST_F(WorkflowTest, ASpacesOnlyAlbumIdIsNotEmptyAndPasses) {
    listAlbums();
    download("  ");
    EXPECT_EQ(photoListRequests(), 1u);
    EXPECT_EQ(folderEntries(harness_.runDirectory()), std::vector<std::string>{"  "});
    EXPECT_EQ(harness_.messages().back().text, allSaved()) << "an unknown album has no photos";
}

TEST_F(WorkflowTest, TypingIntoTheCountBoxDownloadsTheUrlBoxAgain) {
    listAlbums();
    download("A1");
    std::filesystem::remove(photoPath("A1", 3));
    apptest::typeInto(box(names::kCountBox).widget(), QStringLiteral("9"));
    EXPECT_EQ(readFile(photoPath("A1", 3)), service_.photoBytes("A1", 3));
    EXPECT_EQ(state().downloadCounter, 6);
    EXPECT_EQ(harness_.messages().size(), 2u);
    // Not emptied by this path: the second run's lines follow the first run's.
    EXPECT_EQ(text::textLength(box(names::kStatusBox).text()),
              6 * text::textLength(statusLine("A1", 1, 1)));
}

TEST_F(WorkflowTest, TypingIntoTheCountBoxWithAnEmptyUrlBoxOnlyShowsTheMessage) {
    apptest::typeInto(box(names::kCountBox).widget(), QStringLiteral("1"));
    EXPECT_TRUE(service_.requests().empty());
    EXPECT_TRUE(state().photoUrlList.empty());
    ASSERT_EQ(harness_.messages().size(), 1u);
    EXPECT_EQ(harness_.messages()[0].text, allSaved());
}

TEST_F(WorkflowTest, TheAlbumIdEditedDuringTheWaitIsCheckedAndFollowed) {
    struct Case {
        const char* label;
        Text newId;
        bool folderExists;
        bool saved;
    };
    const Case cases[] = {
        {"existing folder", "A9", true, true},
        {"folder nobody created", "A8", false, false},
        {"leads outside the run directory", "../outside", false, false},
        {"emptied", "", false, false},
    };
    listAlbums();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.folderExists)
            std::filesystem::create_directory(harness_.runDirectory() + "/" + c.newId);
        // Fires inside the 1000 ms wait that comes before the download.
        QTimer::singleShot(300, [&] { box(names::kAlbumIdBox).setText(c.newId); });
        download("A1");
        const bool written = std::filesystem::exists(photoPath(c.newId, 1));
        EXPECT_EQ(written, c.saved);
        const Text& last = harness_.messages().back().text;
        EXPECT_EQ(last == allSaved(), c.saved);
    }
    EXPECT_TRUE(folderEntries(harness_.runDirectory() + "/A1").empty())
        << "the folder of the ID at the click stays empty";
    EXPECT_FALSE(std::filesystem::exists(harness_.runDirectory() + "/../outside"));
    EXPECT_EQ(folderEntries(harness_.runDirectory()), (std::vector<std::string>{"A1", "A9"}));
}

TEST_F(WorkflowTest, TheDownloadButtonStaysLockedUntilANonEmptyAlbumList) {
    EXPECT_FALSE(button(names::kFetchPhotosButton).isEnabled());
    button(names::kFetchPhotosButton).click();
    EXPECT_TRUE(harness_.messages().empty()) << "a locked button does nothing";

    listAlbums("20002");  // no albums
    EXPECT_EQ(box(names::kAlbumListBox).text(), "");
    EXPECT_FALSE(button(names::kFetchPhotosButton).isEnabled());

    listAlbums();
    EXPECT_TRUE(button(names::kFetchPhotosButton).isEnabled());

    listAlbums("20002");
    EXPECT_EQ(box(names::kAlbumListBox).text(), "") << "every click replaces the whole list";
    EXPECT_TRUE(button(names::kFetchPhotosButton).isEnabled()) << "never locked again";
}

TEST_F(WorkflowTest, AnEmptyAlbumListSaysWhetherTheServiceAnsweredOrNot) {
    const Text failed = "相册列表获取失败：连接超时或无法连接服务器，请检查网络后重试"_gbk;
    const Text noAlbums = "这个QQ号码没有可以下载的相册"_gbk;
    const Text refused = "相册列表获取失败：相册服务返回了错误页面，请稍后重试"_gbk;
    const std::string nobody = "127.0.0.1:" + std::to_string(fixtures::unusedLoopbackPort());
    struct Case {
        const char* label;
        Text account;
        std::function<void()> arrange;
        Text list;
        std::optional<Text> prompt;
    };
    const Case cases[] = {
        {"albums", kAccount, [] {}, "A1----旅行\r\nA2----家人\r\nA0----空相册\r\n"_gbk,
         std::nullopt},
        {"an account without albums", "20002", [] {}, "", noAlbums},
        {"a route reply that names no host", kAccount,
         [&] { service_.setRouteReply(std::string("not a route reply")); }, "", failed},
        {"an error page instead of the list", kAccount,
         [&] {
             service_.setRouteReply(std::nullopt);
             service_.setAlbumListStatus(500);
         },
         "", refused},
        {"nothing listening", kAccount,
         [&] {
             ::setenv("QZONE_ALBUM_CONNECT_TO",
                      (std::string(qzone::kStorageRouteHost) + ":80:" + nobody).c_str(), 1);
         },
         "", failed},
    };
    listAlbums();  // leaves a list in the box: every case replaces it
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.arrange();
        const std::size_t before = harness_.messages().size();
        box(names::kAlbumListBox).setText("old list\r\n");
        listAlbums(c.account);
        EXPECT_EQ(box(names::kAlbumListBox).text(), c.list);
        ASSERT_EQ(harness_.messages().size(), before + (c.prompt ? 1 : 0));
        if (c.prompt) {
            EXPECT_EQ(harness_.messages().back().text, *c.prompt);
            EXPECT_EQ(harness_.messages().back().title, "提示"_gbk);
        }
        EXPECT_TRUE(button(names::kFetchPhotosButton).isEnabled()) << "never locked again";
    }
}

// The route lookup's own limit is 60 s, too long for a test: a route that answers slowly shows
// that the window keeps processing events while the lookup waits.
TEST_F(WorkflowTest, TheWindowKeepsProcessingEventsWhileTheRouteLookupWaits) {
    service_.setRouteDelay(std::chrono::milliseconds(1500));
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);
    // A user edit while the lookup waits: the lookup reads the account box itself.
    QTimer::singleShot(200, [&] { apptest::typeInto(box(names::kAlbumIdBox).widget(), "A1"); });
    listAlbums();
    ticker.stop();
    EXPECT_GE(ticks, 10);
    EXPECT_EQ(box(names::kAlbumIdBox).text(), "A1");
    EXPECT_EQ(box(names::kAlbumListBox).text(), "A1----旅行\r\nA2----家人\r\nA0----空相册\r\n"_gbk);
}

// The count box shows the photos of the list, not the URL box's display lines (those count the
// empty line after the last URL and every wrap of a long one).
TEST_F(WorkflowTest, TheCountBoxShowsOnePhotoPerUrlWhateverTheBoxWidth) {
    struct Case {
        const char* label;
        Text urls;
        int count;
        std::size_t members;
    };
    const Text longUrl = service_.photoUrl("A1", 1) + "?" + std::string(500, 'q');
    const Case cases[] = {
        {"empty box", "", 0, 0},
        {"N URLs", urlLines("A1", 2), 2, 2},
        {"a URL wider than the box", urlLines("A1", 2) + longUrl + "\r\n", 3, 3},
        {"no line break after the last URL", urlLines("A1", 1) + service_.photoUrl("A1", 2), 2, 2},
    };
    box(names::kAlbumIdBox).setText("A1");
    std::filesystem::create_directory(harness_.runDirectory() + "/A1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        box(names::kUrlBox).setText(c.urls);
        EXPECT_EQ(text::textToInt(box(names::kCountBox).text()), c.count);
        EXPECT_EQ(state().photoUrlList.size(), c.members);
        EXPECT_GE(box(names::kUrlBox).lineCount(), c.count) << "the box's own line count";
    }
}

TEST_F(WorkflowTest, ANestedChainDuringTheWaitReplacesTheListForTheOuterChainToo) {
    box(names::kAlbumIdBox).setText("A2");
    std::filesystem::create_directory(harness_.runDirectory() + "/A2");
    // The first chain waits; a second program write into 编辑框1 runs a whole chain of its own
    // there, with another list. The outer download then finds the list the inner chain built,
    // and the outer 编辑框1 handler rebuilds it last from what the box holds.
    QTimer::singleShot(300, [&] { box(names::kUrlBox).setText(urlLines("A2", 2)); });
    box(names::kUrlBox).setText(urlLines("A1", 3));
    ASSERT_EQ(harness_.messages().size(), 2u);
    EXPECT_EQ(state().downloadCounter, 4) << "inner: 2 photos, then outer: the same 2 again";
    EXPECT_EQ(state().photoUrlList, text::splitText(urlLines("A2", 2), "\r\n"));
    EXPECT_EQ(box(names::kCountBox).text(), "2")
        << "the inner chain's count came after the outer's";
    EXPECT_EQ(readFile(photoPath("A2", 2)), service_.photoBytes("A2", 2));
    EXPECT_FALSE(std::filesystem::exists(photoPath("A2", 3)));
}

TEST_F(WorkflowTest, TheOffScreenButtonsCopyTheUrlsAndDownloadTheListAsItStands) {
    box(names::kUrlBox).setText(urlLines("A1", 2));
    button(names::kCopyButton).click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(urlLines("A1", 2)));

    // 按钮3 downloads the URL list without rebuilding it from 编辑框1.
    state().photoUrlList = {service_.photoUrl("A1", 3)};
    box(names::kAlbumIdBox).setText("A1");
    std::filesystem::create_directory(harness_.runDirectory() + "/A1");
    const std::size_t before = harness_.messages().size();
    button(names::kDownloadButton).click();
    EXPECT_EQ(readFile(photoPath("A1", 1)), service_.photoBytes("A1", 3));
    EXPECT_EQ(harness_.messages().size(), before + 1);
}

// Records how many status lines the box held each time it was painted.
class StatusPaints : public QObject {
  public:
    explicit StatusPaints(app::gui::EditBox& box) : box_(box) {}
    std::vector<int> linesAtPaint;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            linesAtPaint.push_back(static_cast<int>(text::splitText(box_.text(), "\r\n").size()));
        return false;
    }

  private:
    app::gui::EditBox& box_;
};

TEST_F(WorkflowTest, TheStatusBoxShowsEachLineAsThePhotoArrives) {
    service_.setAlbums(kAccount,
                       {FakeAlbum{"A5", "五张"_gbk, 5, 4096, {{3, PhotoFault::notFound}}, {}}});
    listAlbums();
    app::gui::EditBox& status = box(names::kStatusBox);
    StatusPaints paints(status);
    auto* viewport = static_cast<QPlainTextEdit*>(status.widget())->viewport();
    viewport->installEventFilter(&paints);
    download("A5");
    viewport->removeEventFilter(&paints);
    for (int lines = 1; lines <= 5; ++lines)
        EXPECT_NE(std::find(paints.linesAtPaint.begin(), paints.linesAtPaint.end(), lines),
                  paints.linesAtPaint.end())
            << "never painted with " << lines << " lines";
    EXPECT_EQ(harness_.messages().back().text,
              "这个相册有1张照片下载失败，请检查网络后重新下载"_gbk);
}

// A click and a key press as the window system delivers them: queued, to be handled whenever
// the window thread next processes its events.
void postClick(QWidget* widget) {
    const QPointF centre(widget->width() / 2.0, widget->height() / 2.0);
    const QPointF global = widget->mapToGlobal(centre);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QCoreApplication::postEvent(
            widget,
            new QMouseEvent(type, centre, global, Qt::LeftButton,
                            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                            Qt::NoModifier));
    }
}
void postKey(QWidget* widget, const QString& text) {
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
        QCoreApplication::postEvent(widget, new QKeyEvent(type, 0, Qt::NoModifier, text));
}

// Photo 2 never answers: with short time limits it keeps the album going for a few seconds,
// three attempts and the pauses between them.
class SlowAlbumTest : public WorkflowTest {
  protected:
    SlowAlbumTest() {
        service_.setAlbums(kAccount,
                           {FakeAlbum{"S1", "慢"_gbk, 3, 4096, {{2, PhotoFault::noAnswer}}, {}}});
    }
    // Runs `action` once, on the first round of events after the first status line is shown,
    // that is in the middle of the download.
    void duringTheDownload(std::function<void()> action) {
        QObject::connect(&probe_, &QTimer::timeout, [this, action = std::move(action)] {
            if (box(names::kStatusBox).text().empty() || !harness_.messages().empty())
                return;
            probe_.stop();
            action();
        });
        probe_.start(10);
    }

    fixtures::ScopedEnvironment idleLimit_{"QZONE_ALBUM_IDLE_TIMEOUT_MS", "300"};
    QTimer probe_;
};

TEST_F(SlowAlbumTest, DuringTheDownloadTheWindowPaintsButInputIsDropped) {
    listAlbums();
    const std::size_t listRequests = service_.requestsTo(kAlbumListPath).size();
    QWidget* form = harness_.window().widget();
    apptest::PaintCounter counter;
    bool sent = false;
    int paintsDuringTheDownload = 0;
    duringTheDownload([&] {
        // A click that would fetch the album list again and a key that would start another
        // download of the URL box, both nested inside this one.
        postClick(button(names::kAlbumListButton).widget());
        postKey(box(names::kCountBox).widget(), QStringLiteral("7"));
        for (QWidget* widget : form->findChildren<QWidget*>())
            widget->installEventFilter(&counter);
        form->update();
        sent = true;
    });
    harness_.recorder().whileShown(
        [&](const apptest::Message&) { paintsDuringTheDownload = counter.paints; });
    download("S1");
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents();

    ASSERT_TRUE(sent) << "the download ended before the probe ran";
    EXPECT_GT(paintsDuringTheDownload, 0) << "the window was not painted during the download";
    EXPECT_EQ(service_.requestsTo(kAlbumListPath).size(), listRequests)
        << "the click was handled, during or after the download";
    EXPECT_EQ(box(names::kCountBox).text(), "3") << "the key press reached the count box";
    EXPECT_EQ(harness_.messages().size(), 1u) << "one download, one completion message";
    EXPECT_EQ(state().downloadCounter, 3);
    EXPECT_EQ(readFile(photoPath("S1", 3)), service_.photoBytes("S1", 3));
}

TEST_F(SlowAlbumTest, ClosingTheWindowStopsTheWaitOrTheDownloadWithoutAMessage) {
    struct Case {
        const char* label;
        bool duringTheDownload;
    };
    const Case cases[] = {
        {"in the wait before the download", false},
        {"during the download", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Time limits long enough that only a cancel ends the album soon.
        fixtures::ScopedEnvironment idleLimit{"QZONE_ALBUM_IDLE_TIMEOUT_MS", "120000"};
        apptest::WindowHarness harness;
        harness.box(names::kAccountBox).setText(kAccount);
        harness.button(names::kAlbumListButton).click();
        const auto close = [&harness] { harness.window().close(); };
        QTimer closer;
        if (c.duringTheDownload) {
            QObject::connect(&closer, &QTimer::timeout, [&] {
                if (!harness.box(names::kStatusBox).text().empty())
                    close();
            });
            closer.start(10);
        } else {
            QTimer::singleShot(300, close);
        }
        const std::size_t requestsBefore = service_.requests().size();
        harness.box(names::kAlbumIdBox).setText("S1");
        const auto clicked = std::chrono::steady_clock::now();
        harness.button(names::kFetchPhotosButton).click();
        closer.stop();

        // Photo 2 would hold the album for 120 s and more: only a cancel ends it sooner.
        EXPECT_LT(std::chrono::steady_clock::now() - clicked, std::chrono::seconds(60));

        EXPECT_TRUE(harness.messages().empty()) << "no completion message after a close";
        // Photos 1 and 3 may be saved: they are kept whole. Photo 2 never came.
        const std::string folder = harness.runDirectory() + "/S1";
        const std::vector<std::string> files = folderEntries(folder);
        for (const std::string& name : files) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(name == "1.jpg" || name == "3.jpg") << "no temporary or partial file";
            EXPECT_EQ(readFile(folder + "/" + name), service_.photoBytes("S1", name[0] - '0'));
        }
        if (c.duringTheDownload) {
            EXPECT_FALSE(files.empty());
        } else {
            EXPECT_TRUE(files.empty());
            EXPECT_EQ(service_.requests().size(), requestsBefore + 1) << "only the photo list";
        }
    }
}

}  // namespace
