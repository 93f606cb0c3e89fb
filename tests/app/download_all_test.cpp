// The window's controls around the album list and the albums folder, against the fake album
// service: a double click or Enter to pick, 全部下载 for every album of the list shown, the
// progress bar and its line, 打开文件夹 and 更改保存位置.
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTextBlock>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/control_names.h"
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

// The account whose albums the fake service holds; the tests type it into the account box before
// listing.
constexpr char kAccount[] = "10001";
// Counting requests to this path shows how many albums' photo lists were fetched.
constexpr char kPhotoListPath[] = "/fcgi-bin/fcg_list_photo_v2";

class DownloadAllTest : public ::testing::Test {
  protected:
    // Three albums with 3, 2 and 0 photos, so a run over all of them expects 5 photos and one
    // empty album.
    DownloadAllTest() {
        service_.setAlbums(kAccount, {FakeAlbum{"A1", "旅行"_gbk, 3, 4096, {}, {}},
                                      FakeAlbum{"A2", "家人"_gbk, 2, 4096, {}, {}},
                                      FakeAlbum{"A0", "空相册"_gbk, 0, 4096, {}, {}}});
    }

    app::gui::EditBox& box(const char* name) { return harness().box(name); }
    app::gui::Button& button(const char* name) { return harness().button(name); }
    // Virtual so FolderButtonsTest can substitute a harness built with its own services while the
    // helpers below stay the same.
    virtual apptest::WindowHarness& harness() { return harness_; }

    // An ASSERT inside a void helper only returns from the helper, so the calling test continues
    // after a failed listing.
    void listAlbums() {
        box(names::kAccountBox).setText(kAccount);
        ASSERT_TRUE(harness().clickAndSettle(names::kAlbumListButton));
    }
    void click(const char* name) { ASSERT_TRUE(harness().clickAndSettle(name)); }
    // Photos are saved as <albums folder>/<album id>/<n>.jpg; A2's second photo, for example, is
    // runDirectory/A2/2.jpg.
    std::string photoPath(const std::string& album, int n) {
        return harness().runDirectory() + "/" + album + "/" + std::to_string(n) + ".jpg";
    }
    // A photo's line: its file relative to the albums folder, the mark and the line's place
    // among the run's `total` photos.
    Text photoLine(const std::string& album, int n, const Text& mark, int shown, int total = 5) {
        // photoLine("A2", 1, mark, 4) gives "A2/1.jpg <mark> 4/5\r\n". The place counts across the
        // whole run, so A2's photos are 4 and 5, after A1's three.
        return album + "/" + std::to_string(n) + ".jpg " + mark + " " + std::to_string(shown) +
               "/" + std::to_string(total) + "\r\n";
    }
    // Requests for the photos themselves (not their lists).
    std::size_t photoRequests() const {
        // Any request whose target contains ".jpg" counts as a photo fetch.
        std::size_t photos = 0;
        for (const fixtures::RecordedRequest& request : service_.requests())
            if (request.target.find(".jpg") != std::string::npos)
                ++photos;
        return photos;
    }
    QProgressBar* progressBar() {
        // Looked up on each call by the control's object name, so the value read is always the
        // live one.
        return harness().window().widget()->findChild<QProgressBar*>(
            QString::fromUtf8(names::kProgressBar));
    }
    QString progressLine() {
        return harness()
            .window()
            .widget()
            ->findChild<QLabel*>(QString::fromUtf8(names::kProgressLine))
            ->text();
    }

    fixtures::FakeAlbumService service_;
    // Points the program's connections at the fake service. Declared before harness_, so the
    // variable is already set when the window and its handlers are built.
    fixtures::ScopedEnvironment connectTo_{"QZONE_ALBUM_CONNECT_TO", service_.connectToValue()};
    apptest::WindowHarness harness_;
};

// The photo files of an album folder, sorted; the folder's own record, if any, is not one.
std::vector<std::string> photoFiles(const std::string& folder) {
    // Names containing ".qzpart" are kept too, so a leftover partial file makes a comparison
    // against a list of .jpg names fail.
    std::vector<std::string> photos;
    for (const std::string& name : folderEntries(folder))
        if (name.ends_with(".jpg") || name.find(".qzpart") != std::string::npos)
            photos.push_back(name);
    return photos;
}

// A double click as the window system delivers it, on line `line` (from 0) of a multi-line box.
void doubleClickLine(QPlainTextEdit* box, int line) {
    // The cursor rectangle of the block's start gives a point on that line in viewport
    // coordinates. The events go to the viewport because a QPlainTextEdit takes its mouse input
    // there.
    QTextCursor cursor(box->document()->findBlockByNumber(line));
    const QPointF at = box->cursorRect(cursor).center();
    QWidget* viewport = box->viewport();
    const QPointF global = viewport->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &release);
    // The double-click event follows a press and release, in the order a window system delivers a
    // double click.
    QMouseEvent twice(QEvent::MouseButtonDblClick, at, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &twice);
}

TEST_F(DownloadAllTest, EnterInTheAccountBoxListsAndADoubleClickPicksTheAlbum) {
    box(names::kAccountBox).setText(kAccount);
    QWidget* account = box(names::kAccountBox).widget();
    // Return in the account box starts the same listing as the list button.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(account, &enter);
    ASSERT_TRUE(harness().settle());
    // Each album line is the id, four dashes, the name and the count in full-width brackets, ended
    // by \r\n.
    ASSERT_EQ(box(names::kAlbumListBox).text(),
              "A1----旅行（3张）\r\nA2----家人（2张）\r\nA0----空相册（0张）\r\n"_gbk);
    EXPECT_TRUE(button(names::kFetchPhotosButton).isEnabled());
    EXPECT_TRUE(button(names::kDownloadAllButton).isEnabled());

    auto* list = static_cast<QPlainTextEdit*>(box(names::kAlbumListBox).widget());
    struct Case {
        int line;
        Text albumId;
    };
    // The line under the pointer, whichever word of it was clicked; the empty line after the
    // last album leaves the box as it was.
    for (const Case& c : {Case{1, "A2"}, Case{0, "A1"}, Case{2, "A0"}, Case{3, "A0"}}) {
        SCOPED_TRACE(c.line);
        doubleClickLine(list, c.line);
        EXPECT_EQ(box(names::kAlbumIdBox).text(), c.albumId);
    }
    EXPECT_TRUE(harness().messages().empty());
    // Picking only fills the album id box; no photo list is requested.
    EXPECT_EQ(service_.requestsTo(kPhotoListPath).size(), 0u) << "picking downloads nothing";
}

TEST_F(DownloadAllTest, DownloadsEveryAlbumOnceAndTheSecondRunFetchesNothing) {
    EXPECT_FALSE(button(names::kDownloadAllButton).isEnabled()) << "no list yet";
    listAlbums();
    // Set from the message-box callback, so these record the bar at the moment the completion
    // message appears.
    int valueAtMessage = -1;
    int maximumAtMessage = -1;
    harness().recorder().whileShown([&](const apptest::Message&) {
        valueAtMessage = progressBar()->value();
        maximumAtMessage = progressBar()->maximum();
    });
    click(names::kDownloadAllButton);

    // Compares each file's bytes, not just its presence, with what the fake service served.
    for (const auto& [album, count] : {std::pair{"A1", 3}, std::pair{"A2", 2}})
        for (int n = 1; n <= count; ++n)
            EXPECT_EQ(readFile(photoPath(album, n)), service_.photoBytes(album, n))
                << album << "/" << n;
    EXPECT_EQ(photoFiles(harness().runDirectory() + "/A2"),
              (std::vector<std::string>{"1.jpg", "2.jpg"}));
    const Text saved = "下载完成"_gbk;
    // Photo places run 1 to 5 across both albums, each album ends with its summary line, and the
    // empty A0 gets only a no-photos line.
    EXPECT_EQ(box(names::kStatusBox).text(),
              photoLine("A1", 1, saved, 1) + photoLine("A1", 2, saved, 2) +
                  photoLine("A1", 3, saved, 3) +
                  "相册A1（旅行）：3张照片，新下载3张，已有0张，下载失败0张\r\n"_gbk +
                  photoLine("A2", 1, saved, 4) + photoLine("A2", 2, saved, 5) +
                  "相册A2（家人）：2张照片，新下载2张，已有0张，下载失败0张\r\n"_gbk +
                  "相册A0（空相册）：没有照片\r\n"_gbk);
    ASSERT_EQ(harness().messages().size(), 1u);
    EXPECT_EQ(harness().messages()[0].title, "下载完成"_gbk);
    // 5 new photos and 2 complete albums out of 3; the empty album is counted on its own in the
    // last line.
    EXPECT_EQ(
        harness().messages()[0].text,
        "全部下载结束：共3个相册，其中2个相册的照片已全部保存\n新下载5张照片，0张已经存在，0张下载失败\n1个相册没有照片"_gbk);
    EXPECT_EQ(valueAtMessage, maximumAtMessage) << "full";
    EXPECT_TRUE(progressLine().startsWith(QStringLiteral("照片 5/5")))
        << progressLine().toStdString();
    EXPECT_EQ(harness().state().downloadCounter, 5);

    // Again, with one photo gone meanwhile: only that one is fetched.
    std::filesystem::remove(photoPath("A2", 1));
    // Counted before and after, so only the second run's photo requests are measured: with
    // A2/1.jpg removed, exactly one more is expected.
    const std::size_t photosBefore = photoRequests();
    click(names::kDownloadAllButton);
    EXPECT_EQ(photoRequests(), photosBefore + 1);
    EXPECT_EQ(readFile(photoPath("A2", 1)), service_.photoBytes("A2", 1));
    const Text there = "已存在"_gbk;
    EXPECT_EQ(box(names::kStatusBox).text(),
              photoLine("A1", 1, there, 1) + photoLine("A1", 2, there, 2) +
                  photoLine("A1", 3, there, 3) +
                  "相册A1（旅行）：3张照片，新下载0张，已有3张，下载失败0张\r\n"_gbk +
                  photoLine("A2", 1, saved, 4) + photoLine("A2", 2, there, 5) +
                  "相册A2（家人）：2张照片，新下载1张，已有1张，下载失败0张\r\n"_gbk +
                  "相册A0（空相册）：没有照片\r\n"_gbk);
    // The second summary counts 1 new photo and 4 already there.
    ASSERT_EQ(harness().messages().size(), 2u);
    EXPECT_EQ(
        harness().messages()[1].text,
        "全部下载结束：共3个相册，其中2个相册的照片已全部保存\n新下载1张照片，4张已经存在，0张下载失败\n1个相册没有照片"_gbk);

    // The single-album download afterwards starts its bar from zero and ends it full.
    harness().recorder().whileShown([&](const apptest::Message&) {
        valueAtMessage = progressBar()->value();
        maximumAtMessage = progressBar()->maximum();
    });
    // After the whole-account run left the bar full at 5, the single-album fetch must rescale it
    // to A2's 2 photos.
    box(names::kAlbumIdBox).setText("A2");
    click(names::kFetchPhotosButton);
    EXPECT_EQ(valueAtMessage, maximumAtMessage);
    EXPECT_TRUE(progressLine().startsWith(QStringLiteral("照片 2/2")))
        << progressLine().toStdString();
}

TEST_F(DownloadAllTest, FailedPhotosAreCountedByCauseAndTheAlbumIsNotComplete) {
    // Replaces the constructor's albums before listing. Photo 2 of B1 answers not found, so 3 of 4
    // photos are saved and only B2 is complete.
    service_.setAlbums(kAccount,
                       {FakeAlbum{"B1", "坏"_gbk, 3, 4096, {{2, PhotoFault::notFound}}, {}},
                        FakeAlbum{"B2", "好"_gbk, 1, 4096, {}, {}}});
    listAlbums();
    click(names::kDownloadAllButton);
    ASSERT_EQ(harness().messages().size(), 1u);
    EXPECT_EQ(
        harness().messages()[0].text,
        "全部下载结束：共2个相册，其中1个相册的照片已全部保存\n新下载3张照片，0张已经存在，1张下载失败\n下载失败的原因：服务器拒绝1张"_gbk);
    // The failure line carries the file, the cause with its HTTP status, and the running place
    // 2/4.
    EXPECT_NE(box(names::kStatusBox).text().find("失败：B1/2.jpg（服务器拒绝，HTTP 404） 2/4"_gbk),
              std::string::npos)
        << text::gbkToUtf8(box(names::kStatusBox).text());
    EXPECT_FALSE(std::filesystem::exists(photoPath("B1", 2)));
    // photoFiles counts .qzpart names too, so this also shows the failed photo left no partial
    // file.
    EXPECT_EQ(photoFiles(harness().runDirectory() + "/B1"),
              (std::vector<std::string>{"1.jpg", "3.jpg"}));
}

// The albums of the list read, not the text of the list box (which only shows them).
TEST_F(DownloadAllTest, TheRunTakesItsAlbumsFromTheListReadNotFromTheBox) {
    listAlbums();
    auto* list = static_cast<QPlainTextEdit*>(box(names::kAlbumListBox).widget());
    // The box is read-only, so typed keys change nothing; setText below still rewrites it, and the
    // run must ignore that text.
    EXPECT_TRUE(list->isReadOnly());
    apptest::typeInto(list, QStringLiteral("abc"));
    EXPECT_EQ(box(names::kAlbumListBox).text(),
              "A1----旅行（3张）\r\nA2----家人（2张）\r\nA0----空相册（0张）\r\n"_gbk);
    box(names::kAlbumListBox).setText("abcA1----旅行\r\n"_gbk);
    click(names::kDownloadAllButton);
    EXPECT_EQ(readFile(photoPath("A2", 2)), service_.photoBytes("A2", 2));
    // Three photo lists, one per album read from the service, though the box text names only A1.
    EXPECT_EQ(service_.requestsTo(kPhotoListPath).size(), 3u);
}

// The albums of the account whose list is shown, even when the account box changed since.
TEST_F(DownloadAllTest, TheListedAccountIsTheOneDownloaded) {
    listAlbums();
    // The account box changes after listing; the checks below require that no photo list request
    // carries the new number.
    box(names::kAccountBox).setText("99999");
    click(names::kDownloadAllButton);
    EXPECT_EQ(readFile(photoPath("A1", 1)), service_.photoBytes("A1", 1));
    for (const fixtures::RecordedRequest& request : service_.requestsTo(kPhotoListPath))
        EXPECT_EQ(request.target.find("99999"), std::string::npos) << request.target;
}

TEST_F(DownloadAllTest, ClosingTheWindowEndsTheRunWithNothingHalfWritten) {
    // Photo 2 of the first album never answers; only a cancel ends the run soon.
    service_.setAlbums(kAccount,
                       {FakeAlbum{"S1", "慢"_gbk, 3, 64 * 1024, {{2, PhotoFault::noAnswer}}, {}},
                        FakeAlbum{"S2", "后"_gbk, 2, 4096, {}, {}}});
    // The idle limit (120000 ms) is far beyond the 30 s the test allows, so only the close can end
    // the run in time.
    fixtures::ScopedEnvironment idleLimit{"QZONE_ALBUM_IDLE_TIMEOUT_MS", "120000"};
    listAlbums();
    QTimer closer;
    // Closes the window once S1's first photo exists, so the close lands while photo 2 is still
    // unanswered.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (std::filesystem::exists(photoPath("S1", 1)))
            harness().window().close();
    });
    // Fires every 10 ms on the event loop that click's settle drives.
    closer.start(10);
    const auto clicked = std::chrono::steady_clock::now();
    click(names::kDownloadAllButton);
    closer.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - clicked, std::chrono::seconds(30));
    // A closed window shows no summary message.
    EXPECT_TRUE(harness().messages().empty()) << "no closing message after a close";
    // Whatever was saved must be a complete file with the served bytes, and no .qzpart file may
    // remain.
    for (const auto& [album, count] : {std::pair{"S1", 3}, std::pair{"S2", 2}}) {
        const std::string folder = harness().runDirectory() + "/" + album;
        if (!std::filesystem::exists(folder))
            continue;
        for (const std::string& name : folderEntries(folder)) {
            SCOPED_TRACE(folder + "/" + name);
            if (name.size() > 4 && name.substr(name.size() - 4) == ".jpg") {
                EXPECT_FALSE(album == std::string("S1") && name == "2.jpg") << "never answered";
                // std::stoi reads the leading number of a name such as "1.jpg", which is the
                // photo's index.
                EXPECT_EQ(readFile(folder + "/" + name),
                          service_.photoBytes(album, std::stoi(name)));
            } else {
                EXPECT_EQ(name.find(".qzpart"), std::string::npos) << "temporary file left";
            }
        }
    }
}

// Records what the open, choose and remember services are asked, instead of touching the desktop.
// opens_ and choice_ set the answer the next call gets.
class FolderButtonsTest : public DownloadAllTest {
  protected:
    apptest::WindowHarness& harness() override { return folderHarness_; }

    std::vector<std::string> opened_;
    std::vector<std::string> offered_;
    std::vector<std::string> remembered_;
    std::optional<std::string> choice_;
    bool opens_ = true;
    // Declared after the members its lambdas capture, so those exist before any lambda runs. The
    // base class's harness_ is still built, but harness() returns this one.
    apptest::WindowHarness folderHarness_{[this](app::WindowServices& services) {
        services.openFolder = [this](const std::string& path) {
            opened_.push_back(path);
            return opens_;
        };
        services.chooseFolder = [this](const std::string& current) {
            offered_.push_back(current);
            // std::nullopt, choice_'s initial value, stands for a cancelled dialog.
            return choice_;
        };
        services.rememberFolder = [this](const std::string& path) { remembered_.push_back(path); };
    }};
    fixtures::TemporaryDirectory other_;
};

TEST_F(FolderButtonsTest, OpenShowsTheAlbumsFolderAndChangeMovesTheNextDownloads) {
    const std::string first = harness().runDirectory();
    button(names::kOpenFolderButton).click();
    EXPECT_EQ(opened_, std::vector<std::string>{first});
    EXPECT_TRUE(harness().messages().empty());
    auto* folderLabel =
        harness().window().widget()->findChild<QLabel*>(QString::fromUtf8(names::kFolderLabel));
    EXPECT_TRUE(folderLabel->text().endsWith(QString::fromStdString(first)));

    // Without a file manager the window says so, and where the albums are.
    opens_ = false;
    // With opens_ false the opener reports failure, and the window shows one message about the
    // missing file manager.
    button(names::kOpenFolderButton).click();
    ASSERT_EQ(harness().messages().size(), 1u);
    EXPECT_NE(harness().messages()[0].text.find("没有找到可以打开文件夹的文件管理器"_gbk),
              std::string::npos);
    opens_ = true;

    // Cancelling the dialog changes nothing.
    button(names::kChooseFolderButton).click();
    EXPECT_EQ(offered_, std::vector<std::string>{first});
    EXPECT_TRUE(remembered_.empty());

    // The chosen path ends in a slash; the window remembers it and shows it without the slash.
    choice_ = other_.path() + "/";
    button(names::kChooseFolderButton).click();
    EXPECT_EQ(remembered_, std::vector<std::string>{other_.path()});
    EXPECT_TRUE(folderLabel->text().endsWith(QString::fromStdString(other_.path())));
    button(names::kOpenFolderButton).click();
    EXPECT_EQ(opened_.back(), other_.path());

    // The next single-album download goes to the new folder, and nothing is written under the
    // first.
    listAlbums();
    box(names::kAlbumIdBox).setText("A2");
    click(names::kFetchPhotosButton);
    EXPECT_EQ(readFile(other_.path() + "/A2/1.jpg"), service_.photoBytes("A2", 1));
    EXPECT_FALSE(std::filesystem::exists(first + "/A2"));
    EXPECT_NE(box(names::kStatusBox).text().find("A2/2.jpg 下载完成 2/2"_gbk), std::string::npos);
    // The dialog now opens at the folder in use.
    button(names::kChooseFolderButton).click();
    EXPECT_EQ(offered_.back(), other_.path());
}

}  // namespace

namespace {

// Names with \u escapes (emoji among them), escaped slashes, commas and quotes show whole.
TEST_F(DownloadAllTest, AlbumNamesWithEscapesAndEmojiShowWhole) {
    service_.setAlbumListReply(
        "_Callback({\"code\":0,\"data\":{\"albumList\":["
        "{\"id\":\"V1\",\"name\":\"\\u5bb6\\u5ead\\ud83c\\udf82\",\"total\":2},"
        "{\"id\":\"V2\",\"name\":\"2023\\/08\",\"total\":1},"
        "{\"id\":\"V3\",\"name\":\"a,b \\\"c\\\"\",\"total\":0}]}})");
    listAlbums();
    const QString shown =
        static_cast<QPlainTextEdit*>(box(names::kAlbumListBox).widget())->toPlainText();
    // toPlainText ends lines with \n, so the expectation uses \n where the box's own text has
    // \r\n.
    EXPECT_EQ(shown,
              QStringLiteral("V1----家庭🎂（2张）\nV2----2023/08（1张）\nV3----a,b \"c\"（0张）\n"));
    EXPECT_TRUE(harness().messages().empty());
}

// Three albums whose photo lists come slowly: the bar, sized up front from the album list's
// counts, only ever moves forward, and ends full.
TEST_F(DownloadAllTest, TheBarNeverRunsBackwardsThroughARunWithSlowLists) {
    // 10 photos in all, so the bar's maximum comes from the list's counts before any photo list
    // arrives.
    service_.setAlbums(kAccount, {FakeAlbum{"M1", "一"_gbk, 2, 4096, {}, {}},
                                  FakeAlbum{"M2", "二"_gbk, 5, 4096, {}, {}},
                                  FakeAlbum{"M3", "三"_gbk, 3, 4096, {}, {}}});
    listAlbums();
    // Slows the photo lists so the bar is sampled many times while they arrive; it is reset
    // afterwards so later requests are not slowed.
    service_.setListTrickle(std::chrono::milliseconds(1));
    std::vector<int> values;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { values.push_back(progressBar()->value()); });
    // Samples every 5 ms on the event loop settle drives, and one last value is added after the
    // run.
    sampler.start(5);
    click(names::kDownloadAllButton);
    sampler.stop();
    service_.setListTrickle(std::nullopt);
    values.push_back(progressBar()->value());
    // More than five samples shows the run lasted long enough for the ordering check to mean
    // something.
    ASSERT_GT(values.size(), 5u);
    for (std::size_t i = 1; i < values.size(); ++i)
        ASSERT_GE(values[i], values[i - 1]) << "sample " << i;
    EXPECT_EQ(values.back(), progressBar()->maximum());
    EXPECT_EQ(harness().messages().back().title, "下载完成"_gbk);
    EXPECT_TRUE(progressLine().startsWith(QStringLiteral("照片 10/10")))
        << progressLine().toStdString();
}

}  // namespace
