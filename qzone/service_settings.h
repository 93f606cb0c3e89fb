// The settings of the login and the current lists as the environment gives them, read once by
// a front end at its start: the live service's values unless a test seam says otherwise.
//   QZONE_ALBUM_SERVICE_SCHEME  "http" to reach a fake without TLS (default https)
//   QZONE_ALBUM_QR_POLL_MS      the QR code's poll interval (default 2000)
//   QZONE_ALBUM_LIST_PACE_MS    the least time between two list requests (default 500)
//   QZONE_ALBUM_PUSH_BACK_MS    the first wait when the service pushes back (default 30000);
//                               the waits double up to twenty times it in all
#pragma once

#include <chrono>

#include "qzone/current_lists.h"

namespace qzone {

struct ServiceSettings {
    CurrentListSettings lists;
    std::chrono::milliseconds qrPollInterval{2000};
};

ServiceSettings serviceSettingsFromEnvironment();

}  // namespace qzone
