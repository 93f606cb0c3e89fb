/*
 * Provides the helpers the window tests share: typing key by key, loading the main window, and
 * WindowHarness. WindowHarness binds the program's handlers to a temporary run directory and a
 * message recorder, then drives the Qt event loop until the handlers report they are idle. Tests
 * call settle or clickAndSettle after any action whose work runs off the window's thread, because
 * the results only arrive as posted events.
 */
#include "tests/app/app_test_support.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "app/program.h"
#include "text/codepage.h"

namespace apptest {

// Sends a press and a release per character directly rather than posting them, so each edit has
// happened when sendEvent returns.
void typeInto(QWidget* box, const QString& text) {
    for (QChar character : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(character));
        QCoreApplication::sendEvent(box, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(character));
        QCoreApplication::sendEvent(box, &release);
    }
}

// Turns the loader's error text into an exception, so a test fails with the reason.
std::unique_ptr<app::gui::Window> loadWindow() {
    std::string error;
    std::unique_ptr<app::gui::Window> window = app::loadMainWindow(error);
    if (!window)
        throw std::runtime_error("cannot load the main window: " + error);
    return window;
}

std::unique_ptr<app::gui::Window> loadShownWindow() {
    std::unique_ptr<app::gui::Window> window = loadWindow();
    window->show();
    return window;
}

// In the program's order: handlers bound, created event, then shown.
WindowHarness::WindowHarness(const std::function<void(app::WindowServices&)>& adjust)
    : window_(loadWindow()) {
    app::WindowServices services;
    services.runDirectoryPath = platform::Path(runDirectory());
    services.runDirectory = text::utf8ToGbk(runDirectory());
    services.messageBox = recorder_.function();
    // A login stored on this machine never turns a test onto the logged-in lists.
    services.loginPath = runDirectory() + "/login.json";
    // No test opens a real dialog or the desktop's file manager.
    services.openFolder = [](const std::string&) { return true; };
    services.chooseFolder = [](const std::string&) { return std::optional<std::string>(); };
    if (adjust)
        adjust(services);
    // The handlers are built only after adjust has run, so its replacement services are the ones
    // bound; created() runs before show, as in the program.
    handlers_ = std::make_unique<app::MainWindow>(*window_, state_, std::move(services));
    handlers_->created();
    window_->show();
}

WindowHarness::~WindowHarness() = default;

bool WindowHarness::settle(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Posted events are delivered first so the worker's queued reports arrive, then everything
        // else pending is handled.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        if (!handlers_->busy())
            break;
        // Checked after busy(), so a run that finishes just at the limit still counts as settled.
        if (std::chrono::steady_clock::now() > end)
            return false;
        // The short sleep keeps the loop from spinning while the worker thread is still running.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // What the last report queued behind it.
    QCoreApplication::processEvents();
    return true;
}

bool WindowHarness::clickAndSettle(const char* name) {
    window_->button(name).click();
    return settle();
}

}  // namespace apptest
