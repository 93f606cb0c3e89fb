// The window thread's event processing as the core sees it: a front end with a window passes
// its pump into the waits that must keep the window alive; one without (the command line)
// passes nothing, and the waits then simply block.
#pragma once

#include <chrono>

namespace platform {

class EventPump {
  public:
    virtual ~EventPump() = default;

    // Dispatches every pending event of the calling thread to its handler, then returns.
    virtual void processPending() = 0;

    // Blocks until events arrive (dispatching them), wakeUp() is called or `limit` passes.
    // Handlers may run nested inside it.
    virtual void waitForEvents(std::chrono::milliseconds limit) = 0;

    // Ends a waitForEvents() in progress soon. Safe to call from any thread.
    virtual void wakeUp() = 0;

    // True once the front end wants the waits it serves to give up (its window is closing):
    // a wait that sees it ends as if its time had run out.
    virtual bool stopRequested() const { return false; }
};

}  // namespace platform
