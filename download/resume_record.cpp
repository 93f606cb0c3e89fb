#include "download/resume_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

namespace download {
namespace {

using nlohmann::json;

constexpr int kRecordFormat = 1;
// A record beyond this is not ours: about 200 bytes a photo would be a million photos.
constexpr std::size_t kLargestRecord = 256u << 20;
constexpr std::string_view kStagePrefix = ".qzone-stage-";
constexpr std::string_view kRemovedPrefix = "removed-";
constexpr std::string_view kPhotoEnding = ".jpg";

// ---- names ----

std::string numberedName(std::size_t number) {
    return std::to_string(number) + std::string(kPhotoEnding);
}

// The number of a photo file name "N.jpg" (N from 1, no leading zero), 0 for any other name.
std::size_t numberOf(std::string_view name) {
    if (!name.ends_with(kPhotoEnding))
        return 0;
    const std::string_view digits = name.substr(0, name.size() - kPhotoEnding.size());
    if (digits.empty() || digits.size() > 9 || digits[0] == '0')
        return 0;
    std::size_t number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    return ec == std::errc() && end == digits.data() + digits.size() ? number : 0;
}

// A plain file name of ours in the album folder: one path component ending in ".jpg".
bool isPlainPhotoName(std::string_view name) {
    return name.size() > kPhotoEnding.size() && name.size() <= 255 &&
           name.ends_with(kPhotoEnding) && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// ---- files relative to the folder ----

std::optional<struct stat> statAt(const AlbumDir& dir, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return st;
}

bool existsAt(const AlbumDir& dir, const std::string& name) {
    return statAt(dir, name).has_value();
}

// Renames without ever replacing a file at `to`: renameat2(RENAME_NOREPLACE), or where the
// file system lacks it, a look first (the folder lock keeps our own runs out meanwhile).
// 0 or the errno.
int renameNoReplace(const AlbumDir& dir, const std::string& from, const std::string& to) {
    if (::renameat2(dir.fd(), from.c_str(), dir.fd(), to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (existsAt(dir, to))
        return EEXIST;
    return ::renameat(dir.fd(), from.c_str(), dir.fd(), to.c_str()) == 0 ? 0 : errno;
}

std::string renameFailure(const AlbumDir& dir, const std::string& from, const std::string& to,
                          int error) {
    return "cannot rename " + from + " to " + to + " in " + dir.path().string() + ": " +
           std::strerror(error);
}

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0)
            ::close(fd);
    }
};

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

std::vector<std::string> folderNames(const AlbumDir& dir) {
    std::vector<std::string> names;
    const int listFd = ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return names;
    std::unique_ptr<DIR, DirCloser> stream(::fdopendir(listFd));
    if (!stream) {
        ::close(listFd);
        return names;
    }
    while (const dirent* entry = ::readdir(stream.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    return names;
}

struct RecordFile {
    bool exists = false;
    std::string bytes;
    std::string error;  // exists but could not be read
};

RecordFile readRecordFile(const AlbumDir& dir) {
    RecordFile result;
    const int fd =
        ::openat(dir.fd(), kResumeRecordName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT) {
            result.exists = true;
            result.error = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
        }
        return result;
    }
    FdCloser closer{fd};
    result.exists = true;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result.error = "it is not a regular file";
        return result;
    }
    if (static_cast<std::uint64_t>(st.st_size) > kLargestRecord) {
        result.error = "it is too large";
        return result;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            result.error = std::strerror(errno);
            return result;
        }
        if (got == 0)
            break;
        result.bytes.append(buffer, static_cast<std::size_t>(got));
        if (result.bytes.size() > kLargestRecord) {
            result.error = "it is too large";
            return result;
        }
    }
    return result;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// ---- the record as JSON ----

bool readString(const json& object, const char* key, std::string& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return false;
    out = it->get<std::string>();
    return true;
}

std::optional<ResumeRecord> parseOrThrow(std::string_view bytes, std::string& error) {
    const json document = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (document.is_discarded()) {
        error = "not JSON";
        return std::nullopt;
    }
    if (!document.is_object()) {
        error = "not a JSON object";
        return std::nullopt;
    }
    const auto format = document.find("format");
    if (format == document.end() || !format->is_number_integer() ||
        format->get<std::int64_t>() != kRecordFormat) {
        error = "unknown format";
        return std::nullopt;
    }
    ResumeRecord record;
    const auto files = document.find("files");
    if (files == document.end() || !files->is_array()) {
        error = "no file list";
        return std::nullopt;
    }
    std::set<std::string> names;
    for (const json& entry : *files) {
        RecordedFile file;
        if (!entry.is_object() || !readString(entry, "name", file.name) ||
            !readString(entry, "photo", file.photo) || !isPlainPhotoName(file.name) ||
            !names.insert(file.name).second) {
            error = "a bad file entry";
            return std::nullopt;
        }
        const auto size = entry.find("bytes");
        if (size == entry.end() || !size->is_number_unsigned()) {
            error = "a bad file size";
            return std::nullopt;
        }
        file.bytes = size->get<std::uint64_t>();
        record.files.push_back(std::move(file));
    }
    const auto plan = document.find("plan");
    if (plan != document.end() && !plan->is_null()) {
        RenamePlan renames;
        const auto staged = plan->is_object() ? plan->find("staged") : plan->end();
        const auto moves = plan->is_object() ? plan->find("moves") : plan->end();
        const auto removals = plan->is_object() ? plan->find("removals") : plan->end();
        if (staged == plan->end() || !staged->is_boolean() || moves == plan->end() ||
            !moves->is_array() || removals == plan->end() || !removals->is_array()) {
            error = "a bad renaming plan";
            return std::nullopt;
        }
        renames.stagingDone = staged->get<bool>();
        for (const json& entry : *moves) {
            RecordedMove move;
            if (!entry.is_object() || !readString(entry, "from", move.from) ||
                !readString(entry, "stage", move.stage) || !readString(entry, "to", move.to) ||
                !isPlainPhotoName(move.from) || !isPlainPhotoName(move.stage) ||
                !move.stage.starts_with(kStagePrefix) || numberOf(move.to) == 0) {
                error = "a bad move";
                return std::nullopt;
            }
            renames.moves.push_back(std::move(move));
        }
        for (const json& entry : *removals) {
            RecordedRemoval removal;
            if (!entry.is_object() || !readString(entry, "from", removal.from) ||
                !readString(entry, "to", removal.to) || !isPlainPhotoName(removal.from) ||
                !isPlainPhotoName(removal.to) || !removal.to.starts_with(kRemovedPrefix)) {
                error = "a bad removal";
                return std::nullopt;
            }
            renames.removals.push_back(std::move(removal));
        }
        record.plan = std::move(renames);
    }
    return record;
}

// ---- the plan ----

// A file of ours found in the folder and the photo it holds.
struct Holding {
    std::string name;
    std::size_t number = 0;  // of a numbered name, else 0
    std::string photo;       // empty: unknown
    std::uint64_t bytes = 0;
};

bool sortsBefore(const RecordedFile& a, const RecordedFile& b) {
    const std::size_t na = numberOf(a.name);
    const std::size_t nb = numberOf(b.name);
    if ((na != 0) != (nb != 0))
        return na != 0;
    if (na != nb)
        return na < nb;
    return a.name < b.name;
}

// A name of the form <prefix><number><suffix>.jpg that is neither in the folder nor taken by
// this plan already.
std::string freeName(const AlbumDir& dir, std::set<std::string>& taken, std::string_view prefix,
                     std::size_t number) {
    for (int copy = 1;; ++copy) {
        std::string name = std::string(prefix) + std::to_string(number) +
                           (copy == 1 ? "" : "-" + std::to_string(copy)) +
                           std::string(kPhotoEnding);
        if (!taken.count(name) && !existsAt(dir, name)) {
            taken.insert(name);
            return name;
        }
    }
}

RecordedFile* entryNamed(ResumeRecord& record, const std::string& name) {
    for (RecordedFile& file : record.files)
        if (file.name == name)
            return &file;
    return nullptr;
}

// Phase B: every staging name still there goes to its target. A target taken meanwhile keeps
// the photo at its staging name, and the record says so.
void placeStaged(const AlbumDir& dir, ResumeRecord& record, std::vector<std::string>& notes,
                 const std::function<void()>& afterEachRename) {
    for (const RecordedMove& move : record.plan->moves) {
        if (!existsAt(dir, move.stage))
            continue;  // already at its target (or the user removed it)
        const int error = renameNoReplace(dir, move.stage, move.to);
        if (error != 0) {
            if (RecordedFile* file = entryNamed(record, move.to))
                file->name = move.stage;
            notes.push_back("the photo meant for " + move.to + " was kept as " + move.stage + ": " +
                            std::strerror(error));
            continue;
        }
        if (afterEachRename)
            afterEachRename();
    }
    record.plan.reset();
}

// Runs the renames of record.plan from wherever an earlier run stopped. False with the reason
// in `error` when the folder is not in a state that can be fetched into.
bool carryOutPlan(const AlbumDir& dir, ResumeRecord& record, std::vector<std::string>& notes,
                  const std::function<void()>& afterEachRename, std::string& error) {
    RenamePlan& plan = *record.plan;
    if (!plan.stagingDone) {
        for (const RecordedMove& move : plan.moves) {
            if (existsAt(dir, move.stage) || !existsAt(dir, move.from))
                continue;  // done already, or the user removed the photo: it is fetched again
            if (const int e = renameNoReplace(dir, move.from, move.stage); e != 0) {
                error = renameFailure(dir, move.from, move.stage, e);
                return false;
            }
            if (afterEachRename)
                afterEachRename();
        }
        for (const RecordedRemoval& removal : plan.removals) {
            if (existsAt(dir, removal.to) || !existsAt(dir, removal.from))
                continue;
            if (const int e = renameNoReplace(dir, removal.from, removal.to); e != 0) {
                error = renameFailure(dir, removal.from, removal.to, e);
                return false;
            }
            if (afterEachRename)
                afterEachRename();
        }
        plan.stagingDone = true;
        std::string writeError;
        if (!writeResumeRecord(dir, record, &writeError)) {
            error = writeError;
            return false;
        }
    }
    placeStaged(dir, record, notes, afterEachRename);
    std::string writeError;
    if (!writeResumeRecord(dir, record, &writeError))
        notes.push_back(writeError);
    return true;
}

// The files of ours in the folder and what they hold: what the record says where the file is
// still the one it describes, the old rule for the other numbered files.
std::vector<Holding> findHoldings(const AlbumDir& dir, const ResumeRecord& record,
                                  const std::vector<std::string>& identities,
                                  std::set<std::size_t>& blocked) {
    std::map<std::string, const RecordedFile*> known;
    for (const RecordedFile& file : record.files)
        known[file.name] = &file;
    std::vector<Holding> holdings;
    for (const std::string& name : folderNames(dir)) {
        const std::size_t number = numberOf(name);
        const auto entry = known.find(name);
        if (number == 0 && entry == known.end())
            continue;
        const std::optional<struct stat> st = statAt(dir, name);
        if (!st)
            continue;
        if (!S_ISREG(st->st_mode)) {
            if (number != 0)
                blocked.insert(number);
            continue;
        }
        const auto size = static_cast<std::uint64_t>(st->st_size);
        if (size == 0) {
            // Not a photo; out of the way so a photo can take the number.
            if (number != 0 && ::unlinkat(dir.fd(), name.c_str(), 0) != 0)
                blocked.insert(number);
            continue;
        }
        Holding holding{name, number, {}, size};
        if (entry != known.end() && entry->second->bytes == size)
            holding.photo = entry->second->photo;
        else if (number == 0)
            continue;  // a file of ours that changed: not ours to move any more
        else if (number <= identities.size())
            holding.photo = identities[number - 1];
        holdings.push_back(std::move(holding));
    }
    std::sort(holdings.begin(), holdings.end(), [](const Holding& a, const Holding& b) {
        return sortsBefore({a.name, {}, 0}, {b.name, {}, 0});
    });
    return holdings;
}

std::string countOf(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string photoIdentity(const Text& url) {
    std::string_view rest = url;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
        rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t'))
        rest.remove_suffix(1);
    const auto startsWithNoCase = [&](std::string_view head) {
        if (rest.size() < head.size())
            return false;
        for (std::size_t i = 0; i < head.size(); ++i) {
            char c = rest[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            if (c != head[i])
                return false;
        }
        return true;
    };
    if (startsWithNoCase("https://"))
        rest.remove_prefix(8);
    else if (startsWithNoCase("http://"))
        rest.remove_prefix(7);
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto isHex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    const auto upper = [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c; };
    std::string identity;
    identity.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const auto byte = static_cast<unsigned char>(rest[i]);
        if (byte == '%' && i + 2 < rest.size() && isHex(rest[i + 1]) && isHex(rest[i + 2])) {
            identity += '%';
            identity += upper(rest[i + 1]);
            identity += upper(rest[i + 2]);
            i += 2;
        } else if (byte <= 0x20 || byte >= 0x7F) {
            identity += '%';
            identity += kHex[byte >> 4];
            identity += kHex[byte & 0xF];
        } else {
            identity += static_cast<char>(byte);
        }
    }
    return identity;
}

std::optional<ResumeRecord> parseResumeRecord(std::string_view bytes, std::string* error) {
    std::string reason;
    std::optional<ResumeRecord> record;
    try {
        record = parseOrThrow(bytes, reason);
    } catch (const std::exception& e) {
        reason = e.what();
        record.reset();
    }
    if (!record && error)
        *error = reason;
    return record;
}

std::string serializeResumeRecord(const ResumeRecord& record) {
    json files = json::array();
    for (const RecordedFile& file : record.files)
        files.push_back({{"name", file.name}, {"photo", file.photo}, {"bytes", file.bytes}});
    json document = {{"format", kRecordFormat}, {"files", std::move(files)}};
    if (record.plan) {
        json moves = json::array();
        for (const RecordedMove& move : record.plan->moves)
            moves.push_back({{"from", move.from}, {"stage", move.stage}, {"to", move.to}});
        json removals = json::array();
        for (const RecordedRemoval& removal : record.plan->removals)
            removals.push_back({{"from", removal.from}, {"to", removal.to}});
        document["plan"] = {{"staged", record.plan->stagingDone},
                            {"moves", std::move(moves)},
                            {"removals", std::move(removals)}};
    }
    // Names and identities are ASCII in practice; anything else is escaped, never refused.
    return document.dump(1, ' ', true, json::error_handler_t::replace) + "\n";
}

bool writeResumeRecord(const AlbumDir& dir, const ResumeRecord& record, std::string* error) {
    static std::atomic<unsigned> counter{0};
    const std::string bytes = serializeResumeRecord(record);
    const auto fail = [&](const std::string& what, int e) {
        if (error)
            *error = "cannot write the resume record in " + dir.path().string() + ": " + what +
                     ": " + std::strerror(e);
        return false;
    };
    // The temporary name ends like the photo fetcher's, so a killed run's leftover is removed
    // with theirs.
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = std::string(kResumeRecordName) + "." + std::to_string(::getpid()) + "-" +
                    std::to_string(counter++) + ".qzpart";
        fd = ::openat(dir.fd(), temporary.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return fail("create", errno);
    }
    if (fd < 0)
        return fail("create", EEXIST);
    bool written = false;
    int e = 0;
    {
        FdCloser closer{fd};
        written = writeAll(fd, bytes) && ::fdatasync(fd) == 0;
        e = errno;
    }
    if (!written) {
        ::unlinkat(dir.fd(), temporary.c_str(), 0);
        return fail("write", e);
    }
    if (::renameat(dir.fd(), temporary.c_str(), dir.fd(), kResumeRecordName) != 0) {
        e = errno;
        ::unlinkat(dir.fd(), temporary.c_str(), 0);
        return fail("rename", e);
    }
    if (::fsync(dir.fd()) != 0 && errno != EINVAL)
        return fail("sync the folder", errno);
    return true;
}

ResumePlan planAlbum(const AlbumDir& dir, const std::vector<std::string>& identities, PlanMode mode,
                     const std::function<void()>& afterEachRename) {
    ResumePlan out;
    out.present.assign(identities.size(), false);
    const auto hook = [&] {
        if (afterEachRename)
            afterEachRename();
    };

    // 1. The record, with a renumbering an interrupted run left half done finished first.
    ResumeRecord record;
    const RecordFile file = readRecordFile(dir);
    if (file.exists) {
        std::string reason = file.error;
        std::optional<ResumeRecord> parsed;
        if (reason.empty())
            parsed = parseResumeRecord(file.bytes, &reason);
        if (parsed) {
            record = std::move(*parsed);
        } else {
            out.notes.push_back("the resume record of " + dir.path().string() +
                                " could not be read (" + reason +
                                "): photos are matched by their file number");
        }
    }
    if (record.plan) {
        if (!carryOutPlan(dir, record, out.notes, afterEachRename, out.error))
            return out;
        out.notes.push_back("finished renumbering the photos of " + dir.path().string() +
                            " that an interrupted run left half done");
    }

    // An empty list is far more likely a listing that went wrong than an album emptied: no
    // photo is moved out of the numbering for it.
    if (identities.empty()) {
        out.record = std::move(record);
        return out;
    }

    // 2. What the folder holds now.
    std::set<std::size_t> blocked;
    std::vector<Holding> holdings = findHoldings(dir, record, identities, blocked);

    // 3. Where each photo goes: a file already at a number that wants its photo stays; the
    // others go to the first free number that wants their photo, or out of the numbering.
    const std::size_t count = identities.size();
    std::vector<bool> filled(count + 1, false);
    std::vector<bool> settled(holdings.size(), false);
    std::map<std::string, std::vector<std::size_t>> numbersOf;
    for (std::size_t k = 0; k < count; ++k)
        if (!identities[k].empty() && !blocked.count(k + 1))
            numbersOf[identities[k]].push_back(k + 1);

    ResumeRecord next;
    RenamePlan plan;
    std::set<std::string> taken;
    for (std::size_t h = 0; h < holdings.size(); ++h) {
        const Holding& holding = holdings[h];
        if (holding.number != 0 && holding.number <= count && !holding.photo.empty() &&
            holding.photo == identities[holding.number - 1] && !filled[holding.number]) {
            filled[holding.number] = true;
            settled[h] = true;
            next.files.push_back({holding.name, holding.photo, holding.bytes});
        }
    }
    for (std::size_t h = 0; h < holdings.size(); ++h) {
        const Holding& holding = holdings[h];
        if (settled[h] || holding.photo.empty())
            continue;
        const auto wanted = numbersOf.find(holding.photo);
        if (wanted == numbersOf.end())
            continue;
        for (const std::size_t number : wanted->second) {
            if (filled[number])
                continue;
            filled[number] = true;
            settled[h] = true;
            const std::string to = numberedName(number);
            plan.moves.push_back({holding.name, freeName(dir, taken, kStagePrefix, number), to});
            next.files.push_back({to, holding.photo, holding.bytes});
            break;
        }
    }
    for (std::size_t h = 0; h < holdings.size(); ++h) {
        const Holding& holding = holdings[h];
        if (settled[h])
            continue;
        if (holding.number == 0) {
            next.files.push_back({holding.name, holding.photo, holding.bytes});
            continue;
        }
        const std::string to = freeName(dir, taken, kRemovedPrefix, holding.number);
        plan.removals.push_back({holding.name, to});
        next.files.push_back({to, holding.photo, holding.bytes});
    }
    std::sort(next.files.begin(), next.files.end(), sortsBefore);

    // 4. The renames, each phase recorded before it starts.
    if (!plan.moves.empty() || !plan.removals.empty()) {
        out.moved = plan.moves.size();
        out.removed = plan.removals.size();
        next.plan = std::move(plan);
        std::string writeError;
        if (!writeResumeRecord(dir, next, &writeError)) {
            out.error = writeError;
            out.moved = out.removed = 0;
            return out;
        }
        if (!carryOutPlan(dir, next, out.notes, hook, out.error))
            return out;
        if (out.moved > 0)
            out.notes.push_back(countOf(out.moved, "photo", "photos") + " of " +
                                dir.path().string() + " renumbered to follow the album");
        if (out.removed > 0)
            out.notes.push_back(countOf(out.removed, "file", "files") + " of " +
                                dir.path().string() +
                                " whose photo left the album kept as removed-N.jpg");
    } else if (next != record) {  // a new folder gains its record with its first photo
        std::string writeError;
        if (!writeResumeRecord(dir, next, &writeError))
            out.notes.push_back(writeError);
    }

    // 5. What is there now: the record as the renames left it, less any file that is not
    // there as recorded (the user removed it, or a target was taken).
    const std::size_t listed = next.files.size();
    std::erase_if(next.files, [&](const RecordedFile& held) {
        const std::optional<struct stat> st = statAt(dir, held.name);
        return !st || !S_ISREG(st->st_mode) ||
               static_cast<std::uint64_t>(st->st_size) != held.bytes;
    });
    if (next.files.size() != listed) {
        std::string writeError;
        if (!writeResumeRecord(dir, next, &writeError))
            out.notes.push_back(writeError);
    }
    if (mode == PlanMode::resume) {
        for (const RecordedFile& held : next.files) {
            const std::size_t number = numberOf(held.name);
            if (number != 0 && number <= count && held.photo == identities[number - 1])
                out.present[number - 1] = true;
        }
    }
    out.record = std::move(next);
    return out;
}

// ---- RecordWriter ----

struct RecordWriter::State {
    std::mutex mutex;
    ResumeRecord record;
    bool dirty = false;
};

RecordWriter::RecordWriter(const AlbumDir& dir, ResumeRecord start)
    : dir_(dir), state_(std::make_shared<State>()) {
    state_->record = std::move(start);
    state_->record.plan.reset();
}

void RecordWriter::saved(std::size_t number, const std::string& identity, std::uint64_t bytes) {
    const std::string name = numberedName(number);
    std::lock_guard lock(state_->mutex);
    auto& files = state_->record.files;
    files.erase(std::remove_if(files.begin(), files.end(),
                               [&](const RecordedFile& f) { return f.name == name; }),
                files.end());
    const RecordedFile entry{name, identity, bytes};
    files.insert(std::upper_bound(files.begin(), files.end(), entry, sortsBefore), entry);
    state_->dirty = true;
}

bool RecordWriter::flush(std::string* error) {
    std::lock_guard lock(state_->mutex);
    if (!state_->dirty)
        return true;
    if (!writeResumeRecord(dir_, state_->record, error))
        return false;
    state_->dirty = false;
    return true;
}

}  // namespace download
