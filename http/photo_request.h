// A photo's GET request as the program has always sent it: its agent, where it connects, the
// object it asks for and its header lines. The transfer pool puts it on the wire.
#pragma once

#include <cstdint>

#include "text/types.h"

namespace http {

struct PlainGetRequest {
    Text agent;
    Text host;  // "" when the URL cannot be used (no http or https URL, user-info in it)
    std::int32_t port = 0;
    Text objectName;
    bool secure = false;
    Text headers;
};

// The URL is read by parseUrl (http/url.h): host (lower case), port (the scheme's when none
// is named) and the path and query as written. The lines after Host and User-Agent are
// Referer (`referer`, else the URL itself), Accept, Accept-Language and Content-Type.
PlainGetRequest plainGetRequest(const Text& url, const Text& referer = {});

}  // namespace http
