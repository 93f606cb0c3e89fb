// How the command line tells the user what happens. Standard output carries results only: the
// album list, one plain line per photo in a pipe or a file (no control characters), the lines
// that stay on a terminal, or one JSON object per event (json_events.h). The live line, redrawn
// in place, goes to standard error when that is a terminal. Every method may be called from any
// thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cli/session.h"
#include "platform/network_failure.h"

namespace cli {

struct AlbumStart {
    std::string id;      // UTF-8
    std::string name;    // UTF-8; "" when not known (album IDs typed on the command line)
    std::string folder;  // as the file system names it
    std::size_t photos = 0;
};

struct PhotoSettled {
    std::string album;
    std::size_t number = 0;  // from 1: the file's number
    std::string file;
    bool saved = false;
    bool skipped = false;
    std::uint64_t bytes = 0;
    int status = 0;
    int attempts = 0;
    std::string reason;    // how it ended, in words ("saved", "HTTP 404", ...)
    bool planned = false;  // --dry-run: would be fetched (or skipped, when `skipped`)
    bool video = false;    // a video the list gave no address for: not downloaded
};

struct AlbumEnd {
    std::string id;
    std::size_t photos = 0;
    std::uint64_t saved = 0;
    std::uint64_t skipped = 0;
    std::uint64_t failed = 0;
    std::uint64_t notImages = 0;      // replies that were no image (not among `failed`)
    std::uint64_t placeholders = 0;   // protected photos the service stood in for (likewise)
    std::uint64_t videosSkipped = 0;  // videos without an address (likewise)
    std::uint64_t notFetched = 0;     // left when the run was stopped
    std::uint64_t bytes = 0;
    std::uint64_t wouldFetch = 0;  // --dry-run: photos whose file is not there
};

// Where the output goes and how much of it: chosen once per run from the options and from what
// standard output and standard error are.
struct ReporterSettings {
    // How standard output carries the results: one plain line per event (a pipe or a file),
    // the lines that stay on a terminal (the album's last state, failed photos, the summary),
    // or one JSON object per event.
    enum class Style { plain, terminal, json } style = Style::plain;
    bool liveLine = false;  // the redrawn progress line on standard error
    bool quiet = false;     // errors and the summary only
    bool verbose = false;   // each request and retry on standard error
};

// The settings for this process: --json wins on standard output, a terminal on it gets the
// lines that stay; the live line needs standard error on a terminal whose TERM is not "dumb"
// (the convention of curl and wget) and no --quiet.
ReporterSettings reporterSettingsFor(bool json, bool quiet, bool verbose, std::FILE* out,
                                     std::FILE* err);

class Reporter {
  public:
    Reporter(std::FILE* out, std::FILE* err, const ReporterSettings& settings);
    virtual ~Reporter() = default;
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;

    // list: one album of the account.
    void albumListed(const std::string& id, const std::string& name);
    // Something is awaited that is no photo ("fetching the album list"); the live line says so
    // until the next album starts or waiting("") ends it.
    void waiting(const std::string& what);
    // download: an album's photos are about to be fetched; `done` of them already finished
    // while an earlier album was on the live line, `fetched` of those with `fetchedBytes`.
    void albumStarted(const AlbumStart& album, std::size_t done = 0, std::size_t fetched = 0,
                      std::uint64_t fetchedBytes = 0);
    // Body bytes of photo `number` of the album on the live line so far (its current attempt).
    void bytesReceived(std::size_t number, std::uint64_t received);
    // A photo of the album on the live line finished, in whatever order photos finish.
    void photoFinished(std::size_t number, bool fetched, std::uint64_t bytes);
    // Called every ~50 ms while photos are fetched: the live line keeps its rate current.
    void tick();
    // Photos in list order, each once.
    void photoSettled(const PhotoSettled& photo);
    void albumFinished(const AlbumEnd& album);
    // --dry-run: an album whose photos are judged (each then comes as photoSettled), and its
    // end. Only events for scripts: the lines of a dry run are the photos' own.
    void albumPlanned(const AlbumStart& album);
    void albumPlanEnded(const AlbumEnd& album);
    // Something worth knowing that is no failure ("album X: no photos listed"): on standard
    // error, or as a JSON event.
    void note(const std::string& message);
    // One line naming the cause; goes to standard error.
    void error(const std::string& message);
    // With --verbose: a request or a retry, on standard error.
    void detail(const std::string& message);
    // The end of a download: counts, every failure with its reason, how the run was stopped.
    void summary(const Tally& tally);
    // A signal came: what follows starts on a line of its own, below the echoed ^C, and the
    // live line is not drawn again. Once; later calls do nothing.
    void interrupted();

  protected:
    virtual void onAlbumListed(const std::string& id, const std::string& name) = 0;
    virtual void onAlbumStarted(const AlbumStart& album) = 0;
    virtual void onPhotoSettled(const PhotoSettled& photo) = 0;
    virtual void onAlbumFinished(const AlbumEnd& album, const std::string& line) = 0;
    virtual void onAlbumPlanned(const AlbumStart&) {}
    virtual void onAlbumPlanEnded(const AlbumEnd&) {}
    virtual void onNote(const std::string& message) = 0;
    virtual void onError(const std::string& message);
    virtual void onSummary(const Tally& tally) = 0;

    std::FILE* out() const { return out_; }
    std::FILE* err() const { return err_; }
    const ReporterSettings& settings() const { return settings_; }

  private:
    using Clock = std::chrono::steady_clock;

    std::string liveText() const;
    // The figures after the label, from the fullest form to the shortest.
    std::vector<std::string> figures() const;
    std::string timeLeft() const;
    void sample();
    void redraw();
    void redrawNowAndThen();
    void clearLive();

    std::FILE* out_;
    std::FILE* err_;
    const ReporterSettings settings_;
    std::mutex mutex_;
    // The live line: what it shows and what is drawn of it now.
    bool drawn_ = false;
    bool interrupted_ = false;
    std::string shown_;  // the text drawn last
    std::string waiting_;
    Clock::time_point waitingSince_;
    bool albumLive_ = false;
    AlbumStart album_;
    Clock::time_point started_;
    Clock::time_point lastDrawn_;
    std::size_t done_ = 0;
    std::size_t fetched_ = 0;
    std::uint64_t bytes_ = 0;  // of the fetched photos that finished
    std::map<std::size_t, std::uint64_t> inFlight_;
    std::set<std::size_t> finished_;  // photos of the album that finished: no longer in flight
    // The rate: an exponential moving average of the bytes received per second, sampled about
    // twice a second, so that time left follows the recent pace rather than the whole run's.
    double rate_ = 0;
    std::uint64_t sampledBytes_ = 0;
    Clock::time_point sampledAt_;
};

std::unique_ptr<Reporter> makeReporter(const ReporterSettings& settings, std::FILE* out,
                                       std::FILE* err);

// Writes `text` and flushes; the first failed write to standard output is kept (its errno) for
// the end of the run, which reports it.
void writeText(std::FILE* stream, const std::string& text);
// The errno of the first failed write to standard output, 0 when none failed.
int outputWriteError();

// The live line fitted into `columns`: the album label (ID and name) followed by the first of
// `figures` (the same figures in ever shorter forms) that fits. The label is shortened first,
// down to the start of the ID, then shorter forms are taken; a figure itself is never cut (a
// terminal too narrow for the shortest form gets no line). Widths count East Asian wide
// characters as two columns.
std::string fitLiveLine(const std::string& label, const std::vector<std::string>& figures,
                        int columns);
// Columns `text` (UTF-8) takes on a terminal.
std::size_t displayWidth(const std::string& text);
// One summary line: "summary: 5 saved, 0 skipped, 1 failed, 1 album failed (320.0 KiB)".
std::string summaryLine(const Tally& tally);

// For the lines people read: "0 B", "512 B", "1.5 KiB", "12.3 MiB", "2.0 GiB".
std::string formatBytes(std::uint64_t bytes);
// "0:07", "12:34", "1:02:03".
std::string formatDuration(std::uint64_t seconds);
// Control characters (C0, DEL and C1) in text from the service become spaces, so that a name cannot
// move the cursor or change the terminal.
std::string withoutControlCharacters(const std::string& text);
// "SIGINT", "SIGTERM", "SIGHUP", "SIGPIPE", or "signal N".
std::string signalName(int signal);
// Why a request got no reply, for a user: a proxy name that does not resolve told apart from a
// service name that does not (DNS), with the network library's line; "" when nothing is known.
std::string networkCauseText(const platform::NetworkFailure& failure);

}  // namespace cli
