/*
 * Construction places the guard; release() frees the URL list's storage and destroys the guard.
 */
#include "app/window_state.h"

namespace app {

WindowState::WindowState(NetworkLibrary library) {
    socketGuard.emplace(std::move(library));
}

void WindowState::release() {
    TextArray().swap(photoUrlList);
    socketGuard.reset();
}

}  // namespace app
