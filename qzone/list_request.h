// The one way the album and photo lists are fetched: a fresh client that neither follows
// redirects nor handles cookies, a GET of the URL, and the reply body as text.
#pragma once

#include "text/types.h"

namespace qzone {

struct ListReply {
    bool received = false;  // false: the request could not be made or failed on the way
    Text body;              // the reply body up to its first zero byte; "" when none
};

ListReply requestList(const Text& url);

// The reply body; "" when the request fails.
Text fetchListReply(const Text& url);

}  // namespace qzone
