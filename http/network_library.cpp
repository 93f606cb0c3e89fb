#include "http/network_library.h"

#include <curl/curl.h>

namespace http {

int startNetworkLibrary() {
    return static_cast<int>(curl_global_init(CURL_GLOBAL_DEFAULT));
}

void stopNetworkLibrary() {
    curl_global_cleanup();
}

}  // namespace http
