/*
 * Turns a download's events into what the user sees: results on standard output in one of three
 * styles, and on standard error the diagnostics plus one progress line redrawn in place. Most
 * public Reporter methods take the mutex, erase the live line with clearLive, let the style's on…
 * hook write its lines, then call redraw so the live line returns below them. Byte and finish
 * reports only update counters and redraw at most every 200 ms. Each redraw samples a moving
 * average of the rate, and fitLiveLine fits the label and figures to the terminal width. Every
 * write goes through writeText, which remembers the first failure on standard output and sends
 * nothing more there afterwards.
 */
#include "cli/progress.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/json_events.h"

namespace cli {
namespace {

// The live line is redrawn at most this often between finished photos.
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
// The rate is sampled this often; each sample weighs this much against the average before.
constexpr auto kSampleInterval = std::chrono::milliseconds(500);
// Example: an average of 100 KiB/s and a new sample of 200 KiB/s give 0.3 × 200 + 0.7 × 100 = 130
// KiB/s.
constexpr double kSampleWeight = 0.3;
// Erases from the cursor to the end of the line (ECMA-48 EL).
constexpr char kEraseLine[] = "\r\x1b[K";
constexpr char kEllipsis[] = "\xE2\x80\xA6";  // U+2026
// The live line's album label keeps at least this many columns of the album ID, when the
// figures leave them.
constexpr std::size_t kLeastLabelColumns = 8;

// The errno of the first failed write to standard output, 0 until one fails; compare_exchange in
// writeText keeps only the first one, whichever thread writes.
std::atomic<int> firstOutputError{0};

// The wording follows a precedence: a dry-run plan first, then skipped, saved, an undownloaded
// video, and otherwise a failure with its reason, so a planned photo never reports bytes.
std::string photoLine(const PhotoSettled& photo) {
    if (photo.planned)
        return photo.file +
               (photo.skipped ? " would be skipped, the file exists" : " would be fetched");
    if (photo.skipped)
        return photo.file + " skipped, the file exists";
    if (photo.saved)
        return photo.file + " saved " + std::to_string(photo.bytes) + " bytes";
    if (photo.video)
        return photo.file + " not downloaded: " + photo.reason;
    return photo.file + " failed: " + photo.reason;
}

// Only the name, which comes from the service, is stripped of control characters; the ID and
// folder are used as given.
std::string albumStartLine(const AlbumStart& album) {
    std::string line = "album " + album.id;
    if (!album.name.empty())
        line += " (" + withoutControlCharacters(album.name) + ")";
    return line + ": " + std::to_string(album.photos) + " photos into " + album.folder;
}

// All three counts always appear, zeros included, e.g. "5 saved, 0 skipped, 1 failed".
std::string countsText(std::uint64_t saved, std::uint64_t skipped, std::uint64_t failed) {
    return std::to_string(saved) + " saved, " + std::to_string(skipped) + " skipped, " +
           std::to_string(failed) + " failed";
}

// The photos that were not saved for what came instead of them, told apart from failures.
std::string refusedText(std::uint64_t notImages, std::uint64_t placeholders, std::uint64_t videos) {
    // Each part appears only when its count is nonzero and begins with ", " so it can follow
    // countsText directly; 1 and 2 videos give ", 1 not an image, 2 videos not downloaded".
    std::string text;
    if (notImages > 0)
        text +=
            ", " + std::to_string(notImages) + (notImages == 1 ? " not an image" : " not images");
    if (placeholders > 0)
        text += ", " + std::to_string(placeholders) +
                (placeholders == 1 ? " protected photo" : " protected photos") +
                " (the service sent a placeholder)";
    if (videos > 0)
        text += ", " + std::to_string(videos) + (videos == 1 ? " video" : " videos") +
                " not downloaded";
    return text;
}

std::string albumEndLine(const AlbumEnd& album) {
    std::string line = "album " + album.id + ": " +
                       countsText(album.saved, album.skipped, album.failed) +
                       refusedText(album.notImages, album.placeholders, album.videosSkipped);
    if (album.notFetched > 0)
        line += ", " + std::to_string(album.notFetched) + " not fetched";
    return line;
}

// The newline is appended first so that the line and its end go out in one fputs and one flush.
void writeLine(std::FILE* stream, const std::string& line) {
    writeText(stream, line + "\n");
}

// How the run was cut short, when it was: "stopped by SIGINT; 3 photos not fetched".
std::string stoppedLine(const Tally& tally) {
    // A dry run fetches nothing, so its stop line names no unfetched photos.
    const std::string notFetched =
        tally.dryRun ? "" : "; " + std::to_string(tally.notFetched) + " photos not fetched";
    // SIGPIPE is tested before the generic signal case and is worded by its effect; any signal
    // outranks a full disk when both are set.
    if (tally.signal == SIGPIPE)
        return "stopped: standard output was closed" + notFetched + "\n";
    if (tally.signal != 0)
        return "stopped by " + signalName(tally.signal) + notFetched + "\n";
    if (tally.diskFull)
        return "stopped: disk full" + notFetched + "\n";
    // Empty for a run that ended on its own, so writeSummary appends it unconditionally.
    return "";
}

// The summary, on standard error with the other diagnostics; `withFailures` lists every
// failure again (for a log, or when standard output went to a pipe or a file); on a terminal
// they were shown as they happened.
void writeSummary(std::FILE* err, const Tally& tally, bool withFailures) {
    std::string text = summaryLine(tally) + "\n";
    // An empty temporary list makes the loop do nothing when `withFailures` is false. The fields
    // choose the wording: no album means a run-level failure, number 0 an album-level one,
    // otherwise one photo's file.
    for (const Failure& failure : withFailures ? tally.failures : std::vector<Failure>{}) {
        if (failure.album.empty())
            text += "failed: " + failure.reason + "\n";
        else if (failure.number == 0)
            text += "failed: album " + failure.album + ": " + failure.reason + "\n";
        else
            text += "failed: " + failure.file + ": " + failure.reason + "\n";
    }
    writeText(err, text + stoppedLine(tally));
}

// One plain line per event: for logs, pipes and files.
class PlainReporter : public Reporter {
  public:
    using Reporter::Reporter;

  protected:
    // ID and name, both stripped of control characters, with one tab between them.
    void onAlbumListed(const std::string& id, const std::string& name) override {
        writeLine(out(), withoutControlCharacters(id) + "\t" + withoutControlCharacters(name));
    }
    void onAlbumStarted(const AlbumStart& album) override {
        writeLine(out(), albumStartLine(album));
    }
    void onPhotoSettled(const PhotoSettled& photo) override { writeLine(out(), photoLine(photo)); }
    // Ignores the line albumFinished prepared and writes its own from the counts, without size or
    // time.
    void onAlbumFinished(const AlbumEnd& album, const std::string&) override {
        writeLine(out(), albumEndLine(album));
    }
    // A note is no result: it goes with the errors.
    void onNote(const std::string& message) override {
        writeLine(err(), "qzone-album: " + message);
    }
    void onSummary(const Tally& tally) override { writeSummary(err(), tally, true); }
};

// Standard output on a terminal: only lines that stay (the album's last state, failed photos,
// notes, the summary); the progress itself is the live line's.
class TerminalReporter : public Reporter {
  public:
    using Reporter::Reporter;

  protected:
    void onAlbumListed(const std::string& id, const std::string& name) override {
        writeLine(out(), withoutControlCharacters(id) + "\t" + withoutControlCharacters(name));
    }
    void onAlbumStarted(const AlbumStart& album) override {
        // Without a live line the album's start is worth a line of its own.
        if (!settings().liveLine)
            writeLine(out(), albumStartLine(album));
    }
    // Only saved photos outside a dry run are left to the live line; skipped, failed, video and
    // planned photos get a line that stays.
    void onPhotoSettled(const PhotoSettled& photo) override {
        if (!photo.saved || photo.planned)
            writeLine(out(), photoLine(photo));
    }
    // Writes the line albumFinished built, which carries the size and the elapsed time.
    void onAlbumFinished(const AlbumEnd&, const std::string& line) override {
        writeLine(out(), line);
    }
    // A note is no result: it goes with the errors.
    void onNote(const std::string& message) override {
        writeLine(err(), "qzone-album: " + message);
    }
    // With --quiet the failed photos were not shown as they came.
    void onSummary(const Tally& tally) override { writeSummary(err(), tally, settings().quiet); }
};

// 0 when the stream is not a terminal or its size can't be read; fitLiveLine then returns the full
// line uncut.
int terminalColumns(std::FILE* stream) {
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

// The code point at `text[at]` and its length in bytes (a stray byte counts as one).
std::pair<char32_t, std::size_t> codePointAt(const std::string& text, std::size_t at) {
    // The lead byte sets the length: below 0x80 one byte, from 0xC0 two, from 0xE0 three, from
    // 0xF0 four; a continuation byte on its own counts as one.
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80    ? 1
                               : lead >= 0xF0 ? 4
                               : lead >= 0xE0 ? 3
                               : lead >= 0xC0 ? 2
                                              : 1;
    // A sequence cut off by the end of the text yields its lead byte alone with length 1, so
    // callers still advance.
    if (at + length > text.size())
        return {lead, 1};
    // 0x7F >> length keeps the lead's payload bits: for E4 B8 AD it is 0xE4 & 0x0F = 0x4, then
    // each following byte adds six bits, giving 0x4E2D.
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return {cp, length};
}

// Code points in these ranges count as two columns; all others, combining and zero-width
// characters included, as one.
bool isWide(char32_t cp) {
    return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
           (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
           (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
           (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1FAFF) ||
           (cp >= 0x20000 && cp <= 0x3FFFD);
}

// The longest start of `text` that takes at most `columns`, whole characters only.
std::string headWithin(const std::string& text, std::size_t columns) {
    // Stops before the first character that would pass `columns`, so a wide character is never
    // split: with 3 columns and two wide characters only the first is kept.
    std::size_t width = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto [cp, length] = codePointAt(text, at);
        const std::size_t w = isWide(cp) ? 2 : 1;
        if (width + w > columns)
            break;
        width += w;
        at += length;
    }
    return text.substr(0, at);
}

}  // namespace

// --json takes precedence over the terminal check. The live line looks only at standard error, so
// it can show while standard output goes to a file; an unset TERM does not prevent it.
ReporterSettings reporterSettingsFor(bool json, bool quiet, bool verbose, std::FILE* out,
                                     std::FILE* err) {
    ReporterSettings settings;
    settings.style = json                       ? ReporterSettings::Style::json
                     : isatty(fileno(out)) != 0 ? ReporterSettings::Style::terminal
                                                : ReporterSettings::Style::plain;
    const char* term = std::getenv("TERM");
    settings.liveLine =
        !quiet && isatty(fileno(err)) != 0 && !(term != nullptr && std::strcmp(term, "dumb") == 0);
    settings.quiet = quiet;
    settings.verbose = verbose;
    return settings;
}

Reporter::Reporter(std::FILE* out, std::FILE* err, const ReporterSettings& settings)
    : out_(out), err_(err), settings_(settings) {}

// The default for styles that don't override it: a prefixed line on standard error.
void Reporter::onError(const std::string& message) {
    writeLine(err_, "qzone-album: " + message);
}

void Reporter::albumListed(const std::string& id, const std::string& name) {
    std::lock_guard lock(mutex_);
    clearLive();
    onAlbumListed(id, name);
    redraw();
}

// The elapsed seconds restart only when the text changes, so repeated calls with the same text
// keep counting; an empty text erases the line.
void Reporter::waiting(const std::string& what) {
    std::lock_guard lock(mutex_);
    if (what != waiting_)
        waitingSince_ = Clock::now();
    waiting_ = what;
    if (what.empty())
        clearLive();
    redraw();
}

// Resets the per-album state; `done`, `fetched` and `fetchedBytes` may start nonzero when photos
// of this album finished while an earlier album was shown, so counts and the average size carry
// over.
void Reporter::albumStarted(const AlbumStart& album, std::size_t done, std::size_t fetched,
                            std::uint64_t fetchedBytes) {
    std::lock_guard lock(mutex_);
    clearLive();
    waiting_.clear();
    album_ = album;
    albumLive_ = true;
    // The rate starts over at 0; the first sample is taken kSampleInterval from now.
    started_ = sampledAt_ = Clock::now();
    done_ = done;
    fetched_ = fetched;
    bytes_ = sampledBytes_ = fetchedBytes;
    rate_ = 0;
    // Photo numbers start again in each album, so a stale entry in finished_ would drop the new
    // album's byte reports.
    inFlight_.clear();
    finished_.clear();
    if (!settings_.quiet)
        onAlbumStarted(album);
    redraw();
}

// `received` is the running total of the current attempt, not an increment, so it replaces the
// stored value; a retry starting from zero lowers the shown bytes.
void Reporter::bytesReceived(std::size_t number, std::uint64_t received) {
    std::lock_guard lock(mutex_);
    // A finished transfer may still report its last bytes after its outcome came.
    if (finished_.count(number) != 0)
        return;
    inFlight_[number] = received;
    redrawNowAndThen();
}

// Only the first finish of a number counts; a repeat is ignored. Only fetched photos add to
// bytes_, so skipped ones don't lower the average size timeLeft uses.
void Reporter::photoFinished(std::size_t number, bool fetched, std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    inFlight_.erase(number);
    if (!finished_.insert(number).second)
        return;
    ++done_;
    if (fetched) {
        ++fetched_;
        bytes_ += bytes;
    }
    redrawNowAndThen();
}

// Keeps the rate and the waiting seconds moving when no bytes or finishes arrive, through the same
// throttle.
void Reporter::tick() {
    std::lock_guard lock(mutex_);
    redrawNowAndThen();
}

// In quiet mode nothing is written here, failures included; writeSummary then lists them.
void Reporter::photoSettled(const PhotoSettled& photo) {
    if (settings_.quiet)
        return;
    std::lock_guard lock(mutex_);
    clearLive();
    onPhotoSettled(photo);
    redraw();
}

// The live line is erased and albumLive_ dropped even in quiet mode; no redraw follows.
void Reporter::albumFinished(const AlbumEnd& album) {
    std::lock_guard lock(mutex_);
    clearLive();
    albumLive_ = false;
    if (settings_.quiet)
        return;
    const auto seconds = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_).count());
    // Every outcome except notFetched: 5 saved, 1 skipped and 1 failed of 10 show "7/10 photos"
    // with ", 3 not fetched".
    const std::uint64_t settled = album.saved + album.skipped + album.failed + album.notImages +
                                  album.placeholders + album.videosSkipped;
    std::string line = album.id + ": " + std::to_string(settled) + "/" +
                       std::to_string(album.photos) + " photos, " + formatBytes(album.bytes) +
                       " in " + formatDuration(seconds) + " (" +
                       countsText(album.saved, album.skipped, album.failed) +
                       refusedText(album.notImages, album.placeholders, album.videosSkipped);
    if (album.notFetched > 0)
        line += ", " + std::to_string(album.notFetched) + " not fetched";
    onAlbumFinished(album, line + ")");
}

// Leaves the live line alone; the default hooks do nothing, so only a style that overrides them
// writes anything.
void Reporter::albumPlanned(const AlbumStart& album) {
    if (settings_.quiet)
        return;
    std::lock_guard lock(mutex_);
    onAlbumPlanned(album);
}

void Reporter::albumPlanEnded(const AlbumEnd& album) {
    if (settings_.quiet)
        return;
    std::lock_guard lock(mutex_);
    onAlbumPlanEnded(album);
}

void Reporter::note(const std::string& message) {
    if (settings_.quiet)
        return;
    std::lock_guard lock(mutex_);
    clearLive();
    onNote(message);
    redraw();
}

// Unlike note, an error is shown in quiet mode too.
void Reporter::error(const std::string& message) {
    std::lock_guard lock(mutex_);
    clearLive();
    onError(message);
    redraw();
}

// Written here rather than through a hook, so every style puts it on standard error as text.
void Reporter::detail(const std::string& message) {
    if (!settings_.verbose)
        return;
    std::lock_guard lock(mutex_);
    clearLive();
    writeLine(err_, "qzone-album: " + message);
    redraw();
}

// No redraw: the live line stays off until a later album or wait.
void Reporter::summary(const Tally& tally) {
    std::lock_guard lock(mutex_);
    clearLive();
    albumLive_ = false;
    waiting_.clear();
    onSummary(tally);
}

// Only the first call writes. drawn_ becomes false without erasing, so the partial live line stays
// above the newline, and interrupted_ stops every later redraw.
void Reporter::interrupted() {
    std::lock_guard lock(mutex_);
    if (interrupted_)
        return;
    interrupted_ = true;
    // The terminal echoed ^C where the cursor stood: after the live line, or at the start of
    // an empty line.
    std::FILE* terminal = isatty(fileno(err_)) ? err_ : isatty(fileno(out_)) ? out_ : nullptr;
    if (terminal != nullptr)
        writeText(terminal, "\n");
    drawn_ = false;
}

// Bytes include the partial bytes of photos in flight, so the figure grows during a transfer.
std::vector<std::string> Reporter::figures() const {
    std::uint64_t bytes = bytes_;
    for (const auto& [number, received] : inFlight_)
        bytes += received;
    const std::string count = std::to_string(done_) + "/" + std::to_string(album_.photos);
    const std::string received = formatBytes(bytes);
    const std::string left = timeLeft() + " left";
    std::vector<std::string> forms;
    // Rate forms appear only once a sample interval has passed since the album started, so the
    // vector holds six forms or four, fullest first.
    if (Clock::now() - started_ >= kSampleInterval) {
        const std::string rate = formatBytes(static_cast<std::uint64_t>(rate_)) + "/s";
        forms.push_back(": " + count + " photos, " + received + ", " + rate + ", " + left);
        forms.push_back(": " + count + ", " + received + ", " + rate + ", " + left);
    }
    forms.push_back(": " + count + " photos, " + received + ", " + left);
    forms.push_back(": " + count + ", " + received + ", " + left);
    forms.push_back(": " + count + ", " + left);
    forms.push_back(": " + count);
    return forms;
}

// The photos left, at the average size of those fetched so far, at the recent rate; skipped
// photos take no time.
std::string Reporter::timeLeft() const {
    // A finished album shows 0:00; with nothing fetched or no rate yet there is no estimate.
    if (done_ >= album_.photos)
        return "0:00";
    if (fetched_ == 0 || rate_ <= 0)
        return "-:--";
    std::uint64_t inFlight = 0;
    for (const auto& [number, received] : inFlight_)
        inFlight += received;
    // Example: 3 fetched photos of 6 MiB give 2 MiB each; 10 photos with 4 done leave 12 MiB,
    // minus 1 MiB in flight is 11 MiB, at 1 MiB/s 11 s, shown as 0:11.
    const double perPhoto = static_cast<double>(bytes_) / static_cast<double>(fetched_);
    const double left =
        perPhoto * static_cast<double>(album_.photos - done_) - static_cast<double>(inFlight);
    return formatDuration(static_cast<std::uint64_t>(std::max(0.0, left) / rate_));
}

// Returns until kSampleInterval has passed since the last sample, so rate_ changes about twice a
// second whatever the redraw rate.
void Reporter::sample() {
    const auto now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - sampledAt_).count();
    if (now - sampledAt_ < kSampleInterval)
        return;
    std::uint64_t bytes = bytes_;
    for (const auto& [number, received] : inFlight_)
        bytes += received;
    // A drop in total bytes, as when a retry restarts a photo's count, gives a sample of 0 rather
    // than a negative one.
    const double current =
        static_cast<double>(bytes >= sampledBytes_ ? bytes - sampledBytes_ : 0) / seconds;
    // While rate_ is 0 the sample is taken as it is instead of being averaged.
    rate_ = rate_ <= 0 ? current : kSampleWeight * current + (1 - kSampleWeight) * rate_;
    sampledBytes_ = bytes;
    sampledAt_ = now;
}

// The width is read on every draw so a resized window is followed; a wait shows its text, an
// ellipsis, and the seconds once one has passed.
std::string Reporter::liveText() const {
    const int columns = terminalColumns(err_);
    if (albumLive_) {
        std::string label = album_.id;
        if (!album_.name.empty())
            label += " " + withoutControlCharacters(album_.name);
        return fitLiveLine(label, figures(), columns);
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - waitingSince_).count();
    return fitLiveLine(waiting_ + kEllipsis,
                       {seconds > 0 ? " " + std::to_string(seconds) + " s" : ""}, columns);
}

// Nothing is drawn without a live line, after an interrupt, or with neither an album nor a wait to
// show.
void Reporter::redraw() {
    if (!settings_.liveLine || interrupted_ || (!albumLive_ && waiting_.empty()))
        return;
    if (albumLive_)
        sample();
    // Set even when the text turns out unchanged, so the throttle counts from this attempt.
    lastDrawn_ = Clock::now();
    std::string text = liveText();
    if (drawn_ && text == shown_)
        return;  // a terminal need not be told the same again
    writeText(err_, std::string(kEraseLine) + text);
    shown_ = std::move(text);
    drawn_ = true;
}

// For frequent events; the others redraw at once, having just erased the line.
void Reporter::redrawNowAndThen() {
    if (Clock::now() - lastDrawn_ >= kRedrawInterval)
        redraw();
}

// Erases only what redraw drew; the cursor stays at the start of the emptied row, where the next
// line goes.
void Reporter::clearLive() {
    if (!drawn_)
        return;
    writeText(err_, kEraseLine);
    drawn_ = false;
}

// Plain is made for the plain style and for any value the switch does not return on.
std::unique_ptr<Reporter> makeReporter(const ReporterSettings& settings, std::FILE* out,
                                       std::FILE* err) {
    switch (settings.style) {
        case ReporterSettings::Style::terminal:
            return std::make_unique<TerminalReporter>(out, err, settings);
        case ReporterSettings::Style::json:
            return makeJsonReporter(out, err, settings);
        case ReporterSettings::Style::plain:
            break;
    }
    return std::make_unique<PlainReporter>(out, err, settings);
}

void writeText(std::FILE* stream, const std::string& text) {
    // Once standard output has failed (a full disk, a reader gone), nothing more is sent there.
    if (stream == stdout && firstOutputError.load() != 0)
        return;
    // Flushing each time shows the text at once and reports a write error here rather than at
    // exit.
    const bool failed = std::fputs(text.c_str(), stream) == EOF || std::fflush(stream) != 0;
    if (failed && stream == stdout) {
        int expected = 0;
        // errno 0 is replaced by EIO, so a stored failure never reads as 0, which means none.
        firstOutputError.compare_exchange_strong(expected, errno != 0 ? errno : EIO);
    }
}

int outputWriteError() {
    return firstOutputError.load();
}

// Counts as headWithin does: a wide character takes two columns, any other code point or stray
// byte one.
std::size_t displayWidth(const std::string& text) {
    std::size_t width = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto [cp, length] = codePointAt(text, at);
        width += isWide(cp) ? 2 : 1;
        at += length;
    }
    return width;
}

std::string fitLiveLine(const std::string& label, const std::vector<std::string>& figures,
                        int columns) {
    // Without figures the label is returned uncut, whatever the width.
    if (figures.empty())
        return label;
    // The last column stays free: a line that reaches it wraps on some terminals and could not
    // be redrawn in place.
    if (columns <= 1 || displayWidth(label + figures.front()) < static_cast<std::size_t>(columns))
        return label + figures.front();
    // Example: 80 columns leave a room of 79.
    const std::size_t room = static_cast<std::size_t>(columns - 1);
    // The label keeps at least the start of the album ID; the figures give up words before any
    // of them is cut.
    const std::size_t labelWidth = displayWidth(label);
    // A label of 5 columns is never cut; a longer one keeps at least 8 columns plus one for the
    // ellipsis.
    const std::size_t leastLabel = std::min<std::size_t>(labelWidth, kLeastLabelColumns);
    for (const std::string& form : figures) {
        const std::size_t width = displayWidth(form);
        if (labelWidth + width <= room)
            return label + form;
        if (leastLabel + 1 + width <= room)
            return headWithin(label, room - width - 1) + kEllipsis + form;
    }
    // Too narrow for any label: the shortest figures alone, or nothing.
    const std::string& shortest = figures.back();
    // The leading ": " only joins the label, so it is dropped; if even that does not fit, the line
    // is empty.
    const std::string alone = shortest.rfind(": ", 0) == 0 ? shortest.substr(2) : shortest;
    return displayWidth(alone) <= room ? alone : "";
}

// A dry run counts photos it would fetch and skip instead of outcomes; the byte total is appended
// either way.
std::string summaryLine(const Tally& tally) {
    std::string line =
        tally.dryRun ? "summary (dry run): " + std::to_string(tally.wouldFetch) +
                           " would be fetched, " + std::to_string(tally.skipped) + " skipped"
                     : "summary: " + countsText(tally.saved, tally.skipped, tally.failed) +
                           refusedText(tally.notImages, tally.placeholders, tally.videosSkipped);
    if (tally.failedAlbums > 0)
        line += ", " + std::to_string(tally.failedAlbums) +
                (tally.failedAlbums == 1 ? " album failed" : " albums failed");
    return line + " (" + formatBytes(tally.bytes) + ")";
}

// Below 1024 the exact count; otherwise one decimal in the largest unit up to TiB that keeps the
// value under 1024: 1536 gives 1.5 KiB.
std::string formatBytes(std::uint64_t bytes) {
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

// Below an hour the minutes are not padded (59 gives 0:59); from 3600 on, hours appear and minutes
// take two digits (3723 gives 1:02:03).
std::string formatDuration(std::uint64_t seconds) {
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                      static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60),
                      static_cast<unsigned long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%llu:%02llu",
                      static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60));
    return text;
}

// Works on bytes: each C0 control and DEL becomes one space, and a C1 character's two-byte form
// becomes a single space because i skips its second byte. All other bytes pass through.
std::string withoutControlCharacters(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool c0 = byte < 0x20 || byte == 0x7F;
        // U+0080..U+009F in UTF-8: some terminals act on these as they do on ESC sequences.
        const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c1)
            ++i;
        out += (c0 || c1) ? ' ' : text[i];
    }
    return out;
}

// The library's text is added in parentheses only when it is not empty; a timeout or another cause
// gives that text alone, which may be empty.
std::string networkCauseText(const platform::NetworkFailure& failure) {
    const std::string library =
        failure.text.empty() ? "" : " (" + withoutControlCharacters(failure.text) + ")";
    switch (failure.cause) {
        case platform::NetworkCause::none:
            return "";
        case platform::NetworkCause::proxyNotResolved:
            return "the proxy's host name could not be resolved" + library +
                   "; check --proxy or http_proxy, https_proxy, all_proxy";
        case platform::NetworkCause::hostNotResolved:
            return "the service's host name could not be resolved: a DNS failure" + library;
        case platform::NetworkCause::connectFailed:
            return "no connection could be made" + library;
        case platform::NetworkCause::timedOut:
        case platform::NetworkCause::other:
            break;
    }
    return withoutControlCharacters(failure.text);
}

// Any other number is written as digits, e.g. "signal 10".
std::string signalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGPIPE:
            return "SIGPIPE";
        default:
            return "signal " + std::to_string(signal);
    }
}

}  // namespace cli
