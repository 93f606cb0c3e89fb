/*
 * Turns each reporter callback into one JSON object, written as a single line on the reporter's
 * output stream, so a script can follow a run event by event. A list produces bare id/name
 * objects. A download produces an "album" object, one "photo" or "video" object per settled item
 * and an "album_end" object, then a "summary" with the tally, its failures and the exit status.
 * Dry runs use their own album and album-end shapes. Every object goes through writeObject, which
 * keeps member order and replaces invalid UTF-8.
 */
#include "cli/json_events.h"

#include <nlohmann/json.hpp>

namespace cli {
namespace {

// Members keep the order written here, "event" first.
using json = nlohmann::ordered_json;

// Every text is UTF-8 already; a byte sequence that is not (a folder named in another encoding)
// is replaced rather than ending the run.
void writeObject(std::FILE* out, const json& object) {
    writeText(out, object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
}

// A planned photo (dry run) is only ever would_skip or would_fetch, whatever its saved flag.
// Otherwise skipped is checked before saved, and a photo that is neither is reported as failed.
const char* outcomeName(const PhotoSettled& photo) {
    if (photo.planned)
        return photo.skipped ? "would_skip" : "would_fetch";
    if (photo.skipped)
        return "skipped";
    return photo.saved ? "saved" : "failed";
}

// A failure whose number is 0 carries only album and reason. Any other number also adds the
// photo's number and file.
json failureObject(const Failure& failure) {
    json object = {{"album", failure.album}, {"reason", failure.reason}};
    if (failure.number != 0) {
        object["number"] = failure.number;
        object["file"] = failure.file;
    }
    return object;
}

class JsonReporter : public Reporter {
  public:
    using Reporter::Reporter;

  protected:
    // Used by the list command: one object per album with no "event" member, unlike the download
    // events.
    void onAlbumListed(const std::string& id, const std::string& name) override {
        writeObject(out(), {{"id", id}, {"name", name}});
    }
    void onAlbumStarted(const AlbumStart& album) override {
        writeObject(out(), {{"event", "album"},
                            {"album", album.id},
                            {"name", album.name},
                            {"folder", album.folder},
                            {"photos", album.photos}});
    }
    void onPhotoSettled(const PhotoSettled& photo) override {
        // A video gets its own event with the fixed outcome not_downloaded and its reason, and
        // none of the photo members such as file, bytes or attempts.
        if (photo.video) {
            writeObject(out(), {{"event", "video"},
                                {"album", photo.album},
                                {"number", photo.number},
                                {"outcome", "not_downloaded"},
                                {"reason", photo.reason}});
            return;
        }
        json object = {
            {"event", "photo"},          {"album", photo.album},          {"number", photo.number},
            {"file", photo.file},        {"outcome", outcomeName(photo)}, {"bytes", photo.bytes},
            {"attempts", photo.attempts}};
        // A status of 0 is left out, so "status" appears only when one was recorded.
        if (photo.status != 0)
            object["status"] = photo.status;
        // The reason is added only for a photo that was neither saved nor planned, which means a
        // skipped or failed one.
        if (!photo.saved && !photo.planned)
            object["reason"] = photo.reason;
        writeObject(out(), object);
    }
    // The unnamed string argument is not used; the object is built from the AlbumEnd counts alone.
    void onAlbumFinished(const AlbumEnd& album, const std::string&) override {
        writeObject(out(), {{"event", "album_end"},
                            {"album", album.id},
                            {"photos", album.photos},
                            {"saved", album.saved},
                            {"skipped", album.skipped},
                            {"failed", album.failed},
                            {"not_fetched", album.notFetched},
                            {"not_images", album.notImages},
                            {"placeholders", album.placeholders},
                            {"videos_not_downloaded", album.videosSkipped},
                            {"bytes", album.bytes}});
    }
    // Same members as onAlbumStarted plus dry_run true, so a script can tell a plan from a real
    // run.
    void onAlbumPlanned(const AlbumStart& album) override {
        writeObject(out(), {{"event", "album"},
                            {"album", album.id},
                            {"name", album.name},
                            {"folder", album.folder},
                            {"photos", album.photos},
                            {"dry_run", true}});
    }
    // A plan's end carries only the photo count, would_fetch and skipped, since nothing was saved
    // or failed.
    void onAlbumPlanEnded(const AlbumEnd& album) override {
        writeObject(out(), {{"event", "album_end"},
                            {"album", album.id},
                            {"photos", album.photos},
                            {"would_fetch", album.wouldFetch},
                            {"skipped", album.skipped},
                            {"dry_run", true}});
    }
    void onNote(const std::string& message) override {
        writeObject(out(), {{"event", "note"}, {"message", message}});
    }
    // Scripts read the event; a person watching the run reads standard error.
    void onError(const std::string& message) override {
        writeObject(out(), {{"event", "error"}, {"message", message}});
        // The JSON line is written before the base class handles the message.
        Reporter::onError(message);
    }
    void onSummary(const Tally& tally) override {
        // An empty failure list is still written, as [], so the member is always present.
        json failures = json::array();
        for (const Failure& failure : tally.failures)
            failures.push_back(failureObject(failure));
        // exit_status is computed by exitStatusOf from the same tally, so a script reads the
        // status without repeating its rules.
        json object = {{"event", "summary"},
                       {"saved", tally.saved},
                       {"skipped", tally.skipped},
                       {"failed", tally.failed},
                       {"failed_albums", tally.failedAlbums},
                       {"not_fetched", tally.notFetched},
                       {"not_images", tally.notImages},
                       {"placeholders", tally.placeholders},
                       {"videos_not_downloaded", tally.videosSkipped},
                       {"bytes", tally.bytes},
                       {"failures", failures},
                       {"disk_full", tally.diskFull},
                       {"exit_status", exitStatusOf(tally)}};
        // dry_run and would_fetch appear only in a dry run.
        if (tally.dryRun) {
            object["dry_run"] = true;
            object["would_fetch"] = tally.wouldFetch;
        }
        // "signal" is always present: the signal's name when one stopped the run, null when
        // tally.signal is 0.
        object["signal"] = tally.signal != 0 ? json(signalName(tally.signal)) : json(nullptr);
        writeObject(out(), object);
    }
};

}  // namespace

// The only way to obtain a JsonReporter, since the class sits in an unnamed namespace.
std::unique_ptr<Reporter> makeJsonReporter(std::FILE* out, std::FILE* err,
                                           const ReporterSettings& settings) {
    return std::make_unique<JsonReporter>(out, err, settings);
}

}  // namespace cli
