// How the command line tells the user what happens: on a terminal one live line per album,
// redrawn in place; otherwise one plain line per photo with no control characters; or one JSON
// object per event (json_events.h). Every method may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "cli/session.h"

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
    std::string reason;  // how it ended, in words ("saved", "HTTP 404", ...)
};

struct AlbumEnd {
    std::string id;
    std::size_t photos = 0;
    std::uint64_t saved = 0;
    std::uint64_t skipped = 0;
    std::uint64_t failed = 0;
    std::uint64_t notFetched = 0;  // left when the run was stopped
    std::uint64_t bytes = 0;
};

class Reporter {
  public:
    virtual ~Reporter() = default;

    // list: one album of the account.
    void albumListed(const std::string& id, const std::string& name);
    // download: an album's photos are about to be fetched.
    void albumStarted(const AlbumStart& album);
    // Body bytes of photo `number` so far (its current attempt).
    void bytesReceived(std::size_t number, std::uint64_t received);
    // Called every ~50 ms while photos are fetched: a live line keeps its rate current.
    void tick();
    void photoSettled(const PhotoSettled& photo);
    void albumFinished(const AlbumEnd& album);
    // Something worth knowing that is no failure ("album X: no photos listed").
    void note(const std::string& message);
    // One line naming the cause; goes to standard error.
    void error(const std::string& message);
    // The end of a download: counts, every failure with its reason, how the run was stopped.
    void summary(const Tally& tally);

  protected:
    virtual void onAlbumListed(const std::string& id, const std::string& name) = 0;
    virtual void onAlbumStarted(const AlbumStart& album) = 0;
    virtual void onBytesReceived(std::size_t, std::uint64_t) {}
    virtual void onTick() {}
    virtual void onPhotoSettled(const PhotoSettled& photo) = 0;
    virtual void onAlbumFinished(const AlbumEnd& album) = 0;
    virtual void onNote(const std::string& message) = 0;
    virtual void onError(const std::string& message) = 0;
    virtual void onSummary(const Tally& tally) = 0;

  private:
    std::mutex mutex_;
};

enum class OutputStyle { terminal, plain, json };

// --json wins; otherwise a terminal on `out` gets the live line.
OutputStyle outputStyleFor(bool json, std::FILE* out);

std::unique_ptr<Reporter> makeReporter(OutputStyle style, std::FILE* out, std::FILE* err);

// For the lines people read: "0 B", "512 B", "1.5 KiB", "12.3 MiB", "2.0 GiB".
std::string formatBytes(std::uint64_t bytes);
// "0:07", "12:34", "1:02:03".
std::string formatDuration(std::uint64_t seconds);
// Control characters (C0, DEL and C1) in text from the service become spaces, so that a name cannot
// move the cursor or change the terminal.
std::string withoutControlCharacters(const std::string& text);
// "SIGINT", "SIGTERM", or "signal N".
std::string signalName(int signal);

}  // namespace cli
