#include "app/background_task.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

namespace app {

void TaskPump::waitForEvents(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    woken_.wait_for(lock, limit, [this] { return wakeUpPending_ || stop_.load(); });
    wakeUpPending_ = false;
}

void TaskPump::wakeUp() {
    {
        std::lock_guard lock(mutex_);
        wakeUpPending_ = true;
    }
    woken_.notify_all();
}

BackgroundTask::BackgroundTask(QObject* context)
    : context_(context), pump_(std::make_unique<TaskPump>(stop_)) {}

BackgroundTask::~BackgroundTask() {
    stop();
    join();
}

bool BackgroundTask::start(std::function<void()> work, std::function<void()> done) {
    if (running_)
        return false;
    join();  // a thread whose work has ended but whose end has not been handled yet
    stop_ = false;
    running_ = true;
    thread_ = std::thread([this, work = std::move(work), done = std::move(done)]() mutable {
        work();
        post([this, done = std::move(done)] {
            join();
            running_ = false;
            if (done)
                done();
        });
    });
    return true;
}

void BackgroundTask::stop() {
    stop_ = true;
    pump_->wakeUp();
}

void BackgroundTask::post(std::function<void()> call) const {
    // Queued: the call runs when the window thread next handles its events, never nested in
    // what it is doing now. A context that is gone takes its queued calls with it.
    QMetaObject::invokeMethod(context_, std::move(call), Qt::QueuedConnection);
}

void BackgroundTask::join() {
    if (thread_.joinable())
        thread_.join();
}

}  // namespace app
