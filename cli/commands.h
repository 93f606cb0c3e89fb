// The command line's two commands on the core: list an account's albums, and download albums
// into DIR/ALBUM_ID/1.jpg, 2.jpg, ... with the photo fetcher, resuming by default.
#pragma once

#include "cli/options.h"
#include "cli/progress.h"
#include "cli/session.h"
#include "cli/signals.h"

namespace cli {

// Prints the account's albums: 0, or kServiceStatus when the list cannot be had or holds none.
int listAlbums(const Options& options, Reporter& reporter);

// Downloads the albums the options name, adding every photo and failure to the session's tally;
// the exit status then follows from the tally. Returns kUsageStatus, before anything is asked
// of the service, when a typed album ID is unsafe; 0 otherwise.
int downloadAlbums(const Options& options, Session& session, Reporter& reporter,
                   SignalWatcher& signals);

}  // namespace cli
