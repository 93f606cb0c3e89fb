#include "cli/commands.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "download/album_folder.h"
#include "download/photo_fetcher.h"
#include "qzone/album_list.h"
#include "qzone/photo_list.h"
#include "text/codepage.h"
#include "text/primitives.h"

namespace cli {
namespace {

// Why a list came back empty, in one line.
std::string listProblem(qzone::ListStatus status, const std::string& account,
                        const std::string& what) {
    switch (status) {
        case qzone::ListStatus::timedOut:
            return "time-out: the album service did not answer in time (" + what + ")";
        case qzone::ListStatus::empty:
            return "unknown account " + account + ": it has no albums";
        case qzone::ListStatus::unreachable:
        case qzone::ListStatus::ok:
            break;
    }
    return "no connection: the album service could not be reached (" + what + ")";
}

// The account's albums, GBK; std::nullopt (with the reason reported) when there are none.
std::optional<std::vector<qzone::AlbumEntry>> fetchAlbums(const Text& account,
                                                          const std::string& accountUtf8,
                                                          Reporter& reporter) {
    // The command line has no window to keep alive: the waits simply block.
    const qzone::AlbumListOutcome outcome = qzone::listAlbums(
        account, [&] { return account; }, nullptr);
    if (outcome.status != qzone::ListStatus::ok) {
        reporter.error(listProblem(outcome.status, accountUtf8, "album list"));
        return std::nullopt;
    }
    return qzone::albumEntriesFromLines(outcome.lines);
}

// Makes sure `path` is a folder that can take files: creates it (one level) when missing.
std::optional<std::string> folderProblem(const std::string& path) {
    std::error_code error;
    if (std::filesystem::exists(path, error) && !std::filesystem::is_directory(path, error))
        return "cannot use " + path + " as a folder: a file of that name exists";
    std::filesystem::create_directory(path, error);
    if (error)
        return "cannot create folder " + path + ": " + error.message();
    if (access(path.c_str(), W_OK | X_OK) != 0)
        return "cannot write to folder " + path + ": " +
               std::error_code(errno, std::generic_category()).message();
    return std::nullopt;
}

struct Album {
    Text id;    // GBK, as the core takes it
    Text name;  // GBK, "" when typed
    bool typed = false;
};

class Download {
  public:
    Download(const Options& options, Session& session, Reporter& reporter, SignalWatcher& signals)
        : options_(options),
          session_(session),
          reporter_(reporter),
          signals_(signals),
          account_(utf8ToGbk(options.account)) {}

    int run() {
        std::vector<Album> albums;
        for (const std::string& id : options_.albumIds) {
            Album album{utf8ToGbk(id), "", true};
            if (!isSafeAlbumId(album.id)) {
                reporter_.error("unsafe album ID '" + withoutControlCharacters(id) +
                                "': it must name one folder inside the output folder");
                return kUsageStatus;
            }
            albums.push_back(std::move(album));
        }
        if (std::optional<std::string> problem = folderProblem(options_.outputFolder)) {
            fail({"", 0, "", *problem});
            return 0;
        }
        if (options_.all && !addEveryAlbum(albums))
            return 0;
        for (const Album& album : albums) {
            if (session_.stopRequested())
                break;
            downloadAlbum(album);
        }
        return 0;
    }

  private:
    bool addEveryAlbum(std::vector<Album>& albums) {
        std::optional<std::vector<qzone::AlbumEntry>> entries =
            fetchAlbums(account_, options_.account, reporter_);
        if (!entries) {
            session_.update([](Tally& tally) { tally.serviceTrouble = true; });
            return false;
        }
        for (qzone::AlbumEntry& entry : *entries)
            albums.push_back({std::move(entry.id), std::move(entry.name), false});
        return true;
    }

    void fail(const Failure& failure) {
        reporter_.error(failure.album.empty() ? failure.reason
                                              : "album " + failure.album + ": " + failure.reason);
        session_.update([&](Tally& tally) { tally.failures.push_back(failure); });
    }

    // The photo URLs of an album, one per member; std::nullopt when there is nothing to fetch.
    std::optional<TextArray> photoUrls(const Album& album, const std::string& id) {
        const qzone::PhotoListOutcome list = qzone::listPhotos(account_, album.id, nullptr);
        if (list.status == qzone::ListStatus::ok)
            return splitText(list.urls, "\r\n");
        if (list.status != qzone::ListStatus::empty) {
            const std::string problem = listProblem(list.status, options_.account, "photo list");
            session_.update([&](Tally& tally) { tally.serviceTrouble = true; });
            fail({id, 0, "", problem});
        } else if (album.typed) {
            fail({id, 0, "", "no photos listed (is the album ID right?)"});
        } else {
            reporter_.note("album " + id + ": no photos listed");
        }
        return std::nullopt;
    }

    void downloadAlbum(const Album& album) {
        const std::string id = gbkToUtf8(album.id);
        if (!isSafeAlbumId(album.id)) {
            fail({withoutControlCharacters(id), 0, "",
                  "unsafe album ID in the album list, skipped"});
            return;
        }
        std::optional<TextArray> urls = photoUrls(album, id);
        if (!urls)
            return;
        const std::string folder = albumFolderPath(options_.outputFolder, album.id);
        if (std::optional<std::string> problem = folderProblem(folder)) {
            fail({id, 0, "", *problem});
            return;
        }
        // A run that was killed may have left temporary files here.
        download::removeLeftoverTemporaries(folder);
        fetchAlbum(album, id, folder, *urls);
    }

    void fetchAlbum(const Album& album, const std::string& id, const std::string& folder,
                    const TextArray& urls) {
        // Photo i of the list is saved as i.jpg, whatever became of the others.
        std::vector<download::PhotoJob> jobs;
        for (std::size_t i = 0; i < urls.size(); ++i)
            jobs.push_back({urls[i], folder + "/" + photoFileName(i + 1)});
        reporter_.albumStarted({id, gbkToUtf8(album.name), folder, jobs.size()});

        AlbumEnd end{id, jobs.size()};
        download::FetchOptions fetch;
        fetch.maxInFlight = options_.jobs;
        fetch.skipExisting = !options_.overwrite;
        fetch.cancel = &session_.stopFlag();
        fetch.idle = [this] { reporter_.tick(); };
        fetch.progress = [this](const download::FetchProgress& progress) {
            reporter_.bytesReceived(progress.index + 1, progress.received);
        };
        {
            SignalWatcher::StoppableStretch stoppable(signals_);
            download::fetchPhotos(jobs, fetch, [&](const download::PhotoOutcome& outcome) {
                settle(id, jobs[outcome.index].path, outcome, end);
            });
        }
        end.notFetched = jobs.size() - (end.saved + end.skipped + end.failed);
        session_.update([&](Tally& tally) { tally.notFetched += end.notFetched; });
        reporter_.albumFinished(end);
    }

    void settle(const std::string& id, const std::string& file,
                const download::PhotoOutcome& outcome, AlbumEnd& end) {
        PhotoSettled photo{id,
                           outcome.index + 1,
                           file,
                           outcome.saved,
                           outcome.skipped,
                           outcome.bytes,
                           outcome.status,
                           outcome.attempts,
                           download::describeFailure(outcome)};
        const bool fetched = photo.saved && !photo.skipped;
        ++(photo.skipped ? end.skipped : photo.saved ? end.saved : end.failed);
        if (fetched)
            end.bytes += photo.bytes;
        const bool diskFull = outcome.failure == download::PhotoFailure::diskFull;
        session_.update([&](Tally& tally) {
            ++(photo.skipped ? tally.skipped : photo.saved ? tally.saved : tally.failed);
            if (fetched)
                tally.bytes += photo.bytes;
            if (!photo.saved)
                tally.failures.push_back({id, photo.number, file, photo.reason});
            tally.diskFull = tally.diskFull || diskFull;
        });
        reporter_.photoSettled(photo);
        // Every photo after this one would fail the same way.
        if (diskFull && !session_.stopRequested()) {
            reporter_.error("disk full: cannot write " + file + "; stopping");
            session_.requestStop();
        }
    }

    const Options& options_;
    Session& session_;
    Reporter& reporter_;
    SignalWatcher& signals_;
    const Text account_;
};

}  // namespace

int listAlbums(const Options& options, Reporter& reporter) {
    const Text account = utf8ToGbk(options.account);
    std::optional<std::vector<qzone::AlbumEntry>> albums =
        fetchAlbums(account, options.account, reporter);
    if (!albums)
        return kServiceStatus;
    for (const qzone::AlbumEntry& album : *albums)
        reporter.albumListed(gbkToUtf8(album.id), gbkToUtf8(album.name));
    return 0;
}

int downloadAlbums(const Options& options, Session& session, Reporter& reporter,
                   SignalWatcher& signals) {
    return Download(options, session, reporter, signals).run();
}

}  // namespace cli
