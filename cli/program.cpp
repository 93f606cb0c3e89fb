#include "cli/program.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <unistd.h>

#include "cli/commands.h"
#include "cli/login_command.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/session.h"
#include "cli/signals.h"

namespace cli {
namespace {

// Results that did not reach standard output (a full disk, a closed pipe) make the run fail:
// flushed and checked at the end, reported in one line.
int withOutputChecked(int status) {
    const bool flushed = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    int error = outputWriteError();
    if (flushed && error == 0)
        return status;
    if (error == 0)
        error = errno != 0 ? errno : EIO;
    std::fprintf(stderr, "qzone-album: cannot write to standard output: %s\n",
                 std::strerror(error));
    std::fflush(stderr);
    return status == 0 ? kFailedStatus : status;
}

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
            if (signal != 0)
                reporter_.interrupted();
            reporter_.summary(tally);
            status_ = withOutputChecked(exitStatusOf(tally));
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
    SignalWatcher signals(session.stopFlag(), [&](int signal) {
        reporter.interrupted();
        if (signal == SIGPIPE)
            _exit(withOutputChecked(kFailedStatus));
        _exit(signalExitStatus(signal));
    });
    return withOutputChecked(listAlbums(options, reporter));
}

// Help and version: a text for standard output that must arrive whole (`--help > /dev/full`
// fails).
int printed(const std::string& text, int status) {
    std::fputs(text.c_str(), stdout);
    return withOutputChecked(status);
}

// The proxy every request of the run takes, for the network layer: the environment's, none,
// or the one given.
void chooseProxy(const Options& options) {
    const char* choice = !options.proxy ? "environment" : options.proxy->c_str();
    setenv("QZONE_ALBUM_PROXY", choice, 1);
}

}  // namespace

int run(int argc, char** argv) {
    if (isLoginCommand(argc, argv))
        return runLoginCommand(argc, argv);
    const ParsedArguments parsed = parseArguments(argc, argv);
    if (!parsed.options) {
        std::fputs(parsed.error.c_str(), stderr);
        return parsed.output.empty() ? parsed.exitStatus
                                     : printed(parsed.output, parsed.exitStatus);
    }
    Options options = *parsed.options;
    if (std::optional<std::string> problem = readAlbumIdFile(options)) {
        std::fprintf(stderr, "qzone-album: %s\n", problem->c_str());
        return kUsageStatus;
    }
    // Every request of the run takes these limits: the photo engine from its options, the list
    // requests from the process-wide settings, set here before any request is made.
    if (options.timeoutSeconds) {
        const std::string ms =
            std::to_string(static_cast<long long>(std::llround(*options.timeoutSeconds * 1000)));
        setenv("QZONE_ALBUM_CONNECT_TIMEOUT_MS", ms.c_str(), 1);
        setenv("QZONE_ALBUM_IDLE_TIMEOUT_MS", ms.c_str(), 1);
    }
    // The command line's requests go through the proxy the usual environment names
    // (http_proxy, https_proxy, all_proxy, no_proxy), or the one --proxy gives ("" for none).
    chooseProxy(options);
    const std::unique_ptr<Reporter> reporter = makeReporter(
        reporterSettingsFor(options.json, options.quiet, options.verbose, stdout, stderr), stdout,
        stderr);
    Session session;
    session.update([&](Tally& tally) { tally.dryRun = options.dryRun; });
    if (!session.networkStarted()) {
        reporter->error("no connection: the network library could not be started");
        return kServiceStatus;
    }
    if (options.command == Command::list)
        return runList(options, session, *reporter);
    return runDownload(options, session, *reporter);
}

}  // namespace cli
