#include "cli/progress.h"

#include <chrono>
#include <csignal>
#include <map>

#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/json_events.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

// The live line is redrawn at most this often between settled photos.
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
// Erases from the cursor to the end of the line (ECMA-48 EL).
constexpr char kEraseLine[] = "\r\x1b[K";

std::string photoLine(const PhotoSettled& photo) {
    if (photo.skipped)
        return photo.file + " skipped, the file exists";
    if (photo.saved)
        return photo.file + " saved " + std::to_string(photo.bytes) + " bytes";
    return photo.file + " failed: " + photo.reason;
}

std::string albumStartLine(const AlbumStart& album) {
    std::string line = "album " + album.id;
    if (!album.name.empty())
        line += " (" + withoutControlCharacters(album.name) + ")";
    return line + ": " + std::to_string(album.photos) + " photos into " + album.folder;
}

std::string countsText(std::uint64_t saved, std::uint64_t skipped, std::uint64_t failed) {
    return std::to_string(saved) + " saved, " + std::to_string(skipped) + " skipped, " +
           std::to_string(failed) + " failed";
}

std::string albumEndLine(const AlbumEnd& album) {
    std::string line =
        "album " + album.id + ": " + countsText(album.saved, album.skipped, album.failed);
    if (album.notFetched > 0)
        line += ", " + std::to_string(album.notFetched) + " not fetched";
    return line;
}

void writeSummary(std::FILE* out, const Tally& tally) {
    std::fprintf(out, "summary: %s (%s)\n",
                 countsText(tally.saved, tally.skipped, tally.failed).c_str(),
                 formatBytes(tally.bytes).c_str());
    for (const Failure& failure : tally.failures) {
        if (failure.album.empty())
            std::fprintf(out, "failed: %s\n", failure.reason.c_str());
        else if (failure.number == 0)
            std::fprintf(out, "failed: album %s: %s\n", failure.album.c_str(),
                         failure.reason.c_str());
        else
            std::fprintf(out, "failed: %s: %s\n", failure.file.c_str(), failure.reason.c_str());
    }
    const auto notFetched = static_cast<unsigned long long>(tally.notFetched);
    if (tally.signal != 0)
        std::fprintf(out, "stopped by %s; %llu photos not fetched\n",
                     signalName(tally.signal).c_str(), notFetched);
    else if (tally.diskFull)
        std::fprintf(out, "stopped: disk full; %llu photos not fetched\n", notFetched);
    std::fflush(out);
}

void writeLine(std::FILE* stream, const std::string& line) {
    std::fputs(line.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// One plain line per event: for logs, pipes and files.
class PlainReporter : public Reporter {
  public:
    PlainReporter(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}

  protected:
    void onAlbumListed(const std::string& id, const std::string& name) override {
        writeLine(out_, withoutControlCharacters(id) + "\t" + withoutControlCharacters(name));
    }
    void onAlbumStarted(const AlbumStart& album) override {
        writeLine(out_, albumStartLine(album));
    }
    void onPhotoSettled(const PhotoSettled& photo) override { writeLine(out_, photoLine(photo)); }
    void onAlbumFinished(const AlbumEnd& album) override { writeLine(out_, albumEndLine(album)); }
    void onNote(const std::string& message) override { writeLine(out_, message); }
    void onError(const std::string& message) override {
        std::fflush(out_);
        writeLine(err_, "qzone-album: " + message);
    }
    void onSummary(const Tally& tally) override { writeSummary(out_, tally); }

  private:
    std::FILE* out_;
    std::FILE* err_;
};

// The terminal's width in columns, 0 when it does not say.
int terminalColumns(std::FILE* out) {
    winsize size{};
    if (ioctl(fileno(out), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

// Cuts a line to fit the terminal without splitting a UTF-8 character: a line that wrapped
// could not be redrawn in place.
std::string fitted(std::string line, int columns) {
    if (columns <= 1 || line.size() < static_cast<std::size_t>(columns))
        return line;
    std::size_t end = static_cast<std::size_t>(columns - 1);
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80)
        --end;
    line.resize(end);
    return line;
}

// One line per album, redrawn in place with a carriage return; failures are printed above it.
class TerminalReporter : public Reporter {
  public:
    TerminalReporter(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}

  protected:
    void onAlbumListed(const std::string& id, const std::string& name) override {
        writeLine(out_, withoutControlCharacters(id) + "\t" + withoutControlCharacters(name));
    }
    void onAlbumStarted(const AlbumStart& album) override {
        album_ = album;
        started_ = Clock::now();
        settled_ = fetched_ = bytes_ = 0;
        inFlight_.clear();
        live_ = true;
        redraw();
    }
    void onBytesReceived(std::size_t number, std::uint64_t received) override {
        inFlight_[number] = received;
        redrawNowAndThen();
    }
    void onTick() override { redrawNowAndThen(); }
    void onPhotoSettled(const PhotoSettled& photo) override {
        inFlight_.erase(photo.number);
        ++settled_;
        if (!photo.skipped)
            ++fetched_;
        if (photo.saved && !photo.skipped)
            bytes_ += photo.bytes;
        if (!photo.saved)
            above(photoLine(photo), out_);
        redraw();
    }
    void onAlbumFinished(const AlbumEnd& album) override {
        const auto seconds = secondsSinceStart();
        std::string line = album.id + ": " + std::to_string(settled_) + "/" +
                           std::to_string(album.photos) + " photos, " + formatBytes(bytes_) +
                           " in " + formatDuration(seconds) + " (" +
                           countsText(album.saved, album.skipped, album.failed);
        if (album.notFetched > 0)
            line += ", " + std::to_string(album.notFetched) + " not fetched";
        std::fputs(kEraseLine, out_);
        writeLine(out_, fitted(line + ")", terminalColumns(out_)));
        live_ = false;
    }
    void onNote(const std::string& message) override { above(message, out_); }
    void onError(const std::string& message) override { above("qzone-album: " + message, err_); }
    void onSummary(const Tally& tally) override {
        endLiveLine();
        writeSummary(out_, tally);
    }

  private:
    std::uint64_t secondsSinceStart() const {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_).count());
    }

    std::string liveLine() const {
        std::uint64_t bytes = bytes_;
        for (const auto& [number, received] : inFlight_)
            bytes += received;
        const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
        std::string line = album_.id + ": " + std::to_string(settled_) + "/" +
                           std::to_string(album_.photos) + " photos, " + formatBytes(bytes);
        if (elapsed >= 0.5)
            line += ", " + formatBytes(static_cast<std::uint64_t>(bytes / elapsed)) + "/s";
        line += ", " + timeLeft(elapsed) + " left";
        return line;
    }

    // From the time the fetched photos took so far; skipped ones take none.
    std::string timeLeft(double elapsed) const {
        if (fetched_ == 0 || settled_ >= album_.photos)
            return settled_ >= album_.photos ? "0:00" : "-:--";
        const double perPhoto = elapsed / static_cast<double>(fetched_);
        return formatDuration(
            static_cast<std::uint64_t>(perPhoto * static_cast<double>(album_.photos - settled_)));
    }

    void redraw() {
        if (!live_)
            return;
        std::fputs(kEraseLine, out_);
        std::fputs(fitted(liveLine(), terminalColumns(out_)).c_str(), out_);
        std::fflush(out_);
        lastDrawn_ = Clock::now();
    }

    void redrawNowAndThen() {
        if (Clock::now() - lastDrawn_ >= kRedrawInterval)
            redraw();
    }

    // A line of its own above the live line, which is then drawn again below it.
    void above(const std::string& line, std::FILE* stream) {
        if (live_) {
            std::fputs(kEraseLine, out_);
            std::fflush(out_);
        }
        writeLine(stream, line);
        redraw();
    }

    void endLiveLine() {
        if (!live_)
            return;
        std::fputc('\n', out_);
        live_ = false;
    }

    std::FILE* out_;
    std::FILE* err_;
    AlbumStart album_;
    bool live_ = false;
    Clock::time_point started_;
    Clock::time_point lastDrawn_;
    std::size_t settled_ = 0;
    std::size_t fetched_ = 0;
    std::uint64_t bytes_ = 0;
    std::map<std::size_t, std::uint64_t> inFlight_;
};

}  // namespace

void Reporter::albumListed(const std::string& id, const std::string& name) {
    std::lock_guard lock(mutex_);
    onAlbumListed(id, name);
}
void Reporter::albumStarted(const AlbumStart& album) {
    std::lock_guard lock(mutex_);
    onAlbumStarted(album);
}
void Reporter::bytesReceived(std::size_t number, std::uint64_t received) {
    std::lock_guard lock(mutex_);
    onBytesReceived(number, received);
}
void Reporter::tick() {
    std::lock_guard lock(mutex_);
    onTick();
}
void Reporter::photoSettled(const PhotoSettled& photo) {
    std::lock_guard lock(mutex_);
    onPhotoSettled(photo);
}
void Reporter::albumFinished(const AlbumEnd& album) {
    std::lock_guard lock(mutex_);
    onAlbumFinished(album);
}
void Reporter::note(const std::string& message) {
    std::lock_guard lock(mutex_);
    onNote(message);
}
void Reporter::error(const std::string& message) {
    std::lock_guard lock(mutex_);
    onError(message);
}
void Reporter::summary(const Tally& tally) {
    std::lock_guard lock(mutex_);
    onSummary(tally);
}

OutputStyle outputStyleFor(bool json, std::FILE* out) {
    if (json)
        return OutputStyle::json;
    return isatty(fileno(out)) ? OutputStyle::terminal : OutputStyle::plain;
}

std::unique_ptr<Reporter> makeReporter(OutputStyle style, std::FILE* out, std::FILE* err) {
    switch (style) {
        case OutputStyle::terminal:
            return std::make_unique<TerminalReporter>(out, err);
        case OutputStyle::json:
            return makeJsonReporter(out, err);
        case OutputStyle::plain:
            break;
    }
    return std::make_unique<PlainReporter>(out, err);
}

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

std::string signalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        default:
            return "signal " + std::to_string(signal);
    }
}

}  // namespace cli
