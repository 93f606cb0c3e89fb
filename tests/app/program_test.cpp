// Start-up and exit: the order of the steps, the exit routine that runs once, and the rule that
// the network library is stopped only after it started.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/control_names.h"
#include "app/gui_message_box.h"
#include "app/gui_runtime.h"
#include "app/program.h"
#include "app/socket_library_guard.h"
#include "app/window_state.h"
#include "platform/files.h"
#include "tests/app/app_test_support.h"
#include "text/codepage.h"
#include "text/gbk_literal.h"

namespace {

// The run time changes the current directory; every test here puts it back.
class ProgramTest : public ::testing::Test {
  protected:
    // original_ is set by its initializer before the test body runs, so it captures the directory
    // the test started in before any Runtime changes it.
    ~ProgramTest() override { std::filesystem::current_path(original_); }

  private:
    std::filesystem::path original_ = std::filesystem::current_path();
};

// A network library that writes what happens to it into a shared log.
app::NetworkLibrary loggingLibrary(std::vector<std::string>& log, int startResult) {
    // Start logs and returns the given result; stop only logs. The log is captured by reference,
    // so it must outlive the returned library.
    return {[&log, startResult] {
                log.push_back("start");
                return startResult;
            },
            [&log] { log.push_back("stop"); }};
}

TEST(SocketLibraryGuard, StopsOnlyAfterAStartThatSucceeded) {
    struct Case {
        const char* label;
        int startResult;
        int initialiseCalls;
        std::vector<std::string> log;
    };
    // A nonzero start result means a failed start, which must leave no stop. A second initialise
    // must not start again, so the log still shows one start and one stop.
    const Case cases[] = {
        {"started", 0, 1, {"start", "stop"}},
        {"start failed", 10093, 1, {"start"}},
        {"never initialised", 0, 0, {}},
        {"initialised twice", 0, 2, {"start", "stop"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> log;
        {
            // The inner scope makes the guard's destructor, which writes any stop, run before the
            // log is compared.
            app::SocketLibraryGuard guard(loggingLibrary(log, c.startResult));
            // Before any initialise the result reads 0.
            EXPECT_EQ(guard.startupResult, 0);
            for (int i = 0; i < c.initialiseCalls; ++i)
                guard.initialise();
            // The result is the start's return only when initialise ran at least once.
            EXPECT_EQ(guard.startupResult, c.initialiseCalls > 0 ? c.startResult : 0);
        }
        EXPECT_EQ(log, c.log);
    }
}

TEST(WindowState, ReleaseEmptiesTheListAndStopsTheLibraryOnce) {
    std::vector<std::string> log;
    app::WindowState state(loggingLibrary(log, 0));
    EXPECT_TRUE(state.photoUrlList.empty());
    EXPECT_EQ(state.downloadCounter, 0);
    // socketGuard is optional; the library only starts once initialise is called through it.
    state.socketGuard->initialise();
    state.photoUrlList = {"http://a/1.jpg", "http://a/2.jpg"};
    // Release must empty the list and free its storage, shown by capacity 0, and drop the guard,
    // which stops the library.
    state.release();
    EXPECT_TRUE(state.photoUrlList.empty());
    EXPECT_EQ(state.photoUrlList.capacity(), 0u);
    EXPECT_FALSE(state.socketGuard.has_value());
    // A second release finds no guard, so the log still holds a single stop.
    state.release();
    EXPECT_EQ(log, (std::vector<std::string>{"start", "stop"}));
}

TEST_F(ProgramTest, RuntimeCallsTheExitRoutineExactlyOnce) {
    apptest::TemporaryDirectory folder;
    int argc = 1;
    char name[] = "app_tests";
    // argv ends with a null entry, as a real command line does.
    char* argv[] = {name, nullptr};
    int calls = 0;
    {
        app::gui::Runtime runtime(argc, argv, folder.path());
        runtime.registerExitRoutine([&] { ++calls; });
        runtime.endProgram();
        // The repeated endProgram must not run the registered routine a second time.
        runtime.endProgram();
        EXPECT_EQ(calls, 1);
    }
    EXPECT_EQ(calls, 1) << "ending the run time does not call it again";
}

TEST_F(ProgramTest, RuntimeFixesTheRunDirectoryAndMakesItCurrent) {
    apptest::TemporaryDirectory folder;
    const std::string chinese = folder.path() + "/下载工具";
    std::filesystem::create_directory(chinese);
    int argc = 1;
    char name[] = "app_tests";
    char* argv[] = {name, nullptr};
    {
        app::gui::Runtime runtime(argc, argv, chinese + "/");
        // The trailing separator passed in is dropped from the stored path.
        EXPECT_EQ(runtime.runDirectoryPath(), chinese) << "no trailing separator";
        // The text form is the path converted from UTF-8 to GBK.
        EXPECT_EQ(runtime.runDirectoryText(), text::utf8ToGbk(chinese));
        EXPECT_EQ(std::filesystem::current_path(), chinese);
    }
    {
        // A name GBK cannot hold: the text shows '?', the file system keeps the real bytes.
        const std::string other = folder.path() + "/café😀";
        std::filesystem::create_directory(other);
        app::gui::Runtime runtime(argc, argv, other);
        EXPECT_EQ(runtime.runDirectoryPath(), other);
        // The path keeps its UTF-8 bytes, while its text form turns the emoji, which GBK lacks,
        // into a single '?'.
        EXPECT_EQ(runtime.runDirectoryText(), text::utf8ToGbk(folder.path()) + "/caf\xA8\xA6?");
    }
    {
        // Without a directory argument the runtime uses the executable's directory.
        app::gui::Runtime runtime(argc, argv);
        EXPECT_EQ(runtime.runDirectoryPath(), platform::executableDirectory());
    }
}

TEST_F(ProgramTest, MessageBoxButtonsReadInChinese) {
    apptest::TemporaryDirectory folder;
    int argc = 1;
    char name[] = "app_tests";
    char* argv[] = {name, nullptr};
    app::gui::Runtime runtime(argc, argv, folder.path());
    QString okText;
    // Runs inside the box's own event loop: reads its button and dismisses it.
    QTimer::singleShot(0, [&okText] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            // Only a visible message box counts; other top-level widgets are passed over.
            if (box == nullptr || !box->isVisible())
                continue;
            okText = box->button(QMessageBox::Ok)->text();
            box->accept();
        }
    });
    app::gui::showMessageBox("text", "title");
    EXPECT_EQ(okText, QStringLiteral("确定"));
}

struct StartupCase {
    const char* label;
    int startResult;
    std::vector<std::string> log;
};

TEST_F(ProgramTest, StartsShowsRunsTheLoopAndReleasesOnceAtExit) {
    const StartupCase cases[] = {
        {"library started", 0, {"start", "shown", "closing", "stop"}},
        {"library failed to start", 10093, {"start", "shown", "closing"}},
    };
    for (const StartupCase& c : cases) {
        SCOPED_TRACE(c.label);
        apptest::TemporaryDirectory folder;
        std::vector<std::string> log;
        apptest::MessageRecorder recorder;
        bool fetchLocked = false;
        std::int32_t startupResult = -1;
        app::ProgramOptions options;
        options.runDirectory = folder.path();
        options.networkLibrary = loggingLibrary(log, c.startResult);
        options.messageBox = recorder.function();
        // Runs once the window is shown. It records whether fetching is locked and reads the
        // guard's start result while the state is live.
        options.started = [&](app::gui::Window& window, const app::WindowState& state) {
            log.push_back("shown");
            fetchLocked = !window.button(app::controls::kFetchPhotosButton).isEnabled();
            startupResult = state.socketGuard->startupResult;
            EXPECT_TRUE(window.widget()->isVisible());
            // Closing the last window ends the event loop.
            QTimer::singleShot(0, [&log, &window] {
                log.push_back("closing");
                window.close();
            });
        };
        int argc = 1;
        char name[] = "app_tests";
        char* argv[] = {name, nullptr};
        EXPECT_EQ(app::runProgram(argc, argv, std::move(options)), 0);
        EXPECT_EQ(log, c.log);
        EXPECT_TRUE(fetchLocked);
        EXPECT_EQ(startupResult, c.startResult);
        // A normal start must not show any message.
        EXPECT_TRUE(recorder.messages().empty());
    }
}

}  // namespace
