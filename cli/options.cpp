#include "cli/options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>

namespace cli {
namespace {

constexpr char kProgram[] = "qzone-album";

constexpr char kUsage[] =
    "usage: qzone-album list ACCOUNT [--json] [-q | -v] [--timeout SECONDS] [--cookies FILE]\n"
    "                   [--proxy URL]\n"
    "       qzone-album download ACCOUNT (ALBUM_ID... | -i FILE | --all) [-o DIR] [--jobs N]\n"
    "                   [--overwrite] [--dry-run] [--json] [-q | -v] [--timeout SECONDS]\n"
    "                   [--cookies FILE] [--proxy URL]\n"
    "       qzone-album --help | --version\n";

constexpr char kHelpBody[] =
    R"(Lists the photo albums of a QQ account on the Qzone web album service and downloads
them: every album into a folder of its own, every photo as a numbered JPEG file.

Commands:
  list ACCOUNT
      Prints the albums of the account, one line each: the album ID, a tab, the album name.
  download ACCOUNT ALBUM_ID...
  download ACCOUNT --all
      Downloads the named albums (or every album of the account's list) into DIR/ALBUM_ID/,
      the photos saved as 1.jpg, 2.jpg, ... by their place in the album's photo list.

Options:
  --all             download: every album of the account's list.
  -i, --input FILE  download: album IDs read from FILE ("-": standard input), one per line;
                    empty lines and lines starting with # are skipped. Typed IDs come first.
  -o, --output DIR  download: the folder that receives the album folders (default: the current
                    folder). A missing DIR is created, with any missing parents.
  -j, --jobs N      download: photos fetched at once from one host, 1 to 16 (default 6); a
                    host that answers 429 or 503 gets fewer for a while. A photo that fails
                    for a passing reason (time-out, broken connection, a busy server) is tried
                    up to 3 times.
  --overwrite       download: fetch every photo again, also those saved before. Without it a
                    photo the album folder already holds is not fetched again, even when it
                    moved in the album: each folder keeps a record (.qzone-album.json) of which
                    file holds which photo, and files are renamed to follow the album (photos
                    that left it are kept as removed-N.jpg). A second run picks up where a
                    broken one stopped.
  --dry-run         download: prints each photo that would be fetched or skipped (its numbered
                    file is there and not empty), then a summary; fetches no photo and writes
                    nothing (the photo lists are still asked for).
  --timeout SECONDS Time allowed to connect, and time a transfer may go without receiving a
                    byte, for every request (default 60 and 30 s).
  --retry-max-time SECONDS
                    While the service does not answer (refused, silent, busy), wait and ask
                    again (1 s, doubling to 60 s) for at most this long in all (default 900),
                    then stop; a download carries on where it stopped when run again.
  --cookies FILE    The account owner's login, for albums only the owner may see: a
                    cookies.txt (Netscape format, as browser extensions export it) with the
                    service's cookies. The matching cookies go with the list and photo
                    requests, and the list requests carry the login's account and token.
                    Cookie values are never printed; keep the file private (chmod 600).
  --proxy URL       Every request through this proxy (http://host:port), except the hosts
                    no_proxy names. Without it the usual environment applies: http_proxy,
                    https_proxy, all_proxy and no_proxy, as curl reads them.
  -q, --quiet       Errors and the summary only.
  -v, --verbose     Also each list request, and each photo request with its attempts and how
                    the last one ended, on standard error.
  --                Ends the options: what follows are album IDs (for an ID that starts with -).
  --json            One JSON object per line: one per album for list; for download one per
                    event ("album", "photo", "album_end", "note", "error", "summary").
  -h, --help        This text.
  --version         The version.

ACCOUNT is a QQ number (digits only). An album ID must name one folder inside DIR: an ID that
is "." or "..", or holds "/", "\" or a control character, is refused before anything is
requested (exit 2); with --all such an album is skipped and counted as failed. A typed album ID
whose photo list is empty (usually a mistyped ID) counts as failed; with --all an empty album
is only noted.

Output:
  Standard output carries results: the album list, the lines below, or JSON events. When
  standard error is a terminal (and TERM is not "dumb"), a live line on it is redrawn in place:
  the album, photos finished / total, bytes received, rate and time left. On a terminal,
  standard output keeps one line per album and each failed photo. When standard output is not
  a terminal, one plain line per photo and no control characters:
      DIR/ALBUM_ID/3.jpg saved 245760 bytes
      DIR/ALBUM_ID/4.jpg skipped, the file exists
      DIR/ALBUM_ID/5.jpg failed: HTTP 404
  Every download ends with a summary: photos saved, skipped and failed, albums failed, and
  (when standard output is not a terminal) each failure with its reason. Errors go to standard
  error, one line naming the cause, each once.

Exit status:
  0    every photo saved or skipped
  1    some photos or albums failed (the summary lists them), DIR cannot be written, the
       disk is full (the run stops at the first photo that finds no space), or standard
       output could not be written
  2    bad usage or an unsafe album ID
  3    the service could not be reached or did not answer in time, or the account has no
       albums (list, and download --all)
  130  stopped by Ctrl-C; 143 stopped by SIGTERM. The run ends within about a second, removes
       its temporary files, keeps the photos saved so far and prints the summary. A second
       Ctrl-C ends at once; temporary files it leaves are removed by the next run.

Environment:
  QZONE_ALBUM_CONNECT_TIMEOUT_MS  time allowed to connect (default 60000; --timeout wins)
  QZONE_ALBUM_IDLE_TIMEOUT_MS     time a transfer may go without a byte (default 30000)
  TERM                            "dumb": no live line
  QZONE_ALBUM_CONNECT_TO          HOST1:PORT1:HOST2:PORT2[,...], as curl's --connect-to

Examples:
  qzone-album list 10001
  qzone-album download 10001 V13xyz -o ~/Pictures/qzone
  qzone-album download 10001 --all --jobs 8 --json > run.jsonl
  grep -v '^#' wanted.txt | qzone-album download 10001 -i - --dry-run
)";

std::string usageError(const std::string& problem) {
    return std::string(kProgram) + ": " + problem + "\n" + kUsage +
           "Try 'qzone-album --help' for more.\n";
}

bool isQqNumber(const std::string& account) {
    return !account.empty() &&
           std::all_of(account.begin(), account.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string withoutTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::vector<std::string> eachOnce(const std::vector<std::string>& ids) {
    std::vector<std::string> unique;
    std::set<std::string> seen;
    for (const std::string& id : ids)
        if (seen.insert(id).second)
            unique.push_back(id);
    return unique;
}

ParsedArguments failure(const std::string& problem) {
    ParsedArguments parsed;
    parsed.exitStatus = kUsageStatus;
    parsed.error = usageError(problem);
    return parsed;
}

// One option: its names, whether it takes a value, and the commands it belongs to.
struct OptionSpec {
    char shortName;  // 0 when none
    const char* longName;
    const char* value;  // what the value is, in words; nullptr for a flag
    bool list;
    bool download;
};

const OptionSpec kOptions[] = {
    {0, "all", nullptr, false, true},
    {'o', "output", "a folder", false, true},
    {'j', "jobs", "a number from 1 to 16", false, true},
    {0, "overwrite", nullptr, false, true},
    {0, "dry-run", nullptr, false, true},
    {'i', "input", "a file of album IDs, or - for standard input", false, true},
    {0, "json", nullptr, true, true},
    {'q', "quiet", nullptr, true, true},
    {'v', "verbose", nullptr, true, true},
    {0, "timeout", "a number of seconds greater than 0", true, true},
    {0, "cookies", "a cookies.txt file", true, true},
    {0, "proxy", "a proxy URL such as http://host:port", true, true},
    {0, "retry-max-time", "a whole number of seconds", true, true},
};

std::string nameOf(const OptionSpec& option) {
    std::string name = "--" + std::string(option.longName);
    return option.shortName != 0 ? "-" + std::string(1, option.shortName) + "/" + name : name;
}

const OptionSpec* findLong(const std::string& name) {
    for (const OptionSpec& option : kOptions)
        if (name == option.longName)
            return &option;
    return nullptr;
}

const OptionSpec* findShort(char name) {
    for (const OptionSpec& option : kOptions)
        if (option.shortName != 0 && name == option.shortName)
            return &option;
    return nullptr;
}

std::string optionsOf(Command command) {
    std::string text;
    for (const OptionSpec& option : kOptions)
        if (command == Command::download ? option.download : option.list)
            text += (text.empty() ? "" : ", ") + nameOf(option);
    return text;
}

std::string commandName(Command command) {
    return command == Command::download ? "download" : "list";
}

std::optional<int> wholeNumber(const std::string& text) {
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::atoi(text.c_str());
}

// Takes the value of one option into `options`; the problem in words when it is not one.
std::optional<std::string> takeValue(const OptionSpec& option, const std::string& value,
                                     Options& options, std::set<std::string>& seen) {
    if (!seen.insert(option.longName).second)
        return nameOf(option) + " is given twice; give it once";
    const std::string name = option.longName;
    if (name == "jobs") {
        const std::optional<int> jobs = wholeNumber(value);
        if (!jobs || *jobs < kMinJobs || *jobs > kMaxJobs)
            return "--jobs takes " + std::string(option.value) + ", not '" + value + "'";
        options.jobs = *jobs;
    } else if (name == "timeout") {
        char* end = nullptr;
        errno = 0;
        const double seconds = std::strtod(value.c_str(), &end);
        if (value.empty() || *end != '\0' || errno != 0 || !std::isfinite(seconds) ||
            seconds <= 0 || seconds > 86400)
            return "--timeout takes " + std::string(option.value) + " (at most 86400), not '" +
                   value + "'";
        options.timeoutSeconds = seconds;
    } else if (name == "retry-max-time") {
        const std::optional<int> seconds = wholeNumber(value);
        if (!seconds)
            return "--retry-max-time takes " + std::string(option.value) + ", not '" + value + "'";
        options.retryMaxSeconds = *seconds;
    } else if (name == "output") {
        if (value.empty())
            return "-o/--output takes a folder; the name given is empty";
        options.outputFolder = value;
    } else if (name == "proxy") {
        if (value.empty() || value.find_first_of(" \t\r\n") != std::string::npos)
            return "--proxy takes " + std::string(option.value) + ", not '" + value + "'";
        options.proxy = value;
    } else if (name == "cookies") {
        if (value.empty())
            return "--cookies takes a cookies.txt file; the name given is empty";
        options.cookiesFile = value;
    } else if (name == "input") {
        if (value.empty())
            return "-i/--input takes a file of album IDs, or - for standard input; the name "
                   "given is empty";
        options.idFile = value;
    }
    return std::nullopt;
}

void setFlag(const OptionSpec& option, Options& options) {
    const std::string name = option.longName;
    if (name == "all")
        options.all = true;
    else if (name == "overwrite")
        options.overwrite = true;
    else if (name == "dry-run")
        options.dryRun = true;
    else if (name == "json")
        options.json = true;
    else if (name == "quiet")
        options.quiet = true;
    else if (name == "verbose")
        options.verbose = true;
}

// An option that exists but not for this command, or not at all.
std::string unknownOption(const std::string& typed, const OptionSpec* option, Command command) {
    if (option != nullptr)
        return nameOf(*option) + " is an option of download, not of list";
    return commandName(command) + " has no option '" + typed +
           "' (its options: " + optionsOf(command) + ")";
}

// What the positional words and the options come to, checked together.
std::optional<std::string> problemWith(const Options& options,
                                       const std::vector<std::string>& words) {
    if (words.empty())
        return commandName(options.command) + " needs an ACCOUNT (a QQ number)";
    if (!isQqNumber(options.account))
        return "ACCOUNT must be a QQ number (digits only), not '" + options.account + "'";
    if (options.command == Command::list) {
        if (words.size() > 1)
            return "list takes one ACCOUNT; '" + words[1] + "' is one too many";
    } else {
        if (options.all && (!options.albumIds.empty() || !options.idFile.empty()))
            return "--all takes every album: give album IDs (or -i FILE) or --all, not both";
        if (options.albumIds.empty() && options.idFile.empty() && !options.all)
            return "download needs album IDs, -i FILE or --all";
    }
    if (options.quiet && options.verbose)
        return "-q/--quiet and -v/--verbose exclude each other: give one";
    return std::nullopt;
}

std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::string helpText() {
    return std::string("qzone-album ") + QZA_VERSION + " - download whole Qzone photo albums\n\n" +
           kUsage + "\n" + kHelpBody;
}

std::string versionText() {
    return std::string(kProgram) + " " + QZA_VERSION + "\n";
}

std::string closestWord(const std::string& word, const std::vector<std::string>& known) {
    std::string best;
    std::size_t bestDistance = 0;
    for (const std::string& candidate : known) {
        const std::size_t distance = editDistance(word, candidate);
        const bool isPrefix = !word.empty() && candidate.rfind(word, 0) == 0;
        const std::size_t score = isPrefix ? 0 : distance;
        if (best.empty() || score < bestDistance) {
            best = candidate;
            bestDistance = score;
        }
    }
    // Near means at most a third of the word's letters changed (at least one).
    return bestDistance <= std::max<std::size_t>(1, best.size() / 3) ? best : "";
}

ParsedArguments parseArguments(int argc, const char* const* argv) {
    // Help and version win wherever they stand, also beside arguments that are wrong.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--")
            break;
        if (argument == "-h" || argument == "--help")
            return {std::nullopt, 0, helpText(), ""};
        if (argument == "--version")
            return {std::nullopt, 0, versionText(), ""};
    }
    if (argc < 2)
        return failure("a command is needed: list or download");
    const std::string word = argv[1];
    Options options;
    if (word == "list") {
        options.command = Command::list;
    } else if (word == "download") {
        options.command = Command::download;
    } else if (!word.empty() && word[0] == '-') {
        return failure("the command comes first (list or download), before '" + word + "'");
    } else {
        const std::string near = closestWord(word, {"list", "download"});
        return failure("unknown command '" + word + "'" +
                       (near.empty() ? "; the commands are list and download"
                                     : "; did you mean '" + near + "'?"));
    }

    std::vector<std::string> words;  // ACCOUNT and album IDs
    std::set<std::string> seen;
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
            words.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // The value of an option: attached ("--jobs=8", "-j8") or the next argument.
        auto valueFor = [&](std::optional<std::string> attached) -> std::optional<std::string> {
            if (attached)
                return attached;
            if (i + 1 < argc)
                return std::string(argv[++i]);
            return std::nullopt;
        };
        if (argument.rfind("--", 0) == 0) {
            const std::size_t equals = argument.find('=');
            const std::string name =
                argument.substr(2, equals == std::string::npos ? equals : equals - 2);
            const OptionSpec* option = findLong(name);
            const bool belongs =
                option != nullptr &&
                (options.command == Command::download ? option->download : option->list);
            if (!belongs)
                return failure(unknownOption(argument.substr(0, equals), option, options.command));
            std::optional<std::string> attached;
            if (equals != std::string::npos)
                attached = argument.substr(equals + 1);
            if (option->value == nullptr) {
                if (attached)
                    return failure(nameOf(*option) + " takes no value");
                setFlag(*option, options);
                continue;
            }
            const std::optional<std::string> value = valueFor(attached);
            if (!value)
                return failure(nameOf(*option) + " needs a value: " + option->value);
            if (std::optional<std::string> problem = takeValue(*option, *value, options, seen))
                return failure(*problem);
            continue;
        }
        // Short options: flags may be grouped ("-qv"); one taking a value ends the group.
        for (std::size_t k = 1; k < argument.size(); ++k) {
            const OptionSpec* option = findShort(argument[k]);
            const bool belongs =
                option != nullptr &&
                (options.command == Command::download ? option->download : option->list);
            if (!belongs)
                return failure(
                    unknownOption("-" + std::string(1, argument[k]), option, options.command));
            if (option->value == nullptr) {
                setFlag(*option, options);
                continue;
            }
            std::optional<std::string> attached;
            if (k + 1 < argument.size())
                attached = argument.substr(k + 1);
            const std::optional<std::string> value = valueFor(attached);
            if (!value)
                return failure(nameOf(*option) + " needs a value: " + option->value);
            if (std::optional<std::string> problem = takeValue(*option, *value, options, seen))
                return failure(*problem);
            break;
        }
    }
    if (!words.empty())
        options.account = words.front();
    if (options.command == Command::download && words.size() > 1)
        options.albumIds = eachOnce(std::vector<std::string>(words.begin() + 1, words.end()));
    options.outputFolder = withoutTrailingSlashes(options.outputFolder);
    if (std::optional<std::string> problem = problemWith(options, words))
        return failure(*problem);
    ParsedArguments parsed;
    parsed.options = std::move(options);
    return parsed;
}

std::vector<std::string> albumIdsFromText(const std::string& text) {
    std::vector<std::string> ids;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::string id = trimmed(line);
        if (!id.empty() && id[0] != '#')
            ids.push_back(id);
    }
    return ids;
}

std::optional<std::string> readAlbumIdFile(Options& options) {
    if (options.idFile.empty())
        return std::nullopt;
    std::string text;
    if (options.idFile == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        if (std::cin.bad())
            return "cannot read album IDs from standard input";
    } else {
        std::ifstream file(options.idFile, std::ios::binary);
        if (!file)
            return "cannot read album IDs from " + options.idFile + ": " + std::strerror(errno);
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        if (file.bad())
            return "cannot read album IDs from " + options.idFile + ": " + std::strerror(errno);
    }
    std::vector<std::string> ids = options.albumIds;
    for (std::string& id : albumIdsFromText(text))
        ids.push_back(std::move(id));
    options.albumIds = eachOnce(ids);
    if (options.albumIds.empty())
        return "no album ID in " +
               (options.idFile == "-" ? std::string("standard input") : options.idFile);
    return std::nullopt;
}

}  // namespace cli
