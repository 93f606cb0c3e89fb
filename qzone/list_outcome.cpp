/*
 * Turns each list status into the English line that logs and the command line show; the ok status
 * reads simply "ok".
 */
#include "qzone/list_outcome.h"

namespace qzone {

std::string describeListStatus(ListStatus status) {
    switch (status) {
        case ListStatus::ok:
            return "ok";
        case ListStatus::empty:
            return "the service answered with an empty list";
        case ListStatus::timedOut:
            return "the album service did not answer in time";
        case ListStatus::unreachable:
            return "the album service could not be reached";
        case ListStatus::refused:
            return "the album service answered with an error status";
    }
    // Reached only by a value outside the five enumerators, such as one cast from an integer.
    return "unknown";
}

}  // namespace qzone
