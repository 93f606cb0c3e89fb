/*
 * Parses the command line into Options and reads album-ID files. parseArguments scans first for
 * help and version. ArgumentReader then walks the arguments: the first non-option word picks the
 * command, later words become ACCOUNT and album IDs, and each option is looked up in kOptions and
 * applied by setFlag or takeValue. Options are matched against the command only after all
 * arguments are read, because they may stand before it; problemWith then checks combinations.
 * Every problem becomes a usage error with kUsageStatus. readAlbumIdFile is a separate later step
 * that merges IDs from a file.
 */
#include "cli/options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {
namespace {

constexpr char kProgram[] = "qzone-album";

// Used only at the head of the help text; a usage error prints just the problem and a pointer to
// --help.
constexpr char kUsage[] =
    "usage: qzone-album [OPTION...] list ACCOUNT\n"
    "       qzone-album [OPTION...] download ACCOUNT (ALBUM_ID... | -i FILE | --all)\n"
    "       qzone-album [OPTION...] login [--qr-file FILE.png] | login --check | logout\n"
    "       qzone-album -h | --help | -V | --version\n"
    "Options go before or after the command: [--json] [-q | -v] [--timeout SECONDS]\n"
    "[--cookies FILE] [--proxy URL] [--classic] [--save-replies DIR]; for download also\n"
    "[-o DIR] [-j N] [--overwrite] [--no-original] [--write-metadata] [--dry-run]. login\n"
    "takes -q, -v, --timeout, --proxy and --save-replies too; logout -q and -v.\n";

// The option names, ranges and exit statuses written here are plain text. Nothing ties them to
// kOptions or to the checks in takeValue and problemWith, so a change there needs a matching
// change here.
constexpr char kHelpBody[] =
    R"(Lists the photo albums of a QQ account on the Qzone web album service and downloads
them: every album into a folder of its own, every photo as a numbered JPEG file.

Commands:
  login [--qr-file FILE.png]
      Shows a QR code on standard error: scan it with the QQ phone app's camera and confirm
      on the phone. The login is stored (~/.config/qzone-album/login.json) and list and
      download use it, with the service's current lists. --qr-file also writes the image.
      --timeout, --proxy and --save-replies apply to its requests; -q shows only the code
      and the outcome. Exit 0 when the login is stored, 3 when it failed.
  login --check
      Asks the service once whether the stored login is accepted (exit 0) or not (exit 3).
  logout
      Forgets the stored login.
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
  --no-original     download: saves the photo list's ordinary copy of each photo rather than
                    its original (without it the original is saved where the list names one,
                    and the ordinary copy when the original answers 403 or 404).
  --write-metadata  download: writes N.json beside each photo: its name, description and
                    upload time as the photo list gives them, and the album's ID and name
                    (UTF-8 JSON). The record keeps them either way.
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
  --classic         The anonymous lists this program used before logins (a storage-route
                    lookup, then the v2 lists), even when a login is stored.
  --save-replies DIR
                    Every list and login reply received is written into DIR, one file each,
                    for a bug report; cookie values and tokens are blanked.
  --proxy URL       Every request through this proxy (http://host:port), except the hosts
                    no_proxy names; --proxy "" for no proxy at all. Without it the usual
                    environment applies: http_proxy, https_proxy, all_proxy and no_proxy,
                    as curl reads them.
  -q, --quiet       Errors and the summary only.
  -v, --verbose     Also each request (the route lookup, the album list, the photo lists,
                    each photo with its attempts and how the last one ended) and the network
                    library's cause of each failure, on standard error.
  --                Ends the options: what follows are album IDs (for an ID that starts with -).
  --json            One JSON object per line: one per album for list; for download one per
                    event ("album", "photo", "album_end", "note", "error", "summary").
  -h, --help        This text.
  -V, --version     The version.

ACCOUNT is a QQ number (digits only). An album ID must name one folder inside DIR: an ID that
starts with "." (".", "..", a hidden folder), or holds "/", "\" or a control character, is
refused before anything is requested (exit 2); with --all such an album is skipped and counted
as failed. A typed album ID
whose photo list is empty (usually a mistyped ID) counts as failed; with --all an empty album
is only noted.

Output:
  Standard output carries results: the album list, the lines below, or JSON events;
  errors, notes, the summary and its list of failures go to standard error. When
  standard error is a terminal (and TERM is not "dumb"), a live line on it is redrawn in place:
  the album, photos finished / total, bytes received, rate and time left. On a terminal,
  standard output keeps one line per album and each failed photo. When standard output is not
  a terminal, one plain line per photo and no control characters:
      DIR/ALBUM_ID/3.jpg saved 245760 bytes
      DIR/ALBUM_ID/4.jpg skipped, the file exists
      DIR/ALBUM_ID/5.jpg failed: HTTP 404
  Every download ends with a summary on standard error: photos saved, skipped and failed,
  albums failed, and each failure with its reason (on a terminal without -q they were shown
  as they came). Errors go to standard error, one line naming the cause, each once. With
  --json everything a script reads, the summary included, stays on standard output.

Exit status:
  0    every photo saved or skipped
  1    some photos or albums failed (the summary lists them), DIR cannot be written, the
       disk is full (the run stops at the first photo that finds no space), or standard
       output could not be written or was closed (a reader such as head that stopped
       reading ends the run the same way)
  2    bad usage, an unsafe album ID, a -i file that cannot be read (a folder, no text, more
       than 4 MiB), or a --cookies file that cannot be read or holds no login
  3    the service could not be reached or did not answer in time, answered the album list
       with an error page, wants a login (or the login of --cookies has expired), or the
       account has no albums (list, and download --all)
  128+N  stopped by signal N: 130 Ctrl-C (SIGINT), 143 SIGTERM, 129 SIGHUP. The run ends
       within about a second, removes its temporary files, keeps the photos saved so far and
       prints the summary. A second signal ends at once; temporary files it leaves are
       removed by the next run.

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

// The problem and a pointer to the help, as curl, wget and the GNU tools say it.
std::string usageError(const std::string& problem) {
    // The text ends in a newline, so callers can print it as it is.
    return std::string(kProgram) + ": " + problem +
           "\nTry 'qzone-album --help' for more information.\n";
}

// Empty is refused, and only ASCII digits pass: no sign, blank or length limit is applied.
bool isQqNumber(const std::string& account) {
    return !account.empty() &&
           std::all_of(account.begin(), account.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A lone "/" is kept, so the root folder stays "/". "out//" becomes "out", and "//" becomes "/".
std::string withoutTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// Drops repeats and keeps each ID at its first position. For example, a, b, a, c gives a, b, c,
// not the set's sorted order.
std::vector<std::string> eachOnce(const std::vector<std::string>& ids) {
    std::vector<std::string> unique;
    std::set<std::string> seen;
    for (const std::string& id : ids)
        if (seen.insert(id).second)
            unique.push_back(id);
    return unique;
}

// Every parse problem leaves through here, with kUsageStatus, the help pointer and no options.
ParsedArguments failure(const std::string& problem) {
    ParsedArguments parsed;
    parsed.exitStatus = kUsageStatus;
    parsed.error = usageError(problem);
    return parsed;
}

// The commands an option belongs to, as bits.
constexpr unsigned kList = 1, kDownload = 2, kLogin = 4, kLogout = 8;
// kRuns is the list and download pair, the commands that take ACCOUNT. kEvery adds logout, whose
// only options are -q and -v.
constexpr unsigned kRuns = kList | kDownload;
constexpr unsigned kEvery = kList | kDownload | kLogin | kLogout;

// One option: its names, whether it takes a value, and the commands it belongs to.
struct OptionSpec {
    char shortName;  // 0 when none
    const char* longName;
    const char* value;  // what the value is, in words; nullptr for a flag
    // A mask of kList, kDownload, kLogin and kLogout bits. An option given with a command outside
    // its mask is refused after all arguments are read.
    unsigned commands;
};

// The one table of options. Lookup, "did you mean" suggestions, a command's option list in errors
// and the owners wording all come from it, in this order. Short names must be unique, since
// findShort returns the first match.
const OptionSpec kOptions[] = {
    {0, "all", nullptr, kDownload},
    {'o', "output", "a folder", kDownload},
    {'j', "jobs", "a number from 1 to 16", kDownload},
    {0, "overwrite", nullptr, kDownload},
    {0, "no-original", nullptr, kDownload},
    {0, "write-metadata", nullptr, kDownload},
    {0, "dry-run", nullptr, kDownload},
    {'i', "input", "a file of album IDs, or - for standard input", kDownload},
    {0, "json", nullptr, kRuns},
    {'q', "quiet", nullptr, kEvery},
    {'v', "verbose", nullptr, kEvery},
    {0, "timeout", "a number of seconds greater than 0", kRuns | kLogin},
    {0, "cookies", "a cookies.txt file", kRuns},
    {0, "proxy", "a proxy URL such as http://host:port, or \"\" for none", kRuns | kLogin},
    {0, "retry-max-time", "a whole number of seconds", kRuns},
    {0, "classic", nullptr, kRuns},
    {0, "save-replies", "a folder", kRuns | kLogin},
    {0, "qr-file", "a PNG file", kLogin},
    {0, "check", nullptr, kLogin},
};

unsigned bitOf(Command command) {
    switch (command) {
        case Command::list:
            return kList;
        case Command::download:
            return kDownload;
        case Command::login:
            return kLogin;
        case Command::logout:
            return kLogout;
    }
    // Reached only for a value outside the enumerators; 0 matches no option's mask, so belongsTo
    // is false.
    return 0;
}

bool belongsTo(const OptionSpec& option, Command command) {
    return (option.commands & bitOf(command)) != 0;
}

// Gives "-j/--jobs" for an option with a short name, "--all" for one without.
std::string nameOf(const OptionSpec& option) {
    std::string name = "--" + std::string(option.longName);
    return option.shortName != 0 ? "-" + std::string(1, option.shortName) + "/" + name : name;
}

// name is without the leading "--"; a linear scan over the small table.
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

// Lists a command's options in table order. It is used when an option is unknown to a command
// already named.
std::string optionsOf(Command command) {
    std::string text;
    for (const OptionSpec& option : kOptions)
        if (belongsTo(option, command))
            text += (text.empty() ? "" : ", ") + nameOf(option);
    return text;
}

std::string commandName(Command command) {
    switch (command) {
        case Command::list:
            return "list";
        case Command::download:
            return "download";
        case Command::login:
            return "login";
        case Command::logout:
            return "logout";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

// Digits only and at most nine of them, so atoi cannot overflow an int: the largest is 999999999.
// Leading zeros pass ("08" is 8); a sign, blank or empty text gives nullopt.
std::optional<int> wholeNumber(const std::string& text) {
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::atoi(text.c_str());
}

// Takes the value of one option into `options`; the problem in words when it is not one.
std::optional<std::string> takeValue(const OptionSpec& option, const std::string& value,
                                     Options& options, std::set<std::string>& seen) {
    // seen holds long names, so "-j 4 --jobs 5" counts as given twice. Flags never pass through
    // here and may repeat.
    if (!seen.insert(option.longName).second)
        return nameOf(option) + " is given twice; give it once";
    const std::string name = option.longName;
    if (name == "jobs") {
        const std::optional<int> jobs = wholeNumber(value);
        // kMinJobs and kMaxJobs bound the count; text that is not a whole number gets the same
        // message as one out of range.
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
        // 0 passes here, unlike --timeout, because wholeNumber accepts it.
        const std::optional<int> seconds = wholeNumber(value);
        if (!seconds)
            return "--retry-max-time takes " + std::string(option.value) + ", not '" + value + "'";
        options.retryMaxSeconds = *seconds;
    } else if (name == "output") {
        // Trailing slashes are taken off later, in parseArguments.
        if (value.empty())
            return "-o/--output takes a folder; the name given is empty";
        options.outputFolder = value;
    } else if (name == "proxy") {
        // As with curl, an empty proxy means none, whatever the environment names.
        if (value.find_first_of(" \t\r\n") != std::string::npos)
            return "--proxy takes " + std::string(option.value) + ", not '" + value + "'";
        options.proxy = value;
    } else if (name == "qr-file") {
        if (value.empty())
            return "--qr-file takes a PNG file; the name given is empty";
        options.qrFile = value;
    } else if (name == "save-replies") {
        if (value.empty())
            return "--save-replies takes a folder; the name given is empty";
        options.saveReplies = value;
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

// Called only for table entries without a value. Every such entry has a branch here, and a new
// flag needs one too or it is ignored without a word.
void setFlag(const OptionSpec& option, Options& options) {
    const std::string name = option.longName;
    if (name == "all")
        options.all = true;
    else if (name == "overwrite")
        options.overwrite = true;
    else if (name == "no-original")
        options.noOriginal = true;
    else if (name == "write-metadata")
        options.writeMetadata = true;
    else if (name == "dry-run")
        options.dryRun = true;
    else if (name == "json")
        options.json = true;
    else if (name == "quiet")
        options.quiet = true;
    else if (name == "verbose")
        options.verbose = true;
    else if (name == "classic")
        options.classic = true;
    else if (name == "check")
        options.check = true;
}

// What the positional words and the options come to, checked together.
std::optional<std::string> problemWith(const Options& options,
                                       const std::vector<std::string>& words) {
    // Checked first, since it holds for every command.
    if (options.quiet && options.verbose)
        return "-q/--quiet and -v/--verbose exclude each other: give one";
    // login and logout end here: they take no positional word, and --check with --qr-file is
    // refused because a check shows no code.
    if (options.command == Command::login || options.command == Command::logout) {
        if (!words.empty())
            return commandName(options.command) + " takes no argument; '" + words[0] +
                   "' is one too many";
        if (options.check && !options.qrFile.empty())
            return "--check asks about the stored login; it shows no code (no --qr-file)";
        return std::nullopt;
    }
    if (words.empty())
        return commandName(options.command) + " needs an ACCOUNT (a QQ number)";
    // words is not empty here, and parseArguments set account from its first element.
    if (!isQqNumber(options.account))
        return "ACCOUNT must be a QQ number (digits only), not '" + options.account + "'";
    if (options.command == Command::list) {
        if (words.size() > 1)
            return "list takes one ACCOUNT; '" + words[1] + "' is one too many";
    } else {
        // Typed album IDs and -i may be combined; neither may be combined with --all.
        if (options.all && (!options.albumIds.empty() || !options.idFile.empty()))
            return "--all takes every album: give album IDs (or -i FILE) or --all, not both";
        if (options.albumIds.empty() && options.idFile.empty() && !options.all)
            return "download needs album IDs, -i FILE or --all";
    }
    return std::nullopt;
}

// Levenshtein distance kept in one row: after pass i, row[j] is the distance between a's first i
// letters and b's first j. diagonal keeps the previous row's value at j-1 before it is
// overwritten. Example: "lst" and "list" give 1, one insertion.
std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // The three candidates are deletion, insertion, and substitution, which costs 0 when
            // the letters match.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Blank-only text becomes "", which albumIdsFromText then drops. Carriage return counts as a
// blank, so files with CRLF line ends give IDs without a trailing '\r'.
std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::string helpText() {
    // QZA_VERSION is a string macro the build must define, or this does not compile.
    return std::string("qzone-album ") + QZA_VERSION + " - download whole Qzone photo albums\n\n" +
           kUsage + "\n" + kHelpBody;
}

std::string versionText() {
    return std::string(kProgram) + " " + QZA_VERSION + "\n";
}

// A candidate that starts with the word scores 0, so a prefix always wins; otherwise the edit
// distance is the score, and ties keep the earlier candidate. Examples: "down" is a prefix of
// "download" and is returned; "lgin" scores 1 against "login", allowed max(1, 5/3) = 1, so it is
// returned. "xyz" scores at best 4 (against "list"), allowed 1, so "" is returned. An empty known
// list also gives "".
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

namespace {

struct CommandName {
    Command command;
    const char* name;
};

// The commands, in the order the help names them.
const CommandName kCommands[] = {{Command::list, "list"},
                                 {Command::download, "download"},
                                 {Command::login, "login"},
                                 {Command::logout, "logout"}};

// A command is suggested only when closestWord finds one near enough; otherwise all four commands
// are named.
std::string unknownCommand(const std::string& word) {
    std::vector<std::string> names;
    for (const CommandName& command : kCommands)
        names.push_back(command.name);
    const std::string near = closestWord(word, names);
    return "unknown command '" + word + "'" +
           (near.empty() ? "; the commands are list, download, login and logout"
                         : "; did you mean '" + near + "'?");
}

// The commands an option belongs to, in words: "download", "list and download".
std::string ownersOf(const OptionSpec& option) {
    std::vector<std::string> names;
    for (const CommandName& command : kCommands)
        if (belongsTo(option, command.command))
            names.push_back(command.name);
    std::string text;
    for (std::size_t k = 0; k < names.size(); ++k)
        text += (k == 0 ? "" : k + 1 == names.size() ? " and " : ", ") + names[k];
    return text;
}

// An option no command has: the nearest one suggested.
std::string unknownOption(const std::string& typed) {
    // Candidates keep their "--", so the dashes count in the allowance. For example, "--jbos" is
    // distance 2 from "--jobs", allowed 6/3 = 2, and is suggested. A single-dash option gets no
    // suggestion.
    std::vector<std::string> names;
    for (const OptionSpec& option : kOptions)
        names.push_back("--" + std::string(option.longName));
    const std::string near = typed.rfind("--", 0) == 0 ? closestWord(typed, names) : "";
    return "unknown option '" + typed + "'" +
           (near.empty() ? "" : "; did you mean '" + near + "'?");
}

// The arguments read one by one: options may stand before or after the command, as with curl
// and git's global options; the first word that is no option is the command.
class ArgumentReader {
  public:
    // read must run once before options() and words() hold anything. It keeps its position in i_
    // so valueFor can consume the following argument.
    ArgumentReader(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

    std::optional<std::string> read() {
        for (i_ = 1; i_ < argc_; ++i_) {
            const std::string argument = argv_[i_];
            std::optional<std::string> problem;
            // Words are anything after "--", a lone "-", an empty argument, and any argument not
            // starting with a dash.
            if (ended_ || argument == "-" || argument.empty() || argument[0] != '-')
                problem = takeWord(argument);
            else if (argument == "--")
                ended_ = true;
            else if (argument.rfind("--", 0) == 0)
                problem = takeLong(argument);
            else
                problem = takeShort(argument);
            // The first problem ends reading, and later arguments are not looked at.
            if (problem)
                return problem;
        }
        // The command is checked only after all arguments, since options may come before it.
        // given_ keeps options in the order typed, so the first one foreign to the command is the
        // one reported.
        if (!command_)
            return std::string("a command is needed: list, download, login or logout");
        options_.command = *command_;
        // An option that exists, but not for this command.
        for (const OptionSpec* option : given_)
            if (!belongsTo(*option, *command_))
                return nameOf(*option) + " is an option of " + ownersOf(*option) + ", not of " +
                       commandName(*command_);
        return std::nullopt;
    }

    Options& options() { return options_; }
    const std::vector<std::string>& words() const { return words_; }

  private:
    // Before the command, a word must be a command name. After it, every word is kept for ACCOUNT
    // and album IDs, even one that looks like a command name.
    std::optional<std::string> takeWord(const std::string& word) {
        if (command_) {
            words_.push_back(word);
            return std::nullopt;
        }
        for (const CommandName& command : kCommands)
            if (word == command.name) {
                command_ = command.command;
                return std::nullopt;
            }
        return unknownCommand(word);
    }

    // The value of an option: attached ("--jobs=8", "-j8") or the next argument.
    std::optional<std::string> valueFor(std::optional<std::string> attached) {
        if (attached)
            return attached;
        if (i_ + 1 < argc_)
            return std::string(argv_[++i_]);
        return std::nullopt;
    }

    std::optional<std::string> take(const OptionSpec& option, std::optional<std::string> attached) {
        // Recorded before the value is checked, for the per-command check in read.
        given_.push_back(&option);
        if (option.value == nullptr) {
            // "--json=1" is refused, because a flag takes no value.
            if (attached)
                return nameOf(option) + " takes no value";
            setFlag(option, options_);
            return std::nullopt;
        }
        const std::optional<std::string> value = valueFor(std::move(attached));
        if (!value)
            return nameOf(option) + " needs a value: " + option.value;
        return takeValue(option, *value, options_, seen_);
    }

    std::optional<std::string> takeLong(const std::string& argument) {
        // The split is at the first '=', so the value itself may contain '='.
        const std::size_t equals = argument.find('=');
        const std::string typed = argument.substr(0, equals);
        const OptionSpec* option = findLong(typed.substr(2));
        // Before the command word is known, an unknown option gets a suggestion; after it, the
        // list of that command's options.
        if (option == nullptr)
            return command_ ? commandName(*command_) + " has no option '" + typed +
                                  "' (its options: " + optionsOf(*command_) + ")"
                            : unknownOption(typed);
        std::optional<std::string> attached;
        if (equals != std::string::npos)
            attached = argument.substr(equals + 1);
        return take(*option, std::move(attached));
    }

    // Short options: flags may be grouped ("-qv"); one taking a value ends the group.
    std::optional<std::string> takeShort(const std::string& argument) {
        for (std::size_t k = 1; k < argument.size(); ++k) {
            const OptionSpec* option = findShort(argument[k]);
            const std::string typed = "-" + std::string(1, argument[k]);
            if (option == nullptr)
                return command_ ? commandName(*command_) + " has no option '" + typed + "'"
                                : unknownOption(typed);
            if (option->value == nullptr) {
                if (std::optional<std::string> problem = take(*option, std::nullopt))
                    return problem;
                continue;
            }
            std::optional<std::string> attached;
            if (k + 1 < argument.size())
                attached = argument.substr(k + 1);
            return take(*option, std::move(attached));
        }
        // Reached when the group holds only flags, or is a bare "-" followed by nothing (a lone
        // "-" is a word, so that cannot happen here).
        return std::nullopt;
    }

    int argc_;
    const char* const* argv_;
    // The index of the argument being read; valueFor moves it past a consumed value.
    int i_ = 1;
    // Set by "--"; after it every argument is a word.
    bool ended_ = false;
    std::optional<Command> command_;
    Options options_;
    std::vector<std::string> words_;  // ACCOUNT and album IDs
    // Every option in the order typed, flags and repeats included.
    std::vector<const OptionSpec*> given_;
    // Long names of the options that took a value, used to refuse a second one.
    std::set<std::string> seen_;
};

}  // namespace

ParsedArguments parseArguments(int argc, const char* const* argv) {
    // Help and version win wherever they stand, also beside arguments that are wrong.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // The scan stops at "--", so "-h" after it stays an album ID.
        if (argument == "--")
            break;
        if (argument == "-h" || argument == "--help")
            return {std::nullopt, 0, helpText(), ""};
        if (argument == "-V" || argument == "--version")
            return {std::nullopt, 0, versionText(), ""};
    }
    ArgumentReader reader(argc, argv);
    if (std::optional<std::string> problem = reader.read())
        return failure(*problem);
    Options& options = reader.options();
    const std::vector<std::string>& words = reader.words();
    // account is the first word. For download the rest become album IDs with repeats dropped; for
    // list, extra words are refused by problemWith.
    if (!words.empty())
        options.account = words.front();
    if (options.command == Command::download && words.size() > 1)
        options.albumIds = eachOnce(std::vector<std::string>(words.begin() + 1, words.end()));
    // Done before the checks, so "-o out/" and "-o out" name the same folder.
    options.outputFolder = withoutTrailingSlashes(options.outputFolder);
    if (std::optional<std::string> problem = problemWith(options, words))
        return failure(*problem);
    ParsedArguments parsed;
    parsed.options = std::move(options);
    return parsed;
}

// Each line is trimmed; blank lines and lines whose first non-blank is '#' are dropped, and a '#'
// later in a line stays part of the ID. Example: "  V1 \n#x\n\nV2" gives V1 and V2. A final line
// without a newline is kept.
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

namespace {

// What a -i file may hold at most: 20,000 album IDs (more than an account's album list gives)
// of up to 200 bytes each.
constexpr std::size_t kMaxIdFileBytes = std::size_t{4} << 20;

// The text of an open file of album IDs, read up to the limit; or the problem in words when it
// is no such text: a folder, a file past the limit (/dev/zero never ends), a zero byte.
struct IdFileText {
    std::string text;
    std::string problem;  // "" when the text was read
};

// A failed fstat is not an error; reading then decides. The zero-byte and size checks run after
// each chunk, so a source past 4 MiB, even an endless one, stops within one 64 KiB chunk beyond
// the limit. A read interrupted by a signal (EINTR) is retried.
IdFileText idFileText(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode))
        return {"", "it is a folder"};
    IdFileText read;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {"", std::strerror(errno)};
        if (got == 0)
            return read;
        read.text.append(buffer, static_cast<std::size_t>(got));
        // Searches all the text read so far after each chunk, so a zero byte anywhere refuses the
        // whole file.
        if (read.text.find('\0') != std::string::npos)
            return {"", "it holds a zero byte, so it is no text of album IDs"};
        if (read.text.size() > kMaxIdFileBytes)
            return {"", "it is larger than 4 MiB, more than any list of album IDs"};
    }
}

}  // namespace

// Must run after parseArguments, since it merges into albumIds: typed IDs first, then the file's,
// with repeats removed across both. nullopt when there is no -i. Standard input is read but not
// closed. The error for no ID arises only when the typed IDs and the file together give none.
std::optional<std::string> readAlbumIdFile(Options& options) {
    if (options.idFile.empty())
        return std::nullopt;
    const bool standardInput = options.idFile == "-";
    const std::string source = standardInput ? "standard input" : options.idFile;
    int fd = STDIN_FILENO;
    if (!standardInput) {
        // O_CLOEXEC keeps the descriptor from passing to a program this process starts.
        fd = ::open(options.idFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return "cannot read album IDs from " + source + ": " + std::strerror(errno);
    }
    const IdFileText read = idFileText(fd);
    // The descriptor is closed before the problem is judged, so it is closed on every path after a
    // successful open.
    if (!standardInput)
        ::close(fd);
    if (!read.problem.empty())
        return "cannot read album IDs from " + source + ": " + read.problem;
    std::vector<std::string> ids = options.albumIds;
    for (std::string& id : albumIdsFromText(read.text))
        ids.push_back(std::move(id));
    options.albumIds = eachOnce(ids);
    if (options.albumIds.empty())
        return "no album ID in " + source;
    return std::nullopt;
}

}  // namespace cli
