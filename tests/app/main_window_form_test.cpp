// The main window as loaded from its form: every control with its type, parent and text; a
// layout that fits the screen at 150 % and 200 % scale; read-only output boxes, the Tab order,
// Enter on a button, message boxes parented to the window; the created event.
#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/control_names.h"
#include "tests/app/app_test_support.h"

namespace {

// One row per control. The type is compared with the exact class name from the meta object, so a
// subclass of the listed class fails. A null text skips the text check.
struct ControlCase {
    const char* name;
    const char* type;
    const char* parent;  // the window's own object name for top-level controls
    const char* text;    // title, caption or content at creation
    bool shown;          // false: kept for what it does, never shown
};

// The object name the form's root widget must carry. It also serves as the parent name of every
// top-level control, because the parent check compares object names.
constexpr const char* kWindowName = "主窗口";

// Rows marked not shown (按钮3, 按钮2, 编辑框1) must still exist, have their type and parent, and be
// enabled; only the scale test skips them. The browser and progress bar carry a null text because
// textOf has no accessor for them and would return an empty string.
const ControlCase kControls[] = {
    {"分组框1", "QGroupBox", kWindowName, "需要下载的QQ号码", true},
    {"编辑框帐号", "QLineEdit", "分组框1", "10000", true},
    {"按钮1", "QPushButton", "分组框1", "取相册列表", true},
    {"超级链接框1", "QLabel", "分组框1", "更多软件", true},
    {"分组框2", "QGroupBox", kWindowName, "", true},
    {"编辑框4", "QPlainTextEdit", "分组框2", "", true},
    {"分组框3", "QGroupBox", kWindowName, "相册ID请复制上面的", true},
    {"编辑框相册ID", "QLineEdit", "分组框3", "", true},
    {"按钮4", "QPushButton", "分组框3", "取照片下载", true},
    {"编辑框2", "QLineEdit", "分组框3", "", true},
    {"标签1", "QLabel", "分组框3", "张照片", true},
    {"分组框4", "QGroupBox", kWindowName, "工作状态", true},
    {"编辑框3", "QPlainTextEdit", "分组框4", "", true},
    {"标签保存位置", "QLabel", "分组框4", "", true},
    {"互联网浏览器1", "QTextBrowser", kWindowName, nullptr, true},
    {"按钮3", "QPushButton", kWindowName, "取相片列表", false},
    {"按钮2", "QPushButton", kWindowName, "", false},
    {"编辑框1", "QPlainTextEdit", kWindowName, "", false},
    {"按钮全部下载", "QPushButton", kWindowName, "全部下载", true},
    {"按钮停止", "QPushButton", kWindowName, "停止", true},
    {"按钮打开文件夹", "QPushButton", kWindowName, "打开文件夹", true},
    {"按钮更改保存位置", "QPushButton", kWindowName, "更改保存位置", true},
    {"进度条1", "QProgressBar", kWindowName, nullptr, true},
    {"标签进度", "QLabel", kWindowName, "", true},
};

// Picks the accessor by the first cast that succeeds and returns an empty QString for any other
// class. Group box title, line edit text, button caption, label text and plain text are the only
// contents read.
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

// findChild searches the whole subtree, so controls nested in group boxes are found from the form.
// It yields nullptr for an unknown name and one match if a name repeats. Names are given as UTF-8.
QWidget* control(QWidget* form, const char* name) {
    return form->findChild<QWidget*>(QString::fromUtf8(name));
}

TEST(MainWindowForm, EveryControlHasItsTypeParentAndText) {
    const auto window = apptest::loadWindow();
    QWidget* form = window->widget();
    ASSERT_EQ(form->objectName(), QString::fromUtf8(kWindowName));
    for (const ControlCase& c : kControls) {
        SCOPED_TRACE(c.name);
        QWidget* widget = control(form, c.name);
        // ASSERT returns from the whole test, so a missing control stops the rows after it from
        // being checked.
        ASSERT_NE(widget, nullptr);
        EXPECT_STREQ(widget->metaObject()->className(), c.type);
        // For a top-level row this parent must be the form itself, whose object name is
        // kWindowName; a layout is not a widget and never appears here.
        EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromUtf8(c.parent));
        if (c.text != nullptr) {
            EXPECT_EQ(textOf(widget), QString::fromUtf8(c.text));
        }
        // Every control loads enabled from the form, including the ones the created event later
        // locks.
        EXPECT_TRUE(widget->isEnabled());
    }
    // Only the existence of the login area is required; its type and text are not checked.
    EXPECT_NE(control(form, app::controls::kLoginArea), nullptr) << "room for a login control";
}

TEST(MainWindowForm, OutputBoxesAreReadOnlyWrapAndScrollVertically) {
    const auto window = apptest::loadWindow();
    for (const char* name :
         {app::controls::kAlbumListBox, app::controls::kStatusBox, app::controls::kUrlBox}) {
        SCOPED_TRACE(name);
        // qobject_cast yields nullptr for a control of another class, which the ASSERT reports
        // before the calls below.
        auto* box = qobject_cast<QPlainTextEdit*>(control(window->widget(), name));
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isReadOnly());
        // No horizontal scroll bar together with wrapping at the widget's width means long lines
        // break instead of scrolling sideways.
        EXPECT_EQ(box->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(box->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    }
    // The count box is a QLineEdit, so only its read-only flag applies; it has no wrap mode to
    // check.
    EXPECT_TRUE(qobject_cast<QLineEdit*>(control(window->widget(), app::controls::kCountBox))
                    ->isReadOnly());
}

// A screen of 1280 x 800 at 150 % leaves 853 x 533 logical pixels, one of 1920 x 1080 at 200 %
// 960 x 540: the window fits, and at that size every control has at least the room it asks
// for, inside the window.
TEST(MainWindowForm, AtScale150And200EveryControlIsVisibleWhole) {
    struct Case {
        const char* label;
        QSize screen;
    };
    // Allowance for the frame and title bar. For example, 853 x 533 minus 16 x 48 leaves 837 x 485
    // for the form.
    const QSize frame(16, 48);
    for (const Case& c :
         {Case{"150 % of 1280 x 800", {853, 533}}, Case{"200 % of 1920 x 1080", {960, 540}}}) {
        SCOPED_TRACE(c.label);
        // A fresh shown window per case keeps the size set in one case from carrying into the
        // next.
        const auto window = apptest::loadShownWindow();
        QWidget* form = window->widget();
        const QSize room = c.screen - frame;
        // The form's minimum must fit first; otherwise the resize below would be pushed past the
        // screen.
        ASSERT_LE(form->minimumSizeHint().width(), room.width());
        ASSERT_LE(form->minimumSizeHint().height(), room.height());
        // After the two asserts, expandedTo returns room itself, so the form takes exactly the
        // space left on that screen.
        form->resize(room.expandedTo(form->minimumSizeHint()));
        // The layout applies the new size through posted events; without this, the geometries read
        // below would be stale.
        QCoreApplication::processEvents();
        for (const ControlCase& cc : kControls) {
            if (!cc.shown)
                continue;
            SCOPED_TRACE(cc.name);
            QWidget* widget = control(form, cc.name);
            ASSERT_TRUE(widget->isVisible());
            // Maps the control's origin into form coordinates, so a control inside a group box is
            // compared in the same frame as form->rect().
            const QRect inForm(widget->mapTo(form, QPoint(0, 0)), widget->size());
            EXPECT_TRUE(form->rect().contains(inForm));
            const QSize wanted = widget->minimumSizeHint();
            EXPECT_GE(widget->width(), wanted.width());
            // Height demands are capped at 40. A control asking 120 passes with 40 or more, while
            // one asking 23 needs its full 23. This lets the multi-line boxes shrink but not
            // single-line controls.
            EXPECT_GE(widget->height(), std::min(wanted.height(), 40));
        }
    }
}

TEST(MainWindowForm, ShownResizableWithinTheScreenAndTheStatusBoxGrows) {
    const auto window = apptest::loadShownWindow();
    QWidget* form = window->widget();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Vintra-QQ空间相册批量下载软件【自动】"));
    // A minimum different from the maximum means the user can resize the window.
    EXPECT_NE(form->minimumSize(), form->maximumSize()) << "not of a fixed size";
    // The client geometry must lie inside the screen's available area, the part not taken by task
    // bars.
    EXPECT_TRUE(form->screen()->availableGeometry().contains(form->geometry()));
    // These three controls exist in the form but must be hidden once the window is shown.
    for (const char* name :
         {app::controls::kDownloadButton, app::controls::kCopyButton, app::controls::kUrlBox})
        EXPECT_FALSE(control(form, name)->isVisible()) << name;
    // The status box must absorb most of the added height: 200 more pixels for the form must give
    // it more than 50. For example, 120 must become at least 171.
    QWidget* status = control(form, app::controls::kStatusBox);
    const int before = status->height();
    form->resize(form->width(), form->height() + 200);
    QCoreApplication::processEvents();
    EXPECT_GT(status->height(), before + 50);
}

// The checks read the state right after the harness is built, which is the state the created event
// leaves.
TEST(MainWindowForm, CreatedEventShowsThePageLocksTheDownloadButtonsAndShowsTheFolder) {
    apptest::WindowHarness harness;
    app::gui::WebBrowser& browser = harness.window().browser(app::controls::kBrowser);
    // The qrc scheme names a page in Qt's resource system, built into the program rather than
    // fetched.
    EXPECT_EQ(browser.address(), "qrc:/app/advertisement.html");
    EXPECT_TRUE(browser.widget()->document()->toPlainText().contains(QStringLiteral("Vintra")));
    // Of the six buttons, only album list, open folder and choose folder start enabled; fetch
    // photos, download all and stop start locked.
    EXPECT_FALSE(harness.button(app::controls::kFetchPhotosButton).isEnabled());
    EXPECT_FALSE(harness.button(app::controls::kDownloadAllButton).isEnabled());
    EXPECT_FALSE(harness.button(app::controls::kStopButton).isEnabled());
    EXPECT_TRUE(harness.button(app::controls::kAlbumListButton).isEnabled());
    EXPECT_TRUE(harness.button(app::controls::kOpenFolderButton).isEnabled());
    EXPECT_TRUE(harness.button(app::controls::kChooseFolderButton).isEnabled());
    EXPECT_FALSE(control(harness.window().widget(), app::controls::kMoreLink)->isVisible())
        << "a link to nowhere is not shown";
    auto* folder =
        qobject_cast<QLabel*>(control(harness.window().widget(), app::controls::kFolderLabel));
    // The label is the fixed prefix followed by the run directory the harness started in, as UTF-8
    // text.
    EXPECT_EQ(folder->text(),
              QStringLiteral("保存位置：") + QString::fromStdString(harness.runDirectory()));
    // A null pixmap at 32 x 32 would mean no window icon was set.
    EXPECT_FALSE(harness.window().widget()->windowIcon().pixmap(32, 32).isNull());
}

// Presses a key where the focus is, as the keyboard does; the name of the control that has
// the focus afterwards.
std::string press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Returns "(none)" when nothing has the focus, so lost focus shows up as a name in the
    // compared list instead of a crash.
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr)
        return "(none)";
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    // sendEvent delivers synchronously, so the focus move made by the Tab handling is already
    // visible on return.
    QCoreApplication::sendEvent(focus, &event);
    QWidget* now = QApplication::focusWidget();
    return now == nullptr ? "(none)" : now->objectName().toStdString();
}

TEST(MainWindowForm, TabVisitsOnlyTheControlsThatTakeInputInReadingOrder) {
    const auto window = apptest::loadShownWindow();
    QWidget* form = window->widget();
    // Without an active window, focusWidget can be null and every press would return "(none)".
    QApplication::setActiveWindow(form);
    // 按钮扫码登录 is not in kControls, but the Tab chain must still pass through it in third place.
    const std::vector<std::string> readingOrder = {
        "编辑框帐号",   "按钮1", "按钮扫码登录",   "按钮全部下载",    "按钮停止",
        "编辑框相册ID", "按钮4", "按钮打开文件夹", "按钮更改保存位置"};
    for (const bool backwards : {false, true}) {
        SCOPED_TRACE(backwards ? "Shift+Tab" : "Tab");
        // Each direction starts from the account box, the first name in reading order.
        window->editBox(app::controls::kAccountBox).widget()->setFocus();
        std::vector<std::string> visited;
        // As many presses as names, so the last press wraps the cycle back to where it began.
        for (std::size_t step = 0; step < readingOrder.size(); ++step)
            visited.push_back(backwards ? press(Qt::Key_Backtab, Qt::ShiftModifier)
                                        : press(Qt::Key_Tab));
        // Forward: the names after the first, then the first again. With nine names this is eight
        // steps, then 编辑框帐号.
        std::vector<std::string> expected(readingOrder.begin() + 1, readingOrder.end());
        expected.push_back(readingOrder.front());
        if (backwards) {
            // Backward: rend() - 1 leaves out the first name, giving 按钮更改保存位置 back to 按钮1, then
            // 编辑框帐号 to close the cycle.
            expected.assign(readingOrder.rbegin(), readingOrder.rend() - 1);
            expected.push_back(readingOrder.front());
        }
        EXPECT_EQ(visited, expected);
    }
}

TEST(MainWindowForm, EnterOnAFocusedButtonClicksIt) {
    int opened = 0;
    // The callback edits the services before the window is built. openFolder becomes a counter
    // that reports success.
    apptest::WindowHarness harness([&](app::WindowServices& services) {
        services.openFolder = [&](const std::string&) {
            ++opened;
            return true;
        };
    });
    QApplication::setActiveWindow(harness.window().widget());
    harness.button(app::controls::kOpenFolderButton).widget()->setFocus();
    // Return on a focused push button must click it exactly once, which the counter shows.
    press(Qt::Key_Return);
    EXPECT_EQ(opened, 1);
}

TEST(MainWindowForm, MessageBoxesArePartOfTheWindowWithAnIcon) {
    apptest::WindowHarness harness(
        [](app::WindowServices& services) { services.messageBox = nullptr; });
    QWidget* form = harness.window().widget();
    QWidget* parent = nullptr;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text;
    // A zero timer fires inside the box's modal event loop once it starts. It records the box and
    // accepts it so that click() returns. An ASSERT in it only leaves the lambda.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        parent = box->parentWidget();
        icon = box->icon();
        text = box->text();
        box->accept();
    });
    // An account of spaces only must count as empty and raise the warning box.
    harness.box(app::controls::kAccountBox).setText("  ");
    harness.button(app::controls::kAlbumListButton).click();
    EXPECT_EQ(parent, form);
    EXPECT_NE(icon, QMessageBox::NoIcon);
    EXPECT_EQ(text, QStringLiteral("请先输入要下载的QQ号码。"));
}

}  // namespace
