// The window's login against the fake login pages: the dialog shows the code sharp and the
// states, the login is stored and shown beside the account box, 取相册列表 and 全部下载 use the
// current lists on the window's background task (停止 ends them), names come whole, and an
// expired login's 提示 offers 扫码登录 again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cstdlib>

#include "app/control_names.h"
#include "qzone/service_endpoints.h"
#include "tests/app/app_test_support.h"
#include "tests/fixtures/fake_login_service.h"
#include "text/codepage.h"

namespace {

using fixtures::FakeAlbum;

class LoginWindowTest : public testing::Test {
  protected:
    void SetUp() override {
        std::vector<FakeAlbum> albums{FakeAlbum{"A1", "", 3, 600}, FakeAlbum{"A2", "", 2, 600}};
        albums[0].currentName = "生日";
        photos.setAlbums("10001", albums);
        setenv("QZONE_ALBUM_CONNECT_TO", login.connectToValue().c_str(), 1);
        setenv("QZONE_ALBUM_SERVICE_SCHEME", "http", 1);
        setenv("QZONE_ALBUM_QR_POLL_MS", "20", 1);
        setenv("QZONE_ALBUM_LIST_PACE_MS", "1", 1);
        harness = std::make_unique<apptest::WindowHarness>();
    }
    void TearDown() override {
        harness.reset();
        for (const char* name : {"QZONE_ALBUM_CONNECT_TO", "QZONE_ALBUM_SERVICE_SCHEME",
                                 "QZONE_ALBUM_QR_POLL_MS", "QZONE_ALBUM_LIST_PACE_MS"})
            unsetenv(name);
    }

    QWidget* form() { return harness->window().widget(); }
    QLabel* loginLabel() {
        return form()->findChild<QLabel*>(QString::fromUtf8(app::controls::kLoginLabel));
    }
    QDialog* dialog() { return form()->findChild<QDialog*>(QString::fromUtf8("扫码登录对话框")); }
    QString albumList() {
        return static_cast<QPlainTextEdit*>(harness->box(app::controls::kAlbumListBox).widget())
            ->toPlainText();
    }
    // Serves the window until `condition` holds (at most 10 s).
    bool until(const std::function<bool()>& condition) {
        for (int i = 0; i < 500 && !condition(); ++i) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return condition();
    }
    void logIn() {
        harness->button(app::controls::kLoginButton).widget()->click();
        ASSERT_TRUE(
            until([&] { return loginLabel()->text().startsWith(QString::fromUtf8("已登录")); }));
    }

    fixtures::FakeAlbumService photos;
    fixtures::FakeLoginService login{photos};
    std::unique_ptr<apptest::WindowHarness> harness;
};

TEST_F(LoginWindowTest, LoginShowsTheCodeThenTheOwnAccountAndListsTheCurrentAlbums) {
    harness->box(app::controls::kAccountBox).setText("");
    harness->button(app::controls::kLoginButton).widget()->click();
    ASSERT_TRUE(until([&] { return dialog() != nullptr && dialog()->isVisible(); }));
    QLabel* code = dialog()->findChild<QLabel*>(QString::fromUtf8("二维码"));
    QLabel* state = dialog()->findChild<QLabel*>(QString::fromUtf8("登录状态"));
    ASSERT_TRUE(until([&] { return !code->pixmap().isNull(); }));
    EXPECT_GE(code->pixmap().width(), 200);
    EXPECT_EQ(code->pixmap().width() % 87, 0);  // whole-pixel scaling of the 87 px code
    std::set<std::string> seen;
    ASSERT_TRUE(until([&] {
        seen.insert(state->text().toStdString());
        return loginLabel()->text().startsWith(QString::fromUtf8("已登录"));
    }));
    EXPECT_TRUE(seen.count("已扫描，请在手机上确认") ||
                seen.count("请用手机QQ扫描二维码（请用手机摄像头扫描屏幕，截图无效）"));
    EXPECT_EQ(loginLabel()->text().toStdString(), "已登录：Tom's \"cat\", 🐱（10001）");
    EXPECT_FALSE(dialog()->isVisible());
    EXPECT_TRUE(harness->button(app::controls::kLogoutButton).widget()->isVisibleTo(form()));
    EXPECT_FALSE(harness->button(app::controls::kLoginButton).widget()->isVisibleTo(form()));
    EXPECT_EQ(harness->box(app::controls::kAccountBox).text(), "10001");
    EXPECT_TRUE(apptest::fileExists(harness->runDirectory() + "/login.json"));

    ASSERT_TRUE(harness->clickAndSettle(app::controls::kAlbumListButton));
    EXPECT_EQ(albumList(), QStringLiteral("A1----生日（3张）\nA2----（2张）\n"));
    EXPECT_EQ(login.requestsTo(qzone::kAlbumListPath).size(), 1u);
    EXPECT_TRUE(photos.requestsTo("/GetRoute").empty());

    login.setBrokenPhoto("A1", 1);
    ASSERT_TRUE(harness->clickAndSettle(app::controls::kDownloadAllButton));
    // Photo 2 cannot be read from the list: the others come in order.
    EXPECT_EQ(apptest::readFile(harness->runDirectory() + "/A1/2.jpg"), photos.photoBytes("A1", 3));
    ASSERT_TRUE(until([&] {
        return text::gbkToUtf8(harness->box(app::controls::kStatusBox).text())
                   .find("相册 A1：1 张在服务的列表中无法读取") != std::string::npos;
    }));
    EXPECT_GE(login.requestsTo(qzone::kPhotoListPagePath).size(), 4u);

    harness->button(app::controls::kLogoutButton).widget()->click();
    EXPECT_TRUE(loginLabel()->text().isEmpty());
    EXPECT_FALSE(apptest::fileExists(harness->runDirectory() + "/login.json"));
}

TEST_F(LoginWindowTest, AnExpiredLoginSaysSoAndOffersTheCodeAgain) {
    logIn();
    login.expireLogin();
    harness->box(app::controls::kAccountBox).setText("10001");
    ASSERT_TRUE(harness->clickAndSettle(app::controls::kAlbumListButton));
    ASSERT_EQ(harness->messages().size(), 1u);
    EXPECT_NE(text::gbkToUtf8(harness->messages()[0].text).find("登录已失效"), std::string::npos);
    EXPECT_TRUE(until([&] { return dialog() != nullptr && dialog()->isVisible(); }));
}

// A name the service writes as \u escapes (an emoji as a surrogate pair) shows whole.
TEST_F(LoginWindowTest, AnAlbumNameWithEmojiWrittenAsEscapesShowsWhole) {
    std::vector<FakeAlbum> albums{FakeAlbum{"A1", "", 3, 600}};
    albums[0].currentName = "家庭🎂";
    photos.setAlbums("10001", albums);
    login.setNamesEscaped(true);
    logIn();
    harness->box(app::controls::kAccountBox).setText("10001");
    ASSERT_TRUE(harness->clickAndSettle(app::controls::kAlbumListButton));
    ASSERT_TRUE(harness->messages().empty())
        << text::gbkToUtf8(harness->messages()[0].title + ": " + harness->messages()[0].text);
    EXPECT_EQ(albumList(), QStringLiteral("A1----家庭🎂（3张）\n"));
}

// A slow current list: the window stays usable, the buttons that would start something else
// are disabled (扫码登录 and 退出登录 too), and 停止 ends the request at once, without a box.
TEST_F(LoginWindowTest, StopEndsASlowCurrentListAtOnce) {
    logIn();
    harness->box(app::controls::kAccountBox).setText("10001");
    login.setAlbumListDelay(std::chrono::seconds(30));
    harness->button(app::controls::kAlbumListButton).widget()->click();
    EXPECT_TRUE(harness->handlers().busy());
    for (const char* name : {app::controls::kAlbumListButton, app::controls::kDownloadAllButton,
                             app::controls::kLoginButton, app::controls::kLogoutButton})
        EXPECT_FALSE(harness->button(name).isEnabled()) << name;
    EXPECT_TRUE(harness->button(app::controls::kStopButton).isEnabled());
    const auto before = std::chrono::steady_clock::now();
    harness->button(app::controls::kStopButton).widget()->click();
    ASSERT_TRUE(harness->settle(std::chrono::seconds(10)));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_TRUE(harness->messages().empty());
    EXPECT_TRUE(harness->button(app::controls::kLogoutButton).isEnabled());
    EXPECT_TRUE(harness->button(app::controls::kAlbumListButton).isEnabled());
}

// A whole-account run with a login is ended by 停止 like any other: what is saved stays,
// nothing half-written is left, and the closing box says it was stopped.
TEST_F(LoginWindowTest, StopEndsARunWithTheLoginLeavingOnlyWholePhotos) {
    std::vector<FakeAlbum> albums{FakeAlbum{"A1", "", 3, 600, {{3, fixtures::PhotoFault::drip}}}};
    photos.setAlbums("10001", albums);
    logIn();
    harness->box(app::controls::kAccountBox).setText("10001");
    ASSERT_TRUE(harness->clickAndSettle(app::controls::kAlbumListButton));
    harness->button(app::controls::kDownloadAllButton).widget()->click();
    ASSERT_TRUE(until([&] { return apptest::fileExists(harness->runDirectory() + "/A1/2.jpg"); }));
    EXPECT_FALSE(harness->button(app::controls::kLogoutButton).isEnabled());
    harness->button(app::controls::kStopButton).widget()->click();
    ASSERT_TRUE(harness->settle(std::chrono::seconds(10)));
    ASSERT_EQ(harness->messages().size(), 1u);
    EXPECT_EQ(text::gbkToUtf8(harness->messages()[0].title), "下载已停止");
    EXPECT_EQ(apptest::folderEntries(harness->runDirectory() + "/A1"),
              (std::vector<std::string>{"1.jpg", "2.jpg"}));
}

}  // namespace
