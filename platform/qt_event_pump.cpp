/*
 * Drives the Qt event dispatcher of the calling thread, taken at construction. processPending runs
 * what is queued without waiting, and waitForEvents blocks until an event arrives or the limit
 * runs out. requestStop sets the stop flag before it wakes the dispatcher, so a blocked wait
 * returns.
 */
#include "platform/qt_event_pump.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace platform {

QtEventPump::QtEventPump() : dispatcher_(QAbstractEventDispatcher::instance()) {}

void QtEventPump::processPending() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtEventPump::waitForEvents(std::chrono::milliseconds limit) {
    if (dispatcher_ == nullptr || limit.count() <= 0)
        return;
    // The timer's own event ends the block when nothing else arrives within the limit.
    QTimer limitTimer;
    limitTimer.setSingleShot(true);
    limitTimer.setTimerType(Qt::PreciseTimer);
    // QTimer takes an int, so limits above INT_MAX milliseconds are clamped to it.
    limitTimer.start(static_cast<int>(
        std::min<std::chrono::milliseconds::rep>(limit.count(), std::numeric_limits<int>::max())));
    dispatcher_->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void QtEventPump::requestStop() {
    stopRequested_ = true;
    wakeUp();
}

void QtEventPump::wakeUp() {
    if (dispatcher_ != nullptr)
        dispatcher_->wakeUp();
}

}  // namespace platform
