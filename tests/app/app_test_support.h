// What the window tests share: a temporary run directory, a message-box recorder, typing into
// a box as the user does, and the main window loaded and shown with its handlers bound to both.
#pragma once

#include <QEvent>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/gui_message_box.h"
#include "app/gui_window.h"
#include "app/main_window.h"
#include "app/window_state.h"
#include "tests/fixtures/files.h"
#include "tests/fixtures/message_recorder.h"

class QWidget;

namespace apptest {

using fixtures::Message;
using fixtures::MessageRecorder;
using fixtures::TemporaryDirectory;

// Counts the paint events a widget receives; installed on every child, those of the children.
class PaintCounter : public QObject {
  public:
    int paints = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Key presses as the user types them, one edit per character.
void typeInto(QWidget* box, const QString& text);

using fixtures::fileExists;
using fixtures::folderEntries;
using fixtures::readFile;

// The main window, shown (on the offscreen platform), with its created event run and its
// handlers bound to a temporary run directory, a message recorder and a state of its own (an
// empty photo URL list and a download counter of 0).
class WindowHarness {
  public:
    // `adjust` may replace the services the handlers get (the folder dialog, the opener, ...).
    explicit WindowHarness(const std::function<void(app::WindowServices&)>& adjust = {});
    ~WindowHarness();

    app::gui::Window& window() { return *window_; }
    app::gui::EditBox& box(const char* name) { return window_->editBox(name); }
    app::gui::Button& button(const char* name) { return window_->button(name); }
    const std::string& runDirectory() const { return runDirectory_.path(); }
    app::WindowState& state() { return state_; }
    MessageRecorder& recorder() { return recorder_; }
    const std::vector<Message>& messages() const { return recorder_.messages(); }
    app::MainWindow& handlers() { return *handlers_; }

    // Handles the window's events until no request, wait or download is going on (the work
    // runs on a thread of its own and reports queued); false when `limit` passed first.
    bool settle(std::chrono::milliseconds limit = std::chrono::seconds(60));
    // A click on a button, then settle().
    bool clickAndSettle(const char* button);

  private:
    TemporaryDirectory runDirectory_;
    MessageRecorder recorder_;
    app::WindowState state_;
    std::unique_ptr<app::gui::Window> window_;
    std::unique_ptr<app::MainWindow> handlers_;
};

// The main window alone, without the program's handlers: as loaded, or shown.
std::unique_ptr<app::gui::Window> loadWindow();
std::unique_ptr<app::gui::Window> loadShownWindow();

}  // namespace apptest
