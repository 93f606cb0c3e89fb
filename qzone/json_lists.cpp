#include "qzone/json_lists.h"

#include <ctime>

#include <nlohmann/json.hpp>

#include <array>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "qzone/list_request.h"
#include "qzone/login.h"
#include "qzone/photo_list.h"
#include "qzone/service_hosts.h"
#include "qzone/storage_route.h"
#include "text/codepage.h"

namespace qzone {
namespace {

using Json = nlohmann::json;

// What one list looks like: the member names its array may stand under, and the members of
// each entry that are read (`second` may be empty).
struct ListShape {
    std::array<std::string_view, 2> arrayNames;
    std::string_view first;   // required: an entry without it as a string is skipped
    std::string_view second;  // optional: "" when missing
    std::string_view count;   // optional: a whole number of the entry ("" reads none)
    bool photoFacts = false;  // a photo's "width", "height" and "uploadtime" are read too
};

// An album's "total" is the number of its photos.
constexpr ListShape kAlbumShape{{"albumList", "album"}, "id", "name", "total"};
constexpr ListShape kPhotoShape{{"photoList", "pic"}, "url", "", "", true};
// No list at all: only the code is read.
constexpr ListShape kNoList{{"", ""}, "", "", ""};

// UTF-8, as the JSON strings were.
struct Entry {
    std::string first;
    std::string second;
    std::optional<std::uint64_t> count;
    ListedPhoto facts;
};

// A JSON string cut at a zero byte (no name or URL holds one).
std::string untilZero(const std::string& utf8) {
    return utf8.substr(0, utf8.find('\0'));
}

// Walks the document as a stream of events, without building it in memory: a reply near the
// reply cap costs little more than its own size, and a deeply nested one only a counter.
// Collects the entries of the first array (in document order) under one of the shape's names
// whose elements are all objects; an array that turns out to hold anything else is dropped and
// the search goes on after it.
class ListReader {
  public:
    ListReader(const ListShape& shape, std::size_t maxEntries)
        : shape_(shape), maxEntries_(maxEntries) {}

    bool found() const { return found_; }
    std::vector<Entry>& entries() { return entries_; }
    std::optional<int> code() const { return code_; }
    bool truncated() const { return truncated_; }
    std::size_t beyond() const { return beyond_; }

    // --- nlohmann::json SAX events ---
    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(Json::number_integer_t value) {
        takeCode(value);
        takeSide(value);
        if (value >= 0)
            takeCount(static_cast<std::uint64_t>(value));
        return scalar();
    }
    bool number_unsigned(Json::number_unsigned_t value) {
        if (value <= static_cast<Json::number_unsigned_t>(std::numeric_limits<int>::max())) {
            takeCode(static_cast<Json::number_integer_t>(value));
            takeSide(static_cast<Json::number_integer_t>(value));
        }
        takeCount(value);
        return scalar();
    }
    bool number_float(Json::number_float_t, const std::string&) { return scalar(); }
    bool binary(Json::binary_t&) { return scalar(); }
    bool string(std::string& value) {
        if (inEntry() && depth_ == arrayDepth_ + 1) {
            if (field_ == Field::first && !entry_.hasFirst) {
                entry_.value.first = untilZero(value);
                entry_.hasFirst = true;
            } else if (field_ == Field::second && !entry_.hasSecond) {
                entry_.value.second = untilZero(value);
                entry_.hasSecond = true;
            } else if (field_ == Field::uploadTime && entry_.value.facts.uploadTime.empty() &&
                       value.size() <= kLongestTime) {
                entry_.value.facts.uploadTime = untilZero(value);
            } else if (field_ == Field::name && entry_.value.facts.name.empty() &&
                       value.size() <= kLongestWords) {
                entry_.value.facts.name = untilZero(value);
            } else if (field_ == Field::desc && entry_.value.facts.desc.empty() &&
                       value.size() <= kLongestWords) {
                entry_.value.facts.desc = untilZero(value);
            }
        }
        return scalar();
    }

    bool start_object(std::size_t) {
        if (inArray() && depth_ == arrayDepth_) {
            entry_ = PendingEntry{};
            entry_.open = true;
        }
        return open();
    }
    bool key(std::string& name) {
        if (depth_ == 1)
            codeKey_ = name == "code";
        if (inEntry() && depth_ == arrayDepth_ + 1)
            field_ = fieldOf(name);
        wantedKey_ =
            !found_ && !inArray() && (name == shape_.arrayNames[0] || name == shape_.arrayNames[1]);
        return true;
    }
    bool end_object() {
        --depth_;
        if (inEntry() && depth_ == arrayDepth_) {
            if (entry_.hasFirst) {
                if (entries_.size() < maxEntries_) {
                    entries_.push_back(std::move(entry_.value));
                } else {
                    truncated_ = true;
                    ++beyond_;
                }
            }
            entry_ = PendingEntry{};
        }
        return true;
    }
    bool start_array(std::size_t) {
        const bool begins = wantedKey_;
        if (inArray() && depth_ == arrayDepth_)
            dropArray();  // an array among the entries: this is no list of objects
        open();
        if (begins) {
            arrayDepth_ = depth_;
            entries_.clear();
            truncated_ = false;
            beyond_ = 0;
        }
        return true;
    }
    bool end_array() {
        if (inArray() && depth_ == arrayDepth_)
            found_ = true;
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

  private:
    enum class Field { none, first, second, count, width, height, uploadTime, name, desc, isVideo };
    // A time longer than this is no "YYYY-MM-DD HH:MM:SS".
    static constexpr std::size_t kLongestTime = 64;
    // A photo's title or description longer than this is not kept.
    static constexpr std::size_t kLongestWords = 4096;

    Field fieldOf(const std::string& name) const {
        if (name == shape_.first)
            return Field::first;
        if (!shape_.second.empty() && name == shape_.second)
            return Field::second;
        if (!shape_.count.empty() && name == shape_.count)
            return Field::count;
        if (!shape_.photoFacts)
            return Field::none;
        return name == "width"        ? Field::width
               : name == "height"     ? Field::height
               : name == "uploadtime" ? Field::uploadTime
               : name == "name"       ? Field::name
               : name == "desc"       ? Field::desc
               : name == "is_video"   ? Field::isVideo
                                      : Field::none;
    }
    // A photo's width or height, or its video mark, as the list gives it.
    void takeSide(Json::number_integer_t value) {
        if (!inEntry() || depth_ != arrayDepth_ + 1)
            return;
        if (field_ == Field::isVideo)
            entry_.value.facts.isVideo = value != 0;
        if (value <= 0 || value > std::numeric_limits<int>::max())
            return;
        if (field_ == Field::width)
            entry_.value.facts.width = static_cast<int>(value);
        else if (field_ == Field::height)
            entry_.value.facts.height = static_cast<int>(value);
    }
    struct PendingEntry {
        bool open = false;
        bool hasFirst = false;
        bool hasSecond = false;
        Entry value;
    };

    bool inArray() const { return arrayDepth_ != 0 && !found_; }
    bool inEntry() const { return inArray() && entry_.open; }

    bool open() {
        ++depth_;
        wantedKey_ = false;
        codeKey_ = false;
        return true;
    }
    // A value that is no container: inside the array (not inside an entry) it spoils the list.
    bool scalar() {
        if (inArray() && depth_ == arrayDepth_)
            dropArray();
        wantedKey_ = false;
        codeKey_ = false;
        return true;
    }
    void dropArray() {
        arrayDepth_ = 0;
        entries_.clear();
        truncated_ = false;
        entry_ = PendingEntry{};
    }
    void takeCount(std::uint64_t value) {
        if (inEntry() && depth_ == arrayDepth_ + 1 && field_ == Field::count && !entry_.value.count)
            entry_.value.count = value;
    }
    void takeCode(Json::number_integer_t value) {
        if (codeKey_ && depth_ == 1 && !code_ && value >= std::numeric_limits<int>::min() &&
            value <= std::numeric_limits<int>::max())
            code_ = static_cast<int>(value);
    }

    const ListShape& shape_;
    std::size_t maxEntries_;
    std::size_t depth_ = 0;       // containers open around the current event
    std::size_t arrayDepth_ = 0;  // depth_ inside the list's array; 0: no array being read
    bool found_ = false;
    bool wantedKey_ = false;  // the last key names a list array, and its value comes next
    bool codeKey_ = false;    // the last key is a top-level "code"
    Field field_ = Field::none;
    PendingEntry entry_;
    std::vector<Entry> entries_;
    bool truncated_ = false;
    std::size_t beyond_ = 0;  // entries beyond the limit
    std::optional<int> code_;
};

struct ReadList {
    bool parsed = false;  // the reply is JSON
    bool found = false;   // and holds the list
    std::vector<Entry> entries;
    std::optional<int> code;
    bool truncated = false;
    std::size_t beyond = 0;
};

ReadList readList(const Text& reply, const ListShape& shape, std::size_t maxEntries) {
    // Searched for after the conversion: in GBK a bracket byte may be the second half of a
    // character, in UTF-8 never.
    const std::string utf8 = text::gbkToUtf8(reply);
    const std::size_t begin = utf8.find_first_of("{[");
    const std::size_t end = utf8.find_last_of("}]");
    if (begin == std::string::npos || end == std::string::npos || end < begin)
        return {};
    ListReader reader(shape, maxEntries);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(utf8.begin() + static_cast<std::ptrdiff_t>(begin),
                                 utf8.begin() + static_cast<std::ptrdiff_t>(end) + 1, &reader);
    } catch (const std::exception&) {
        parsed = false;  // no memory, or a reply the parser refuses otherwise
    }
    if (!parsed)
        return {};
    return ReadList{true,          reader.found(),     std::move(reader.entries()),
                    reader.code(), reader.truncated(), reader.beyond()};
}

}  // namespace

std::optional<AlbumListData> albumsFromJson(const Text& reply, std::size_t maxAlbums) {
    ReadList list = readList(reply, kAlbumShape, maxAlbums);
    if (!list.found)
        return std::nullopt;
    AlbumListData data;
    data.albums.reserve(list.entries.size());
    // The ID goes into requests as the classic service reads them; the name stays whole.
    for (Entry& entry : list.entries)
        data.albums.push_back({text::utf8ToGbk(entry.first), std::move(entry.second), entry.count});
    data.code = list.code;
    data.truncated = list.truncated;
    data.beyondLimit = list.beyond;
    return data;
}

std::optional<PhotoListData> photosFromJson(const Text& reply, std::size_t maxPhotos) {
    ReadList list = readList(reply, kPhotoShape, maxPhotos);
    if (!list.found)
        return std::nullopt;
    PhotoListData data;
    data.urls.reserve(list.entries.size());
    // A URL's bytes go on the wire as they always have (GBK).
    for (Entry& entry : list.entries) {
        data.urls.push_back(text::utf8ToGbk(entry.first));
        data.photos.push_back(std::move(entry.facts));
    }
    data.code = list.code;
    data.truncated = list.truncated;
    data.beyondLimit = list.beyond;
    return data;
}

namespace {

// The digits of `text` from `at`, `count` of them; nullopt when any is no digit.
std::optional<int> digitsAt(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Days from 1970-01-01 to the date (proleptic Gregorian calendar).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = y / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool isLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace

std::optional<std::int64_t> uploadTimeSeconds(std::string_view text) {
    constexpr std::string_view kForm = "0000-00-00 00:00:00";
    if (text.size() != kForm.size())
        return std::nullopt;
    for (std::size_t i = 0; i < kForm.size(); ++i)
        if (kForm[i] != '0' && text[i] != kForm[i])
            return std::nullopt;
    const auto year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2),
               day = digitsAt(text, 8, 2), hour = digitsAt(text, 11, 2),
               minute = digitsAt(text, 14, 2), second = digitsAt(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (*year < 1970 || *month < 1 || *month > 12 || *day < 1 || *hour > 23 || *minute > 59 ||
        *second > 59)
        return std::nullopt;
    if (*day > kDays[*month - 1] + (*month == 2 && isLeap(*year) ? 1 : 0))
        return std::nullopt;
    constexpr std::int64_t kChinaOffset = 8 * 3600;
    return daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) *
               86400 +
           *hour * 3600 + *minute * 60 + *second - kChinaOffset;
}

std::optional<int> replyCode(const Text& reply) {
    return readList(reply, kNoList, 0).code;
}

namespace {

// A list request, with the owner's login when there is one.
// The account, token and cookies go to a service host only.
ListReply requestListAs(const Text& url, const http::NetworkSettings& settings,
                        const ServiceLogin* login, platform::EventPump* events = nullptr) {
    if (login == nullptr || !isServiceUrl(url))
        return requestList(url, settings, events);
    http::NetworkSettings signedIn = settings;
    signedIn.loginCookies = login->cookies;
    signedIn.cookieDomains = serviceDomains();
    return requestList(withLogin(url, *login), signedIn, events, true);
}

}  // namespace

AlbumsRead readAlbums(const Text& account, const http::NetworkSettings& settings,
                      const ListLimits& limits, const ServiceLogin* login,
                      platform::EventPump* events) {
    AlbumsRead read;
    const RouteOutcome route = lookupRoute([&account] { return account; }, settings, events);
    if (route.status != ListStatus::ok) {
        read.status = route.status;
        read.failure = route.failure;
        return read;
    }
    read.host = route.host;
    if (events != nullptr && events->stopRequested())
        return read;
    const ListReply reply =
        requestListAs(albumListUrl(route.host, account), settings, login, events);
    read.tooLarge = reply.tooLarge;
    read.failure = reply.failure;
    if (std::optional<AlbumListData> data = albumsFromJson(reply.body, limits.maxAlbums)) {
        read.albums = std::move(data->albums);
        read.code = data->code;
        read.truncated = data->truncated;
        read.beyondLimit = data->beyondLimit;
    } else {
        // The scanning parse reads the classic reply's GBK; its names are converted here.
        for (AlbumEntry& entry :
             albumEntriesFromReply(reply.body, limits.maxAlbums, read.truncated))
            read.albums.push_back({std::move(entry.id), text::gbkToUtf8(entry.name), std::nullopt});
        read.code = replyCode(reply.body);
    }
    if (!read.albums.empty())
        read.status = ListStatus::ok;
    else if (read.code && *read.code != 0)
        read.status = ListStatus::refused;  // an error of the service's own, login included
    else
        read.status = emptyAlbumListStatus(reply);
    return read;
}

PhotosRead readPhotos(const Text& account, const Text& albumId,
                      const http::NetworkSettings& settings, const ListLimits& limits,
                      const ServiceLogin* login, platform::EventPump* events) {
    PhotosRead read;
    const ListReply reply = requestListAs(photoListUrl(account, albumId), settings, login, events);
    read.tooLarge = reply.tooLarge;
    read.failure = reply.failure;
    if (std::optional<PhotoListData> data = photosFromJson(reply.body, limits.maxPhotos)) {
        read.urls = std::move(data->urls);
        read.photos = std::move(data->photos);
        read.code = data->code;
        read.truncated = data->truncated;
        read.beyondLimit = data->beyondLimit;
    } else {
        read.urls = photoUrlListFromReply(reply.body, limits.maxPhotos, read.truncated);
        read.code = replyCode(reply.body);
    }
    if (!read.urls.empty())
        read.status = ListStatus::ok;
    else if (read.code && *read.code != 0)
        read.status = ListStatus::refused;  // an error of the service's own, login included
    else
        read.status = emptyAlbumListStatus(reply);
    return read;
}

}  // namespace qzone
