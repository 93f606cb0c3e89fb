/*
 * Runs a program under a private X display for the tests and drives it. `ChildProcess` spawns a
 * command with extra environment entries placed ahead of the inherited ones, appends its stdout
 * and stderr to a log file, and sends SIGTERM and reaps it on destruction. `VirtualDisplay` starts
 * Xvfb with `-displayfd` and reads the display number back over a pipe; its name stays empty if
 * none arrives. `Driver` runs xdotool against that display with a 20 s time limit.
 * `WindowManagerStandIn` connects by xcb, sends `WM_PROTOCOLS` ping and delete messages, and
 * collects ping answers; if its connection fails, every call does nothing.
 */
#include "tests/app/x_session.h"

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace apptest {
namespace {

// The pointers point into the strings' own buffers, so `strings` must outlive the result. The
// trailing null ends the list, as argv and envp require.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (const std::string& s : strings)
        out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// Lets `unique_ptr` close a `popen` stream with `pclose`, which also waits for the command to
// finish.
struct PipeDeleter {
    void operator()(FILE* pipe) const { ::pclose(pipe); }
};

// A server that hangs before it reports its display counts as one that cannot start.
bool readableWithin(int fd, int milliseconds) {
    // `poll` returns 1 when the descriptor is readable. A timeout (0) or an error (-1) both give
    // false.
    pollfd wanted{fd, POLLIN, 0};
    return ::poll(&wanted, 1, milliseconds) == 1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& extraEnv, std::optional<int> inheritedFd,
                           const std::string& logFile) {
    std::vector<std::string> env = extraEnv;
    for (char** entry = environ; *entry != nullptr; ++entry)
        env.emplace_back(*entry);  // the first definition of a name wins
    std::vector<char*> args = pointers(argv);
    std::vector<char*> envp = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdout is opened onto the log in append mode, and stderr is then duplicated from it, so both
    // streams land in the one file.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // A dup2 onto the same number keeps the descriptor at that number in the child, and under
    // POSIX also clears close-on-exec on it.
    if (inheritedFd)
        posix_spawn_file_actions_adddup2(&actions, *inheritedFd, *inheritedFd);
    // On failure `pid_` is -1, so `running()` reports false and the destructor skips the kill.
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

// Blocks until the child has exited, so no zombie is left behind.
ChildProcess::~ChildProcess() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

bool ChildProcess::running() {
    if (pid_ <= 0)
        return false;
    // WNOHANG returns 0 while the child still runs. Any other result, a reaped exit or an error,
    // clears `pid_` so that pid is never signalled later.
    if (::waitpid(pid_, nullptr, WNOHANG) == 0)
        return true;
    pid_ = -1;
    return false;
}

// Collects the whole output in 256-byte pieces. A failed `popen` also yields "", the same as a
// command that prints nothing.
std::string commandOutput(const std::string& command) {
    std::unique_ptr<FILE, PipeDeleter> pipe(::popen(command.c_str(), "r"));
    if (!pipe)
        return "";
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr)
        out += buffer;
    return out;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit,
             std::chrono::milliseconds interval) {
    // One last check after the deadline counts a condition that came true during the final sleep.
    // With limit 100 ms and interval 30 ms, it checks at about 0, 30, 60 and 90 ms, then once
    // more.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(interval);
    }
    return condition();
}

VirtualDisplay::VirtualDisplay(const std::string& screen) {
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    // Xvfb writes the display number and a newline to `fds[1]`, which the child keeps open through
    // `inheritedFd`.
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                 screen + "x24", "-nolisten", "tcp"},
        std::vector<std::string>{}, fds[1]);
    ::close(fds[1]);
    std::string number;
    char c = 0;
    // Reads one byte at a time, waiting up to 20 s for each. It stops on a newline, a timeout,
    // end-of-file or a child that did not start, so "1\n" gives ":1".
    while (server_->started() && readableWithin(fds[0], 20000) && ::read(fds[0], &c, 1) == 1 &&
           c != '\n')
        number += c;
    ::close(fds[0]);
    if (!number.empty())
        name_ = ":" + number;
}

std::string builtExecutable() {
    // The environment variable wins. Otherwise, a test binary at /b/tests/t resolves to
    // /b/app/qzone-album-downloader.
    if (const char* dir = std::getenv("QZA_TEST_BINARY_DIR"))
        return std::string(dir) + "/app/qzone-album-downloader";
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" /
            "qzone-album-downloader")
        .string();
}

std::vector<std::string> programEnvironment(const std::string& display,
                                            const std::string& connectTo,
                                            const std::string& runtimeFolder) {
    // Meant as `ChildProcess` extra entries, which take precedence over the same names in the
    // inherited environment.
    std::vector<std::string> environment = {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb",
                                            "QZONE_ALBUM_CONNECT_TO=" + connectTo,
                                            "XDG_RUNTIME_DIR=" + runtimeFolder,
                                            // Settings of this run alone (the albums folder).
                                            "XDG_CONFIG_HOME=" + runtimeFolder};
    // Under AddressSanitizer with strict string checks, the X keyboard library that Qt's xcb
    // platform loads is stopped at start-up: it hands strndup a length longer than its
    // NUL-terminated buffer. The program itself keeps every other check.
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
        environment.push_back(std::string("ASAN_OPTIONS=") + asan + ":strict_string_checks=0");
    return environment;
}

std::string Driver::run(const std::string& arguments) const {
    // Bounded: a command that waits for a window state (--sync) must not hang the test.
    return commandOutput("DISPLAY=" + display_ + " timeout 20 xdotool " + arguments +
                         " 2>/dev/null");
}

std::string Driver::findWindow(const std::string& title) const {
    // Only the first matching window ID is returned. The result is "" when nothing matches.
    const std::string out = run("search --name '" + title + "'");
    return out.substr(0, out.find('\n'));
}

void Driver::click(const std::string& window, Point at) const {
    // The coordinates are relative to the given window.
    run("mousemove --window " + window + " " + std::to_string(at.x) + " " + std::to_string(at.y) +
        " click 1");
}

void Driver::replaceText(const std::string& window, Point at, const std::string& text) const {
    // Clicks the field to focus it, clears it with select-all and BackSpace, then types with 20 ms
    // between keys.
    click(window, at);
    run("key --clearmodifiers ctrl+a BackSpace");
    run("type --delay 20 '" + text + "'");
}

WindowManagerStandIn::WindowManagerStandIn(const std::string& display) {
    int screenNumber = 0;
    // `xcb_connect` returns a connection object even on failure, and that object still has to be
    // disconnected.
    xcb_connection_t* connection = xcb_connect(display.c_str(), &screenNumber);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        // `connection_` stays null, which makes `ping`, `requestClose` and `answers` do nothing.
        return;
    }
    connection_ = connection;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // Steps the iterator to the screen number that the display string selected.
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    root_ = screens.data->root;
    // A client answers a ping by sending it back to the root window, for the clients that
    // select structure or substructure events there (the window manager); Qt names
    // StructureNotify and SubstructureRedirect, others SubstructureNotify.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    wmProtocols_ = atom("WM_PROTOCOLS");
    ping_ = atom("_NET_WM_PING");
    deleteWindow_ = atom("WM_DELETE_WINDOW");
    // Sends the event-mask change and the atom requests to the server at once.
    xcb_flush(connection_);
}

WindowManagerStandIn::~WindowManagerStandIn() {
    if (connection_ != nullptr)
        xcb_disconnect(connection_);
}

std::uint32_t WindowManagerStandIn::atom(const char* name) {
    // An `only_if_exists` of 0 creates the atom if needed. The reply is malloc'ed by xcb and must
    // be freed. 0 means the request failed.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    if (reply == nullptr)
        return 0;
    const std::uint32_t value = reply->atom;
    std::free(reply);
    return value;
}

void WindowManagerStandIn::sendProtocolMessage(std::uint32_t window, std::uint32_t protocol,
                                               std::uint32_t stamp) {
    xcb_client_message_event_t message;
    // The whole 32-byte event is sent, so zeroing it keeps unused fields from carrying stack
    // garbage.
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = wmProtocols_;
    message.data.data32[0] = protocol;
    message.data.data32[1] = stamp;
    // The ping message names the target window in its third word. Its answer comes back to the
    // root with the serial still in `data32[1]`.
    message.data.data32[2] = window;
    // No event mask: the message goes to the client that made the window.
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
}

void WindowManagerStandIn::ping(std::uint32_t window, std::uint32_t serial) {
    if (connection_ != nullptr)
        sendProtocolMessage(window, ping_, serial);
}

void WindowManagerStandIn::requestClose(std::uint32_t window) {
    if (connection_ != nullptr)
        sendProtocolMessage(window, deleteWindow_, XCB_CURRENT_TIME);
}

std::vector<std::uint32_t> WindowManagerStandIn::answers(std::chrono::milliseconds limit) {
    std::vector<std::uint32_t> serials;
    if (connection_ == nullptr)
        return serials;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Drains every queued event. The 0x7f mask drops the bit set on events sent by clients, so
        // bounced pings still match `XCB_CLIENT_MESSAGE`.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
                message->type == wmProtocols_ && message->data.data32[0] == ping_)
                serials.push_back(message->data.data32[1]);
            std::free(event);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        // Returns as soon as any answer has arrived, or an empty list once the limit has passed.
        if (!serials.empty() || left.count() <= 0)
            return serials;
        // Sleeps until the connection's descriptor is readable or the remaining time runs out,
        // then drains the queue again.
        readableWithin(xcb_get_file_descriptor(connection_), static_cast<int>(left.count()));
    }
}

}  // namespace apptest
