// What the window front end keeps for the whole run: the photo URL list, the download counter
// and the network-library guard. The program makes one, the main window works on it, and the
// download core reaches the list and the counter only through its seam, on the window thread.
#pragma once

#include <cstdint>
#include <optional>

#include "app/socket_library_guard.h"
#include "text/types.h"

namespace app {

class WindowState {
  public:
    // An empty list, a counter of 0 and a guard that has not started anything yet.
    explicit WindowState(NetworkLibrary library = NetworkLibrary::system());
    WindowState(const WindowState&) = delete;
    WindowState& operator=(const WindowState&) = delete;

    // The exit routine: releases the URL list, then the guard (which stops the network library
    // when its start succeeded). A second call does nothing more.
    void release();

    // The photo URLs of the current album, in list order; replaced whole, never edited in place.
    TextArray photoUrlList;
    // Photos attempted since the program started, across albums; never reset.
    std::int32_t downloadCounter = 0;
    // Present until release().
    std::optional<SocketLibraryGuard> socketGuard;
};

}  // namespace app
