#include "cli/program.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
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
#include "http/connection_share.h"
#include "http/network_settings.h"
#include "qzone/service_settings.h"
#include "qzone/stored_login.h"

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
                tally.notFetched = tally.planned - std::min(tally.planned, tally.settled());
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

// The settings every request of the run takes: the environment's, with the command line's
// --timeout (connecting, a transfer's silence, and the whole route lookup) and --proxy over
// them. The command line's requests go through the proxy the usual environment names
// (http_proxy, https_proxy, all_proxy, no_proxy), or the one --proxy gives ("" for none).
http::NetworkSettings networkSettingsFor(const Options& options) {
    http::NetworkSettings network = http::settingsFromEnvironment(true);
    if (options.timeoutSeconds) {
        const std::chrono::milliseconds limit(
            static_cast<long long>(std::llround(*options.timeoutSeconds * 1000)));
        network.connectTimeout = limit;
        network.idleTimeout = limit;
        network.routeTimeLimit = limit;
    }
    if (options.proxy && options.proxy->empty()) {
        network.proxy.use = http::ProxySettings::Use::none;
    } else if (options.proxy) {
        network.proxy.use = http::ProxySettings::Use::given;
        network.proxy.given = *options.proxy;
    }
    // The run's single requests (the route, the lists) reuse one kept connection where they can.
    network.connections = std::make_shared<http::ConnectionShare>();
    return network;
}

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

}  // namespace

int run(int argc, char** argv) {
    // First, so that the network library stops after everything that used it (the settings'
    // kept connections among them) is gone.
    Session session;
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
    options.network = networkSettingsFor(options);
    options.service = qzone::serviceSettingsFromEnvironment();
    options.loginFile = qzone::defaultLoginPath();
    const char* noColour = std::getenv("NO_COLOR");
    options.noColour = noColour != nullptr && *noColour != '\0';
    if (options.command == Command::login || options.command == Command::logout)
        return runLoginCommand(options);
    const std::unique_ptr<Reporter> reporter = makeReporter(
        reporterSettingsFor(options.json, options.quiet, options.verbose, stdout, stderr), stdout,
        stderr);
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
