// The process-wide cookie store of the HTTP layer, standing for the system's: one libcurl share
// that every thread's requests use, and the setCookie() entry that stores one cookie in it as a
// response from a URL would have set it.
#pragma once

#include <curl/curl.h>

namespace platform::inet {

// The share to hand to a request that uses the store (CURLOPT_SHARE); null when libcurl could
// not make one.
CURLSH* cookieShare();

}  // namespace platform::inet
