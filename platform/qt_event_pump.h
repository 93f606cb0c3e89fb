// The event pump of a thread that runs Qt's event dispatcher (the window thread).
#pragma once

#include <atomic>

#include "platform/event_pump.h"

class QAbstractEventDispatcher;

namespace platform {

class QtEventPump final : public EventPump {
  public:
    // Pumps the events of the calling thread, which must have a Qt event dispatcher.
    QtEventPump();

    void processPending() override;
    void waitForEvents(std::chrono::milliseconds limit) override;
    void wakeUp() override;
    bool stopRequested() const override { return stopRequested_; }

    // From now on every wait served by this pump gives up; a wait in progress ends soon.
    void requestStop();

  private:
    QAbstractEventDispatcher* dispatcher_;
    std::atomic<bool> stopRequested_{false};
};

}  // namespace platform
