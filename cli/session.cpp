/*
 * Maps a run's tally to an exit status, checking a signal first, then service trouble, then any
 * failure, else 0. It also ties the network library's start and stop to a Session's lifetime.
 */
#include "cli/session.h"

#include <csignal>

#include "http/network_library.h"

namespace cli {

int signalExitStatus(int signal) {
    // SIGINT, number 2, gives 130.
    return signal == SIGPIPE ? kFailedStatus : kSignalStatusBase + signal;
}

int exitStatusOf(const Tally& tally) {
    if (tally.signal != 0)
        return signalExitStatus(tally.signal);
    if (tally.serviceTrouble)
        return kServiceStatus;
    if (tally.failed > 0 || tally.failedAlbums > 0 || !tally.failures.empty() || tally.diskFull)
        return kFailedStatus;
    return 0;
}

// Only a start that returned 0 is stopped later by the destructor.
Session::Session() : networkStarted_(http::startNetworkLibrary() == 0) {}

Session::~Session() {
    if (networkStarted_)
        http::stopNetworkLibrary();
}

}  // namespace cli
