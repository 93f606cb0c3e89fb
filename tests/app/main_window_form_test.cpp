// The main window as loaded from its form: every control with its type, parent, place, size
// and text; the window's title, place and outer size; the created event.
#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBrowser>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/control_names.h"
#include "tests/app/app_test_support.h"

namespace {

struct ControlCase {
    const char* name;
    const char* type;
    const char* parent;  // the window's own object name for top-level controls
    QRect geometry;
    const char* text;  // title, caption or content at creation
};

constexpr const char* kWindowName = "主窗口";

const ControlCase kControls[] = {
    {"分组框1", "QGroupBox", kWindowName, {16, 9, 328, 48}, "需要下载的QQ号码"},
    {"编辑框帐号", "QLineEdit", "分组框1", {12, 17, 124, 20}, "10000"},
    {"按钮1", "QPushButton", "分组框1", {146, 13, 80, 26}, "取相册列表"},
    {"超级链接框1", "QLabel", "分组框1", {232, 15, 80, 24}, "更多软件"},
    {"分组框2", "QGroupBox", kWindowName, {16, 57, 328, 111}, ""},
    {"编辑框4", "QPlainTextEdit", "分组框2", {6, 13, 312, 90}, ""},
    {"分组框3", "QGroupBox", kWindowName, {16, 172, 328, 48}, "相册ID请复制上面的"},
    {"编辑框相册ID", "QLineEdit", "分组框3", {12, 17, 124, 20}, ""},
    {"按钮4", "QPushButton", "分组框3", {142, 12, 80, 26}, "取照片下载"},
    {"编辑框2", "QLineEdit", "分组框3", {232, 16, 40, 20}, ""},
    {"标签1", "QLabel", "分组框3", {279, 13, 41, 24}, "张照片"},
    {"分组框4", "QGroupBox", kWindowName, {16, 220, 328, 176}, "工作状态"},
    {"编辑框3", "QPlainTextEdit", "分组框4", {11, 17, 302, 143}, ""},
    {"互联网浏览器1", "QTextBrowser", kWindowName, {16, 400, 328, 56}, nullptr},
    {"按钮3", "QPushButton", kWindowName, {464, 80, 80, 32}, "取相片列表"},
    {"按钮2", "QPushButton", kWindowName, {656, 40, 80, 32}, ""},
    {"编辑框1", "QPlainTextEdit", kWindowName, {872, 216, 1048, 112}, ""},
    {"按钮全部下载", "QPushButton", kWindowName, {350, 70, 96, 28}, "全部下载"},
    {"按钮打开文件夹", "QPushButton", kWindowName, {350, 237, 96, 28}, "打开文件夹"},
    {"按钮更改保存位置", "QPushButton", kWindowName, {350, 271, 96, 28}, "更改保存位置"},
    {"进度条1", "QProgressBar", kWindowName, {16, 462, 430, 16}, nullptr},
    {"标签进度", "QLabel", kWindowName, {16, 480, 430, 18}, ""},
};

QString textOf(QWidget* widget) {
    if (auto* group = qobject_cast<QGroupBox*>(widget))
        return group->title();
    if (auto* line = qobject_cast<QLineEdit*>(widget))
        return line->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* box = qobject_cast<QPlainTextEdit*>(widget))
        return box->toPlainText();
    return {};
}

TEST(MainWindowForm, EveryControlHasItsTypeParentPlaceSizeAndText) {
    const auto window = apptest::loadWindow();
    QWidget* form = window->widget();
    ASSERT_EQ(form->objectName(), QString::fromUtf8(kWindowName));
    for (const ControlCase& c : kControls) {
        SCOPED_TRACE(c.name);
        auto* widget = form->findChild<QWidget*>(QString::fromUtf8(c.name));
        ASSERT_NE(widget, nullptr);
        EXPECT_STREQ(widget->metaObject()->className(), c.type);
        EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromUtf8(c.parent));
        EXPECT_EQ(widget->geometry(), c.geometry);
        if (c.text != nullptr) {
            EXPECT_EQ(textOf(widget), QString::fromUtf8(c.text));
        }
        EXPECT_TRUE(widget->isEnabled());
    }
}

TEST(MainWindowForm, MultiLineBoxesScrollVerticallyAndWrap) {
    const auto window = apptest::loadWindow();
    for (const char* name :
         {app::controls::kAlbumListBox, app::controls::kStatusBox, app::controls::kUrlBox}) {
        SCOPED_TRACE(name);
        auto* box = window->widget()->findChild<QPlainTextEdit*>(QString::fromUtf8(name));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        EXPECT_EQ(box->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(box->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        EXPECT_FALSE(box->isReadOnly());
    }
}

TEST(MainWindowForm, ShownWithItsTitleAtItsPlaceWithItsOuterSize) {
    const auto window = apptest::loadShownWindow();
    QWidget* form = window->widget();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Vintra-QQ空间相册批量下载软件【自动】"));
    EXPECT_EQ(form->frameGeometry(), QRect(50, 50, 460, 548));
}

TEST(MainWindowForm, OffScreenControlsLieOutsideTheVisibleArea) {
    const auto window = apptest::loadShownWindow();
    const QRect visible = window->widget()->rect();
    for (const char* name :
         {app::controls::kDownloadButton, app::controls::kCopyButton, app::controls::kUrlBox}) {
        SCOPED_TRACE(name);
        auto* widget = window->widget()->findChild<QWidget*>(QString::fromUtf8(name));
        ASSERT_NE(widget, nullptr);
        EXPECT_FALSE(visible.intersects(widget->geometry()));
    }
    // Every other control is fully inside.
    for (const ControlCase& c : kControls) {
        auto* widget = window->widget()->findChild<QWidget*>(QString::fromUtf8(c.name));
        if (widget->parentWidget() != window->widget() || !visible.intersects(widget->geometry()))
            continue;
        EXPECT_TRUE(visible.contains(widget->geometry())) << c.name;
    }
}

TEST(MainWindowForm, CreatedEventShowsTheBundledPageLocksTheDownloadButtonsAndSetsTheIcon) {
    apptest::WindowHarness harness;
    app::gui::WebBrowser& browser = harness.window().browser(app::controls::kBrowser);
    EXPECT_EQ(browser.address(), "qrc:/app/advertisement.html");
    EXPECT_TRUE(browser.widget()->document()->toPlainText().contains(QStringLiteral("Vintra")));
    EXPECT_FALSE(harness.button(app::controls::kFetchPhotosButton).isEnabled());
    EXPECT_FALSE(harness.button(app::controls::kDownloadAllButton).isEnabled());
    EXPECT_TRUE(harness.button(app::controls::kAlbumListButton).isEnabled());
    EXPECT_TRUE(harness.button(app::controls::kOpenFolderButton).isEnabled());
    EXPECT_TRUE(harness.button(app::controls::kChooseFolderButton).isEnabled());
    // The program's icon, from the theme or the copy built in.
    EXPECT_FALSE(harness.window().widget()->windowIcon().isNull());
    EXPECT_FALSE(harness.window().widget()->windowIcon().pixmap(32, 32).isNull());
}

// Presses Tab (or Shift+Tab) where the focus is, as the keyboard does; the name of the control
// that has the focus afterwards.
std::string pressTab(bool backwards) {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr)
        return "(none)";
    QKeyEvent press(QEvent::KeyPress, backwards ? Qt::Key_Backtab : Qt::Key_Tab,
                    backwards ? Qt::ShiftModifier : Qt::NoModifier);
    QCoreApplication::sendEvent(focus, &press);
    QWidget* now = QApplication::focusWidget();
    return now == nullptr ? "(none)" : now->objectName().toStdString();
}

TEST(MainWindowForm, TabVisitsTheVisibleControlsInReadingOrderAndNeverTheOffScreenOnes) {
    const auto window = apptest::loadShownWindow();
    QWidget* form = window->widget();
    QApplication::setActiveWindow(form);
    for (const char* name :
         {app::controls::kDownloadButton, app::controls::kCopyButton, app::controls::kUrlBox})
        EXPECT_EQ(form->findChild<QWidget*>(QString::fromUtf8(name))->focusPolicy(), Qt::NoFocus)
            << name;

    const std::vector<std::string> readingOrder = {
        "编辑框帐号", "按钮1",   "编辑框4",        "按钮全部下载",     "编辑框相册ID", "按钮4",
        "编辑框2",    "编辑框3", "按钮打开文件夹", "按钮更改保存位置", "互联网浏览器1"};
    auto* albumList =
        form->findChild<QPlainTextEdit*>(QString::fromUtf8(app::controls::kAlbumListBox));
    albumList->setPlainText(QStringLiteral("A1----旅行"));
    for (const bool backwards : {false, true}) {
        SCOPED_TRACE(backwards ? "Shift+Tab" : "Tab");
        window->editBox(app::controls::kAccountBox).widget()->setFocus();
        ASSERT_EQ(QApplication::focusWidget(),
                  window->editBox(app::controls::kAccountBox).widget());
        std::vector<std::string> visited;
        for (std::size_t step = 0; step < readingOrder.size(); ++step)
            visited.push_back(pressTab(backwards));
        std::vector<std::string> expected(readingOrder.begin() + 1, readingOrder.end());
        expected.push_back(readingOrder.front());
        if (backwards) {
            expected.assign(readingOrder.rbegin(), readingOrder.rend() - 1);
            expected.push_back(readingOrder.front());
        }
        EXPECT_EQ(visited, expected);
    }
    EXPECT_EQ(albumList->toPlainText(), QStringLiteral("A1----旅行")) << "Tab typed into the list";
}

}  // namespace
