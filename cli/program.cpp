#include "cli/program.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include <unistd.h>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/session.h"
#include "cli/signals.h"

namespace cli {
namespace {

// The summary of a download, printed once: by the run at its end, or by the signal watcher
// when a signal ends the run at once; whichever comes first.
class Summary {
  public:
    Summary(Session& session, Reporter& reporter) : session_(session), reporter_(reporter) {}

    // Prints it (the first time) and returns the exit status.
    int print(int signal) {
        std::lock_guard lock(mutex_);
        if (!printed_) {
            session_.update([&](Tally& tally) {
                tally.signal = signal;
                // Whatever way the run ended, what was planned and not settled was not fetched.
                tally.notFetched =
                    tally.planned -
                    std::min(tally.planned, tally.saved + tally.skipped + tally.failed);
            });
            const Tally tally = session_.snapshot();
            reporter_.summary(tally);
            status_ = exitStatusOf(tally);
            printed_ = true;
        }
        return status_;
    }

  private:
    Session& session_;
    Reporter& reporter_;
    std::mutex mutex_;
    bool printed_ = false;
    int status_ = 0;
};

int runDownload(const Options& options, Session& session, Reporter& reporter) {
    Summary summary(session, reporter);
    SignalWatcher signals(session.stopFlag(), [&](int signal) { _exit(summary.print(signal)); });
    if (const int refused = downloadAlbums(options, session, reporter, signals))
        return refused;
    return summary.print(signals.firstSignal());
}

int runList(const Options& options, Session& session, Reporter& reporter) {
    // Nothing is written to disk and nothing is left to print: a signal ends the run at once.
    SignalWatcher signals(session.stopFlag(),
                          [](int signal) { _exit(kSignalStatusBase + signal); });
    return listAlbums(options, reporter);
}

}  // namespace

int run(int argc, char** argv) {
    const ParsedArguments parsed = parseArguments(argc, argv);
    if (!parsed.options) {
        std::fputs(parsed.output.c_str(), stdout);
        std::fputs(parsed.error.c_str(), stderr);
        return parsed.exitStatus;
    }
    const Options& options = *parsed.options;
    const std::unique_ptr<Reporter> reporter =
        makeReporter(outputStyleFor(options.json, stdout), stdout, stderr);
    Session session;
    if (!session.networkStarted()) {
        reporter->error("no connection: the network library could not be started");
        return kServiceStatus;
    }
    if (options.command == Command::list)
        return runList(options, session, *reporter);
    return runDownload(options, session, *reporter);
}

}  // namespace cli
