// The program's start-up sequence and its end: the window's state, exit routine, network
// library, the main window and the event loop.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/gui_message_box.h"
#include "app/gui_window.h"
#include "app/socket_library_guard.h"
#include "app/window_state.h"

namespace app {

struct ProgramOptions {
    // Another run directory than the executable's folder.
    std::optional<std::string> runDirectory;
    NetworkLibrary networkLibrary = NetworkLibrary::system();
    // Unset: the window's own message boxes, parented to it.
    app::gui::MessageBoxFunction messageBox;
    // Called once the window is shown, right before the event loop starts.
    std::function<void(app::gui::Window&, const WindowState&)> started;
};

// Runs the program until its window is closed; 0 then, 1 when the window cannot be loaded.
int runProgram(int& argc, char** argv, ProgramOptions options = {});

// The main window as stored in the program's resources; null with the reason in `error` when
// it cannot be loaded.
std::unique_ptr<app::gui::Window> loadMainWindow(std::string& error);

}  // namespace app
