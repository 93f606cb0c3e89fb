// Keeps the user's input away from the program's windows while the window thread is busy with
// work that processes events: key presses, clicks, wheel turns, drags and shortcuts are dropped
// as they arrive, never queued for later, while painting, timers, the window manager's pings and
// close requests are processed as usual.
#pragma once

#include <memory>

namespace app::gui {

class InputBlock {
  public:
    // Starts dropping input; does nothing without a Qt application.
    InputBlock();
    // Input is taken again from here on.
    ~InputBlock();
    InputBlock(const InputBlock&) = delete;
    InputBlock& operator=(const InputBlock&) = delete;

  private:
    class Filter;
    std::unique_ptr<Filter> filter_;
};

}  // namespace app::gui
