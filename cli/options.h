// The command line's arguments: the two commands and their options, checked and turned into
// one plain value, with the help and version texts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "http/network_settings.h"
#include "qzone/service_settings.h"

namespace cli {

enum class Command { list, download, login, logout };

// Photos fetched at once from one host: the default (what desktop browsers open per host, as
// the photo engine does) and the range --jobs accepts.
inline constexpr int kDefaultJobs = 6;
inline constexpr int kMinJobs = 1;
inline constexpr int kMaxJobs = 16;

// What was asked for, as typed (UTF-8).
struct Options {
    Command command = Command::list;
    std::string account;
    std::vector<std::string> albumIds;  // in the order typed, each once
    bool all = false;
    std::string outputFolder = ".";  // without trailing slashes (except "/" itself)
    int jobs = kDefaultJobs;
    bool overwrite = false;
    bool noOriginal = false;     // the list's ordinary copy of each photo, never its original
    bool writeMetadata = false;  // N.json beside each photo
    bool json = false;
    bool quiet = false;    // errors and the summary only
    bool verbose = false;  // each request and retry besides
    bool dryRun = false;   // download: what would be fetched, fetching and writing nothing
    std::string idFile;    // download: album IDs one per line from this file ("-": standard input)
    // The connect limit and the limit on a transfer that receives nothing, in seconds.
    std::optional<double> timeoutSeconds;
    // download: how long in all the run waits for a service that does not answer.
    std::optional<int> retryMaxSeconds;
    // A Netscape cookies.txt holding the owner's login, for albums that need it.
    std::string cookiesFile;
    // The anonymous classic lists even when a login is stored.
    bool classic = false;
    // login: also write the QR code's image to this PNG file; "" for none.
    std::string qrFile;
    // login: only ask whether the stored login is accepted.
    bool check = false;
    // A folder receiving every list and login reply (secrets blanked); "" for none.
    std::string saveReplies;
    // A proxy for every request ("http://host:port"), "" for none; unset: the environment's.
    std::optional<std::string> proxy;
    // What every request of the run works under, built once from the options and the
    // environment before any request is made (networkSettingsFor).
    http::NetworkSettings network;
    // The login's and the current lists' settings, and the stored login's file: built with
    // `network`, from the environment at the start.
    qzone::ServiceSettings service;
    std::string loginFile;
    // NO_COLOR is set (and not empty): the QR code is drawn without colours on a terminal too.
    bool noColour = false;
};

// What the arguments came to: options to run, or a text to print and the exit status.
struct ParsedArguments {
    std::optional<Options> options;
    int exitStatus = 0;
    std::string output;  // for standard output: help or version
    std::string error;   // for standard error: the problem and a pointer to --help
};

// Exit status for bad usage.
inline constexpr int kUsageStatus = 2;

ParsedArguments parseArguments(int argc, const char* const* argv);

// The album IDs of a file read with -i: one per line, blanks around an ID ignored, empty lines
// and lines starting with '#' skipped. `in` is the file's text.
std::vector<std::string> albumIdsFromText(const std::string& in);
// Adds the IDs of options.idFile (standard input for "-") to options.albumIds, each once, in
// the order read after those typed. Returns the problem when the file cannot be read.
std::optional<std::string> readAlbumIdFile(Options& options);

// The known word closest to `word` by edit distance, "" when none is near.
std::string closestWord(const std::string& word, const std::vector<std::string>& known);

// The full help text and the version line ("qzone-album 1.0.0").
std::string helpText();
std::string versionText();

}  // namespace cli
