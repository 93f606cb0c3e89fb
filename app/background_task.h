// Work of the window done on a thread of its own, so that the window thread never waits for the
// network or the disk: one task at a time; what the task reports reaches the window thread
// queued, in the order it was posted, through the window's event loop. A stop asked for from
// the window thread ends the task's list requests at once and its downloads within about a
// second; the task's thread is always joined, never left behind.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/event_pump.h"

class QObject;

namespace app {

// The pump the task's requests are given: nothing to dispatch on the task's thread, but a stop
// asked for by the window ends their waits at once.
class TaskPump final : public platform::EventPump {
  public:
    explicit TaskPump(const std::atomic<bool>& stop) : stop_(stop) {}

    void processPending() override {}
    void waitForEvents(std::chrono::milliseconds limit) override;
    void wakeUp() override;
    bool stopRequested() const override { return stop_.load(); }

  private:
    const std::atomic<bool>& stop_;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool wakeUpPending_ = false;  // a wake-up that came before the wait is not lost
};

class BackgroundTask {
  public:
    // Reports go to the thread of `context` (the window thread); once `context` is gone they
    // are dropped.
    explicit BackgroundTask(QObject* context);
    // Asks the task to stop and waits for its thread.
    ~BackgroundTask();
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // Runs `work` on a new thread; `done` then runs on the window thread after every report
    // the work posted. False, and nothing started, while another task runs.
    bool start(std::function<void()> work, std::function<void()> done);
    bool running() const { return running_; }

    // Asks the running task to end soon.
    void stop();
    // Asks it to end and waits for its thread (its last reports still come, queued).
    void finish() {
        stop();
        join();
    }
    const std::atomic<bool>& stopFlag() const { return stop_; }
    bool stopRequested() const { return stop_.load(); }
    platform::EventPump& pump() { return *pump_; }

    // From the task's thread: runs `call` on the window thread, after the calls posted before.
    void post(std::function<void()> call) const;

  private:
    void join();

    QObject* context_;
    std::atomic<bool> stop_{false};
    std::unique_ptr<TaskPump> pump_;
    std::thread thread_;
    bool running_ = false;
};

}  // namespace app
