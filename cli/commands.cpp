#include "cli/commands.h"
#include "cli/login_command.h"

#include <atomic>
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

#include "download/account_run.h"
#include "download/album_folder.h"
#include "download/folder_lock.h"
#include "download/lists_ahead.h"
#include "download/photo_fetcher.h"
#include "download/prepared_album.h"
#include "download/resume_record.h"
#include "download/run_events.h"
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
std::string photoReason(const download::PhotoSettledEvent& photo, const Options& options) {
    const std::string& detail = photo.detail;
    switch (photo.failure) {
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
            break;
    }
    download::PhotoOutcome outcome;
    outcome.saved = photo.cause == download::PhotoCause::saved ||
                    photo.cause == download::PhotoCause::alreadyThere;
    outcome.skipped = photo.cause == download::PhotoCause::alreadyThere;
    outcome.failure = photo.failure;
    outcome.status = photo.status;
    outcome.detail = photo.detail;
    return download::describeFailure(outcome);
}

// Why a photo list could not be had, in one line, in the album list's words.
std::string photoListProblem(const download::ListProblem& problem, const std::string& account) {
    switch (problem.cause) {
        case download::ListFailure::serviceCode:
            return "the album service answered with error code " + std::to_string(problem.status) +
                   " (photo list)";
        case download::ListFailure::httpStatus:
            return listProblem(qzone::ListStatus::refused, account, "photo list", problem.network);
        default:
            return listProblem(qzone::ListStatus::unreachable, account, "photo list",
                               problem.network);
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

// The album list, asked for again while the service is away (no answer, an error page), as
// the run asks for its photo lists, for at most --retry-max-time in all.
qzone::AlbumsRead readAlbumsWhileAway(const Text& account, Reporter& reporter,
                                      const qzone::ServiceLogin* login, const Options& options,
                                      const std::atomic<bool>* stop) {
    download::ListRetryWaits waits(std::chrono::seconds(options.retryMaxSeconds.value_or(900)));
    bool said = false;
    for (;;) {
        qzone::AlbumsRead read = qzone::readAlbums(account, options.network, {}, login);
        const download::ListProblem problem =
            download::listProblemOf(read.status, read.code, read.failure);
        // An error page may pass; a login wanted or the service's own refusal will not.
        const bool away =
            download::isTransient(problem) || (read.status == qzone::ListStatus::refused &&
                                               problem.cause == download::ListFailure::httpStatus);
        if (!away)
            return read;
        const std::optional<std::chrono::milliseconds> wait = waits.next();
        if (!wait)
            return read;
        const std::string seconds =
            std::to_string(std::chrono::ceil<std::chrono::seconds>(*wait).count());
        if (!said)
            reporter.note("waiting for the service: retrying in " + seconds + " s");
        said = true;
        reporter.waiting("waiting for the service: retrying in " + seconds + " s");
        const auto until = std::chrono::steady_clock::now() + *wait;
        while (std::chrono::steady_clock::now() < until) {
            if (stop != nullptr && stop->load())
                return read;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

// The account's albums (names UTF-8), read as JSON data; std::nullopt (with the reason
// reported) when there are none.
std::optional<qzone::AlbumsRead> fetchAlbums(const Text& account, const std::string& accountUtf8,
                                             Reporter& reporter, const qzone::ServiceLogin* login,
                                             const Options& options,
                                             const std::atomic<bool>* stop) {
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
    qzone::AlbumsRead read = readAlbumsWhileAway(account, reporter, login, options, stop);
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
    return read;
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
    Text id;           // GBK, as the core takes it; the folder is named by it
    std::string name;  // UTF-8, "" when typed
    bool typed = false;
    Text requestId;                    // as the photo-list request carries it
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
        for (const qzone::CurrentPhoto& photo : list.current->photos) {
            list.read.urls.push_back(photo.downloadUrl());
            list.read.photos.push_back(qzone::listedPhotoOf(photo, list.current->page));
        }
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
            Album album{text::utf8ToGbk(id), "", true, {}, std::nullopt};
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
        std::optional<qzone::AlbumsRead> read = fetchAlbums(account_, options_.account, reporter_,
                                                            login_, options_, &session_.stopFlag());
        if (!read) {
            session_.update([](Tally& tally) { tally.serviceTrouble = true; });
            return false;
        }
        for (qzone::ListedAlbum& entry : read->albums)
            albums.push_back({entry.id, std::move(entry.name), false, entry.id});
        albumsBeyondCap_ = read->beyondLimit;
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
            albums.push_back({id, entry.name, false, id, entry.total});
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
        const AlbumStart start{id, album.name, folderPath.string(), urls->size()};
        reporter_.albumPlanned(start);
        AlbumEnd end{id, urls->size()};
        for (std::size_t i = 0; i < urls->size(); ++i) {
            const std::optional<std::string> existing =
                download::existingPhotoName(folderPath, i + 1);
            const bool present = !options_.overwrite && existing.has_value();
            const platform::Path file =
                folderPath / (present ? *existing : download::photoFileName(i + 1));
            PhotoSettled photo{id, i + 1, file.string(), present, present, 0, 0, 0, "", true};
            session_.update([&](Tally& tally) { ++(present ? tally.skipped : tally.wouldFetch); });
            ++(present ? end.skipped : end.wouldFetch);
            reporter_.photoSettled(photo);
        }
        reporter_.albumPlanEnded(end);
    }

    // The photo URLs of an album for the dry run; std::nullopt (the reason reported) when
    // there is nothing to fetch: an unsafe album ID, a list that could not be had or holds none.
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

    download::FetchOptions fetchOptions() {
        download::FetchOptions fetch;
        fetch.network = options_.network;
        if (login_ != nullptr) {
            fetch.network.loginCookies = login_->cookies;
            fetch.network.cookieDomains = qzone::serviceDomains();
        }
        fetch.maxInFlight = options_.jobs;
        return fetch;
    }

    // Every album through the run of the core (download/account_run.h), its events worded
    // here.
    void fetchAll(const std::vector<Album>& albums) {
        download::AccountRunInput input;
        for (const Album& album : albums) {
            input.albums.push_back({album.id, album.name});
            typed_.push_back(album.typed);
        }
        std::map<Text, std::size_t> indexOf;
        for (std::size_t i = 0; i < albums.size(); ++i)
            indexOf[albums[i].id] = i;
        // Runs on the run's own threads, and may outlive the run: everything by value.
        input.listPhotos = [fetch = listFetch(albums), indexOf = std::move(indexOf),
                            listings = listings_](const download::RunAlbum& album,
                                                  platform::EventPump& stop) {
            const std::size_t index = indexOf.at(album.id);
            PhotoList list = fetch(index, stop);
            if (!list.current)
                return download::photoListOf(list.read);
            download::AlbumPhotoList photos;
            if (list.current->outcome.status == qzone::CurrentListStatus::ok)
                photos = download::photoListOf(list.read);  // failed: said with the listing
            std::lock_guard lock(listings->mutex);
            listings->byAlbum[index] = std::move(*list.current);
            return photos;
        };
        input.runDirectory = platform::Path(options_.outputFolder);
        input.mode =
            options_.overwrite ? download::PlanMode::refetchAll : download::PlanMode::resume;
        input.preferOriginal = !options_.noOriginal;
        input.writeMetadata = options_.writeMetadata;
        input.fetch = fetchOptions();
        input.idle = [this] { reporter_.tick(); };
        input.albumsBeyondCap = albumsBeyondCap_;
        if (options_.retryMaxSeconds)
            input.retryMaxTime = std::chrono::seconds(*options_.retryMaxSeconds);
        download::runAlbums(
            input,
            [this](const download::RunEvent& event) {
                std::visit([this](const auto& e) { on(e); }, event);
            },
            &session_.stopFlag());
        sayInterrupted();
    }

    // A signal's stop is said once, before the stopped album's closing line.
    void sayInterrupted() {
        if (signals_.firstSignal() == 0 || interruptedSaid_)
            return;
        interruptedSaid_ = true;
        reporter_.interrupted();
    }

    // The current lists' word on an album's listing, once its turn comes: what it lacked, and
    // why it could not be had; false when it could not.
    bool takeCurrentListing(std::size_t index, const std::string& id) {
        std::optional<qzone::PhotosListing> listing;
        {
            std::lock_guard lock(listings_->mutex);
            const auto found = listings_->byAlbum.find(index);
            if (found == listings_->byAlbum.end())
                return true;
            listing = std::move(found->second);
            listings_->byAlbum.erase(found);
        }
        return takeCurrentOutcome(id, *listing);
    }

    void on(const download::AlbumStarted& album) {
        takeCurrentListing(album.index, album.id);
        live_ = album.index;
        const std::size_t photos = album.photos.value_or(0);
        session_.update([&](Tally& tally) { tally.planned += photos; });
        reporter_.albumStarted({album.id, album.name, album.folder, photos}, album.earlyDone,
                               album.earlyFetched, album.earlyBytes);
    }

    void on(const download::PhotoSettledEvent& event) {
        PhotoSettled photo{event.albumId,
                           event.number,
                           event.file,
                           event.cause == download::PhotoCause::saved ||
                               event.cause == download::PhotoCause::alreadyThere,
                           event.cause == download::PhotoCause::alreadyThere,
                           event.bytes,
                           event.status,
                           event.attempts,
                           photoReason(event, options_)};
        photo.video = event.cause == download::PhotoCause::videoSkipped;
        // Every photo request: how many attempts it took and how the last one ended, in the
        // transfer layer's words as well when they add to the reason (an HTTP status needs none).
        const bool detailAdds = !photo.saved && event.status == 0 && !event.detail.empty() &&
                                photo.reason.find(event.detail) == std::string::npos;
        if (options_.verbose && event.attempts > 0)
            reporter_.detail(
                "GET " + withoutControlCharacters(event.url) + " -> " + event.file + ": " +
                std::to_string(event.attempts) +
                (event.attempts == 1 ? " attempt; " : " attempts; the last: ") + photo.reason +
                (detailAdds ? " (" + withoutControlCharacters(event.detail) + ")" : ""));
        const bool fetched = photo.saved && !photo.skipped;
        const bool diskFull = event.failure == download::PhotoFailure::diskFull;
        session_.update([&](Tally& tally) {
            ++(photo.skipped                                      ? tally.skipped
               : photo.saved                                      ? tally.saved
               : event.cause == download::PhotoCause::notAnImage  ? tally.notImages
               : event.cause == download::PhotoCause::placeholder ? tally.placeholders
               : photo.video                                      ? tally.videosSkipped
                                                                  : tally.failed);
            if (fetched)
                tally.bytes += photo.bytes;
            if (!photo.saved && !photo.video)
                tally.failures.push_back({photo.album, photo.number, photo.file, photo.reason});
            tally.diskFull = tally.diskFull || diskFull;
        });
        if (!event.afterStop)
            reporter_.photoSettled(photo);
        // The run stops here: every photo after this one would fail the same way.
        if (diskFull && !session_.stopRequested()) {
            reporter_.error("disk full: cannot write " + event.file + "; stopping");
            session_.requestStop();
        }
    }

    void on(const download::PhotoFinished& photo) {
        // Only the album on the live line counts its photos as they finish; the others' come
        // with their album's start.
        if (live_ == photo.album)
            reporter_.photoFinished(photo.number, photo.fetched, photo.bytes);
    }

    void on(const download::BytesReceived& bytes) {
        if (live_ == bytes.album)
            reporter_.bytesReceived(bytes.number, bytes.received);
    }

    void on(const download::RunProgress&) {}

    void on(const download::AlbumNote& note) {
        const std::string album = "album " + withoutControlCharacters(note.albumId);
        switch (note.kind) {
            case download::AlbumNote::Kind::listCapped:
                reporter_.note(album +
                               ": the photo list is longer than this program reads; only its "
                               "first entries are used");
                break;
            case download::AlbumNote::Kind::listTooLarge:
                reporter_.note(album + ": the photo list was too large to read");
                break;
            case download::AlbumNote::Kind::folder:
                reporter_.note(album + ": " + note.detail);
                break;
            case download::AlbumNote::Kind::recordNotWritten:
                reporter_.note(album + ": the resume record could not be written: " + note.detail);
                break;
            case download::AlbumNote::Kind::repeated:
                reporter_.note(album + " is named more than once; fetched once");
                break;
        }
    }

    void on(const download::AlbumFinished& album) {
        const std::string id = withoutControlCharacters(album.id);
        switch (album.problem) {
            case download::AlbumProblem::none:
                if (album.stopped)
                    sayInterrupted();
                reporter_.albumFinished({album.id, album.photos, album.saved, album.alreadyThere,
                                         album.failed, album.notImages, album.placeholders,
                                         album.videosSkipped, album.notFetched, album.bytes});
                if (album.beyondCap > 0)
                    capped(id, album.beyondCap, "photos");
                live_.reset();
                break;
            case download::AlbumProblem::unsafeId:
                fail({id, 0, "", "unsafe album ID in the album list, skipped"});
                break;
            case download::AlbumProblem::listFailed:
                if (!takeCurrentListing(album.index, id))
                    break;
                session_.update([&](Tally& tally) { tally.serviceTrouble = true; });
                fail({id, 0, "",
                      album.list.cause == download::ListFailure::loginNeeded
                          ? std::string(kLoginNeeded)
                          : photoListProblem(album.list, options_.account)});
                break;
            case download::AlbumProblem::noPhotos:
                takeCurrentListing(album.index, id);
                if (album.index < typed_.size() && typed_[album.index])
                    fail({id, 0, "", "no photos listed (is the album ID right?)"});
                else
                    reporter_.note("album " + id + ": no photos listed");
                break;
            case download::AlbumProblem::folderUnusable:
                fail({id, 0, "", album.detail});
                break;
        }
    }

    // Photos or albums a list named beyond what this program reads were not fetched: a failure,
    // said even with --quiet.
    void capped(const std::string& album, std::size_t count, const std::string& what) {
        fail({album, 0, "",
              std::to_string(count) + " " + what +
                  " listed beyond the list limit were not fetched"});
    }

    void on(const download::RunPaused& paused) {
        const std::string wait = std::to_string(paused.retryIn.count()) + " s";
        if (paused.reason == download::RunPaused::Reason::pushBack) {
            if (!pushBackSaid_)
                reporter_.note("the service is slowing us down (" + std::to_string(paused.status) +
                               "); waiting " + wait);
            pushBackSaid_ = true;
        } else if (!outageSaid_) {
            reporter_.note("waiting for the service: retrying in " + wait);
            outageSaid_ = true;
        }
        reporter_.waiting("waiting for the service: retrying in " + wait);
    }

    void on(const download::RunResumed&) {
        outageSaid_ = false;
        reporter_.waiting("");
    }

    void on(const download::RunEnded& ended) {
        if (ended.stop == download::RunStop::serviceGone) {
            session_.update([](Tally& tally) { tally.serviceTrouble = true; });
            reporter_.error("the album service did not answer for " +
                            std::to_string(options_.retryMaxSeconds.value_or(900)) +
                            " s; stopped. Run the same command again to carry on");
        }
        if (ended.stop == download::RunStop::none && ended.albumsNotStarted == 0 &&
            albumsBeyondCap_ == 0)
            return;
        if (albumsBeyondCap_ > 0)
            capped("", albumsBeyondCap_, "albums");
        // What the run never reached counts as not fetched: the photos of albums whose turn
        // never came, where their lists were known.
        session_.update([&](Tally& tally) {
            const std::uint64_t settled = tally.settled();
            tally.planned = std::max<std::uint64_t>(tally.planned, settled + ended.notFetched);
        });
    }

    static constexpr std::chrono::milliseconds kTick{50};

    const Options& options_;
    Session& session_;
    Reporter& reporter_;
    SignalWatcher& signals_;
    const Text account_;
    const qzone::ServiceLogin* login_;         // the owner's login from --cookies, or nullptr
    std::shared_ptr<CurrentService> current_;  // the current lists, when logged in
    std::size_t albumsBeyondCap_ = 0;          // --all: albums the list named beyond what is read
    std::vector<bool> typed_;                  // per album of the run: its ID was given by the user
    // The current lists' listings, by album, from the list threads until their album's turn.
    struct CurrentListings {
        std::mutex mutex;
        std::map<std::size_t, qzone::PhotosListing> byAlbum;
    };
    std::shared_ptr<CurrentListings> listings_ = std::make_shared<CurrentListings>();
    std::optional<std::size_t> live_;  // the album on the live line
    bool outageSaid_ = false;
    bool pushBackSaid_ = false;
    bool interruptedSaid_ = false;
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
    std::optional<qzone::AlbumsRead> read = fetchAlbums(
        account, options.account, reporter, service ? &*service : nullptr, options, nullptr);
    if (!read)
        return kServiceStatus;
    for (const qzone::ListedAlbum& album : read->albums)
        reporter.albumListed(text::gbkToUtf8(album.id), album.name);
    if (read->beyondLimit > 0 || read->truncated) {
        // The albums beyond the list limit are not shown: the listing is incomplete.
        reporter.error((read->beyondLimit > 0 ? std::to_string(read->beyondLimit) + " albums"
                                              : std::string("albums")) +
                       " listed beyond the list limit are not shown");
        return kFailedStatus;
    }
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
