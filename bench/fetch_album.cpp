// The photo fetcher as a command of its own, for timing it as a started process beside curl:
// downloads every URL of a list file (one a line) into FOLDER/1.jpg, FOLDER/2.jpg, ...
//
//   fetch_album [--jobs N] [--stats] FOLDER URL_FILE
//
// --jobs sets the photos in flight (default: the fetcher's own). --stats prints the requests
// made and the peak resident memory on standard error. Exits 0 when every photo was saved; each
// failed photo is named on standard error.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/process_memory.h"
#include "download/photo_fetcher.h"
#include "http/network_library.h"

namespace {

struct Options {
    int jobs = download::kMaxPhotosInFlight;
    bool stats = false;
    std::string folder;
    std::string urlFile;
};

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: fetch_album [--jobs N] [--stats] FOLDER URL_FILE\n");
    std::exit(2);
}

Options parseOptions(int argc, char** argv) {
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--jobs" && i + 1 < argc)
            options.jobs = std::atoi(argv[++i]);
        else if (argument == "--stats")
            options.stats = true;
        else if (!argument.empty() && argument[0] == '-')
            usage();
        else
            positional.emplace_back(argument);
    }
    if (positional.size() != 2 || options.jobs < 1)
        usage();
    options.folder = positional[0];
    options.urlFile = positional[1];
    return options;
}

std::vector<download::PhotoJob> readJobs(const Options& options) {
    std::ifstream in(options.urlFile);
    if (!in) {
        std::perror(options.urlFile.c_str());
        std::exit(2);
    }
    std::vector<download::PhotoJob> jobs;
    for (std::string line; std::getline(in, line);) {
        if (line.empty())
            continue;
        jobs.push_back(
            {line, platform::Path(options.folder) / (std::to_string(jobs.size() + 1) + ".jpg")});
    }
    return jobs;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    const std::vector<download::PhotoJob> jobs = readJobs(options);
    if (http::startNetworkLibrary() != 0) {
        std::fprintf(stderr, "fetch_album: the network library did not start\n");
        return 1;
    }
    download::FetchOptions fetchOptions;
    fetchOptions.maxInFlight = options.jobs;
    std::size_t failed = 0;
    long requests = 0;
    download::fetchPhotos(jobs, fetchOptions, [&](const download::PhotoOutcome& outcome) {
        requests += outcome.attempts;
        if (outcome.saved)
            return;
        ++failed;
        std::fprintf(stderr, "fetch_album: photo %zu (%s): %s\n", outcome.index + 1,
                     jobs[outcome.index].url.c_str(), download::describeFailure(outcome).c_str());
    });
    http::stopNetworkLibrary();
    if (options.stats)
        std::fprintf(stderr, "fetch_album: %zu photos, %ld requests, peak RSS %ld KiB\n",
                     jobs.size(), requests, ownPeakKiB());
    return failed == 0 ? 0 : 1;
}
