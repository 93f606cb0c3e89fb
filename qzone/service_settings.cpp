/*
 * Reads a front end's service settings from environment variables, and keeps each default when its
 * variable is unset, empty or malformed.
 */
#include "qzone/service_settings.h"

#include <cstdlib>
#include <string>

namespace qzone {
namespace {

std::optional<std::chrono::milliseconds> milliseconds(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    char* end = nullptr;
    // Only a whole non-negative decimal is taken: "250" gives 250 ms, while "250ms" or "-1" leave
    // the default.
    const long long ms = std::strtoll(value, &end, 10);
    if (*end != '\0' || ms < 0)
        return std::nullopt;
    return std::chrono::milliseconds(ms);
}

}  // namespace

ServiceSettings serviceSettingsFromEnvironment() {
    ServiceSettings settings;
    if (const char* scheme = std::getenv("QZONE_ALBUM_SERVICE_SCHEME");
        scheme != nullptr && std::string(scheme) == "http")
        settings.lists.endpoints.scheme = "http";
    if (auto poll = milliseconds("QZONE_ALBUM_QR_POLL_MS"))
        settings.qrPollInterval = *poll;
    if (auto pace = milliseconds("QZONE_ALBUM_LIST_PACE_MS"))
        settings.lists.pace = *pace;
    if (auto wait = milliseconds("QZONE_ALBUM_PUSH_BACK_MS")) {
        settings.lists.firstPushBackWait = *wait;
        // The push-back total follows the first wait: 1000 gives a total of 20000 ms.
        settings.lists.pushBackTotal = *wait * 20;
    }
    return settings;
}

}  // namespace qzone
