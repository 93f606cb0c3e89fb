// What became of a list request (album list, photo list), so that each front end can tell the
// user why a list is empty: nobody answered, the service refused, or it answered with nothing.
#pragma once

#include <string>

namespace qzone {

enum class ListStatus {
    ok,           // the service answered with at least one entry
    empty,        // the service answered, with no entry
    timedOut,     // the storage-route lookup ran out of time
    unreachable,  // no connection, a failed request, or no album-list host named
    refused,      // the service answered the album list with an HTTP error status (no list)
};

// One English line for logs and the command line, e.g. "the album service could not be reached".
std::string describeListStatus(ListStatus status);

}  // namespace qzone
