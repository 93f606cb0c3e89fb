#include "cli/signals.h"

#include <cerrno>
#include <csignal>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace cli {
namespace {

// What the handler reaches: globals set before the handlers are installed. Lock-free atomics
// are safe to use inside a signal handler.
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
std::atomic<bool>* handlerStop = nullptr;
std::atomic<int> handlerFirstSignal{0};
int handlerPipe = -1;

// Each ends a run the same way. SIGPIPE comes when the reader of standard output went away
// (`| head -2`): caught rather than left to kill the process, so that the run still removes its
// temporary files and writes its summary on standard error.
constexpr int kWatchedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int kWatchedCount = static_cast<int>(std::size(kWatchedSignals));
struct sigaction previousActions[kWatchedCount];

extern "C" void onWatchedSignal(int signal) {
    const int savedErrno = errno;
    if (handlerStop != nullptr)
        handlerStop->store(true);
    int none = 0;
    handlerFirstSignal.compare_exchange_strong(none, signal);
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds enough to wake the watcher.
    [[maybe_unused]] const ssize_t written = write(handlerPipe, &number, 1);
    errno = savedErrno;
}

void makePipe(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot create the signal pipe");
    // The handler must never block on it.
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
}

}  // namespace

SignalWatcher::SignalWatcher(std::atomic<bool>& stop, std::function<void(int)> endNow)
    : endNow_(std::move(endNow)) {
    makePipe(pipe_);
    handlerStop = &stop;
    handlerFirstSignal.store(0);
    handlerPipe = pipe_[1];
    thread_ = std::thread([this] { watch(); });
    struct sigaction action {};
    action.sa_handler = onWatchedSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < kWatchedCount; ++i)
        sigaction(kWatchedSignals[i], &action, &previousActions[i]);
}

SignalWatcher::~SignalWatcher() {
    for (int i = 0; i < kWatchedCount; ++i)
        sigaction(kWatchedSignals[i], &previousActions[i], nullptr);
    const unsigned char quit = 0;
    [[maybe_unused]] const ssize_t written = write(pipe_[1], &quit, 1);
    thread_.join();
    handlerStop = nullptr;
    handlerPipe = -1;
    close(pipe_[0]);
    close(pipe_[1]);
}

int SignalWatcher::firstSignal() const {
    return handlerFirstSignal.load();
}

void SignalWatcher::watch() {
    for (;;) {
        unsigned char number = 0;
        const ssize_t got = read(pipe_[0], &number, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != 1 || number == 0)
            return;
        onSignal(number);
    }
}

void SignalWatcher::onSignal(int signal) {
    std::lock_guard lock(mutex_);
    // Every write to a closed standard output raises SIGPIPE again: only a signal the user
    // sends may cut a winding-down run short.
    if (signal == SIGPIPE && signalsSeen_ > 0)
        return;
    if (++signalsSeen_ == 1 && (stoppable_ || windingDown_))
        return;
    endNow_(firstSignal());
}

SignalWatcher::StoppableStretch::StoppableStretch(SignalWatcher& watcher) : watcher_(watcher) {
    std::lock_guard lock(watcher_.mutex_);
    watcher_.stoppable_ = true;
}

SignalWatcher::StoppableStretch::~StoppableStretch() {
    std::lock_guard lock(watcher_.mutex_);
    watcher_.stoppable_ = false;
    if (watcher_.firstSignal() != 0)
        watcher_.windingDown_ = true;
}

}  // namespace cli
