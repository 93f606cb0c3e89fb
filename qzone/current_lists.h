// The album and photo lists of the current, logged-in endpoints: the page readers (a JSONP
// wrapper of any name around {"code":..,"message":..,"data":{..}}, UTF-8, both album-list
// shapes), and the paging over them with what the service's codes mean, a pace of one request
// at a time, a wait when the service pushes back, and broken pages asked for again in smaller
// pieces. Names and messages stay UTF-8.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qzone/json_lists.h"
#include "qzone/login.h"
#include "qzone/service_endpoints.h"
#include "qzone/service_fetch.h"

namespace qzone {

class ReplyArchive;

struct CurrentAlbum {
    std::string id;
    std::string name;
    std::optional<std::size_t> total;  // its photo count, when stated
    std::string desc;
    std::int64_t createtime = 0;
    std::int64_t lastuploadtime = 0;
    int priv = 0;
    int allowAccess = 0;
};

// A photo as the list has it; fields the service left out are empty or 0.
struct CurrentPhoto {
    std::string url;
    std::string raw;
    std::string originUrl;
    std::string lloc;
    std::string sloc;
    std::string name;
    std::string desc;
    std::string uploadtime;  // "YYYY-MM-DD HH:MM:SS"
    int width = 0;
    int height = 0;
    bool isVideo = false;
    std::string videoUrl;  // video_info's URL, for a video

    // The URL to download: the original (raw, else origin_url), else url.
    const std::string& downloadUrl() const;
};

// What a run keeps of a listed photo: its facts, the original's copy, its stable key, and for
// a video the video's own address with `listPage` (PhotosListing::page) as its Referer.
ListedPhoto listedPhotoOf(const CurrentPhoto& photo, const std::string& listPage);

// What the top of every reply says.
struct ReplyHeader {
    int code = 0;
    int subcode = 0;
    std::string message;
};

struct AlbumPage {
    ReplyHeader header;
    std::vector<CurrentAlbum> albums;
    std::size_t unreadable = 0;  // entries without an ID
    std::optional<std::size_t> albumsInUser;
    std::optional<std::size_t> nextPageStart;
};

struct PhotoPage {
    ReplyHeader header;
    std::vector<CurrentPhoto> photos;
    std::size_t unreadable = 0;  // entries without a URL
    std::optional<std::size_t> totalInAlbum;
};

// std::nullopt for a reply that is no JSON object (in whatever wrapper).
std::optional<AlbumPage> readAlbumPage(std::string_view body);
std::optional<PhotoPage> readPhotoPage(std::string_view body);

enum class CurrentListStatus {
    ok,
    loginMissing,  // the login is missing or expired
    pushedBack,    // the service kept pushing back; the run stops and can be resumed
    refused,       // the service refused the list (message: its words)
    unreachable,   // no reply (message: why)
    stopped,       // the caller asked for a stop
};

struct ListOutcome {
    CurrentListStatus status = CurrentListStatus::ok;
    std::string message;
    int code = 0;
};

// How a reply reads: its HTTP status and header (when the body was JSON) or its body's words.
CurrentListStatus verdictOf(int httpStatus, const std::optional<ReplyHeader>& header,
                            std::string_view body);

struct AlbumsListing {
    std::vector<CurrentAlbum> albums;
    ListOutcome outcome;
    std::optional<std::size_t> stated;  // albumsInUser
    std::size_t unreadable = 0;         // entries unreadable in the service's list
};

struct PhotosListing {
    std::vector<CurrentPhoto> photos;
    ListOutcome outcome;
    std::optional<std::size_t> stated;  // totalInAlbum, else the album's total
    std::size_t unreadable = 0;
    std::string page;  // the photo list's page (photoListPage)
    // Fewer photos than stated (unreadable ones included): "N of M listed".
    bool listedShort() const { return stated && photos.size() + unreadable < *stated; }
};

// Something a listing tells while it runs.
struct ListNotice {
    enum class Kind { pushBackWait };
    Kind kind = Kind::pushBackWait;
    std::chrono::milliseconds wait{0};  // about to wait this long
};

struct CurrentListSettings {
    ServiceEndpoints endpoints;
    std::chrono::milliseconds pace{500};  // at least this long between two list requests
    std::chrono::milliseconds firstPushBackWait{30000};
    std::chrono::milliseconds pushBackTotal{600000};
    std::size_t albumPageSize = 100;
    std::size_t photoPageSize = 100;
    std::size_t maxAlbums = 20000;
    std::size_t maxPhotos = 50000;
};

// One object per run, shared by its threads: its requests go one at a time.
class CurrentLists {
  public:
    CurrentLists(ServiceFetch fetch, ServiceLogin login, CurrentListSettings settings,
                 ReplyArchive* archive = nullptr);

    void setNotices(std::function<void(const ListNotice&)> notices) {
        notices_ = std::move(notices);
    }
    void setStop(const std::atomic<bool>* stop) { stop_ = stop; }

    AlbumsListing albums(const std::string& account);
    PhotosListing photos(const std::string& account, const std::string& albumId,
                         std::optional<std::size_t> albumTotal = std::nullopt);
    // One small request for the own album list: whether the service accepts the login.
    ListOutcome check();

    const ServiceLogin& login() const { return login_; }

  private:
    template <typename Page>
    struct Fetched;
    template <typename Page, typename Reader>
    Fetched<Page> fetchPage(const std::string& url, Reader read);
    platform::Result<ServiceReply> paced(const std::string& url);
    bool pause(std::chrono::milliseconds wait) const;
    bool stopped() const { return stop_ != nullptr && stop_->load(); }
    void readPhotoRange(const std::string& account, const std::string& albumId, std::size_t start,
                        std::size_t count, PhotosListing& out, std::size_t& added,
                        std::set<std::string>& seen);
    void readAlbumRange(const std::string& account, std::size_t start, std::size_t count,
                        AlbumsListing& out, std::size_t& added, std::optional<std::size_t>& next);

    ServiceFetch fetch_;
    ServiceLogin login_;
    CurrentListSettings settings_;
    ReplyArchive* archive_;
    std::function<void(const ListNotice&)> notices_;
    const std::atomic<bool>* stop_ = nullptr;
    std::mutex requestMutex_;
    std::optional<std::chrono::steady_clock::time_point> lastRequest_;
};

}  // namespace qzone
