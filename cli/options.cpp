#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <set>

namespace cli {
namespace {

constexpr char kProgram[] = "qzone-album";

constexpr char kUsage[] =
    "usage: qzone-album list ACCOUNT [--json]\n"
    "       qzone-album download ACCOUNT (ALBUM_ID... | --all) [-o DIR] [--jobs N] [--overwrite]"
    " [--json]\n"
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
  -o, --output DIR  download: the folder that receives the album folders (default: the current
                    folder). A missing DIR is created, one level: its parent must exist.
  -j, --jobs N      download: photos fetched at once, 1 to 16 (default 4). A photo that fails
                    for a passing reason (time-out, broken connection, a busy server) is tried
                    up to 3 times.
  --overwrite       download: fetch every photo again, also those saved before. Without it a
                    photo whose file exists is not fetched again (files are written whole
                    under a temporary name and then renamed, so an existing file is complete):
                    a second run picks up where a broken one stopped.
  --json            One JSON object per line: one per album for list; for download one per
                    event ("album", "photo", "album_end", "note", "error", "summary").
  -h, --help        This text.
  --version         The version.

ACCOUNT is a QQ number (digits only). An album ID must name one folder inside DIR: an ID that
is "." or "..", or holds "/", "\" or a control character, is refused before anything is
requested (exit 2); with --all such an album is skipped and counted as failed. A typed album ID
whose photo list is empty (usually a mistyped ID) counts as failed; with --all an empty album
is only noted.

Progress:
  On a terminal, one line per album is redrawn in place: photos done / total, bytes received,
  rate and time left; failed photos are printed above it. When the output is not a terminal,
  one plain line per photo and no control characters:
      DIR/ALBUM_ID/3.jpg saved 245760 bytes
      DIR/ALBUM_ID/4.jpg skipped, the file exists
      DIR/ALBUM_ID/5.jpg failed: HTTP 404
  Every download ends with a summary: photos saved, skipped and failed, each failure with its
  reason. Errors go to standard error, one line naming the cause.

Exit status:
  0    every photo saved or skipped
  1    some photos or albums failed (the summary lists them), DIR cannot be written, or the
       disk is full (the run stops at the first photo that finds no space)
  2    bad usage or an unsafe album ID
  3    the service could not be reached or did not answer in time, or the account has no
       albums (list, and download --all)
  130  stopped by Ctrl-C; 143 stopped by SIGTERM. The run ends within about a second, removes
       its temporary files, keeps the photos saved so far and prints the summary. A second
       Ctrl-C ends at once; temporary files it leaves are removed by the next run.

Environment:
  QZONE_ALBUM_CONNECT_TIMEOUT_MS  time allowed to connect (default 60000)
  QZONE_ALBUM_IDLE_TIMEOUT_MS     time a transfer may go without a byte (default 30000)
  QZONE_ALBUM_CONNECT_TO          HOST1:PORT1:HOST2:PORT2[,...], as curl's --connect-to

Examples:
  qzone-album list 10001
  qzone-album download 10001 V13xyz -o ~/Pictures/qzone
  qzone-album download 10001 --all --jobs 8 --json > run.jsonl
)";

bool isHelpOrVersion(const std::string& argument, const char* first, const char* second) {
    return argument == first || argument == second;
}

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

// What CLI11 cannot say on its own: an account that is no QQ number, an album choice that is
// missing, an empty folder name.
std::optional<std::string> problemWith(const Options& options) {
    if (!isQqNumber(options.account))
        return "ACCOUNT must be a QQ number (digits only): '" + options.account + "'";
    if (options.command != Command::download)
        return std::nullopt;
    if (options.albumIds.empty() && !options.all)
        return "download needs album IDs or --all";
    if (options.outputFolder.empty())
        return "the output folder name is empty";
    return std::nullopt;
}

}  // namespace

std::string helpText() {
    return std::string("qzone-album ") + QZA_VERSION + " - download whole Qzone photo albums\n\n" +
           kUsage + "\n" + kHelpBody;
}

std::string versionText() {
    return std::string(kProgram) + " " + QZA_VERSION + "\n";
}

ParsedArguments parseArguments(int argc, const char* const* argv) {
    // Help and version win wherever they stand, also beside arguments that are wrong.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--")
            break;
        if (isHelpOrVersion(argument, "-h", "--help"))
            return {std::nullopt, 0, helpText(), ""};
        if (argument == "--version")
            return {std::nullopt, 0, versionText(), ""};
    }

    Options options;
    CLI::App app{"download whole Qzone photo albums", kProgram};
    app.set_help_flag();
    app.require_subcommand(1, 1);

    CLI::App* list = app.add_subcommand("list", "the albums of an account");
    list->add_option("ACCOUNT", options.account)->required();
    list->add_flag("--json", options.json);

    CLI::App* download = app.add_subcommand("download", "albums into numbered files");
    download->add_option("ACCOUNT", options.account)->required();
    CLI::Option* ids = download->add_option("ALBUM_ID", options.albumIds);
    CLI::Option* all = download->add_flag("--all", options.all);
    ids->excludes(all);
    download->add_option("-o,--output", options.outputFolder);
    download->add_option("-j,--jobs", options.jobs)->check(CLI::Range(kMinJobs, kMaxJobs));
    download->add_flag("--overwrite", options.overwrite);
    download->add_flag("--json", options.json);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return failure(error.what());
    }
    options.command = download->parsed() ? Command::download : Command::list;
    options.albumIds = eachOnce(options.albumIds);
    options.outputFolder = withoutTrailingSlashes(options.outputFolder);
    if (std::optional<std::string> problem = problemWith(options))
        return failure(*problem);
    ParsedArguments parsed;
    parsed.options = std::move(options);
    return parsed;
}

}  // namespace cli
