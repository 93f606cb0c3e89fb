// Ctrl-C, SIGTERM, SIGHUP and SIGPIPE for the command line. The handler does only what is safe
// inside a signal handler: it sets the stop flag, keeps the first signal's number and writes the
// number into a pipe. A watcher thread reads the pipe: a download winds down on its own (the photo
// fetcher honours the stop flag within about a second), while a list request, which cannot be
// interrupted, or a second signal ends the run at once.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace cli {

class SignalWatcher {
  public:
    // Installs the handlers for SIGINT, SIGTERM, SIGHUP and SIGPIPE. `endNow(signal)` runs on the
    // watcher thread when the run cannot wind down by itself; it is expected not to return (it
    // prints what is left to print and ends the process).
    SignalWatcher(std::atomic<bool>& stop, std::function<void(int signal)> endNow);
    // Puts the previous handlers back and ends the watcher thread.
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

    // The first signal received, 0 when none came.
    int firstSignal() const;

    // While one lives, a first signal only sets the stop flag: the code inside stops by itself
    // and the run then ends through its usual path. A signal that came during it keeps the
    // watcher out of the way after it, too. Outside one, a signal ends the run through endNow.
    class StoppableStretch {
      public:
        explicit StoppableStretch(SignalWatcher& watcher);
        ~StoppableStretch();
        StoppableStretch(const StoppableStretch&) = delete;
        StoppableStretch& operator=(const StoppableStretch&) = delete;

      private:
        SignalWatcher& watcher_;
    };

  private:
    void watch();
    void onSignal(int signal);

    std::function<void(int)> endNow_;
    int pipe_[2] = {-1, -1};
    std::mutex mutex_;  // guards what follows; held while endNow_ runs
    int signalsSeen_ = 0;
    bool stoppable_ = false;
    bool windingDown_ = false;
    std::thread thread_;
};

}  // namespace cli
