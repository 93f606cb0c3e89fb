// The built program on a virtual X display of its own, driven from outside: the program as a
// child process, xdotool for the user's typing and clicks, and a stand-in for the window manager
// that pings the window and asks it to close, as a desktop does.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

struct xcb_connection_t;

namespace apptest {

// A child process started here and ended here, by its id.
class ChildProcess {
  public:
    // Output goes to `logFile`; `inheritedFd` stays open in the child.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                 std::optional<int> inheritedFd = std::nullopt,
                 const std::string& logFile = "/dev/null");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // A child found ended is reaped here and forgotten: its id may go to another process.
    bool running();

  private:
    pid_t pid_ = -1;
};

// Runs a shell command and returns its standard output.
std::string commandOutput(const std::string& command);

// Polls `condition` every `interval` until it holds or `limit` has passed.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit,
             std::chrono::milliseconds interval = std::chrono::milliseconds(100));

// A virtual X display of its own; it picks a free display number and reports it on a pipe.
class VirtualDisplay {
  public:
    // `screen`: "WIDTHxHEIGHT".
    explicit VirtualDisplay(const std::string& screen = "800x600");
    bool ready() const { return !name_.empty(); }
    const std::string& name() const { return name_; }  // ":N"

  private:
    std::unique_ptr<ChildProcess> server_;
    std::string name_;
};

// The built program beside the test binaries.
std::string builtExecutable();

// The environment the program gets on the display: the xcb platform, the fake service's
// address, and a runtime folder of its own.
std::vector<std::string> programEnvironment(const std::string& display,
                                            const std::string& connectTo,
                                            const std::string& runtimeFolder);

// A window-relative point.
struct Point {
    int x;
    int y;
};

// xdotool on one display: what a user does with mouse and keyboard.
class Driver {
  public:
    explicit Driver(std::string display) : display_(std::move(display)) {}

    std::string run(const std::string& arguments) const;
    // The first window whose title matches, "" when there is none.
    std::string findWindow(const std::string& title) const;
    void click(const std::string& window, Point at) const;
    void replaceText(const std::string& window, Point at, const std::string& text) const;

  private:
    std::string display_;
};

// Plays the part of the window manager on a display that has none: sends a window the client
// messages a window manager sends (_NET_WM_PING, WM_DELETE_WINDOW) and reads the answers that
// come back on the root window.
class WindowManagerStandIn {
  public:
    explicit WindowManagerStandIn(const std::string& display);
    ~WindowManagerStandIn();
    WindowManagerStandIn(const WindowManagerStandIn&) = delete;
    WindowManagerStandIn& operator=(const WindowManagerStandIn&) = delete;

    bool connected() const { return connection_ != nullptr; }

    // Asks the window whether it is alive; `serial` goes where the time stamp goes and comes
    // back in the answer.
    void ping(std::uint32_t window, std::uint32_t serial);
    // What the close button of the title bar does.
    void requestClose(std::uint32_t window);

    // The serials of the ping answers that arrive within `limit` (returns at the first batch).
    std::vector<std::uint32_t> answers(std::chrono::milliseconds limit);

  private:
    std::uint32_t atom(const char* name);
    void sendProtocolMessage(std::uint32_t window, std::uint32_t protocol, std::uint32_t stamp);

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint32_t wmProtocols_ = 0;
    std::uint32_t ping_ = 0;
    std::uint32_t deleteWindow_ = 0;
};

}  // namespace apptest
