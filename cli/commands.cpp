#include "cli/commands.h"
#include "cli/login_command.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "download/album_feed.h"
#include "download/album_folder.h"
#include "download/folder_lock.h"
#include "download/lists_ahead.h"
#include "download/photo_fetcher.h"
#include "download/prepared_album.h"
#include "download/resume_record.h"
#include "http/cookie_jar.h"
#include "platform/path.h"
#include "qzone/album_list.h"
#include "qzone/json_lists.h"
#include "qzone/login.h"
#include "qzone/photo_list.h"
#include "qzone/reply_archive.h"
#include "qzone/service_hosts.h"
#include "qzone/storage_route.h"
#include "text/codepage.h"
#include "text/primitives.h"

namespace cli {
namespace {

// The idle limit every request runs under, in whole seconds, for the messages.
std::string idleSeconds(const Options& options) {
    const long long ms = options.network.idleTimeout.count();
    return std::to_string((ms + 999) / 1000);
}

// Why a list came back empty, in one line, with the network library's cause when it gave one.
std::string listProblem(qzone::ListStatus status, const std::string& account,
                        const std::string& what, const platform::NetworkFailure& failure = {}) {
    switch (status) {
        // Only the route lookup before the album list ends this way.
        case qzone::ListStatus::timedOut:
            return "timed out: the route lookup got no answer in time (" + what + ")";
        case qzone::ListStatus::empty:
            return "unknown account " + account + ": it has no albums";
        case qzone::ListStatus::refused:
            return "refused: the album service answered with an error page (" + what + ")";
        case qzone::ListStatus::unreachable:
        case qzone::ListStatus::ok:
            break;
    }
    const std::string cause = networkCauseText(failure);
    return "no connection: the album service could not be reached (" + what + ")" +
           (cause.empty() ? "" : ": " + cause);
}

const char kLoginNeeded[] =
    "the service wants a login for this account: run 'qzone-album login' (or pass a browser's "
    "cookies with --cookies FILE)";

// What a list reply said besides its entries: a cut-short list, or one too large to read.
void noteLimits(Reporter& reporter, const std::string& what, bool truncated, bool tooLarge) {
    if (truncated)
        reporter.note(what + " is longer than this program reads; only its first entries are used");
    if (tooLarge)
        reporter.note(what + " was too large to read");
}

// How a photo ended, in words: a wait that ran out says which wait it was, and a connection
// that could not be made carries libcurl's cause when the transfer layer gave one.
std::string photoReason(const download::PhotoOutcome& outcome, const Options& options) {
    const std::string& detail = outcome.detail;
    switch (outcome.failure) {
        case download::PhotoFailure::timedOut:
            if (detail.find("onnect") != std::string::npos ||
                detail.find("esolv") != std::string::npos)
                return "no connection: " + withoutControlCharacters(detail);
            return "timed out: the service accepted the connection but sent nothing for " +
                   idleSeconds(options) + " s";
        case download::PhotoFailure::noConnection:
            return detail.empty() ? "no connection"
                                  : "no connection: " + withoutControlCharacters(detail);
        default:
            return download::describeFailure(outcome);
    }
}

// A typed album ID as a request carries it: every character that would change the query, and
// every byte outside ASCII, percent-encoded, so that the ID means exactly that album.
Text queryValue(const Text& id) {
    static const char kHex[] = "0123456789ABCDEF";
    Text encoded;
    for (const char c : id) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = byte > 0x20 && byte < 0x7F &&
                           std::string_view("&#?=%+;/").find(c) == std::string_view::npos;
        if (plain) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

// The account's albums, GBK, read as JSON data; std::nullopt (with the reason reported) when
// there are none.
std::optional<std::vector<qzone::AlbumEntry>> fetchAlbums(const Text& account,
                                                          const std::string& accountUtf8,
                                                          Reporter& reporter,
                                                          const http::NetworkSettings& network,
                                                          const qzone::ServiceLogin* login) {
    reporter.detail("GET " +
                    withoutControlCharacters(text::gbkToUtf8(qzone::storageRouteUrl(account))) +
                    " (the route to the album list of " + accountUtf8 + ")");
    reporter.waiting("fetching the album list");
    // The command line has no window to keep alive: the waits simply block; a thread of its
    // own keeps the live line's clock moving meanwhile and ends as soon as the list is there.
    std::mutex mutex;
    std::condition_variable done;
    bool listed = false;
    std::thread clock([&] {
        std::unique_lock lock(mutex);
        while (!done.wait_for(lock, std::chrono::milliseconds(200), [&] { return listed; }))
            reporter.tick();
    });
    qzone::AlbumsRead read = qzone::readAlbums(account, network, {}, login);
    {
        std::lock_guard lock(mutex);
        listed = true;
    }
    done.notify_all();
    clock.join();
    reporter.waiting("");
    if (!read.host.empty())
        reporter.detail("GET " + withoutControlCharacters(
                                     text::gbkToUtf8(qzone::albumListUrl(read.host, account))));
    noteLimits(reporter, "the album list", read.truncated, read.tooLarge);
    if (read.loginNeeded()) {
        reporter.error(kLoginNeeded);
        return std::nullopt;
    }
    if (read.status != qzone::ListStatus::ok) {
        reporter.error(listProblem(read.status, accountUtf8, "album list", read.failure));
        return std::nullopt;
    }
    return std::move(read.albums);
}

// Makes sure `path` is a folder that can take files: creates it, and any missing parents.
std::optional<std::string> folderProblem(const std::string& path) {
    std::error_code error;
    if (std::filesystem::exists(path, error) && !std::filesystem::is_directory(path, error))
        return "cannot use " + path + " as a folder: a file of that name exists";
    std::filesystem::create_directories(path, error);
    if (error)
        return "cannot create folder " + path + ": " + error.message();
    if (access(path.c_str(), W_OK | X_OK) != 0)
        return "cannot write to folder " + path + ": " +
               std::error_code(errno, std::generic_category()).message();
    return std::nullopt;
}

struct Album {
    Text id;    // GBK, as the core takes it; the folder is named by it
    Text name;  // GBK, "" when typed
    bool typed = false;
    Text requestId;                    // as the photo-list request carries it
    std::string utf8Name;              // the current lists' name; "" for `name`
    std::optional<std::size_t> total;  // the current lists' photo count
};

// What a photo-list request came to, for the album it was asked for.
struct PhotoList {
    qzone::PhotosRead read;
    std::optional<qzone::PhotosListing> current;  // read from the current lists
};

// The photo lists of a run's albums, asked for ahead (download/lists_ahead.h). The fetch owns
// copies of what it needs: a thread still inside a request after the run stopped may outlive
// the run.
using ListsAhead = download::ListsAhead<PhotoList>;

// The same from the current lists: the photos' download URLs, and the listing itself for what
// it says besides.
ListsAhead::Fetch currentPhotoListFetch(const std::string& account,
                                        const std::vector<Album>& albums,
                                        std::shared_ptr<CurrentService> service) {
    return [account, albums, service](std::size_t index, platform::EventPump&) {
        PhotoList list;
        list.current =
            service->lists->photos(account, text::gbkToUtf8(albums[index].id), albums[index].total);
        for (const qzone::CurrentPhoto& photo : list.current->photos)
            list.read.urls.push_back(photo.downloadUrl());
        list.read.status =
            list.read.urls.empty() ? qzone::ListStatus::empty : qzone::ListStatus::ok;
        return list;
    };
}

ListsAhead::Fetch photoListFetch(const Text& account, const std::vector<Album>& albums,
                                 const http::NetworkSettings& network,
                                 const qzone::ServiceLogin* login) {
    std::vector<Text> ids;
    for (const Album& album : albums)
        ids.push_back(album.requestId);
    std::optional<qzone::ServiceLogin> owned;
    if (login != nullptr)
        owned = *login;
    return [account, ids = std::move(ids), network, login = std::move(owned)](
               std::size_t index, platform::EventPump& stop) {
        return PhotoList{
            qzone::readPhotos(account, ids[index], network, {}, login ? &*login : nullptr, &stop),
            std::nullopt};
    };
}

// One album whose photos are in the engine: its folder, what it has come to so far.
struct ActiveAlbum {
    std::size_t number = 0;  // the engine's
    AlbumStart start;
    AlbumEnd end;
    std::vector<std::string> files;
    std::vector<std::string> urls;  // UTF-8, for --verbose
    download::PreparedAlbum folder;
    bool announced = false;
    bool finished = false;
    bool createdHere = false;  // the folder was made by this run
};

// A folder this run made that holds no photo in the end (the run was stopped before any came,
// or every one failed) goes again, so that no folder holding only the lock (and a record of
// nothing) is left behind: those two names are removed while the lock is held, and the folder
// with rmdir, which leaves it alone when anything else has come into it.
void removeIfNoPhoto(ActiveAlbum& a) {
    if (!a.createdHere || a.end.saved + a.end.skipped > 0 || a.folder.fd() < 0)
        return;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(a.start.folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name != download::kFolderLockName && name != download::kResumeRecordName)
            return;
    }
    if (error || a.folder.flush())
        return;
    ::unlinkat(a.folder.fd(), download::kResumeRecordName, 0);
    ::unlinkat(a.folder.fd(), download::kFolderLockName, 0);
    a.folder = download::PreparedAlbum();  // lets the lock and the folder go
    ::rmdir(a.start.folder.c_str());
}

class Download {
  public:
    Download(const Options& options, Session& session, Reporter& reporter, SignalWatcher& signals,
             const qzone::ServiceLogin* login, std::shared_ptr<CurrentService> current)
        : options_(options),
          session_(session),
          reporter_(reporter),
          signals_(signals),
          account_(text::utf8ToGbk(options.account)),
          login_(login),
          current_(std::move(current)) {}

    int run() {
        std::vector<Album> albums;
        for (const std::string& id : options_.albumIds) {
            Album album{text::utf8ToGbk(id), "", true, {}, "", std::nullopt};
            album.requestId = queryValue(album.id);
            if (!download::isSafeAlbumId(album.id)) {
                reporter_.error("unsafe album ID '" + withoutControlCharacters(id) +
                                "': it must name one folder inside the output folder (no "
                                "leading '.', no '/', '\\' or control character)");
                return kUsageStatus;
            }
            albums.push_back(std::move(album));
        }
        if (!options_.dryRun) {
            if (std::optional<std::string> problem = folderProblem(options_.outputFolder)) {
                fail({"", 0, "", *problem});
                return 0;
            }
        }
        if (options_.all && !addEveryAlbum(albums))
            return 0;
        albums = withoutRepeats(std::move(albums));
        // The current lists' requests carry the login's token: only the anonymous ones are shown.
        for (const Album& album : current_ ? std::vector<Album>{} : albums)
            reporter_.detail("GET " + withoutControlCharacters(text::gbkToUtf8(
                                          qzone::photoListUrl(account_, album.requestId))));
        if (options_.dryRun) {
            planAll(albums);
            return 0;
        }
        SignalWatcher::StoppableStretch stoppable(signals_);
        fetchAll(albums);
        return 0;
    }

  private:
    bool addEveryAlbum(std::vector<Album>& albums) {
        if (current_)
            return addCurrentAlbums(albums);
        std::optional<std::vector<qzone::AlbumEntry>> entries =
            fetchAlbums(account_, options_.account, reporter_, options_.network, login_);
        if (!entries) {
            session_.update([](Tally& tally) { tally.serviceTrouble = true; });
            return false;
        }
        for (qzone::AlbumEntry& entry : *entries)
            albums.push_back({entry.id, std::move(entry.name), false, entry.id, "", std::nullopt});
        return true;
    }

    bool addCurrentAlbums(std::vector<Album>& albums) {
        reporter_.waiting("fetching the album list");
        const qzone::AlbumsListing listing = current_->lists->albums(options_.account);
        reporter_.waiting("");
        if (listing.outcome.status != qzone::CurrentListStatus::ok) {
            reporter_.error(describeListOutcome(listing.outcome));
            session_.update([](Tally& tally) { tally.serviceTrouble = true; });
            return false;
        }
        const std::string shortfall = listingShortfall("the album list", listing.albums.size(),
                                                       listing.unreadable, listing.stated);
        if (!shortfall.empty())
            reporter_.note(shortfall);
        for (const qzone::CurrentAlbum& entry : listing.albums) {
            const Text id = text::utf8ToGbk(entry.id);
            albums.push_back({id, "", false, id, entry.name, entry.total});
        }
        return true;
    }

    ListsAhead::Fetch listFetch(const std::vector<Album>& albums) {
        return current_ ? currentPhotoListFetch(options_.account, albums, current_)
                        : photoListFetch(account_, albums, options_.network, login_);
    }

    // What a current listing said besides its photos; false when the run cannot go on.
    bool takeCurrentOutcome(const std::string& id, const qzone::PhotosListing& listing) {
        const std::string shortfall = listingShortfall("album " + id, listing.photos.size(),
                                                       listing.unreadable, listing.stated);
        if (!shortfall.empty())
            reporter_.note(shortfall);
        if (listing.outcome.status == qzone::CurrentListStatus::ok)
            return true;
        session_.update([](Tally& tally) { tally.serviceTrouble = true; });
        fail({id, 0, "", describeListOutcome(listing.outcome)});
        // A login that is gone, or a service that keeps pushing back, ends the run: what is
        // saved stays, and the same command goes on from there later.
        if (listing.outcome.status == qzone::CurrentListStatus::loginMissing ||
            listing.outcome.status == qzone::CurrentListStatus::pushedBack)
            session_.requestStop();
        return false;
    }

    // An album named twice (typed twice, or listed twice by the service) is fetched once.
    std::vector<Album> withoutRepeats(std::vector<Album> albums) {
        std::set<Text> seen;
        std::vector<Album> once;
        for (Album& album : albums) {
            if (seen.insert(album.id).second)
                once.push_back(std::move(album));
            else
                reporter_.note("album " + withoutControlCharacters(text::gbkToUtf8(album.id)) +
                               " is named more than once; fetched once");
        }
        return once;
    }

    void fail(const Failure& failure) {
        reporter_.error(failure.album.empty() ? failure.reason
                                              : "album " + failure.album + ": " + failure.reason);
        session_.update([&](Tally& tally) {
            tally.failures.push_back(failure);
            if (!failure.album.empty())
                ++tally.failedAlbums;
        });
    }

    // --dry-run: each album's photo list, and for each photo whether its numbered file is there
    // (not empty) and would be skipped, or would be fetched. Nothing is created or written.
    void planAll(const std::vector<Album>& albums) {
        ListsAhead lists(albums.size(), listFetch(albums));
        for (std::size_t i = 0; i < albums.size() && !session_.stopRequested(); ++i) {
            const std::string id = text::gbkToUtf8(albums[i].id);
            reporter_.waiting("fetching the photo list of " + withoutControlCharacters(id));
            std::optional<PhotoList> list;
            while (!list && !session_.stopRequested())
                list = lists.take(i, kTick * 4);
            if (!list)
                break;
            plan(albums[i], id, *list);
        }
        reporter_.waiting("");
    }

    void plan(const Album& album, const std::string& id, const PhotoList& list) {
        std::optional<TextArray> urls = photoUrls(album, id, list);
        if (!urls)
            return;
        const platform::Path folderPath =
            download::albumFolderPath(platform::Path(options_.outputFolder), album.id);
        const AlbumStart start{id, text::gbkToUtf8(album.name), folderPath.string(), urls->size()};
        reporter_.albumPlanned(start);
        AlbumEnd end{id, urls->size()};
        for (std::size_t i = 0; i < urls->size(); ++i) {
            const platform::Path file = folderPath / download::photoFileName(i + 1);
            struct stat info {};
            const bool present = !options_.overwrite && ::lstat(file.c_str(), &info) == 0 &&
                                 S_ISREG(info.st_mode) && info.st_size > 0;
            PhotoSettled photo{id, i + 1, file.string(), present, present, 0, 0, 0, "", true};
            session_.update([&](Tally& tally) { ++(present ? tally.skipped : tally.wouldFetch); });
            ++(present ? end.skipped : end.wouldFetch);
            reporter_.photoSettled(photo);
        }
        reporter_.albumPlanEnded(end);
    }

    download::FetchOptions fetchOptions() {
        download::FetchOptions fetch;
        fetch.network = options_.network;
        if (login_ != nullptr) {
            fetch.network.loginCookies = login_->cookies;
            fetch.network.cookieDomains = qzone::serviceDomains();
        }
        fetch.maxInFlight = options_.jobs;
        fetch.cancel = &session_.stopFlag();
        fetch.idle = [this] { reporter_.tick(); };
        fetch.progress = [this](const download::FetchProgress& progress) {
            // Only the album on the live line counts its bytes; later albums' photos in flight
            // show up when their album comes.
            if (live_ == progress.album)
                reporter_.bytesReceived(progress.index + 1, progress.received);
        };
        // The live line counts photos as they finish, not as they are handed over in list
        // order; photos of an album not on it yet are kept until it comes.
        fetch.finished = [this](std::size_t album, const download::PhotoOutcome& outcome) {
            const bool fetched = outcome.saved && !outcome.skipped;
            const std::uint64_t bytes = fetched ? outcome.bytes : 0;
            if (live_ == album)
                return reporter_.photoFinished(outcome.index + 1, fetched, bytes);
            EarlyCount& early = early_[album];
            ++early.done;
            early.fetched += fetched ? 1 : 0;
            early.bytes += bytes;
        };
        return fetch;
    }

    // Every album through one engine: the next albums' lists are asked for ahead, and an album
    // joins the engine's queue as soon as the photos before it are nearly all under way.
    void fetchAll(const std::vector<Album>& albums) {
        ListsAhead lists(albums.size(), listFetch(albums));
        download::PhotoEngine engine(fetchOptions());
        download::AlbumFeed<PhotoList> feed;
        feed.join = [&](std::size_t index, const PhotoList& list) {
            activate(engine, albums[index], list);
        };
        feed.stopped = [this] { return session_.stopRequested(); };
        feed.awaiting = [&](std::size_t index) {
            if (!live_)
                reporter_.waiting("fetching the photo list of " +
                                  withoutControlCharacters(text::gbkToUtf8(albums[index].id)));
        };
        feed.idle = [this] { reporter_.tick(); };
        feed.afterRound = [this] { dropFinished(); };
        download::feedAlbums(engine, lists, albums.size(), feed);
        if (session_.stopRequested())
            engine.step();  // hands over what was saved before the stop
        if (signals_.firstSignal() != 0)
            reporter_.interrupted();
        finishStopped();
    }

    // The photo URLs of an album, one per member; std::nullopt (the reason reported) when there
    // is nothing to fetch: an unsafe album ID, a list that could not be had or holds none.
    std::optional<TextArray> photoUrls(const Album& album, const std::string& id,
                                       const PhotoList& photoList) {
        const qzone::PhotosRead& list = photoList.read;
        if (!download::isSafeAlbumId(album.id)) {
            fail({withoutControlCharacters(id), 0, "",
                  "unsafe album ID in the album list, skipped"});
            return std::nullopt;
        }
        noteLimits(reporter_, "album " + id + ": the photo list", list.truncated, list.tooLarge);
        if (photoList.current && !takeCurrentOutcome(id, *photoList.current))
            return std::nullopt;
        if (list.loginNeeded()) {
            session_.update([&](Tally& tally) { tally.serviceTrouble = true; });
            fail({id, 0, "", kLoginNeeded});
        } else if (list.status == qzone::ListStatus::ok) {
            return list.urls;
        } else if (list.status != qzone::ListStatus::empty) {
            const std::string problem =
                listProblem(list.status, options_.account, "photo list", list.failure);
            session_.update([&](Tally& tally) { tally.serviceTrouble = true; });
            fail({id, 0, "", problem});
        } else if (album.typed) {
            fail({id, 0, "", "no photos listed (is the album ID right?)"});
        } else {
            reporter_.note("album " + id + ": no photos listed");
        }
        return std::nullopt;
    }

    void activate(download::PhotoEngine& engine, const Album& album, const PhotoList& list) {
        const std::string id = text::gbkToUtf8(album.id);
        std::optional<TextArray> urls = photoUrls(album, id, list);
        if (!urls)
            return;
        const platform::Path folderPath =
            download::albumFolderPath(platform::Path(options_.outputFolder), album.id);
        auto active = std::make_unique<ActiveAlbum>();
        ActiveAlbum& a = *active;
        struct stat before {};
        a.createdHere = ::lstat(folderPath.c_str(), &before) != 0 && errno == ENOENT;
        const download::PlanMode mode =
            options_.overwrite ? download::PlanMode::refetchAll : download::PlanMode::resume;
        if (std::optional<std::string> problem = a.folder.open(folderPath, *urls, mode)) {
            fail({id, 0, "", *problem});
            return;
        }
        a.start = {id, album.utf8Name.empty() ? text::gbkToUtf8(album.name) : album.utf8Name,
                   folderPath.string(), urls->size()};
        a.end = AlbumEnd{id, urls->size()};
        download::AlbumBatch batch;
        batch.syncFolder = false;  // the record's last write syncs the folder
        batch.folder = a.folder.fd();
        // Photo i of the list is saved as i.jpg, whatever became of the others.
        for (std::size_t i = 0; i < urls->size(); ++i) {
            const platform::Path file = folderPath / download::photoFileName(i + 1);
            a.files.push_back(file.string());
            if (options_.verbose)
                a.urls.push_back(withoutControlCharacters(text::gbkToUtf8((*urls)[i])));
            batch.jobs.push_back({(*urls)[i], file});
        }
        batch.present = a.folder.present();
        for (const std::string& note : a.folder.notes())
            reporter_.note("album " + id + ": " + note);
        batch.settled = [this, &a](const download::PhotoOutcome& outcome) { settle(a, outcome); };
        session_.update([&](Tally& tally) { tally.planned += a.files.size(); });
        a.number = engine.add(std::move(batch));
        active_.push_back(std::move(active));
    }

    void dropFinished() {
        while (!active_.empty() && active_.front()->finished) {
            removeIfNoPhoto(*active_.front());
            active_.pop_front();
        }
    }

    // The album on the live line when the run stopped still gets its closing line; every
    // album keeps in its record what it saved.
    void finishStopped() {
        for (const std::unique_ptr<ActiveAlbum>& a : active_) {
            if (a->finished)
                continue;
            a->folder.flush();
            a->end.notFetched = a->end.photos - (a->end.saved + a->end.skipped + a->end.failed);
            if (a->announced)
                reporter_.albumFinished(a->end);
        }
        for (const std::unique_ptr<ActiveAlbum>& a : active_)
            removeIfNoPhoto(*a);
        active_.clear();
    }

    void announce(ActiveAlbum& a) {
        if (a.announced)
            return;
        a.announced = true;
        live_ = a.number;
        const EarlyCount early = early_[a.number];
        early_.erase(a.number);
        reporter_.albumStarted(a.start, early.done, early.fetched, early.bytes);
    }

    void settle(ActiveAlbum& a, const download::PhotoOutcome& outcome) {
        if (!outcome.afterCancel)
            announce(a);
        const std::string& file = a.files[outcome.index];
        PhotoSettled photo{a.start.id,     outcome.index + 1, file,
                           outcome.saved,  outcome.skipped,   outcome.bytes,
                           outcome.status, outcome.attempts,  photoReason(outcome, options_)};
        // Every photo request: how many attempts it took and how the last one ended, in the
        // transfer layer's words as well when they add to the reason (an HTTP status needs none).
        const bool detailAdds = !photo.saved && outcome.status == 0 && !outcome.detail.empty() &&
                                photo.reason.find(outcome.detail) == std::string::npos;
        if (options_.verbose && outcome.attempts > 0)
            reporter_.detail(
                "GET " + a.urls[outcome.index] + " -> " + file + ": " +
                std::to_string(outcome.attempts) +
                (outcome.attempts == 1 ? " attempt; " : " attempts; the last: ") + photo.reason +
                (detailAdds ? " (" + withoutControlCharacters(outcome.detail) + ")" : ""));
        AlbumEnd& end = a.end;
        const bool fetched = photo.saved && !photo.skipped;
        ++(photo.skipped ? end.skipped : photo.saved ? end.saved : end.failed);
        if (fetched) {
            end.bytes += photo.bytes;
            a.folder.saved(outcome.index, photo.bytes);
        }
        const bool diskFull = outcome.failure == download::PhotoFailure::diskFull;
        session_.update([&](Tally& tally) {
            ++(photo.skipped ? tally.skipped : photo.saved ? tally.saved : tally.failed);
            if (fetched)
                tally.bytes += photo.bytes;
            if (!photo.saved)
                tally.failures.push_back({a.start.id, photo.number, file, photo.reason});
            tally.diskFull = tally.diskFull || diskFull;
        });
        if (!outcome.afterCancel)
            reporter_.photoSettled(photo);
        else
            announce(a);
        // Every photo after this one would fail the same way.
        if (diskFull && !session_.stopRequested()) {
            reporter_.error("disk full: cannot write " + file + "; stopping");
            session_.requestStop();
        }
        if (!outcome.afterCancel && outcome.index + 1 == a.files.size()) {
            if (std::optional<std::string> problem = a.folder.flush())
                reporter_.note("album " + a.start.id +
                               ": the resume record could not be written: " + *problem);
            a.finished = true;
            reporter_.albumFinished(end);
            live_.reset();
        }
    }

    static constexpr std::chrono::milliseconds kTick{50};

    const Options& options_;
    Session& session_;
    Reporter& reporter_;
    SignalWatcher& signals_;
    const Text account_;
    const qzone::ServiceLogin* login_;         // the owner's login from --cookies, or nullptr
    std::shared_ptr<CurrentService> current_;  // the current lists, when logged in
    std::deque<std::unique_ptr<ActiveAlbum>> active_;
    std::optional<std::size_t> live_;  // the engine's number of the album on the live line
    struct EarlyCount {
        std::size_t done = 0;
        std::size_t fetched = 0;
        std::uint64_t bytes = 0;
    };
    std::map<std::size_t, EarlyCount> early_;  // photos finished before their album's turn
};

}  // namespace

// The login cookie of a cookie file that expired, in words ("its p_skey cookie expired on
// 2026-11-30 08:00 UTC"); std::nullopt when no login cookie is among the expired ones.
std::optional<std::string> expiredLogin(const std::vector<http::Cookie>& expired) {
    for (const char* name : {"p_skey", "skey"})
        for (const http::Cookie& cookie : expired) {
            if (cookie.name != name)
                continue;
            const std::time_t when = static_cast<std::time_t>(cookie.expires);
            std::tm utc{};
            char date[32] = "";
            if (gmtime_r(&when, &utc) != nullptr)
                std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", &utc);
            return "its " + cookie.name + " cookie expired on " + date;
        }
    return std::nullopt;
}

// The owner's login from --cookies: std::nullopt without the option; the usage status when
// the file cannot be used (said once, on standard error).
std::variant<std::optional<qzone::ServiceLogin>, int> loginOf(const Options& options,
                                                              Reporter& reporter) {
    if (options.cookiesFile.empty())
        return std::optional<qzone::ServiceLogin>();
    http::CookieJarLoad load = http::loadCookieFile(options.cookiesFile);
    if (!load.jar) {
        reporter.error(load.error);
        return kUsageStatus;
    }
    if (load.readableByOthers)
        reporter.note("the cookie file " + options.cookiesFile +
                      " can be read by other users; anyone who reads it can use the login "
                      "(chmod 600 it)");
    std::optional<qzone::ServiceLogin> login = qzone::loginFromCookies(std::move(*load.jar));
    if (!login && !load.expired.empty()) {
        if (std::optional<std::string> expired = expiredLogin(load.expired)) {
            reporter.error("the login in the cookie file " + options.cookiesFile +
                           " has expired (" + *expired +
                           "): log in to Qzone in your browser again and export its cookies "
                           "afresh");
            return kServiceStatus;
        }
    }
    if (!login) {
        reporter.error("the cookie file " + options.cookiesFile +
                       " holds no login for the service (no p_skey or skey cookie, or no "
                       "numeric uin)");
        return kUsageStatus;
    }
    return login;
}

// `list` on the current endpoints.
int listCurrentAlbums(const Options& options, Reporter& reporter, CurrentService& current) {
    reporter.waiting("fetching the album list");
    current.lists->setNotices([&reporter](const qzone::ListNotice& notice) {
        reporter.note("the service is busy; asking again in " +
                      std::to_string((notice.wait.count() + 999) / 1000) + " s");
    });
    const qzone::AlbumsListing listing = current.lists->albums(options.account);
    reporter.waiting("");
    if (listing.outcome.status != qzone::CurrentListStatus::ok) {
        reporter.error(describeListOutcome(listing.outcome));
        return kServiceStatus;
    }
    const std::string shortfall = listingShortfall("the album list", listing.albums.size(),
                                                   listing.unreadable, listing.stated);
    if (!shortfall.empty())
        reporter.note(shortfall);
    if (listing.albums.empty()) {
        reporter.error("account " + options.account + " has no albums the login may see");
        return kServiceStatus;
    }
    for (const qzone::CurrentAlbum& album : listing.albums)
        reporter.albumListed(album.id, album.name);
    return 0;
}

int listAlbums(const Options& options, Reporter& reporter) {
    const auto login = loginOf(options, reporter);
    if (const int* status = std::get_if<int>(&login))
        return *status;
    const auto& service = std::get<std::optional<qzone::ServiceLogin>>(login);
    std::string problem;
    if (const std::shared_ptr<CurrentService> current =
            currentServiceFor(options, service, problem))
        return listCurrentAlbums(options, reporter, *current);
    if (!problem.empty())
        reporter.note(problem);
    const Text account = text::utf8ToGbk(options.account);
    std::optional<std::vector<qzone::AlbumEntry>> albums = fetchAlbums(
        account, options.account, reporter, options.network, service ? &*service : nullptr);
    if (!albums)
        return kServiceStatus;
    for (const qzone::AlbumEntry& album : *albums)
        reporter.albumListed(text::gbkToUtf8(album.id), text::gbkToUtf8(album.name));
    return 0;
}

int downloadAlbums(const Options& options, Session& session, Reporter& reporter,
                   SignalWatcher& signals) {
    const auto login = loginOf(options, reporter);
    if (const int* status = std::get_if<int>(&login))
        return *status;
    const auto& service = std::get<std::optional<qzone::ServiceLogin>>(login);
    std::string problem;
    std::shared_ptr<CurrentService> current = currentServiceFor(options, service, problem);
    if (!problem.empty())
        reporter.note(problem);
    if (current) {
        current->lists->setStop(&session.stopFlag());
        current->lists->setNotices([&reporter](const qzone::ListNotice& notice) {
            reporter.note("the service is busy; asking again in " +
                          std::to_string((notice.wait.count() + 999) / 1000) + " s");
        });
    }
    return Download(options, session, reporter, signals, service ? &*service : nullptr,
                    std::move(current))
        .run();
}

}  // namespace cli
