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
#include <unordered_map>
#include <utility>

#include "download/photo_file.h"

namespace download {
namespace {

using nlohmann::json;

constexpr int kOldRecordFormat = 1;
constexpr int kRecordFormat = 2;
// A line of the record longer than this is not one of ours.
constexpr std::size_t kLongestLine = 64 * 1024;
constexpr std::string_view kStagePrefix = ".qzone-stage-";
constexpr std::string_view kRemovedPrefix = "removed-";

// ---- names ----

// The numbered name of a photo file that keeps its type's ending ("5.png" at 2 -> "2.png").
std::string numberedName(std::size_t number, std::string_view ending) {
    return std::to_string(number) + std::string(ending);
}

// A number from 1 with no leading zero and at most 9 digits; 0 for anything else.
std::size_t numberIn(std::string_view digits) {
    if (digits.empty() || digits.size() > 9 || digits[0] == '0')
        return 0;
    std::size_t number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    return ec == std::errc() && end == digits.data() + digits.size() ? number : 0;
}

std::size_t numberOf(std::string_view name) {
    return numberOfPhotoName(name);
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

struct RecordFile {
    bool exists = false;
    std::string bytes;
    std::string error;  // exists but could not be read
};

RecordFile readRecordFile(const AlbumDir& dir, const char* name) {
    RecordFile result;
    const int fd = ::openat(dir.fd(), name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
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


// ---- the record as JSON lines ----

// One line as a flat JSON object (no object or array inside); discarded JSON otherwise.
json parseFlatLine(std::string_view line) {
    if (line.size() > kLongestLine)
        return json(json::value_t::discarded);
    bool nested = false;
    const json::parser_callback_t flat = [&nested](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start ||
             event == json::parse_event_t::array_start) &&
            depth > 0)
            nested = true;
        return !nested;
    };
    json value = json::parse(line.begin(), line.end(), flat, false);
    if (nested || !value.is_object())
        return json(json::value_t::discarded);
    return value;
}

bool readString(const json& object, const char* key, std::string& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return false;
    out = it->get<std::string>();
    return true;
}

bool readCount(const json& object, const char* key, std::uint64_t& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned())
        return false;
    out = it->get<std::uint64_t>();
    return true;
}

bool isHashText(const std::string& hash) {
    return hash.size() == 16 && std::all_of(hash.begin(), hash.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The address part of an identity the previous version wrote ("host/path?query"), as this
// version writes it.
std::string withoutHost(std::string_view identity) {
    const std::size_t start = identity.find_first_of("/?");
    if (start == std::string_view::npos)
        return "/";
    return std::string(identity.substr(start));
}

std::optional<RecordedFile> fileEntryOf(const json& line, bool hashRequired) {
    RecordedFile file;
    if (!readString(line, "name", file.name) || !readString(line, "photo", file.photo) ||
        !readCount(line, "bytes", file.bytes) || !isRecordableName(file.name))
        return std::nullopt;
    readString(line, "hash", file.hash);
    if (const auto copy = line.find("copy"); copy != line.end() && copy->is_boolean())
        file.copy = copy->get<bool>();
    readString(line, "title", file.facts.title);
    readString(line, "desc", file.facts.desc);
    readString(line, "uploaded", file.facts.uploaded);
    if (!file.hash.empty() && !isHashText(file.hash))
        return std::nullopt;
    if (hashRequired && file.hash.empty())
        return std::nullopt;
    return file;
}

std::optional<RecordedMove> moveOf(const json& line) {
    RecordedMove move;
    if (!readString(line, "move", move.from) || !readString(line, "stage", move.stage) ||
        !readString(line, "to", move.to) || !isRecordableName(move.from) ||
        !move.stage.starts_with(kStagePrefix) || !isRecordableName(move.stage) ||
        numberOf(move.to) == 0)
        return std::nullopt;
    return move;
}

std::optional<RecordedRemoval> removalOf(const json& line) {
    RecordedRemoval removal;
    if (!readString(line, "remove", removal.from) || !readString(line, "to", removal.to) ||
        !isRecordableName(removal.from) || !removal.to.starts_with(kRemovedPrefix) ||
        !isRecordableName(removal.to))
        return std::nullopt;
    return removal;
}

// Calls `each` with every line of `bytes` (without its newline).
template <typename Each>
void forEachLine(std::string_view bytes, Each&& each) {
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        each(bytes.substr(0, end));
        if (end == std::string_view::npos)
            break;
        bytes.remove_prefix(end + 1);
    }
}

std::optional<ResumeRecord> parseLines(std::string_view bytes, std::string& error,
                                       std::size_t& skipped) {
    ResumeRecord record;
    bool headed = false;
    std::set<std::string> names;
    std::optional<json> planHeader;
    RenamePlan plan;
    std::size_t badPlanLines = 0;
    forEachLine(bytes, [&](std::string_view text) {
        if (text.find_first_not_of(" \t\r") == std::string_view::npos)
            return;
        const json line = parseFlatLine(text);
        if (!headed) {
            headed = true;
            const auto format = line.is_object() ? line.find("format") : line.end();
            if (format == line.end() || !format->is_number_integer() ||
                format->get<std::int64_t>() != kRecordFormat)
                error = "unknown format";
            return;
        }
        if (!error.empty())
            return;
        if (line.is_discarded()) {
            ++skipped;
            return;
        }
        if (line.contains("plan")) {
            planHeader = line;
        } else if (line.contains("move")) {
            if (std::optional<RecordedMove> move = moveOf(line))
                plan.moves.push_back(std::move(*move));
            else
                ++badPlanLines;
        } else if (line.contains("remove")) {
            if (std::optional<RecordedRemoval> removal = removalOf(line))
                plan.removals.push_back(std::move(*removal));
            else
                ++badPlanLines;
        } else if (std::optional<RecordedFile> file = fileEntryOf(line, true);
                   file && names.insert(file->name).second) {
            record.files.push_back(std::move(*file));
        } else {
            ++skipped;
        }
    });
    if (!headed && error.empty())
        error = "empty";
    if (!error.empty())
        return std::nullopt;
    if (planHeader) {
        std::uint64_t moves = 0;
        std::uint64_t removals = 0;
        const auto staged = planHeader->find("staged");
        if (badPlanLines == 0 && readCount(*planHeader, "moves", moves) &&
            readCount(*planHeader, "removals", removals) && moves == plan.moves.size() &&
            removals == plan.removals.size() && staged != planHeader->end() &&
            staged->is_boolean()) {
            plan.stagingDone = staged->get<bool>();
            record.plan = std::move(plan);
        } else {
            ++skipped;
        }
    } else if (!plan.moves.empty() || !plan.removals.empty() || badPlanLines > 0) {
        ++skipped;
    }
    return record;
}

// The deepest nesting of objects and arrays in JSON text, strings skipped; stops counting
// once past `limit`.
int depthOf(std::string_view bytes, int limit) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit)
                return deepest;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return deepest;
}

// The previous version's record: one JSON document, identities with their host.
std::optional<ResumeRecord> parseOldRecord(std::string_view bytes, std::string& error,
                                           std::size_t& skipped) {
    // {"files":[{...}],"plan":{"moves":[{...}]}} is four deep; anything deeper is not ours.
    if (depthOf(bytes, 4) > 4) {
        error = "nested too deeply";
        return std::nullopt;
    }
    const json document = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        error = "not a record";
        return std::nullopt;
    }
    const auto format = document.find("format");
    if (format == document.end() || !format->is_number_integer() ||
        format->get<std::int64_t>() != kOldRecordFormat) {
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
        std::optional<RecordedFile> file =
            entry.is_object() ? fileEntryOf(entry, false) : std::nullopt;
        if (!file || !names.insert(file->name).second) {
            ++skipped;
            continue;
        }
        file->photo = withoutHost(file->photo);
        file->hash.clear();
        record.files.push_back(std::move(*file));
    }
    const auto plan = document.find("plan");
    if (plan == document.end() || plan->is_null())
        return record;
    const auto staged = plan->is_object() ? plan->find("staged") : plan->end();
    const auto moves = plan->is_object() ? plan->find("moves") : plan->end();
    const auto removals = plan->is_object() ? plan->find("removals") : plan->end();
    if (staged == plan->end() || !staged->is_boolean() || moves == plan->end() ||
        !moves->is_array() || removals == plan->end() || !removals->is_array()) {
        ++skipped;
        return record;
    }
    RenamePlan renames;
    renames.stagingDone = staged->get<bool>();
    for (const json& entry : *moves) {
        json line = entry.is_object() ? entry : json::object();
        if (line.contains("from"))
            line["move"] = line["from"];
        std::optional<RecordedMove> move = moveOf(line);
        if (!move) {
            ++skipped;
            return record;
        }
        renames.moves.push_back(std::move(*move));
    }
    for (const json& entry : *removals) {
        json line = entry.is_object() ? entry : json::object();
        if (line.contains("from"))
            line["remove"] = line["from"];
        std::optional<RecordedRemoval> removal = removalOf(line);
        if (!removal) {
            ++skipped;
            return record;
        }
        renames.removals.push_back(std::move(*removal));
    }
    record.plan = std::move(renames);
    return record;
}

json fileLine(const RecordedFile& file) {
    json line = {{"name", file.name}, {"photo", file.photo}, {"bytes", file.bytes}};
    if (!file.hash.empty())
        line["hash"] = file.hash;
    if (file.copy)
        line["copy"] = true;
    if (!file.facts.title.empty())
        line["title"] = file.facts.title;
    if (!file.facts.desc.empty())
        line["desc"] = file.facts.desc;
    if (!file.facts.uploaded.empty())
        line["uploaded"] = file.facts.uploaded;
    return line;
}

std::string dumpLine(const json& line) {
    // Names and identities are ASCII in practice; anything else is escaped, never refused.
    return line.dump(-1, ' ', true, json::error_handler_t::replace) + "\n";
}

// ---- the plan ----

// A file of ours found in the folder and the photo it holds.
struct Holding {
    std::string name;
    std::size_t number = 0;  // of a numbered name, else 0
    std::string photo;       // empty: unknown
    std::uint64_t bytes = 0;
    std::string hash;
    bool copy = false;  // the list's ordinary copy, as the record says
    PhotoFacts facts;   // as the record says
    RecordedFile as(std::string fileName) const {
        return {std::move(fileName), photo, bytes, hash, copy, facts};
    }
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

// A name of the form <prefix><number><suffix><ending> that is neither in the folder nor taken
// by this plan already.
std::string freeName(const AlbumDir& dir, std::set<std::string>& taken, std::string_view prefix,
                     std::size_t number, std::string_view ending) {
    for (int copy = 1;; ++copy) {
        std::string name = std::string(prefix) + std::to_string(number) +
                           (copy == 1 ? "" : "-" + std::to_string(copy)) + std::string(ending);
        if (!taken.count(name) && !existsAt(dir, name)) {
            taken.insert(name);
            return name;
        }
    }
}

// Writes the record and, once it holds everything the journal said, drops the journal.
bool writeRecordInFull(const AlbumDir& dir, const ResumeRecord& record, std::string& error) {
    if (!writeResumeRecord(dir, record, &error))
        return false;
    if (::unlinkat(dir.fd(), kRecordJournalName, 0) != 0 && errno != ENOENT) {
        error = "cannot remove the resume record's journal in " + dir.path().string() + ": " +
                std::strerror(errno);
        return false;
    }
    return true;
}

// Phase B: every staging name still there goes to its target. A target taken meanwhile keeps
// the photo at its staging name, and the record says so.
bool placeStaged(const AlbumDir& dir, ResumeRecord& record, std::vector<std::string>& notes,
                 const std::function<void()>& afterEachRename, std::string& error) {
    std::unordered_map<std::string, std::size_t> entryOf;
    for (std::size_t i = 0; i < record.files.size(); ++i)
        entryOf[record.files[i].name] = i;
    for (const RecordedMove& move : record.plan->moves) {
        if (!existsAt(dir, move.stage))
            continue;  // already at its target (or the user removed it)
        const int e = renameNoReplace(dir, move.stage, move.to);
        if (e != 0) {
            if (const auto it = entryOf.find(move.to); it != entryOf.end())
                record.files[it->second].name = move.stage;
            notes.push_back("the photo meant for " + move.to + " was kept as " + move.stage + ": " +
                            std::strerror(e));
            continue;
        }
        if (afterEachRename)
            afterEachRename();
    }
    record.plan.reset();
    return writeRecordInFull(dir, record, error);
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
        if (!writeResumeRecord(dir, record, &error))
            return false;
    }
    return placeStaged(dir, record, notes, afterEachRename, error);
}

// What the folder's record knows, with the journal's entries whose files hold exactly the
// bytes they name.
struct KnownFiles {
    ResumeRecord record;
    bool exists = false;  // a record or journal of ours is there, readable or not
    bool journalFolded = false;
};

KnownFiles readKnownFiles(const AlbumDir& dir, std::vector<std::string>& notes) {
    KnownFiles known;
    const RecordFile file = readRecordFile(dir, kResumeRecordName);
    if (file.exists) {
        known.exists = true;
        std::string reason = file.error;
        std::size_t skipped = 0;
        std::optional<ResumeRecord> parsed;
        if (reason.empty())
            parsed = parseResumeRecord(file.bytes, &reason, &skipped);
        if (parsed)
            known.record = std::move(*parsed);
        if (!parsed)
            notes.push_back("the resume record of " + dir.path().string() + " could not be read (" +
                            reason + "): numbered files are checked against the photos fetched");
        else if (skipped > 0)
            notes.push_back(std::to_string(skipped) + " entries of the resume record of " +
                            dir.path().string() +
                            " could not be read: those files are checked against the photos "
                            "fetched");
    }
    const RecordFile journal = readRecordFile(dir, kRecordJournalName);
    if (!journal.exists)
        return known;
    known.exists = true;
    known.journalFolded = true;
    // A record with a plan was written after its journal had been read into it, and its names
    // are those after the renames: the journal has nothing to add.
    if (known.record.plan)
        return known;
    std::unordered_map<std::string, std::size_t> entryOf;
    for (std::size_t i = 0; i < known.record.files.size(); ++i)
        entryOf[known.record.files[i].name] = i;
    for (RecordedFile& entry : parseRecordJournal(journal.bytes)) {
        const std::optional<struct stat> st = statAt(dir, entry.name);
        if (!st || !S_ISREG(st->st_mode) ||
            static_cast<std::uint64_t>(st->st_size) != entry.bytes ||
            hashFileAt(dir.fd(), entry.name) != entry.hash)
            continue;  // the file never took that name, or it changed since
        if (const auto it = entryOf.find(entry.name); it != entryOf.end()) {
            known.record.files[it->second] = std::move(entry);
        } else {
            entryOf[entry.name] = known.record.files.size();
            known.record.files.push_back(std::move(entry));
        }
    }
    return known;
}

// The files of ours in the folder and what they hold. With a record, a file holds what the
// record says (a file the user edited too); a numbered file the record does not know holds an
// unknown photo. Without a record (a folder of an older version), a numbered file is the photo
// at its number.
std::vector<Holding> findHoldings(const AlbumDir& dir, const KnownFiles& known,
                                  const std::vector<std::string>& identities,
                                  std::set<std::size_t>& blocked) {
    std::unordered_map<std::string, const RecordedFile*> recorded;
    for (const RecordedFile& file : known.record.files)
        recorded[file.name] = &file;
    std::vector<Holding> holdings;
    for (const std::string& name : entryNames(dir)) {
        const std::size_t number = numberOf(name);
        const auto entry = recorded.find(name);
        if (number == 0 && entry == recorded.end())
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
        Holding holding{name, number, {}, size, {}, false, {}};
        if (entry != recorded.end()) {
            const RecordedFile& file = *entry->second;
            // A record of this version names the hash: a file of another size was edited by
            // the user and is still that photo. The previous version's record was sometimes
            // behind the folder: there only the same size counts.
            if (!file.hash.empty() || file.bytes == size)
                holding.photo = file.photo;
            holding.copy = file.copy;
            holding.facts = file.facts;
            if (file.bytes == size)
                holding.hash = file.hash;
        } else if (!known.exists && number <= identities.size()) {
            holding.photo = identities[number - 1];
        }
        if (holding.hash.empty())
            holding.hash = hashFileAt(dir.fd(), name).value_or("");
        holdings.push_back(std::move(holding));
    }
    std::sort(holdings.begin(), holdings.end(), [](const Holding& a, const Holding& b) {
        return sortsBefore({a.name, {}, 0, {}, false, {}}, {b.name, {}, 0, {}, false, {}});
    });
    return holdings;
}

std::string countOf(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Where each file goes: a file already at a number that wants its photo stays; the others go
// to the first free number that wants their photo, or out of the numbering.
ResumeRecord assignNumbers(const AlbumDir& dir, const std::vector<Holding>& holdings,
                           const std::vector<std::string>& identities,
                           const std::set<std::size_t>& blocked, RenamePlan& plan) {
    const std::size_t count = identities.size();
    std::vector<bool> filled(count + 1, false);
    std::vector<bool> settled(holdings.size(), false);
    std::unordered_map<std::string, std::vector<std::size_t>> numbersOf;
    for (std::size_t k = 0; k < count; ++k)
        if (!identities[k].empty() && !blocked.count(k + 1))
            numbersOf[identities[k]].push_back(k + 1);
    ResumeRecord next;
    std::set<std::string> taken;
    // Files in their places stay; where the original and the copy of one photo both hold its
    // number (a copy upgraded to an original of another type), the original stays.
    for (const bool copies : {false, true}) {
        for (std::size_t h = 0; h < holdings.size(); ++h) {
            const Holding& holding = holdings[h];
            if (holding.copy == copies && holding.number != 0 && holding.number <= count &&
                !holding.photo.empty() && holding.photo == identities[holding.number - 1] &&
                !filled[holding.number]) {
                filled[holding.number] = true;
                settled[h] = true;
                next.files.push_back(holding.as(holding.name));
            }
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
            const std::string_view ending = photoEndingOf(holding.name);
            const std::string to = numberedName(number, ending);
            plan.moves.push_back(
                {holding.name, freeName(dir, taken, kStagePrefix, number, ending), to});
            next.files.push_back(holding.as(to));
            break;
        }
    }
    for (std::size_t h = 0; h < holdings.size(); ++h) {
        const Holding& holding = holdings[h];
        if (settled[h])
            continue;
        if (holding.number == 0) {
            next.files.push_back(holding.as(holding.name));
            continue;
        }
        const std::string to =
            freeName(dir, taken, kRemovedPrefix, holding.number, photoEndingOf(holding.name));
        plan.removals.push_back({holding.name, to});
        next.files.push_back(holding.as(to));
    }
    std::sort(next.files.begin(), next.files.end(), sortsBefore);
    return next;
}

// A file the record knows by a photo's alias (the identity an earlier version gave it) holds
// that photo.
void knowByIdentity(std::vector<Holding>& holdings, const std::vector<std::string>& identities,
                    const std::vector<std::string>& aliases) {
    std::unordered_map<std::string, std::string> identityOf;
    for (std::size_t k = 0; k < aliases.size() && k < identities.size(); ++k)
        if (!aliases[k].empty() && aliases[k] != identities[k])
            identityOf.emplace(aliases[k], identities[k]);
    if (identityOf.empty())
        return;
    for (Holding& holding : holdings)
        if (const auto it = identityOf.find(holding.photo); it != identityOf.end())
            holding.photo = it->second;
}

// The photos in their places take what the list says of them now.
void takeFacts(ResumeRecord& record, const std::vector<std::string>& identities,
               const std::vector<PhotoFacts>& facts) {
    for (RecordedFile& file : record.files) {
        const std::size_t number = numberOf(file.name);
        if (number != 0 && number <= facts.size() && number <= identities.size() &&
            file.photo == identities[number - 1])
            file.facts = facts[number - 1];
    }
}

// The record as the renames left it: a file that is not there as recorded is dropped (the user
// removed it, or a target was taken); a file whose size changed (the user edited it) keeps its
// photo with its new size and hash. True when something changed.
bool matchFolder(const AlbumDir& dir, ResumeRecord& record) {
    bool changed = false;
    std::erase_if(record.files, [&](RecordedFile& held) {
        const std::optional<struct stat> st = statAt(dir, held.name);
        if (!st || !S_ISREG(st->st_mode))
            return changed = true;
        const auto size = static_cast<std::uint64_t>(st->st_size);
        if (size != held.bytes || held.hash.empty()) {
            held.bytes = size;
            held.hash = hashFileAt(dir.fd(), held.name).value_or("");
            changed = true;
        }
        return false;
    });
    return changed;
}

}  // namespace

std::size_t numberOfPhotoName(std::string_view name) {
    const std::string_view ending = photoEndingOf(name);
    if (ending.empty())
        return 0;
    return numberIn(name.substr(0, name.size() - ending.size()));
}

bool isRecordableName(std::string_view name) {
    if (numberOfPhotoName(name) != 0)
        return true;
    const std::string_view ending = photoEndingOf(name);
    if (ending.empty())
        return false;
    std::string_view stem = name.substr(0, name.size() - ending.size());
    if (stem.starts_with(kStagePrefix))
        return numberIn(stem.substr(kStagePrefix.size())) != 0;
    if (!stem.starts_with(kRemovedPrefix))
        return false;
    stem.remove_prefix(kRemovedPrefix.size());
    const std::size_t dash = stem.find('-');
    if (dash == std::string_view::npos)
        return numberIn(stem) != 0;
    return numberIn(stem.substr(0, dash)) != 0 && numberIn(stem.substr(dash + 1)) != 0;
}

std::string photoIdentity(const Text& url) {
    std::string_view rest = url;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
        rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t'))
        rest.remove_suffix(1);
    // Scheme and host go: the same photo from another server of the service is one photo.
    if (const std::size_t scheme = rest.find("://");
        scheme != std::string_view::npos && rest.find_first_of("/?") > scheme)
        rest.remove_prefix(scheme + 3);
    const std::size_t path = rest.find_first_of("/?");
    rest = path == std::string_view::npos ? std::string_view() : rest.substr(path);
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto isHex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    const auto upper = [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c; };
    std::string identity;
    identity.reserve(rest.size() + 1);
    if (rest.empty() || rest.front() != '/')
        identity += '/';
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

std::optional<ResumeRecord> parseResumeRecord(std::string_view bytes, std::string* error,
                                              std::size_t* skipped) {
    std::string reason;
    std::size_t dropped = 0;
    std::optional<ResumeRecord> record;
    if (bytes.size() > kLargestRecord) {
        reason = "it is too large";
    } else {
        try {
            const std::size_t firstLine = bytes.find('\n');
            const json head = parseFlatLine(bytes.substr(0, firstLine));
            record = head.is_object() && head.contains("format") && head.size() == 1 &&
                             firstLine != std::string_view::npos
                         ? parseLines(bytes, reason, dropped)
                         : parseOldRecord(bytes, reason, dropped);
        } catch (const std::exception& e) {
            reason = e.what();
            record.reset();
        }
    }
    if (!record && error)
        *error = reason.empty() ? "not a record" : reason;
    if (skipped)
        *skipped = record ? dropped : 0;
    return record;
}

std::vector<RecordedFile> parseRecordJournal(std::string_view bytes) {
    std::vector<RecordedFile> entries;
    forEachLine(bytes, [&](std::string_view text) {
        try {
            if (std::optional<RecordedFile> file = fileEntryOf(parseFlatLine(text), true))
                entries.push_back(std::move(*file));
        } catch (const std::exception&) {
        }
    });
    return entries;
}

std::string keyIdentity(std::string_view key) {
    return "lloc:" + std::string(key);
}

std::string videoIdentity(std::string_view entryIdentity) {
    return "video:" + std::string(entryIdentity);
}

std::string journalLine(const RecordedFile& file) {
    return dumpLine(fileLine(file));
}

std::string serializeResumeRecord(const ResumeRecord& record) {
    std::string out = dumpLine({{"format", kRecordFormat}});
    for (const RecordedFile& file : record.files)
        out += dumpLine(fileLine(file));
    if (record.plan) {
        out += dumpLine({{"plan", true},
                         {"staged", record.plan->stagingDone},
                         {"moves", record.plan->moves.size()},
                         {"removals", record.plan->removals.size()}});
        for (const RecordedMove& move : record.plan->moves)
            out += dumpLine({{"move", move.from}, {"stage", move.stage}, {"to", move.to}});
        for (const RecordedRemoval& removal : record.plan->removals)
            out += dumpLine({{"remove", removal.from}, {"to", removal.to}});
    }
    return out;
}

bool writeResumeRecord(const AlbumDir& dir, const ResumeRecord& record, std::string* error) {
    const std::optional<std::string> failed =
        replaceFileAt(dir, kResumeRecordName, serializeResumeRecord(record), true);
    if (failed && error)
        *error = "cannot write the resume record " + dir.path().string() + "/" + kResumeRecordName +
                 ": " + *failed;
    return !failed;
}

ResumePlan planAlbum(const AlbumDir& dir, const std::vector<std::string>& identities, PlanMode mode,
                     const std::function<void()>& afterEachRename, const ListFacts& list) {
    ResumePlan out;
    out.present.assign(identities.size(), false);
    out.presentNames.assign(identities.size(), {});

    // 1. The record and its journal, with a renumbering an interrupted run left half done
    // finished first.
    KnownFiles known = readKnownFiles(dir, out.notes);
    if (known.record.plan) {
        if (!carryOutPlan(dir, known.record, out.notes, afterEachRename, out.error))
            return out;
        known.journalFolded = false;
        out.notes.push_back("finished renumbering the photos of " + dir.path().string() +
                            " that an interrupted run left half done");
    }

    // An empty list is far more likely a listing that went wrong than an album emptied: no
    // photo is moved out of the numbering for it.
    if (identities.empty()) {
        if (known.journalFolded && !writeRecordInFull(dir, known.record, out.error))
            return out;
        out.record = std::move(known.record);
        return out;
    }

    // 2. What the folder holds now, and where each file goes.
    std::set<std::size_t> blocked;
    std::vector<Holding> holdings = findHoldings(dir, known, identities, blocked);
    knowByIdentity(holdings, identities, list.aliases);
    RenamePlan plan;
    ResumeRecord next = assignNumbers(dir, holdings, identities, blocked, plan);

    // 3. The renames, each phase recorded before it starts.
    if (!plan.moves.empty() || !plan.removals.empty()) {
        out.moved = plan.moves.size();
        out.removed = plan.removals.size();
        next.plan = std::move(plan);
        if (!writeResumeRecord(dir, next, &out.error)) {
            out.moved = out.removed = 0;
            return out;
        }
        if (!carryOutPlan(dir, next, out.notes, afterEachRename, out.error))
            return out;
        if (out.moved > 0)
            out.notes.push_back(countOf(out.moved, "photo", "photos") + " of " +
                                dir.path().string() + " renumbered to follow the album");
        if (out.removed > 0)
            out.notes.push_back(countOf(out.removed, "file", "files") + " of " +
                                dir.path().string() +
                                " kept as removed-N.jpg: their photo left the album or is not "
                                "known to the resume record");
    }

    takeFacts(next, identities, list.facts);

    // 4. What is there now. The folder always has its record before a photo is fetched, so
    // that no later run takes a file it does not know for the photo at its number.
    // (A new, empty folder gets its record with its first photo: the journal's first entry.)
    const bool fresh = !known.exists && next.files.empty();
    if (matchFolder(dir, next) || next != known.record || (!known.exists && !fresh) ||
        known.journalFolded) {
        if (!writeRecordInFull(dir, next, out.error))
            return out;
    }
    if (mode == PlanMode::resume) {
        for (const RecordedFile& held : next.files) {
            const std::size_t number = numberOf(held.name);
            if (number != 0 && number <= identities.size() &&
                held.photo == identities[number - 1] && !out.present[number - 1]) {
                out.present[number - 1] = true;
                out.presentNames[number - 1] = held.name;
            }
        }
    }
    out.record = std::move(next);
    return out;
}

// ---- RecordWriter ----

struct RecordWriter::State {
    mutable std::mutex mutex;
    std::unordered_map<std::string, RecordedFile> files;
    std::unordered_map<std::string, std::vector<std::string>> outOfNumberingByHash;
    bool dirty = false;
    int journal = -1;
    std::string failure;  // why the journal could not be written; sticks

    ~State() {
        if (journal >= 0)
            ::close(journal);
    }
    void closeJournal() {
        if (journal >= 0)
            ::close(journal);
        journal = -1;
    }
};

RecordWriter::RecordWriter(const AlbumDir& dir, ResumeRecord start)
    : dir_(dir), state_(std::make_shared<State>()) {
    for (RecordedFile& file : start.files) {
        if (numberOf(file.name) == 0 && !file.hash.empty())
            state_->outOfNumberingByHash[file.hash].push_back(file.name);
        std::string name = file.name;
        state_->files.emplace(std::move(name), std::move(file));
    }
}

bool RecordWriter::enter(const std::vector<RecordedFile>& entries, std::string* error) {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    const auto fail = [&](const char* what, int e) {
        s.failure = "cannot write the resume record's journal " + dir_.path().string() + "/" +
                    kRecordJournalName + ": " + what + ": " + std::strerror(e);
        s.closeJournal();
        if (error)
            *error = s.failure;
        return false;
    };
    if (!s.failure.empty()) {
        if (error)
            *error = s.failure;
        return false;
    }
    if (s.journal < 0) {
        constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
        s.journal = ::openat(dir_.fd(), kRecordJournalName, kFlags | O_CREAT | O_EXCL, 0666);
        if (s.journal < 0 && errno == EEXIST)
            s.journal = ::openat(dir_.fd(), kRecordJournalName, kFlags);
        if (s.journal < 0)
            return fail("open", errno);
        struct stat st {};
        if (::fstat(s.journal, &st) != 0 || !S_ISREG(st.st_mode))
            return fail("open", EINVAL);
    }
    std::string lines;
    for (const RecordedFile& file : entries)
        lines += journalLine(file);
    if (!writeAll(s.journal, lines))
        return fail("write", errno);
    // One pass over the file system puts on disk the journal's lines, its name when it is new,
    // and the bytes of the files the entries name, which are about to take those names.
    if (::syncfs(s.journal) != 0)
        return fail("sync", errno);
    for (const RecordedFile& file : entries)
        s.files[file.name] = file;
    s.dirty = true;
    return true;
}

void RecordWriter::forget(const std::string& name) {
    std::lock_guard lock(state_->mutex);
    if (state_->files.erase(name) > 0)
        state_->dirty = true;
}

std::optional<RecordedFile> RecordWriter::find(const std::string& name) const {
    std::lock_guard lock(state_->mutex);
    const auto it = state_->files.find(name);
    if (it == state_->files.end())
        return std::nullopt;
    return it->second;
}

std::vector<RecordedFile> RecordWriter::outOfNumberingWithHash(const std::string& hash) const {
    std::lock_guard lock(state_->mutex);
    std::vector<RecordedFile> out;
    const auto names = state_->outOfNumberingByHash.find(hash);
    if (names == state_->outOfNumberingByHash.end())
        return out;
    for (const std::string& name : names->second)
        if (const auto it = state_->files.find(name); it != state_->files.end())
            out.push_back(it->second);
    return out;
}

bool RecordWriter::flush(std::string* error) {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    if (s.dirty) {
        // (The record may reach the disk before renames it describes: a name the renames had
        // not yet taken is dropped at the next run, and a rename only ever replaces an older
        // copy of the same photo, so no file is taken for another photo.)
        ResumeRecord record;
        record.files.reserve(s.files.size());
        for (const auto& [name, file] : s.files)
            record.files.push_back(file);
        std::sort(record.files.begin(), record.files.end(), sortsBefore);
        matchFolder(dir_, record);
        std::string writeError;
        if (!writeResumeRecord(dir_, record, &writeError)) {
            if (error)
                *error = writeError;
            return false;
        }
        s.dirty = false;
        // Everything the journal said is in the record now, unless the journal failed: then
        // it stays for the next run to read.
        if (s.failure.empty()) {
            s.closeJournal();
            ::unlinkat(dir_.fd(), kRecordJournalName, 0);
        }
    }
    if (!s.failure.empty()) {
        if (error)
            *error = s.failure;
        return false;
    }
    return true;
}

}  // namespace download
